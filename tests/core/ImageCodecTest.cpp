#include "ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace skervo
{
namespace
{

using Space = RasterImage::Space;

int componentsOf(Space space)
{
    return space == Space::rgb ? 3 : 1;
}

// An image whose sample (x, y, component) is value(x, y, component).
RasterImage makeImage(
    std::int64_t width,
    std::int64_t height,
    Space space,
    const std::function<std::uint8_t(std::int64_t, std::int64_t, int)>& value)
{
    RasterImage image{.width = width, .height = height, .space = space, .samples = {}};
    const int components = componentsOf(space);
    image.samples.reserve(static_cast<std::size_t>(width * height * components));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                image.samples.push_back(value(x, y, c));
    return image;
}

RasterImage uniformImage(std::int64_t width, std::int64_t height, Space space)
{
    return makeImage(width, height, space, [](std::int64_t, std::int64_t, int c) {
        return static_cast<std::uint8_t>(77 + 80 * c);
    });
}

std::uint8_t sampleAt(const RasterImage& image, std::int64_t x, std::int64_t y, int c = 0)
{
    return image
        .samples[static_cast<std::size_t>((y * image.width + x) * componentsOf(image.space) + c)];
}

// A smooth scene with a different pattern per component, drawn at any pixel size: the same
// picture at two sizes lets a resampled result be compared with the scene drawn at its size.
double smoothScene(double u, double v, int c)
{
    const double phase = 1.3 * c;
    return 127.5 + 60.0 * std::sin(2.0 * u + phase) * std::cos(3.0 * v - phase)
           + 50.0 * std::cos(5.0 * (u - v) + phase);
}

RasterImage sceneImage(std::int64_t width, std::int64_t height, Space space)
{
    return makeImage(width, height, space, [=](std::int64_t x, std::int64_t y, int c) {
        const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(width);
        const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(height);
        return static_cast<std::uint8_t>(std::lround(smoothScene(u, v, c)));
    });
}

// Smooth shading plus hard edges and fine noise, like a photograph: harder to encode.
RasterImage photoLikeImage(std::int64_t width, std::int64_t height, Space space)
{
    std::uint32_t state = 12345;
    return makeImage(width, height, space, [=](std::int64_t x, std::int64_t y, int c) mutable {
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(x) / static_cast<double>(width);
        const double v = static_cast<double>(y) / static_cast<double>(height);
        double value = smoothScene(u, v, c) * 0.8;
        if ((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04)
            value = 220.0 - 60.0 * c;
        value += static_cast<double>(state >> 28) - 7.5;
        return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    });
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double squares = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(a.size());
    return mse == 0.0 ? std::numeric_limits<double>::infinity()
                      : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// --- resize: sizes and refusals --------------------------------------------------------------

struct SizeCase
{
    Space space;
    std::int64_t width;
    std::int64_t height;
    std::size_t bytes;
};

class ResizeSize : public testing::TestWithParam<SizeCase>
{};

TEST_P(ResizeSize, GivesExactlyTheTargetSize)
{
    const SizeCase& target = GetParam();
    const auto result =
        ImageCodec::resize(sceneImage(400, 300, target.space), target.width, target.height);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->width, target.width);
    EXPECT_EQ(result->height, target.height);
    EXPECT_EQ(result->space, target.space);
    EXPECT_EQ(result->samples.size(), target.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Targets,
    ResizeSize,
    testing::Values(
        SizeCase{Space::gray, 200, 150, 30'000},
        SizeCase{Space::rgb, 200, 150, 90'000},
        SizeCase{Space::rgb, 1, 1, 3},
        SizeCase{Space::gray, 400, 1, 400},
        SizeCase{Space::gray, 1, 300, 300},
        SizeCase{Space::rgb, 400, 300, 360'000},
        SizeCase{Space::rgb, 1000, 301, 903'000},
        SizeCase{Space::gray, 97, 1234, 119'698}));

TEST(ImageCodecResize, RefusesTargetsOfZeroOrLess)
{
    const RasterImage image = sceneImage(40, 30, Space::rgb);
    for (const auto& [width, height] :
         {std::pair<std::int64_t, std::int64_t>{0, 15},
          {20, 0},
          {0, 0},
          {-1, 15},
          {20, -7},
          {std::numeric_limits<std::int64_t>::min(), 1}})
        EXPECT_FALSE(ImageCodec::resize(image, width, height)) << width << " x " << height;
}

TEST(ImageCodecResize, RefusesByteCountsBeyond64BitsWithoutAllocating)
{
    const RasterImage image = sceneImage(4, 4, Space::rgb);
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(ImageCodec::resize(image, 2'000'000'000, 2'000'000'000));
    EXPECT_FALSE(ImageCodec::resize(image, huge, 1));
    EXPECT_FALSE(ImageCodec::resize(image, huge / 2, 2));
    EXPECT_FALSE(ImageCodec::resize(image, 1, huge));
}

TEST(ImageCodecResize, RefusesAnImageWhoseSamplesDoNotMatchItsSize)
{
    RasterImage shortOfSamples = sceneImage(10, 10, Space::rgb);
    shortOfSamples.samples.pop_back();
    EXPECT_FALSE(ImageCodec::resize(shortOfSamples, 5, 5));

    RasterImage claimsHugeSize = sceneImage(10, 10, Space::gray);
    claimsHugeSize.width = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(ImageCodec::resize(claimsHugeSize, 5, 5));

    EXPECT_FALSE(ImageCodec::resize(RasterImage{}, 5, 5));
}

// --- resize: what the pixels look like -------------------------------------------------------

TEST(ImageCodecResize, KeepsTheTopAtTheTop)
{
    const RasterImage topBlack = makeImage(
        60, 80, Space::rgb, [](std::int64_t, std::int64_t y, int) { return y < 40 ? 0 : 255; });
    for (const auto& [width, height] :
         {std::pair<std::int64_t, std::int64_t>{30, 40}, {17, 23}, {150, 200}}) {
        const auto result = ImageCodec::resize(topBlack, width, height);
        ASSERT_TRUE(result);
        for (std::int64_t x = 0; x < width; ++x) {
            EXPECT_EQ(sampleAt(*result, x, 0), 0);
            EXPECT_EQ(sampleAt(*result, x, height - 1, 2), 255);
        }
    }
}

TEST(ImageCodecResize, KeepsAUniformImageExactlyUniformAtAnySize)
{
    for (const Space space : {Space::gray, Space::rgb}) {
        const RasterImage source = uniformImage(123, 77, space);
        for (const auto& [width, height] :
             {std::pair<std::int64_t, std::int64_t>{61, 38},
              {40, 25},
              {7, 3},
              {1, 1},
              {123, 10},
              {10, 77},
              {500, 311},
              {124, 78},
              {300, 20}}) {
            const auto result = ImageCodec::resize(source, width, height);
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, uniformImage(width, height, space)) << width << " x " << height;
        }
    }
}

TEST(ImageCodecResize, AveragesAOnePixelCheckerboardToFlatGreyWhenHalving)
{
    const RasterImage checkerboard =
        makeImage(64, 48, Space::gray, [](std::int64_t x, std::int64_t y, int) {
            return (x + y) % 2 == 0 ? 0 : 255;
        });
    const auto result = ImageCodec::resize(checkerboard, 32, 24);
    ASSERT_TRUE(result);
    // Windows cut by the image's edges are no longer symmetric, so the frame is left out.
    const std::int64_t frame = 3;
    for (std::int64_t y = frame; y < result->height - frame; ++y)
        for (std::int64_t x = frame; x < result->width - frame; ++x) {
            EXPECT_GE(sampleAt(*result, x, y), 127) << x << ", " << y;
            EXPECT_LE(sampleAt(*result, x, y), 128) << x << ", " << y;
        }
}

TEST(ImageCodecResize, KeepsASmoothGradientMonotonicAtANonIntegerFactor)
{
    const RasterImage ramp =
        makeImage(300, 210, Space::gray, [](std::int64_t x, std::int64_t y, int) {
            return static_cast<std::uint8_t>((x * 255 / 299 + y * 255 / 209) / 2);
        });
    const auto result = ImageCodec::resize(ramp, 113, 71);
    ASSERT_TRUE(result);
    for (std::int64_t y = 0; y < result->height; ++y)
        for (std::int64_t x = 0; x < result->width; ++x) {
            if (x > 0) {
                EXPECT_LE(sampleAt(*result, x - 1, y), sampleAt(*result, x, y)) << x << ", " << y;
            }
            if (y > 0) {
                EXPECT_LE(sampleAt(*result, x, y - 1), sampleAt(*result, x, y)) << x << ", " << y;
            }
        }
    EXPECT_LE(sampleAt(*result, 0, 0), 3);
    EXPECT_GE(sampleAt(*result, 112, 70), 252);
}

// Resampling a smooth scene must give nearly the same scene drawn at the new size; this catches
// shifted, mirrored or channel-mixed results in either direction.
TEST(ImageCodecResize, ReproducesASmoothSceneWhenReducingAndEnlarging)
{
    for (const Space space : {Space::gray, Space::rgb}) {
        for (const auto& [from, to] :
             {std::pair<
                  std::pair<std::int64_t, std::int64_t>,
                  std::pair<std::int64_t, std::int64_t>>{{400, 300}, {200, 150}},
              {{400, 300}, {131, 257}},
              {{90, 60}, {250, 170}},
              {{90, 60}, {90, 199}},
              {{640, 480}, {37, 29}}}) {
            const auto result =
                ImageCodec::resize(sceneImage(from.first, from.second, space), to.first, to.second);
            ASSERT_TRUE(result);
            EXPECT_GE(psnr(result->samples, sceneImage(to.first, to.second, space).samples), 40.0)
                << from.first << " x " << from.second << " -> " << to.first << " x " << to.second;
        }
    }
}

TEST(ImageCodecResize, KeepsTheValuesOfATinySourceWhenEnlarging)
{
    const RasterImage onePixel{
        .width = 1, .height = 1, .space = Space::rgb, .samples = {9, 99, 199}};
    const auto result = ImageCodec::resize(onePixel, 5, 3);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, makeImage(5, 3, Space::rgb, [](std::int64_t, std::int64_t, int c) {
        return static_cast<std::uint8_t>(c == 0 ? 9 : c == 1 ? 99 : 199);
    }));
}

TEST(ImageCodecResize, ReturnsTheSameImageForItsOwnSize)
{
    const RasterImage image = photoLikeImage(50, 40, Space::rgb);
    EXPECT_EQ(ImageCodec::resize(image, 50, 40), image);
}

// --- JPEG ------------------------------------------------------------------------------------

struct TjDestroy
{
    void operator()(void* handle) const noexcept
    {
        tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct DecodedJpeg
{
    int width = 0;
    int height = 0;
    int subsampling = -1;
    std::vector<std::uint8_t> samples;
};

std::optional<DecodedJpeg> decodeJpeg(const std::vector<std::uint8_t>& jpeg, Space space)
{
    const TjHandle handle(tjInitDecompress());
    DecodedJpeg decoded;
    int colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (!handle
        || tjDecompressHeader3(
               handle.get(),
               data,
               size,
               &decoded.width,
               &decoded.height,
               &decoded.subsampling,
               &colorspace)
               != 0)
        return std::nullopt;
    const int format = space == Space::rgb ? TJPF_RGB : TJPF_GRAY;
    decoded.samples.resize(
        static_cast<std::size_t>(decoded.width) * decoded.height * tjPixelSize[format]);
    if (tjDecompress2(
            handle.get(),
            data,
            size,
            decoded.samples.data(),
            decoded.width,
            0,
            decoded.height,
            format,
            TJFLAG_ACCURATEDCT)
        != 0)
        return std::nullopt;
    return decoded;
}

// The marker codes of the segments before the image data, SOI excluded.
std::vector<std::uint8_t> headerMarkers(const std::vector<std::uint8_t>& jpeg)
{
    std::vector<std::uint8_t> markers;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        markers.push_back(jpeg[at + 1]);
        if (jpeg[at + 1] == 0xDA)
            break;
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return markers;
}

class JpegSpace : public testing::TestWithParam<Space>
{};

TEST_P(JpegSpace, IsACompleteBaselineFileThatDecodesToTheImage)
{
    const Space space = GetParam();
    const RasterImage image = photoLikeImage(301, 203, space);
    const auto jpeg = ImageCodec::jpegData(image, 0.8);
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 4u);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);

    const std::vector<std::uint8_t> markers = headerMarkers(*jpeg);
    EXPECT_NE(std::find(markers.begin(), markers.end(), 0xC0), markers.end()) << "baseline frame";
    EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xEE), markers.end()) << "no Adobe segment";
    EXPECT_EQ(markers.back(), 0xDA);

    const auto decoded = decodeJpeg(*jpeg, space);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 301);
    EXPECT_EQ(decoded->height, 203);
    EXPECT_EQ(decoded->subsampling, space == Space::rgb ? TJSAMP_420 : TJSAMP_GRAY);
    EXPECT_GE(psnr(decoded->samples, image.samples), 30.0);
}

INSTANTIATE_TEST_SUITE_P(BothSpaces, JpegSpace, testing::Values(Space::gray, Space::rgb));

TEST(ImageCodecJpeg, GetsSmallerAsQualityFalls)
{
    const RasterImage image = photoLikeImage(200, 160, Space::rgb);
    std::size_t previous = std::numeric_limits<std::size_t>::max();
    for (const double quality : {1.0, 0.8, 0.5, 0.2, 0.0}) {
        const auto jpeg = ImageCodec::jpegData(image, quality);
        ASSERT_TRUE(jpeg) << quality;
        EXPECT_LT(jpeg->size(), previous) << quality;
        previous = jpeg->size();
    }
}

TEST(ImageCodecJpeg, ClampsQualityOutsideZeroToOne)
{
    const RasterImage image = photoLikeImage(64, 48, Space::gray);
    EXPECT_EQ(ImageCodec::jpegData(image, -3.0), ImageCodec::jpegData(image, 0.0));
    EXPECT_EQ(ImageCodec::jpegData(image, 7.0), ImageCodec::jpegData(image, 1.0));
    EXPECT_EQ(
        ImageCodec::jpegData(image, std::numeric_limits<double>::infinity()),
        ImageCodec::jpegData(image, 1.0));
}

TEST(ImageCodecJpeg, GivesNoneWhereThereIsNothingSensibleToEncode)
{
    const RasterImage image = photoLikeImage(16, 16, Space::rgb);
    EXPECT_FALSE(ImageCodec::jpegData(image, std::nan("")));

    RasterImage shortOfSamples = image;
    shortOfSamples.samples.resize(10);
    EXPECT_FALSE(ImageCodec::jpegData(shortOfSamples, 0.7));
    EXPECT_FALSE(ImageCodec::jpegData(RasterImage{}, 0.7));

    // Wider than a JPEG frame can describe.
    const RasterImage tooWide{
        .width = 70'000,
        .height = 1,
        .space = Space::gray,
        .samples = std::vector<std::uint8_t>(70'000)};
    EXPECT_FALSE(ImageCodec::jpegData(tooWide, 0.7));
}

TEST(ImageCodecJpeg, EncodesSinglePixelAndOddSizedImages)
{
    for (const auto& [width, height] :
         {std::pair<std::int64_t, std::int64_t>{1, 1}, {1, 17}, {33, 1}, {15, 9}}) {
        const auto jpeg = ImageCodec::jpegData(photoLikeImage(width, height, Space::rgb), 0.5);
        ASSERT_TRUE(jpeg);
        const auto decoded = decodeJpeg(*jpeg, Space::rgb);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
    }
}

// --- concurrency -----------------------------------------------------------------------------

TEST(ImageCodecThreads, TwoThreadsGetTheSameResultsAsOne)
{
    const RasterImage image = photoLikeImage(320, 240, Space::rgb);
    const auto expectedResize = ImageCodec::resize(image, 123, 91);
    const auto expectedJpeg = ImageCodec::jpegData(image, 0.7);
    ASSERT_TRUE(expectedResize && expectedJpeg);

    bool same[2] = {true, true};
    auto work = [&](bool& allSame) {
        for (int round = 0; round < 10; ++round)
            allSame = allSame && ImageCodec::resize(image, 123, 91) == expectedResize
                      && ImageCodec::jpegData(image, 0.7) == expectedJpeg;
    };
    std::thread first(work, std::ref(same[0]));
    std::thread second(work, std::ref(same[1]));
    first.join();
    second.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

} // namespace
} // namespace skervo
