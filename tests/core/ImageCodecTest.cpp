/*
 * Tests ImageCodec's resampling and JPEG coding, whole-image and row-streamed, against references
 * built here: exact sizes and refusals, pixel properties, PSNR against a scene drawn directly at
 * the target size, and for decoding the samples qpdf's own DCT decoding gives. Test images come
 * from makeImage, which fills samples from a per-sample function, so any size and either space can
 * be drawn without files. The streaming forms (RowResampler, decodeJpegRows, JpegRowEncoder) are
 * fed or drained through RowSink objects and must match the whole-image calls byte for byte.
 * Memory claims are checked through the working-byte estimates and, in forked children, under an
 * address-space cap. resizedCopy and decodedJpeg wrap the out-parameter calls so results compare
 * as optionals.
 */
#include "ImageCodec.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "ImageCodecResample.h"
#include "ImageCodecResampleTranspose.h"
#include "RowSinks.h"

namespace skervo
{
namespace
{

using Space = RasterImage::Space;
using skervo::testing::RecordingSink;
// GoogleTest's, not the namespace of the tests' support code.
namespace testing = ::testing;

// The codec's results as values, each in a new image, through the calls the image pass makes.
std::optional<RasterImage>
resizedCopy(const RasterImage& image, std::int64_t width, std::int64_t height)
{
    // A fresh image each call, so nothing left from an earlier result can show in this one;
    // writing into a used image is tested on its own further down.
    RasterImage result;
    if (!ImageCodec::resize(image, width, height, result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<RasterImage>
decodedJpeg(std::span<const std::uint8_t> jpeg, const JpegDecoding& expected)
{
    RasterImage result;
    if (!ImageCodec::decodeJpeg(jpeg, expected, result)) {
        return std::nullopt;
    }
    return result;
}

int componentsOf(Space space)
{
    // Only rgb has three components; any other space counts as one.
    return space == Space::rgb ? 3 : 1;
}

// An image whose sample (x, y, component) is value(x, y, component).
RasterImage makeImage(
    std::int64_t width,
    std::int64_t height,
    Space space,
    const std::function<std::uint8_t(std::int64_t, std::int64_t, int)>& value)
{
    // Samples are interleaved, components innermost and rows top first, the layout sampleAt
    // indexes and the codec's results are compared in.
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
        // Components 0, 1 and 2 get 77, 157 and 237, distinct so that a channel swap shows, and
        // all inside a byte.
        return static_cast<std::uint8_t>(77 + 80 * c);
    });
}

std::uint8_t sampleAt(const RasterImage& image, std::int64_t x, std::int64_t y, int c = 0)
{
    // Index (y × width + x) × components + c, e.g. pixel (2, 1) of a 4-wide RGB image, component
    // 1, is byte (1 × 4 + 2) × 3 + 1 = 19.
    return image
        .samples[static_cast<std::size_t>((y * image.width + x) * componentsOf(image.space) + c)];
}

// A smooth scene with a different pattern per component, drawn at any pixel size: the same
// picture at two sizes lets a resampled result be compared with the scene drawn at its size.
double smoothScene(double u, double v, int c)
{
    // Each component is shifted in phase; the sum stays within 127.5 ± 110, that is 17.5 to 237.5,
    // so lround always lands inside a byte.
    const double phase = 1.3 * c;
    return 127.5 + 60.0 * std::sin(2.0 * u + phase) * std::cos(3.0 * v - phase)
           + 50.0 * std::cos(5.0 * (u - v) + phase);
}

RasterImage sceneImage(std::int64_t width, std::int64_t height, Space space)
{
    return makeImage(width, height, space, [=](std::int64_t x, std::int64_t y, int c) {
        // Samples are taken at pixel centres in the unit square, so a 400-wide and a 200-wide
        // drawing show the same picture and a correct reduction of one matches the other.
        const double u = (static_cast<double>(x) + 0.5) / static_cast<double>(width);
        const double v = (static_cast<double>(y) + 0.5) / static_cast<double>(height);
        return static_cast<std::uint8_t>(std::lround(smoothScene(u, v, c)));
    });
}

// Smooth shading plus hard edges and fine noise, like a photograph: harder to encode.
RasterImage photoLikeImage(std::int64_t width, std::int64_t height, Space space)
{
    // state is copied into the mutable lambda, so each image starts its noise from the same seed
    // and the noise follows makeImage's fill order.
    std::uint32_t state = 12345;
    return makeImage(width, height, space, [=](std::int64_t x, std::int64_t y, int c) mutable {
        // A linear congruential step; its top four bits, 0 to 15, less 7.5 give noise of ±7.5
        // levels.
        state = state * 1664525u + 1013904223u;
        const double u = static_cast<double>(x) / static_cast<double>(width);
        const double v = static_cast<double>(y) / static_cast<double>(height);
        double value = smoothScene(u, v, c) * 0.8;
        // A disc of radius 0.2 around (0.6, 0.4) with flat values 220, 160 and 100: hard edges
        // inside the smooth shading.
        if ((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04)
            value = 220.0 - 60.0 * c;
        value += static_cast<double>(state >> 28) - 7.5;
        return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    });
}

// Peak signal-to-noise ratio in decibels over bytes; identical inputs give infinity. At 40 dB the
// mean squared error is 255² / 10⁴ ≈ 6.5, about 2.5 levels RMS; at 30 dB it is about 65, about 8
// levels.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    // A length mismatch is reported here, and the sum runs over the shorter span so it never reads
    // past either.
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
    // bytes is the sample count the result must have, width × height × components, e.g. 200 × 150
    // × 3 = 90,000.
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
    // Every target is made from the same 400 × 300 scene: reductions, a single pixel, single rows
    // and columns, the same size, and enlargements such as 1000 × 301.
    const auto result =
        resizedCopy(sceneImage(400, 300, target.space), target.width, target.height);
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

// Zero or negative sides are refused, including the most negative int64, whose negation would
// overflow.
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
        EXPECT_FALSE(resizedCopy(image, width, height)) << width << " x " << height;
}

// Sizes whose byte count passes 64 bits are refused by arithmetic before any buffer is sized:
// 2,000,000,000² × 3 = 1.2 × 10¹⁹, above the int64 maximum of about 9.2 × 10¹⁸.
TEST(ImageCodecResize, RefusesByteCountsBeyond64BitsWithoutAllocating)
{
    const RasterImage image = sceneImage(4, 4, Space::rgb);
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(resizedCopy(image, 2'000'000'000, 2'000'000'000));
    EXPECT_FALSE(resizedCopy(image, huge, 1));
    EXPECT_FALSE(resizedCopy(image, huge / 2, 2));
    EXPECT_FALSE(resizedCopy(image, 1, huge));
}

// The source's sample count must equal width × height × components: one byte short, a width whose
// product overflows, and an empty default image are all refused.
TEST(ImageCodecResize, RefusesAnImageWhoseSamplesDoNotMatchItsSize)
{
    RasterImage shortOfSamples = sceneImage(10, 10, Space::rgb);
    shortOfSamples.samples.pop_back();
    EXPECT_FALSE(resizedCopy(shortOfSamples, 5, 5));

    RasterImage claimsHugeSize = sceneImage(10, 10, Space::gray);
    claimsHugeSize.width = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(resizedCopy(claimsHugeSize, 5, 5));

    EXPECT_FALSE(resizedCopy(RasterImage{}, 5, 5));
}

// --- resize: what the pixels look like -------------------------------------------------------

TEST(ImageCodecResize, KeepsTheTopAtTheTop)
{
    // Top half black, bottom half white; the first output row must be exactly 0 and the last
    // exactly 255 at each size, so a flipped image or a kernel mixing the halves at the edges
    // fails.
    const RasterImage topBlack = makeImage(
        60, 80, Space::rgb, [](std::int64_t, std::int64_t y, int) { return y < 40 ? 0 : 255; });
    for (const auto& [width, height] :
         {std::pair<std::int64_t, std::int64_t>{30, 40}, {17, 23}, {150, 200}}) {
        const auto result = resizedCopy(topBlack, width, height);
        ASSERT_TRUE(result);
        for (std::int64_t x = 0; x < width; ++x) {
            EXPECT_EQ(sampleAt(*result, x, 0), 0);
            EXPECT_EQ(sampleAt(*result, x, height - 1, 2), 255);
        }
    }
}

TEST(ImageCodecResize, KeepsAUniformImageExactlyUniformAtAnySize)
{
    // A flat image must come back exactly flat after reductions, enlargements and sizes one pixel
    // off the source: weights that do not sum to one, or a rounding bias, show as samples off by
    // one.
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
            const auto result = resizedCopy(source, width, height);
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, uniformImage(width, height, space)) << width << " x " << height;
        }
    }
}

TEST(ImageCodecResize, AveragesAOnePixelCheckerboardToFlatGreyWhenHalving)
{
    // Halving a one-pixel checkerboard averages equal numbers of 0 and 255, 127.5, which may round
    // either way, hence 127 to 128.
    const RasterImage checkerboard =
        makeImage(64, 48, Space::gray, [](std::int64_t x, std::int64_t y, int) {
            return (x + y) % 2 == 0 ? 0 : 255;
        });
    const auto result = resizedCopy(checkerboard, 32, 24);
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
    // A diagonal ramp from 0 at the top left to (255 + 255) / 2 = 255 at the bottom right, reduced
    // by about 2.65 across and 2.96 down: no sample may be smaller than its left or upper
    // neighbour, so no overshoot reverses the slope.
    const RasterImage ramp =
        makeImage(300, 210, Space::gray, [](std::int64_t x, std::int64_t y, int) {
            return static_cast<std::uint8_t>((x * 255 / 299 + y * 255 / 209) / 2);
        });
    const auto result = resizedCopy(ramp, 113, 71);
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
    // The corners stay within three levels of the ramp's ends.
    EXPECT_LE(sampleAt(*result, 0, 0), 3);
    EXPECT_GE(sampleAt(*result, 112, 70), 252);
}

// Resampling a smooth scene must give nearly the same scene drawn at the new size; this catches
// shifted, mirrored or channel-mixed results in either direction.
TEST(ImageCodecResize, ReproducesASmoothSceneWhenReducingAndEnlarging)
{
    // Both spaces, with reductions, enlargements, one axis only, and a hundredfold reduction
    // across a 3000-wide strip, each held to 40 dB against the scene drawn at the target size.
    for (const Space space : {Space::gray, Space::rgb}) {
        for (const auto& [from, to] :
             {std::pair<
                  std::pair<std::int64_t, std::int64_t>,
                  std::pair<std::int64_t, std::int64_t>>{{400, 300}, {200, 150}},
              {{400, 300}, {131, 257}},
              {{90, 60}, {250, 170}},
              {{90, 60}, {90, 199}},
              {{640, 480}, {37, 29}},
              {{2400, 1800}, {60, 45}},
              {{3000, 40}, {30, 40}}}) {
            const auto result =
                resizedCopy(sceneImage(from.first, from.second, space), to.first, to.second);
            ASSERT_TRUE(result);
            EXPECT_GE(psnr(result->samples, sceneImage(to.first, to.second, space).samples), 40.0)
                << from.first << " x " << from.second << " -> " << to.first << " x " << to.second;
        }
    }
}

TEST(ImageCodecResize, KeepsTheValuesOfATinySourceWhenEnlarging)
{
    // A single pixel enlarged to 5 × 3 must repeat its three values exactly, since every output
    // draws on that one source pixel.
    const RasterImage onePixel{
        .width = 1, .height = 1, .space = Space::rgb, .samples = {9, 99, 199}};
    const auto result = resizedCopy(onePixel, 5, 3);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, makeImage(5, 3, Space::rgb, [](std::int64_t, std::int64_t, int c) {
        return static_cast<std::uint8_t>(c == 0 ? 9 : c == 1 ? 99 : 199);
    }));
}

TEST(ImageCodecResize, ReturnsTheSameImageForItsOwnSize)
{
    // At its own size the image comes back byte for byte, noise included, so no filtering is
    // applied when the size does not change.
    const RasterImage image = photoLikeImage(50, 40, Space::rgb);
    EXPECT_EQ(resizedCopy(image, 50, 40), image);
}

// Axes long enough that their tables are made a piece at a time: each piece's samples must land
// where they belong, across and down.
TEST(ImageCodecResize, PlacesThePiecesOfALongAxisWhereTheyBelong)
{
    // Shapes of 100,000 across and 300,000 down halved, and 2,000,000 down reduced a thousandfold.
    for (const auto& [from, to] :
         {std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>{
              {100'000, 3}, {50'000, 3}},
          {{3, 300'000}, {3, 150'000}},
          {{2, 2'000'000}, {2, 2000}}}) {
        const auto result =
            resizedCopy(sceneImage(from.first, from.second, Space::gray), to.first, to.second);
        ASSERT_TRUE(result);
        EXPECT_GE(psnr(result->samples, sceneImage(to.first, to.second, Space::gray).samples), 40.0)
            << from.first << " x " << from.second << " -> " << to.first << " x " << to.second;
    }
}

// What a resampling holds beside its samples stays a few megabytes on the thinnest and longest
// shapes, where its tables once grew with the source, and within the source's samples besides
// where an intermediate image is needed.
TEST(ImageCodecResize, HoldsAFewMegabytesBesideItsSamplesWhateverTheShape)
{
    // 16 MiB, the allowance for tables and working rows beside the samples.
    constexpr std::int64_t fewMegabytes = std::int64_t{16} << 20;
    struct Shape
    {
        std::int64_t width;
        std::int64_t height;
        Space space;
        std::int64_t targetWidth;
        std::int64_t targetHeight;
        std::int64_t intermediate; // the bytes of an intermediate image it may hold besides
    };
    // Where an intermediate is allowed, it equals the source's own sample bytes: 70,000,000 × 3
    // rows × 3 components = 630,000,000, 20,000² × 3 = 1,200,000,000, and 4960 × 7016 gray.
    for (const Shape& shape :
         {Shape{200'000'000, 1, Space::gray, 1650, 1, 0},
          Shape{1, 200'000'000, Space::gray, 1, 1650, 0},
          Shape{200'000'000, 1, Space::gray, 100'000'000, 1, 0},
          Shape{1, 300'000'000, Space::rgb, 1, 200'000'000, 0},
          Shape{70'000'000, 3, Space::rgb, 1'000'000, 1, 630'000'000},
          Shape{20'000, 20'000, Space::rgb, 100, 100, 1'200'000'000},
          Shape{4960, 7016, Space::gray, 1240, 1754, 4960 * 7016}}) {
        const auto bytes = ImageCodec::resizeWorkingBytes(
            shape.width, shape.height, shape.space, shape.targetWidth, shape.targetHeight);
        ASSERT_TRUE(bytes);
        EXPECT_LE(*bytes, fewMegabytes + shape.intermediate)
            << shape.width << " x " << shape.height << " -> " << shape.targetWidth << " x "
            << shape.targetHeight;
    }
    // At the source's own size nothing extra is held; a zero target and a side of 2⁴⁰ get no
    // estimate at all.
    EXPECT_EQ(ImageCodec::resizeWorkingBytes(400, 300, Space::rgb, 400, 300), 0);
    EXPECT_FALSE(ImageCodec::resizeWorkingBytes(400, 300, Space::rgb, 0, 300));
    EXPECT_FALSE(ImageCodec::resizeWorkingBytes(std::int64_t{1} << 40, 1, Space::gray, 5, 1));
}

// The thin image of a crafted file, resampled with room for little more than its samples: its
// tables once took gigabytes there. AddressSanitizer reserves more address space than any cap.
TEST(ImageCodecResize, ResamplesAThinImageWithinLittleMoreThanItsSamples)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space cap does not work with AddressSanitizer";
#else
    // A one-row ramp of 50,000,000 gray samples rising from 0 to 255, 50 MB.
    constexpr std::int64_t width = 50'000'000;
    RasterImage ramp{.width = width, .height = 1, .space = Space::gray, .samples = {}};
    ramp.samples.resize(static_cast<std::size_t>(width));
    for (std::int64_t x = 0; x < width; ++x) {
        // x × 256 / width stays below 256, so each value fits a byte.
        ramp.samples[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 256 / width);
    }
    // The cap is set only in a forked child, so the test process keeps its address space; the
    // child reports through its exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The address space in use, the samples already in it, and 64 MB more.
        long pages = 0;
        // Without the reading, or if setrlimit fails, the child exits with 3, which the parent
        // reports as no cap.
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) {
            _exit(3);
        }
        std::fclose(statm);
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{64} << 20);
        // The soft and the hard limit alike.
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        RasterImage result;
        // A refusal ends the child with status 1.
        if (!ImageCodec::resize(ramp, 1650, 1, result)) {
            _exit(1);
        }
        for (std::int64_t x = 0; x < 1650; ++x) {
            // Output pixel x covers source positions around (x + 0.5) / 1650 × width, where the
            // truncated ramp averages half a level below x × 256 / width; e.g. x = 824 expects
            // 824.5 / 1650 × 256 − 0.5 ≈ 127.4, with 1.5 levels of slack.
            const double expected = (static_cast<double>(x) + 0.5) / 1650.0 * 256.0 - 0.5;
            if (std::abs(
                    static_cast<double>(result.samples[static_cast<std::size_t>(x)]) - expected)
                > 1.5) {
                _exit(2);
            }
        }
        // _exit leaves without running atexit handlers or static destructors, which belong to the
        // copy of the test process.
        _exit(0);
    }
    int status = 0;
    // The parent waits for that one child; a child ended by a signal fails WIFEXITED instead of
    // giving a status.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: wrong samples, 3: no cap";
#endif
}

// --- the horizontal pass's pixel transposes --------------------------------------------------

struct TransposeCase
{
    // 1 or 3, the two component counts transposePixels is instantiated with below.
    int components;
    std::int64_t rows;
    std::int64_t columns;
    // Bytes beyond each row's pixels, in the input and in the output.
    std::int64_t inPadding;
    std::int64_t outPadding;
};

class ImageCodecTranspose : public testing::TestWithParam<TransposeCase>
{};

// Against a pixel-by-pixel reference, with buffers that end at the last pixel (so that a read or
// write beyond it shows under the sanitizers) and padding between rows that must stay untouched.
TEST_P(ImageCodecTranspose, MovesEveryPixelAndTouchesNothingElse)
{
    const TransposeCase& shape = GetParam();
    const std::int64_t n = shape.components;
    // An input row holds columns pixels then inPadding spare bytes; an output row holds rows
    // pixels, since the transpose swaps the axes.
    const std::int64_t inStride = shape.columns * n + shape.inPadding;
    const std::int64_t outStride = shape.rows * n + shape.outPadding;
    // The input ends at the last pixel of its last row, with no padding after it, so a read beyond
    // shows under AddressSanitizer.
    std::vector<std::uint8_t> in(
        static_cast<std::size_t>((shape.rows - 1) * inStride + shape.columns * n));
    std::uint32_t state = 7;
    for (auto& byte : in) {
        state = state * 1664525u + 1013904223u;
        // Pseudo-random bytes from a linear congruential step, so pixels from different positions
        // are unlikely to match by chance.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    // Every output byte starts as 0xA5 in both buffers; padding must still hold it afterwards.
    constexpr std::uint8_t untouched = 0xA5;
    const auto outBytes =
        static_cast<std::size_t>((shape.columns - 1) * outStride + shape.rows * n);
    std::vector<std::uint8_t> expected(outBytes, untouched);
    // The reference: input pixel (row r, column c) lands in output row c at pixel r.
    for (std::int64_t r = 0; r < shape.rows; ++r)
        for (std::int64_t c = 0; c < shape.columns; ++c)
            for (std::int64_t k = 0; k < n; ++k)
                expected[static_cast<std::size_t>(c * outStride + r * n + k)] =
                    in[static_cast<std::size_t>(r * inStride + c * n + k)];

    std::vector<std::uint8_t> out(outBytes, untouched);
    // The component count is a template argument, so each case calls the matching instantiation.
    if (n == 3) {
        resampling::transposePixels<3>(
            in.data(), inStride, shape.rows, shape.columns, out.data(), outStride);
    } else {
        resampling::transposePixels<1>(
            in.data(), inStride, shape.rows, shape.columns, out.data(), outStride);
    }
    EXPECT_EQ(out, expected);
}

// Sizes around the blocks of 8 and 16 rows and 16 columns, the strip's 32 rows both ways, and
// rows and columns of one pixel.
INSTANTIATE_TEST_SUITE_P(
    OddSizesAndStrides,
    ImageCodecTranspose,
    testing::Values(
        TransposeCase{3, 1, 1, 0, 0},
        TransposeCase{3, 1, 40, 0, 0},
        TransposeCase{3, 40, 1, 0, 0},
        TransposeCase{3, 8, 16, 0, 0},
        TransposeCase{3, 15, 17, 0, 0},
        TransposeCase{3, 33, 31, 0, 0},
        TransposeCase{3, 32, 301, 0, 0},
        TransposeCase{3, 301, 32, 0, 0},
        TransposeCase{3, 17, 15, 5, 7},
        TransposeCase{3, 33, 31, 13, 2},
        TransposeCase{1, 1, 1, 0, 0},
        TransposeCase{1, 15, 17, 0, 0},
        TransposeCase{1, 33, 31, 0, 0},
        TransposeCase{1, 32, 96, 0, 0},
        TransposeCase{1, 33, 31, 13, 2}),
    [](const testing::TestParamInfo<TransposeCase>& info) {
        // Names such as rgb15x17padded0and0, from components, rows, columns and both paddings.
        const TransposeCase& shape = info.param;
        return std::string(shape.components == 3 ? "rgb" : "gray") + std::to_string(shape.rows)
               + "x" + std::to_string(shape.columns) + "padded" + std::to_string(shape.inPadding)
               + "and" + std::to_string(shape.outPadding);
    });

// --- the row-streaming resampler -------------------------------------------------------------

// Keeps what a RowResampler hands on; refuses `begin`, or the rows from the given one on, when
// told to.
class CollectingSink : public RowSink
{
public:
    bool refusesBegin = false;
    // A row count: takeRows fails on the call that would carry the total past it, so exactly that
    // many rows can be taken.
    std::int64_t refusesFromRow = std::numeric_limits<std::int64_t>::max();
    int begins = 0;
    RasterImage image;

    bool begin(std::int64_t width, std::int64_t height, Space space) override
    {
        // Every call counts and starts the image afresh, so streamedCopy can insist on exactly one
        // begin.
        ++begins;
        image = RasterImage{.width = width, .height = height, .space = space, .samples = {}};
        return !refusesBegin;
    }

    bool takeRows(const std::uint8_t* rows, std::int64_t count) override
    {
        const std::int64_t had = rowsTaken();
        // E.g. with refusesFromRow 5, four rows taken and a band of four: 8 > 5, refused, and the
        // four already kept stay.
        if (had + count > refusesFromRow) {
            return false;
        }
        // count rows of width × components bytes each, appended after those already kept.
        const std::int64_t bytes = count * image.width * componentsOf(image.space);
        image.samples.insert(image.samples.end(), rows, rows + bytes);
        return true;
    }

    std::int64_t rowsTaken() const
    {
        // Rows are counted from the bytes kept: 90 bytes of a 10-wide RGB image are 3 rows.
        return static_cast<std::int64_t>(image.samples.size())
               / (image.width * componentsOf(image.space));
    }
};

// Feeds the image's rows to `sink` in bands of `band` rows, the last band whatever is left;
// false as soon as a call is.
bool feedRows(RowSink& sink, const RasterImage& image, std::int64_t band)
{
    // begin first, then bands from the top; the last band is what remains, e.g. 48 rows in bands
    // of 7 give six bands of 7 and one of 6.
    if (!sink.begin(image.width, image.height, image.space)) {
        return false;
    }
    const std::int64_t rowBytes = image.width * componentsOf(image.space);
    for (std::int64_t first = 0; first < image.height; first += band) {
        if (!sink.takeRows(
                image.samples.data() + first * rowBytes, std::min(band, image.height - first))) {
            return false;
        }
    }
    return true;
}

std::optional<RasterImage>
streamedCopy(const RasterImage& image, std::int64_t width, std::int64_t height, std::int64_t band)
{
    // The resampler is itself a RowSink, fed the source rows, and passes its output rows on to
    // sink.
    CollectingSink sink;
    ImageCodec::RowResampler resampler(width, height, sink);
    // All rows must go in, finish must succeed, and the sink must have been begun once, or there
    // is no result.
    if (!feedRows(resampler, image, band) || !resampler.finish() || sink.begins != 1) {
        return std::nullopt;
    }
    return sink.image;
}

// Which pass the resampling plan runs first, or whether it touches one axis or none.
enum class Order
{
    rowsFirst,
    columnsFirst,
    oneAxis,
    none
};

struct StreamCase
{
    Space space;
    std::int64_t width;
    std::int64_t height;
    std::int64_t targetWidth;
    std::int64_t targetHeight;
    Order order; // the plan's, checked so that the table covers what it claims
    bool boxesAcross = false;
    bool boxesDown = false;
};

class StreamedResize : public testing::TestWithParam<StreamCase>
{};

TEST_P(StreamedResize, GivesExactlyTheSamplesOfResizingTheWholeImage)
{
    const StreamCase& c = GetParam();
    // The order is read off the plan: rowsFirst wins, otherwise both axes mean columns first, one
    // axis means oneAxis, and neither means none.
    const auto plan = resampling::planOf(c.width, c.height, c.space, c.targetWidth, c.targetHeight);
    const Order order = plan.rowsFirst                                   ? Order::rowsFirst
                        : plan.resamplesAcross() && plan.resamplesDown() ? Order::columnsFirst
                        : plan.resamplesAcross() || plan.resamplesDown() ? Order::oneAxis
                                                                         : Order::none;
    // ASSERTs, so a case whose plan has changed stops here instead of failing as a sample
    // mismatch.
    ASSERT_EQ(order, c.order);
    ASSERT_EQ(plan.boxesAcross(), c.boxesAcross);
    ASSERT_EQ(plan.boxesDown(), c.boxesDown);

    const RasterImage image = photoLikeImage(c.width, c.height, c.space);
    const auto whole = resizedCopy(image, c.targetWidth, c.targetHeight);
    ASSERT_TRUE(whole);
    // Bands of one row, seven rows and the whole height at once must all give the whole-image
    // samples.
    for (const std::int64_t band : {std::int64_t{1}, std::int64_t{7}, c.height}) {
        const auto streamed = streamedCopy(image, c.targetWidth, c.targetHeight, band);
        ASSERT_TRUE(streamed) << "bands of " << band;
        // EXPECT_TRUE on ==, so a mismatch is reported without printing both images' samples.
        EXPECT_TRUE(*streamed == *whole) << "bands of " << band;
    }
}

// Each row also fixes the plan's order and its boxes flags; e.g. 1 × 1 to 5 × 3 enlarges both axes
// rows first, and 50 × 40 at its own size resamples neither.
INSTANTIATE_TEST_SUITE_P(
    Sizes,
    StreamedResize,
    testing::Values(
        StreamCase{Space::rgb, 640, 480, 200, 150, Order::rowsFirst},
        StreamCase{Space::gray, 120, 90, 400, 60, Order::rowsFirst},
        StreamCase{Space::gray, 2000, 100, 100, 90, Order::columnsFirst},
        StreamCase{Space::rgb, 900, 60, 700, 50, Order::columnsFirst},
        StreamCase{Space::rgb, 37, 23, 120, 80, Order::columnsFirst},
        StreamCase{Space::gray, 3000, 50, 100, 40, Order::columnsFirst, true, false},
        StreamCase{Space::rgb, 2400, 3000, 100, 1500, Order::columnsFirst, true, false},
        StreamCase{Space::rgb, 40, 2500, 30, 100, Order::rowsFirst, false, true},
        StreamCase{Space::rgb, 400, 2500, 100, 100, Order::columnsFirst, false, true},
        StreamCase{Space::gray, 2600, 2500, 100, 100, Order::rowsFirst, true, true},
        StreamCase{Space::gray, 300, 200, 300, 77, Order::oneAxis},
        StreamCase{Space::rgb, 300, 200, 111, 200, Order::oneAxis},
        StreamCase{Space::gray, 1, 50, 1, 17, Order::oneAxis},
        StreamCase{Space::rgb, 50, 1, 9, 1, Order::oneAxis},
        StreamCase{Space::gray, 1, 1, 5, 3, Order::rowsFirst},
        StreamCase{Space::rgb, 40, 30, 1, 1, Order::rowsFirst, true, true},
        StreamCase{Space::rgb, 50, 40, 50, 40, Order::none},
        // Axes whose tables are made a piece at a time: across, down, and down under a
        // horizontal pass.
        StreamCase{Space::gray, 100'000, 3, 50'000, 3, Order::oneAxis},
        StreamCase{Space::rgb, 100'000, 5, 50'000, 2, Order::columnsFirst},
        StreamCase{Space::gray, 3, 300'000, 3, 200'000, Order::oneAxis},
        StreamCase{Space::gray, 5, 400'000, 2, 200'000, Order::columnsFirst}),
    [](const testing::TestParamInfo<StreamCase>& info) {
        const StreamCase& c = info.param;
        return std::string(c.space == Space::rgb ? "Rgb" : "Gray") + std::to_string(c.width) + "x"
               + std::to_string(c.height) + "To" + std::to_string(c.targetWidth) + "x"
               + std::to_string(c.targetHeight);
    });

// Each case drives a fresh 10 × 8 resampler into a failure, then checks that nothing afterwards
// succeeds.
TEST(ImageCodecRowResampler, RefusesBadSizesAndRowsOutOfTurn)
{
    const RasterImage image = photoLikeImage(30, 20, Space::gray);
    const std::int64_t rowBytes = 30;
    struct Case
    {
        const char* what;
        std::function<bool(ImageCodec::RowResampler&)> feed;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a target of 0",
              [&](ImageCodec::RowResampler&) {
                  CollectingSink sink;
                  // A zero target is accepted at construction and refused when begin comes.
                  ImageCodec::RowResampler zero(0, 10, sink);
                  return zero.begin(30, 20, Space::gray);
              }},
             {"a source of 0 rows", [](auto& r) { return r.begin(30, 0, Space::gray); }},
             {"a side beyond 32 bits",
              [](auto& r) { return r.begin(std::int64_t{1} << 40, 1, Space::gray); }},
             {"rows before begin", [&](auto& r) { return r.takeRows(image.samples.data(), 1); }},
             {"a second begin",
              [](auto& r) { return r.begin(30, 20, Space::gray) && r.begin(30, 20, Space::gray); }},
             {"a negative count",
              [](auto& r) { return r.begin(30, 20, Space::gray) && r.takeRows(nullptr, -1); }},
             {"more rows than declared",
              [&](auto& r) {
                  // 19 rows then 2 more make 21, one past the 20 that begin declared.
                  return r.begin(30, 20, Space::gray) && r.takeRows(image.samples.data(), 19)
                         && r.takeRows(image.samples.data() + 19 * rowBytes, 2);
              }},
         }) {
        CollectingSink sink;
        ImageCodec::RowResampler resampler(10, 8, sink);
        EXPECT_FALSE(c.feed(resampler)) << c.what;
        EXPECT_FALSE(resampler.finish()) << c.what;
        // A failure is final: the whole image after it is refused too.
        EXPECT_FALSE(resampler.takeRows(image.samples.data(), 1)) << c.what;
    }
}

// 47 of 48 rows, then a call with none: finish must fail while a row is missing, and not all 15
// output rows may have gone out yet.
TEST(ImageCodecRowResampler, FinishesOnlyWhenEveryRowCameAndWentOut)
{
    const RasterImage image = photoLikeImage(64, 48, Space::rgb);
    CollectingSink sink;
    ImageCodec::RowResampler resampler(20, 15, sink);
    ASSERT_TRUE(resampler.begin(64, 48, Space::rgb));
    ASSERT_TRUE(resampler.takeRows(image.samples.data(), 47));
    EXPECT_TRUE(resampler.takeRows(image.samples.data(), 0));
    EXPECT_FALSE(resampler.finish());
    EXPECT_LT(sink.rowsTaken(), 15);
    // Row 47 starts 47 × 64 × 3 bytes in.
    ASSERT_TRUE(resampler.takeRows(image.samples.data() + 47 * 64 * 3, 1));
    // With the last row in, finish succeeds and all 15 rows have reached the sink.
    EXPECT_TRUE(resampler.finish());
    EXPECT_EQ(sink.rowsTaken(), 15);
}

// The sink refuses either its begin or any call carrying it past 5 rows; feeding and finishing
// both fail, and no more than 5 rows are kept.
TEST(ImageCodecRowResampler, StopsWhenItsOutputRefuses)
{
    for (const bool atBegin : {true, false}) {
        const RasterImage image = photoLikeImage(64, 48, Space::gray);
        CollectingSink sink;
        sink.refusesBegin = atBegin;
        sink.refusesFromRow = 5;
        ImageCodec::RowResampler resampler(20, 15, sink);
        EXPECT_FALSE(feedRows(resampler, image, 4)) << atBegin;
        EXPECT_FALSE(resampler.finish()) << atBegin;
        EXPECT_LE(sink.rowsTaken(), 5) << atBegin;
    }
}

// What it holds stays near a window of rows and a few megabytes of tables, however tall the
// source: here a page-sized poster scan, a huge square photograph, a reduction that boxes both
// axes and a long thin strip.
TEST(ImageCodecRowResampler, HoldsAWindowOfRowsNotTheImage)
{
    constexpr std::int64_t fewMegabytes = std::int64_t{16} << 20;
    struct Shape
    {
        std::int64_t width;
        std::int64_t height;
        Space space;
        std::int64_t targetWidth;
        std::int64_t targetHeight;
    };
    for (const Shape& s :
         {Shape{19'866, 28'087, Space::rgb, 4967, 7022},
          Shape{30'000, 30'000, Space::rgb, 2000, 2000},
          Shape{30'000, 30'000, Space::gray, 30'000, 29'000},
          Shape{30'000, 30'000, Space::rgb, 300, 300},
          Shape{1, 300'000'000, Space::rgb, 1, 200'000'000}}) {
        const auto bytes = ImageCodec::RowResampler::workingBytes(
            s.width, s.height, s.space, s.targetWidth, s.targetHeight);
        ASSERT_TRUE(bytes);
        const auto plan =
            resampling::planOf(s.width, s.height, s.space, s.targetWidth, s.targetHeight);
        // Three rows of the wider of source and target per tap of the vertical filter, plus 16
        // MiB; e.g. a 30,000-wide RGB row is 90,000 bytes.
        const std::int64_t rowBytes = std::max(s.width, s.targetWidth) * componentsOf(s.space);
        EXPECT_LE(*bytes, 3 * plan.down.taps() * rowBytes + fewMegabytes)
            << s.width << " x " << s.height << " -> " << s.targetWidth << " x " << s.targetHeight;
    }
    // As with resizeWorkingBytes: nothing held at the same size, no estimate for a zero target.
    EXPECT_EQ(ImageCodec::RowResampler::workingBytes(400, 300, Space::rgb, 400, 300), 0);
    EXPECT_FALSE(ImageCodec::RowResampler::workingBytes(400, 300, Space::rgb, 0, 300));
}

// A source's pixel, made again for each row so that no whole source is ever held.
[[maybe_unused]] std::uint8_t syntheticSample(std::int64_t x, std::int64_t y)
{
    // Only the test built without AddressSanitizer calls this, hence [[maybe_unused]]; the x·y
    // term keeps rows from being shifted copies of one another.
    return static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y >> 9)) & 0xFF);
}

// Hashes what it is given (FNV-1a), keeping nothing.
class HashingSink : public RowSink
{
public:
    // FNV-1a's 64-bit starting value; each byte is xored in and then multiplied by the 64-bit
    // prime.
    std::uint64_t hash = 14695981039346656037ull;
    std::int64_t rowBytes = 0;

    bool begin(std::int64_t width, std::int64_t, Space space) override
    {
        // begin records only the row length; the height is not needed to hash.
        rowBytes = width * componentsOf(space);
        return true;
    }
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override
    {
        for (std::int64_t i = 0; i < count * rowBytes; ++i) {
            hash = (hash ^ rows[i]) * 1099511628211ull;
        }
        return true;
    }
};

// A 20,000 × 20,000 source, 400 MB, streamed in bands of 100 rows under an address-space cap of
// 64 MB beyond what is in use, gives the hash of resizing it whole. AddressSanitizer reserves
// more address space than any cap.
TEST(ImageCodecRowResampler, StreamsAnImageFarLargerThanItsMemoryCap)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space cap does not work with AddressSanitizer";
#else
    // 20,000 × 20,000 gray samples, 400 MB, fed in bands of 100 rows.
    constexpr std::int64_t side = 20'000;
    constexpr std::int64_t band = 100;
    // Rows first, columns first, and both axes boxed.
    const std::pair<std::int64_t, std::int64_t> targets[] = {
        {5000, 5000}, {1000, 19'000}, {700, 700}};
    std::vector<std::uint64_t> expected;
    {
        const RasterImage source =
            makeImage(side, side, Space::gray, [](std::int64_t x, std::int64_t y, int) {
                return syntheticSample(x, y);
            });
        for (const auto& [width, height] : targets) {
            const auto whole = resizedCopy(source, width, height);
            ASSERT_TRUE(whole);
            HashingSink hashing;
            // One call over the whole result hashes the same bytes in the same order as output
            // rows arriving in any bands, since the hash runs byte by byte.
            hashing.begin(width, height, Space::gray);
            hashing.takeRows(whole->samples.data(), height);
            expected.push_back(hashing.hash);
        }
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (!statm || std::fscanf(statm, "%ld", &pages) != 1) {
            _exit(3);
        }
        std::fclose(statm);
        const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (rlim_t{64} << 20);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        // One 100-row band, 2,000,000 bytes, refilled for each band, is all the source the child
        // holds.
        std::vector<std::uint8_t> rows(static_cast<std::size_t>(band * side));
        // The targets in the same order the expected hashes were made.
        for (std::size_t t = 0; t < std::size(targets); ++t) {
            HashingSink hashing;
            // Output rows go from the resampler straight into the hash, so no output image is held
            // either.
            ImageCodec::RowResampler resampler(targets[t].first, targets[t].second, hashing);
            if (!resampler.begin(side, side, Space::gray)) {
                _exit(1);
            }
            for (std::int64_t first = 0; first < side; first += band) {
                // Rows are drawn with their absolute y, so the child feeds the same source the
                // parent resized.
                for (std::int64_t y = first; y < first + band; ++y) {
                    for (std::int64_t x = 0; x < side; ++x) {
                        rows[static_cast<std::size_t>((y - first) * side + x)] =
                            syntheticSample(x, y);
                    }
                }
                if (!resampler.takeRows(rows.data(), band)) {
                    _exit(1);
                }
            }
            if (!resampler.finish()) {
                _exit(1);
            }
            // expected was filled before the fork, so the child compares against its copy.
            if (hashing.hash != expected[t]) {
                _exit(2);
            }
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: other samples, 3: no cap";
#endif
}

// --- JPEG ------------------------------------------------------------------------------------

struct TjDestroy
{
    // Deleter for TurboJPEG handles, so every return from decodeJpeg frees its handle.
    void operator()(void* handle) const noexcept
    {
        tjDestroy(handle);
    }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

struct DecodedJpeg
{
    // -1 until the header has been read.
    int width = 0;
    int height = 0;
    int subsampling = -1;
    std::vector<std::uint8_t> samples;
};

// An independent decode with TurboJPEG into packed gray or RGB, using its accurate DCT; nullopt if
// either the header or the data fails.
std::optional<DecodedJpeg> decodeJpeg(const std::vector<std::uint8_t>& jpeg, Space space)
{
    const TjHandle handle(tjInitDecompress());
    DecodedJpeg decoded;
    int colorspace = 0;
    auto* data = const_cast<unsigned char*>(jpeg.data());
    const auto size = static_cast<unsigned long>(jpeg.size());
    // The header read fills width, height and subsampling; the colorspace is read but not used.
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
    // width × height × bytes per pixel of the chosen format, e.g. 301 × 203 × 3 for RGB.
    decoded.samples.resize(
        static_cast<std::size_t>(decoded.width) * decoded.height * tjPixelSize[format]);
    // A pitch of 0 asks for rows packed at width × pixel size.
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
    // Walks from just after SOI: each segment is 0xFF, a code and a big-endian length that counts
    // itself; the walk stops at the start of scan, 0xDA, after which entropy-coded data follows,
    // or at a byte that is not 0xFF.
    std::vector<std::uint8_t> markers;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        markers.push_back(jpeg[at + 1]);
        if (jpeg[at + 1] == 0xDA)
            break;
        // E.g. a length of 0x0011 moves 2 + 17 = 19 bytes on to the next marker.
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return markers;
}

class JpegSpace : public testing::TestWithParam<Space>
{};

// jpegData must write a complete file from FF D8 to FF D9, with a baseline frame, no Adobe segment
// and headers ending at the scan, which TurboJPEG reads back at the right size within 30 dB.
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
    // 4:2:0 chroma subsampling for RGB, a single component for gray.
    EXPECT_EQ(decoded->subsampling, space == Space::rgb ? TJSAMP_420 : TJSAMP_GRAY);
    EXPECT_GE(psnr(decoded->samples, image.samples), 30.0);
}

INSTANTIATE_TEST_SUITE_P(BothSpaces, JpegSpace, testing::Values(Space::gray, Space::rgb));

// From quality 1.0 down to 0, each file must be strictly smaller than the one before.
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

// Qualities below 0 give 0's bytes and above 1, infinity included, give 1's; equal bytes also show
// that encoding is repeatable.
TEST(ImageCodecJpeg, ClampsQualityOutsideZeroToOne)
{
    const RasterImage image = photoLikeImage(64, 48, Space::gray);
    EXPECT_EQ(ImageCodec::jpegData(image, -3.0), ImageCodec::jpegData(image, 0.0));
    EXPECT_EQ(ImageCodec::jpegData(image, 7.0), ImageCodec::jpegData(image, 1.0));
    EXPECT_EQ(
        ImageCodec::jpegData(image, std::numeric_limits<double>::infinity()),
        ImageCodec::jpegData(image, 1.0));
}

// NaN has no nearest end of the range and gives none, unlike the infinities.
TEST(ImageCodecJpeg, GivesNoneWhereThereIsNothingSensibleToEncode)
{
    const RasterImage image = photoLikeImage(16, 16, Space::rgb);
    EXPECT_FALSE(ImageCodec::jpegData(image, std::nan("")));

    RasterImage shortOfSamples = image;
    shortOfSamples.samples.resize(10);
    // The sample count must match the size; 10 bytes for 16 × 16 RGB do not.
    EXPECT_FALSE(ImageCodec::jpegData(shortOfSamples, 0.7));
    EXPECT_FALSE(ImageCodec::jpegData(RasterImage{}, 0.7));

    // Wider than a JPEG frame can describe.
    const RasterImage tooWide{
        .width = 70'000, .height = 1, .space = Space::gray, .samples = SampleBytes(70'000)};
    EXPECT_FALSE(ImageCodec::jpegData(tooWide, 0.7));
}

TEST(ImageCodecJpeg, EncodesSinglePixelAndOddSizedImages)
{
    for (const auto& [width, height] :
         {std::pair<std::int64_t, std::int64_t>{1, 1}, {1, 17}, {33, 1}, {15, 9}}) {
        // Sizes of one pixel and sizes off the 8- and 16-pixel blocks JPEG codes in must keep
        // their exact dimensions after decoding.
        const auto jpeg = ImageCodec::jpegData(photoLikeImage(width, height, Space::rgb), 0.5);
        ASSERT_TRUE(jpeg);
        const auto decoded = decodeJpeg(*jpeg, Space::rgb);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, width);
        EXPECT_EQ(decoded->height, height);
    }
}

// --- JPEG decoding ---------------------------------------------------------------------------

// Black strokes like lines of print on slightly noisy paper, edges softened as a scanner's
// optics soften them: the content on which a coarser reduction filter shows most.
RasterImage textScanImage(std::int64_t width, std::int64_t height)
{
    // Lines every 40 rows with ink on rows 8 to 29, glyph cells 17 pixels wide with every seventh
    // left blank as a space, and strokes chosen by bits of a per-cell pseudo-random value; ink is
    // 35, paper 236 ± 3.5, soft edges 40 below the paper.
    std::uint32_t state = 99;
    return makeImage(width, height, Space::gray, [=](std::int64_t x, std::int64_t y, int) mutable {
        state = state * 1664525u + 1013904223u;
        const std::int64_t inLine = y % 40;
        const std::int64_t inGlyph = x % 17;
        const std::uint32_t glyph = static_cast<std::uint32_t>((x / 17) * 2654435761u + y / 40);
        const bool stem = inGlyph < 3 || (glyph & 64 && inGlyph >= 10 && inGlyph < 13);
        const bool bar =
            inGlyph < 13 && (inLine == 8 || inLine == 9 || (glyph & 128 && inLine == 27));
        const bool ink = inLine >= 8 && inLine < 30 && (x / 17) % 7 != 6 && (stem || bar);
        const bool edge = inLine == 7 || inLine == 30 || inGlyph == 13;
        const double paper = 236.0 + static_cast<double>(state >> 29) - 3.5;
        return static_cast<std::uint8_t>(ink ? 35 : edge ? paper - 40 : paper);
    });
}

enum class JpegKind
{
    baseline,
    progressive,
    adobeRgb, // three components stored as RGB, which an Adobe segment declares
    cmyk,
    ours // what jpegData writes
};

// Wraps a libjpeg compressor writing to memory: libjpeg allocates the buffer with malloc and
// updates buffer and size as it writes, so the destructor frees it after destroying the
// compressor. Fatal libjpeg errors go to the standard handler, which ends the process.
struct JpegWriter
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;

    JpegWriter()
    {
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &size);
    }

    ~JpegWriter()
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

// A JPEG file of `image` written with libjpeg as other programs write them; a cmyk file takes
// the image's first component for all four.
std::vector<std::uint8_t> jpegFileOf(const RasterImage& image, JpegKind kind, int quality = 85)
{
    // ours goes through jpegData itself, quality 85 becoming 0.85.
    if (kind == JpegKind::ours) {
        return *ImageCodec::jpegData(image, quality / 100.0);
    }
    const int components = kind == JpegKind::cmyk ? 4 : componentsOf(image.space);
    JpegWriter writer;
    jpeg_compress_struct& info = writer.info;
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = components;
    // in_color_space must be set before jpeg_set_defaults, which derives its defaults from it.
    info.in_color_space = components == 4 ? JCS_CMYK : components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // TRUE limits the quantization tables to the 8-bit values a baseline file allows.
    jpeg_set_quality(&info, quality, TRUE);
    // Replaces the single scan with libjpeg's standard progressive scan script.
    if (kind == JpegKind::progressive) {
        jpeg_simple_progression(&info);
    }
    if (kind == JpegKind::adobeRgb) {
        // Stores the components as RGB instead of converting them to YCbCr.
        jpeg_set_colorspace(&info, JCS_RGB);
    }
    jpeg_start_compress(&info, TRUE);
    const auto rowBytes = static_cast<std::size_t>(image.width * componentsOf(image.space));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width * components));
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* in = image.samples.data() + info.next_scanline * rowBytes;
        // For CMYK the source's first component is written to all four channels of each pixel.
        if (components == 4) {
            for (std::int64_t x = 0; x < image.width; ++x) {
                std::fill_n(row.begin() + x * 4, 4, in[x * componentsOf(image.space)]);
            }
        } else {
            std::copy_n(in, rowBytes, row.begin());
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before ~JpegWriter frees libjpeg's buffer.
    return {writer.buffer, writer.buffer + writer.size};
}

// What qpdf's own DCT decoding makes of the file, the samples a PDF reader sees.
SampleBytes qpdfDecoded(const std::vector<std::uint8_t>& jpeg)
{
    // An empty document holds the stream; naming /DCTDecode as its filter and decoding with
    // qpdf_dl_all makes qpdf apply it.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(
        &pdf, std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    const auto buffer = stream.getStreamData(qpdf_dl_all);
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

JpegDecoding
frameOf(const RasterImage& image, std::int64_t targetWidth = 0, std::int64_t targetHeight = 0)
{
    // A target of 0 × 0, the default, asks for the full frame with no scaled decoding.
    return {
        .width = image.width,
        .height = image.height,
        .space = image.space,
        .targetWidth = targetWidth,
        .targetHeight = targetHeight};
}

// A JPEG file of one kind, decoded as gray or RGB.
struct JpegFileCase
{
    const char* name;
    Space space;
    JpegKind kind;
};

// No CMYK files: decodeJpeg refuses them both as gray and as RGB.
const JpegFileCase jpegFileCases[] = {
    {"BaselineRgb", Space::rgb, JpegKind::baseline},
    {"BaselineGray", Space::gray, JpegKind::baseline},
    {"ProgressiveRgb", Space::rgb, JpegKind::progressive},
    {"ProgressiveGray", Space::gray, JpegKind::progressive},
    {"AdobeRgb", Space::rgb, JpegKind::adobeRgb},
    {"OurOwnRgb", Space::rgb, JpegKind::ours},
    {"OurOwnGray", Space::gray, JpegKind::ours},
};

std::string jpegFileCaseName(const testing::TestParamInfo<JpegFileCase>& info)
{
    return info.param.name;
}

class JpegFullDecode : public testing::TestWithParam<JpegFileCase>
{};

// With no target, the source's own size, or 200 × 120, decoding stays at full size: halving 333 ×
// 217 gives 167 × 109, less than three times 200 × 120.
TEST_P(JpegFullDecode, GivesExactlyWhatQpdfDecodes)
{
    const JpegFileCase& c = GetParam();
    const RasterImage image = photoLikeImage(333, 217, c.space);
    const std::vector<std::uint8_t> jpeg = jpegFileOf(image, c.kind);
    for (const auto& target :
         {std::pair<std::int64_t, std::int64_t>{0, 0}, {333, 217}, {200, 120}}) {
        const auto decoded = decodedJpeg(jpeg, frameOf(image, target.first, target.second));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 333);
        EXPECT_EQ(decoded->height, 217);
        EXPECT_EQ(decoded->space, c.space);
        // Full decodes must equal qpdf's samples byte for byte, progressive and RGB-stored files
        // included.
        EXPECT_EQ(decoded->samples, qpdfDecoded(jpeg));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegFullDecode, testing::ValuesIn(jpegFileCases), jpegFileCaseName);

struct ScaleCase
{
    std::int64_t width;
    std::int64_t height;
    std::int64_t targetWidth;
    std::int64_t targetHeight;
    std::int64_t decodedWidth;
    std::int64_t decodedHeight;
};

class JpegScaledDecode : public testing::TestWithParam<ScaleCase>
{};

// The DCT reduction leaves at least three times the target along both axes, so that the
// resampler still does a good part of every reduction.
TEST_P(JpegScaledDecode, ReducesOnlyAsFarAsThreeTimesTheTarget)
{
    // The decoded size follows the case, and its samples match the scene drawn at that size within
    // 30 dB, so the reduced decode is a real downscale of the picture.
    const ScaleCase& c = GetParam();
    const RasterImage image = sceneImage(c.width, c.height, Space::rgb);
    const auto decoded = decodedJpeg(
        jpegFileOf(image, JpegKind::baseline), frameOf(image, c.targetWidth, c.targetHeight));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, c.decodedWidth);
    EXPECT_EQ(decoded->height, c.decodedHeight);
    EXPECT_EQ(
        decoded->samples.size(), static_cast<std::size_t>(c.decodedWidth * c.decodedHeight * 3));
    EXPECT_GE(
        psnr(decoded->samples, sceneImage(c.decodedWidth, c.decodedHeight, Space::rgb).samples),
        30.0);
}

// DCT scales of 1/2, 1/4 and 1/8, each used only while it leaves at least three times the target
// both ways: 134 × 100 needs 402 × 300, so 400 × 300 is too small and 800 × 600 is kept, while 133
// × 100 needs 399 × 300 and gets 400 × 300. Sizes round up, 801 / 4 giving 201, and 1/8 is the
// furthest, so 1 × 1 still gets 100 × 75.
INSTANTIATE_TEST_SUITE_P(
    Targets,
    JpegScaledDecode,
    testing::Values(
        ScaleCase{800, 600, 800, 600, 800, 600},
        ScaleCase{800, 600, 400, 300, 800, 600},
        ScaleCase{800, 600, 134, 100, 800, 600},
        ScaleCase{800, 600, 133, 100, 400, 300},
        ScaleCase{800, 600, 66, 50, 200, 150},
        ScaleCase{800, 600, 67, 50, 400, 300},
        ScaleCase{800, 600, 33, 25, 100, 75},
        ScaleCase{800, 600, 1, 1, 100, 75},
        ScaleCase{800, 600, 100, 300, 800, 600},
        ScaleCase{801, 603, 66, 50, 201, 151},
        ScaleCase{800, 600, 1600, 1200, 800, 600}));

// Scaled decoding followed by resampling must stay indistinguishable from full decoding
// followed by resampling, on photographs and on text, at the reductions documents need.
TEST(ImageCodecJpegDecode, ScaledDecodingThenResamplingStaysWithin40DecibelsOfFullDecoding)
{
    // A photo-like image and a text scan, each 1200 × 1600.
    const RasterImage sources[] = {
        photoLikeImage(1200, 1600, Space::rgb), textScanImage(1200, 1600)};
    for (const RasterImage& source : sources) {
        const std::vector<std::uint8_t> jpeg = jpegFileOf(source, JpegKind::baseline);
        const auto full = decodedJpeg(jpeg, frameOf(source));
        ASSERT_TRUE(full);
        for (const double reduction : {2.0, 3.0, 4.5, 6.0, 8.0, 10.0, 13.0}) {
            // Targets from 600 × 800 down to 92 × 123 at the thirteenfold reduction; the scaled
            // path must resample to within 40 dB of the full one.
            const auto width = std::lround(1200 / reduction);
            const auto height = std::lround(1600 / reduction);
            const auto scaled = decodedJpeg(jpeg, frameOf(source, width, height));
            ASSERT_TRUE(scaled);
            const auto fromFull = resizedCopy(*full, width, height);
            const auto fromScaled = resizedCopy(*scaled, width, height);
            ASSERT_TRUE(fromFull && fromScaled);
            EXPECT_GE(psnr(fromScaled->samples, fromFull->samples), 40.0)
                << (source.space == Space::rgb ? "photo " : "text ") << reduction << "x";
        }
    }
}

TEST(ImageCodecJpegDecode, RefusesAFrameThatDiffersFromTheExpectedOne)
{
    const RasterImage rgb = photoLikeImage(64, 48, Space::rgb);
    // The CMYK file below is made from this gray image, its one component copied to all four.
    const RasterImage gray = photoLikeImage(64, 48, Space::gray);
    const std::vector<std::uint8_t> rgbJpeg = jpegFileOf(rgb, JpegKind::baseline);
    const std::vector<std::uint8_t> grayJpeg = jpegFileOf(gray, JpegKind::baseline);
    const std::vector<std::uint8_t> cmykJpeg = jpegFileOf(gray, JpegKind::cmyk);
    // Frames off by one pixel, the other space, a CMYK file read as either, and a size of zero or
    // of int64's maximum are all refused.
    const struct
    {
        const char* what;
        const std::vector<std::uint8_t>& jpeg;
        JpegDecoding expected;
    } cases[] = {
        {"wider", rgbJpeg, {.width = 65, .height = 48, .space = Space::rgb}},
        {"narrower", rgbJpeg, {.width = 63, .height = 48, .space = Space::rgb}},
        {"taller", rgbJpeg, {.width = 64, .height = 49, .space = Space::rgb}},
        {"gray expected", rgbJpeg, {.width = 64, .height = 48, .space = Space::gray}},
        {"rgb expected", grayJpeg, {.width = 64, .height = 48, .space = Space::rgb}},
        {"cmyk as rgb", cmykJpeg, {.width = 64, .height = 48, .space = Space::rgb}},
        {"cmyk as gray", cmykJpeg, {.width = 64, .height = 48, .space = Space::gray}},
        {"no size", rgbJpeg, {.width = 0, .height = 0, .space = Space::rgb}},
        {"huge size",
         rgbJpeg,
         {.width = std::numeric_limits<std::int64_t>::max(), .height = 48, .space = Space::rgb}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(decodedJpeg(c.jpeg, c.expected)) << c.what;
    }
    EXPECT_TRUE(decodedJpeg(cmykJpeg, frameOf(gray)) == std::nullopt);
}

TEST(ImageCodecJpegDecode, RefusesDamagedOrForeignData)
{
    const RasterImage image = photoLikeImage(96, 64, Space::rgb);
    const std::vector<std::uint8_t> jpeg = jpegFileOf(image, JpegKind::baseline);
    const std::vector<std::uint8_t> progressive = jpegFileOf(image, JpegKind::progressive);

    // Two thirds of a baseline or progressive file, its first 200 bytes, and 2000 bytes that are
    // not JPEG are refused both at full size and when scaling toward 12 × 8, and so is an empty
    // span.
    const std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    const std::vector<std::uint8_t> truncatedProgressive(
        progressive.begin(), progressive.begin() + progressive.size() * 2 / 3);
    const std::vector<std::uint8_t> headerOnly(jpeg.begin(), jpeg.begin() + 200);
    const std::vector<std::uint8_t> notJpeg(2000, 0x42);

    for (const auto* data : {&truncated, &truncatedProgressive, &headerOnly, &notJpeg}) {
        EXPECT_FALSE(decodedJpeg(*data, frameOf(image)));
        EXPECT_FALSE(decodedJpeg(*data, frameOf(image, 12, 8)));
    }
    EXPECT_FALSE(decodedJpeg({}, frameOf(image)));
}

// Data that libjpeg decodes with a warning is decoded as PDF readers and qpdf decode it.
TEST(ImageCodecJpegDecode, DecodesDataThatLibjpegWarnsAboutAsQpdfDoes)
{
    const RasterImage image = photoLikeImage(96, 64, Space::rgb);
    const std::vector<std::uint8_t> jpeg = jpegFileOf(image, JpegKind::baseline);
    // Bytes between the image data and the end marker, which no encoder writes.
    std::vector<std::uint8_t> extraneous = jpeg;
    extraneous.insert(extraneous.end() - 2, {0x12, 0x34, 0x56});
    // Scrambled image data, its markers and stuffed bytes kept, no new marker made.
    std::vector<std::uint8_t> scrambled = jpeg;
    // Within 64 bytes from the middle, each byte is xored with 0x5A unless it is 0xFF, follows
    // 0xFF as a marker code or stuffed zero does, or would itself become 0xFF.
    for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) {
        if (jpeg[i] != 0xFF && jpeg[i - 1] != 0xFF && (jpeg[i] ^ 0x5A) != 0xFF) {
            scrambled[i] = static_cast<std::uint8_t>(jpeg[i] ^ 0x5A);
        }
    }
    for (const auto* damaged : {&extraneous, &scrambled}) {
        // Both must decode, and to exactly what qpdf gets.
        const auto decoded = decodedJpeg(*damaged, frameOf(image));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->samples, qpdfDecoded(*damaged));
    }
}

// --- JPEG decoding a band of rows at a time ----------------------------------------------------

class JpegRowDecode : public testing::TestWithParam<JpegFileCase>
{};

// At full size and at DCT scales of 1/2 and 1/8, the bands concatenate to decodeJpeg's samples.
TEST_P(JpegRowDecode, GivesDecodeJpegsSamplesInBandsOfAtMost16Rows)
{
    const JpegFileCase& c = GetParam();
    const RasterImage image = photoLikeImage(333, 217, c.space);
    const std::vector<std::uint8_t> jpeg = jpegFileOf(image, c.kind);
    // Full size gives all 217 rows; toward 40 × 30 the 1/2 scale gives ⌈217 / 2⌉ = 109 rows, and
    // toward 10 × 7 the 1/8 scale gives ⌈217 / 8⌉ = 28.
    for (const auto& [targetWidth, targetHeight, decodedHeight] :
         {std::tuple<std::int64_t, std::int64_t, std::int64_t>{0, 0, 217},
          {40, 30, 109},
          {10, 7, 28}}) {
        SCOPED_TRACE(targetWidth);
        const JpegDecoding expected = frameOf(image, targetWidth, targetHeight);
        const auto whole = decodedJpeg(jpeg, expected);
        ASSERT_TRUE(whole);
        RecordingSink sink;
        ASSERT_TRUE(ImageCodec::decodeJpegRows(jpeg, expected, sink));
        EXPECT_EQ(sink.begins, 1);
        EXPECT_EQ(sink.width, whole->width);
        EXPECT_EQ(sink.height, decodedHeight);
        EXPECT_EQ(sink.space, c.space);
        EXPECT_FALSE(sink.misused);
        EXPECT_EQ(sink.rowCount(), decodedHeight);
        // More than one band, none over 16 rows, and the bands in order must equal decodeJpeg's
        // samples.
        EXPECT_GT(sink.bands.size(), 1u);
        EXPECT_LE(*std::max_element(sink.bands.begin(), sink.bands.end()), 16);
        EXPECT_TRUE(sink.rows == whole->samples);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JpegRowDecode, testing::ValuesIn(jpegFileCases), jpegFileCaseName);

TEST(ImageCodecJpegRows, RefusesWhatDecodeJpegRefusesAndNeverGivesRowsBeyondTheImage)
{
    const RasterImage image = photoLikeImage(96, 64, Space::rgb);
    const std::vector<std::uint8_t> jpeg = jpegFileOf(image, JpegKind::baseline);
    const std::vector<std::uint8_t> progressive = jpegFileOf(image, JpegKind::progressive);
    // Two thirds of each file are refused without misusing the sink and without delivering every
    // row.
    const std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
    const std::vector<std::uint8_t> cutProgressive(
        progressive.begin(), progressive.begin() + progressive.size() * 2 / 3);
    for (const auto* data : {&cut, &cutProgressive}) {
        RecordingSink sink;
        EXPECT_FALSE(ImageCodec::decodeJpegRows(*data, frameOf(image), sink));
        EXPECT_FALSE(sink.misused);
        EXPECT_LT(sink.rowCount(), image.height);
    }
    // A larger baseline file's first rows are decoded before its data runs out.
    const RasterImage large = photoLikeImage(333, 217, Space::rgb);
    // A baseline file cut at three quarters delivers some rows before failing, so rows go out as
    // they are decoded.
    const std::vector<std::uint8_t> largeJpeg = jpegFileOf(large, JpegKind::baseline);
    RecordingSink cutSink;
    EXPECT_FALSE(ImageCodec::decodeJpegRows(
        {largeJpeg.data(), largeJpeg.size() * 3 / 4}, frameOf(large), cutSink));
    EXPECT_FALSE(cutSink.misused);
    EXPECT_GT(cutSink.rowCount(), 0);
    EXPECT_LT(cutSink.rowCount(), large.height);

    // A frame other than the expected one is refused before the sink is begun.
    for (const JpegDecoding& other :
         {JpegDecoding{.width = 95, .height = 64, .space = Space::rgb},
          JpegDecoding{.width = 96, .height = 64, .space = Space::gray},
          JpegDecoding{.width = 0, .height = 0, .space = Space::rgb}}) {
        RecordingSink sink;
        // A wrong frame, and below an empty span, are refused before begin is ever called.
        EXPECT_FALSE(ImageCodec::decodeJpegRows(jpeg, other, sink));
        EXPECT_EQ(sink.begins, 0);
    }
    RecordingSink empty;
    EXPECT_FALSE(ImageCodec::decodeJpegRows({}, frameOf(image), empty));
    EXPECT_EQ(empty.begins, 0);
}

TEST(ImageCodecJpegRows, ASinkThatRefusesOrThrowsStopsTheDecoding)
{
    const RasterImage image = photoLikeImage(96, 64, Space::gray);
    for (const JpegKind kind : {JpegKind::baseline, JpegKind::progressive}) {
        const std::vector<std::uint8_t> jpeg = jpegFileOf(image, kind);
        // A refused begin gives no bands; a refusal at the second band leaves two recorded; an
        // exception from the sink propagates out of decodeJpegRows with one band recorded, for
        // baseline and progressive files alike.
        RecordingSink atBegin;
        atBegin.refuseBegin = true;
        EXPECT_FALSE(ImageCodec::decodeJpegRows(jpeg, frameOf(image), atBegin));
        EXPECT_TRUE(atBegin.bands.empty());

        RecordingSink atSecondBand;
        atSecondBand.refuseAfterBands = 1;
        EXPECT_FALSE(ImageCodec::decodeJpegRows(jpeg, frameOf(image), atSecondBand));
        // The refused band is recorded too, hence two.
        EXPECT_EQ(atSecondBand.bands.size(), 2u);

        RecordingSink throwing;
        throwing.throwAfterBands = 1;
        EXPECT_THROW(
            ImageCodec::decodeJpegRows(jpeg, frameOf(image), throwing), std::runtime_error);
        EXPECT_EQ(throwing.bands.size(), 1u);
    }
}

// --- JPEG encoding from rows ------------------------------------------------------------------

std::optional<std::vector<std::uint8_t>>
encodedInBands(const RasterImage& image, double quality, std::int64_t bandRows)
{
    // Feeds the encoder in bands of bandRows, the last band whatever remains, and returns what
    // finish gives, or nullopt at the first refusal.
    ImageCodec::JpegRowEncoder encoder(quality);
    if (!encoder.begin(image.width, image.height, image.space)) {
        return std::nullopt;
    }
    const auto rowBytes = static_cast<std::size_t>(image.width * componentsOf(image.space));
    for (std::int64_t row = 0; row < image.height; row += bandRows) {
        const std::int64_t count = std::min(bandRows, image.height - row);
        if (!encoder.takeRows(image.samples.data() + row * rowBytes, count)) {
            return std::nullopt;
        }
    }
    return encoder.finish();
}

// Bands of 1, 7, 16 or 1000 rows, the last taller than any image here, must give exactly
// jpegData's bytes, for both spaces, two qualities and single pixels.
TEST(ImageCodecJpegRowEncoder, WritesJpegDatasBytesWhateverTheBands)
{
    const RasterImage images[] = {
        photoLikeImage(333, 217, Space::rgb),
        photoLikeImage(333, 217, Space::gray),
        photoLikeImage(17, 9, Space::rgb),
        uniformImage(1, 1, Space::rgb),
        uniformImage(1, 1, Space::gray)};
    for (const RasterImage& image : images) {
        for (const double quality : {0.3, 0.85}) {
            const auto whole = ImageCodec::jpegData(image, quality);
            ASSERT_TRUE(whole);
            for (const std::int64_t bandRows : {1, 7, 16, 1000}) {
                SCOPED_TRACE(
                    std::to_string(image.width) + " wide, bands of " + std::to_string(bandRows));
                const auto banded = encodedInBands(image, quality, bandRows);
                ASSERT_TRUE(banded);
                EXPECT_TRUE(*banded == *whole);
            }
        }
    }
}

// Each block makes one misuse; the first failure leaves the encoder failed, so later calls fail
// too, even a begin after rows were offered before begin.
TEST(ImageCodecJpegRowEncoder, FailsOnMisuseAndStaysFailed)
{
    const RasterImage image = photoLikeImage(32, 20, Space::rgb);
    const std::uint8_t* rows = image.samples.data();
    {
        ImageCodec::JpegRowEncoder encoder(0.7);
        EXPECT_FALSE(encoder.takeRows(rows, 1)); // before begin
        EXPECT_FALSE(encoder.begin(32, 20, Space::rgb));
    }
    {
        ImageCodec::JpegRowEncoder encoder(0.7);
        ASSERT_TRUE(encoder.begin(32, 20, Space::rgb));
        EXPECT_FALSE(encoder.begin(32, 20, Space::rgb));
        EXPECT_FALSE(encoder.finish());
    }
    {
        ImageCodec::JpegRowEncoder encoder(0.7);
        ASSERT_TRUE(encoder.begin(32, 20, Space::rgb));
        ASSERT_TRUE(encoder.takeRows(rows, 19));
        EXPECT_FALSE(encoder.takeRows(rows, 2)); // one row beyond the image
        EXPECT_FALSE(encoder.takeRows(rows, 1));
        EXPECT_FALSE(encoder.finish());
    }
    {
        ImageCodec::JpegRowEncoder encoder(0.7);
        ASSERT_TRUE(encoder.begin(32, 20, Space::rgb));
        ASSERT_TRUE(encoder.takeRows(rows, 19));
        // 19 of 20 rows, so finish fails.
        EXPECT_FALSE(encoder.finish()); // a row short
    }
    {
        ImageCodec::JpegRowEncoder encoder(0.7);
        ASSERT_TRUE(encoder.begin(32, 20, Space::rgb));
        ASSERT_TRUE(encoder.takeRows(rows, 20));
        ASSERT_TRUE(encoder.finish());
        // A second finish, and rows after finish, both fail.
        EXPECT_FALSE(encoder.finish());
        EXPECT_FALSE(encoder.takeRows(rows, 1));
    }
    // NaN quality, a zero or negative side, and 65,501 either way, one past libjpeg's largest side
    // of 65,500, are all refused at begin.
    const struct
    {
        double quality;
        std::int64_t width;
        std::int64_t height;
    } refused[] = {
        {std::nan(""), 32, 20}, {0.7, 0, 20}, {0.7, 32, -1}, {0.7, 65501, 1}, {0.7, 1, 65501}};
    for (const auto& c : refused) {
        ImageCodec::JpegRowEncoder encoder(c.quality);
        EXPECT_FALSE(encoder.begin(c.width, c.height, Space::gray)) << c.width << "x" << c.height;
    }
    // An encoder given up on half way gives its libjpeg state back (the sanitizer build
    // checks that nothing leaks).
    ImageCodec::JpegRowEncoder abandoned(0.7);
    ASSERT_TRUE(abandoned.begin(32, 20, Space::rgb));
    ASSERT_TRUE(abandoned.takeRows(rows, 5));
}

// The bytes of `jpeg` with `count` comment segments of the largest size after its start marker,
// filled with what would read as markers if they were not skipped.
std::vector<std::uint8_t> withComments(const std::vector<std::uint8_t>& jpeg, int count)
{
    // Each comment segment is FF FE with length 0xFFFF, then 32,766 pairs of FF D9 and one more
    // FF, 65,533 = 0xFFFD payload bytes that look like end markers to a reader scanning instead of
    // skipping by the length.
    std::vector<std::uint8_t> result(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < count; ++i) {
        result.insert(result.end(), {0xFF, 0xFE, 0xFF, 0xFF});
        for (int j = 0; j < (0xFFFF - 2) / 2; ++j) {
            result.insert(result.end(), {0xFF, 0xD9});
        }
        result.push_back(0xFF);
    }
    result.insert(result.end(), jpeg.begin() + 2, jpeg.end());
    return result;
}

// The reader must report the frame's declared sample count, e.g. 64 × 48 × 3 = 9216, however the
// bytes are split.
TEST(ImageCodecJpegFrameReader, FindsTheDeclaredSampleCountHoweverTheBytesArrive)
{
    const std::vector<std::uint8_t> rgbJpeg =
        jpegFileOf(photoLikeImage(64, 48, Space::rgb), JpegKind::baseline);
    const std::vector<std::uint8_t> progressive =
        jpegFileOf(photoLikeImage(40, 30, Space::gray), JpegKind::progressive);
    // More than 256 KiB of segments before the frame header.
    const std::vector<std::uint8_t> commented = withComments(rgbJpeg, 5);
    // A scan before any frame header, so no count can be declared.
    const std::vector<std::uint8_t> scanFirst{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08};
    const std::vector<std::uint8_t> notJpeg(2000, 0x42);
    const struct
    {
        const char* what;
        const std::vector<std::uint8_t>& jpeg;
        std::optional<std::uint64_t> declared;
    } cases[] = {
        {"baseline rgb", rgbJpeg, 64 * 48 * 3},
        {"progressive gray", progressive, 40 * 30},
        {"after long segments", commented, 64 * 48 * 3},
        {"image data first", scanFirst, std::nullopt},
        {"not a JPEG", notJpeg, std::nullopt},
    };
    for (const auto& c : cases) {
        // The whole file at once, pieces of 1000 bytes, and single bytes.
        for (const std::size_t piece : {c.jpeg.size(), std::size_t{1000}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.what) + " in pieces of " + std::to_string(piece));
            const std::span<const std::uint8_t> bytes(c.jpeg);
            JpegFrameReader reader;
            for (std::size_t at = 0; at < bytes.size(); at += piece) {
                reader.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
            }
            // Every case must reach a decision, the refused ones included.
            EXPECT_TRUE(reader.done());
            EXPECT_EQ(reader.declared(), c.declared);
        }
    }
    JpegFrameReader cut;
    // 70,000 bytes end inside the second comment segment, which runs from byte 65,539 to 131,075,
    // so no decision yet.
    cut.feed(std::span<const std::uint8_t>(commented).first(70'000));
    EXPECT_FALSE(cut.done());
}

// The reusing forms give what the plain ones give, whatever the reused image held before,
// and also when the result is the source itself.
TEST(ImageCodecReuse, ReusedImagesGetTheSameResultsAsFreshOnes)
{
    // Each call writes into an image that held a large RGB image, a small gray one, or nothing,
    // and must equal the fresh result; a refused resize into it is tried as well.
    const RasterImage large = photoLikeImage(300, 200, Space::rgb);
    const RasterImage small = photoLikeImage(41, 29, Space::gray);
    const std::vector<std::uint8_t> jpeg = jpegFileOf(large, JpegKind::baseline);
    for (const RasterImage& before : {large, small, RasterImage{}}) {
        RasterImage reused = before;
        ASSERT_TRUE(ImageCodec::decodeJpeg(jpeg, frameOf(large, 70, 50), reused));
        EXPECT_EQ(reused, decodedJpeg(jpeg, frameOf(large, 70, 50)));

        reused = before;
        ASSERT_TRUE(ImageCodec::resize(large, 111, 67, reused));
        EXPECT_EQ(reused, resizedCopy(large, 111, 67));
        EXPECT_FALSE(ImageCodec::resize(large, 0, 67, reused));
    }
    RasterImage itself = large;
    // Source and destination are the same object.
    ASSERT_TRUE(ImageCodec::resize(itself, 111, 67, itself));
    EXPECT_EQ(itself, resizedCopy(large, 111, 67));
}

// --- concurrency -----------------------------------------------------------------------------

TEST(ImageCodecThreads, TwoThreadsGetTheSameResultsAsOne)
{
    // The single-thread results come first; then two threads each run 10 rounds of resizing and
    // encoding the same image and must get the same bytes.
    const RasterImage image = photoLikeImage(320, 240, Space::rgb);
    const auto expectedResize = resizedCopy(image, 123, 91);
    const auto expectedJpeg = ImageCodec::jpegData(image, 0.7);
    ASSERT_TRUE(expectedResize && expectedJpeg);

    bool same[2] = {true, true};
    // Each thread writes only its own bool, passed with std::ref so the thread updates the array
    // and not a copy; once it is false, && skips the remaining calls.
    auto work = [&](bool& allSame) {
        for (int round = 0; round < 10; ++round)
            allSame = allSame && resizedCopy(image, 123, 91) == expectedResize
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
