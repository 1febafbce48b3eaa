// The image pass of Skervo::compress, seen through whole files: fixtures are built with qpdf's
// C++ API, compressed, and the images of the output read back.

#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <sys/resource.h>

#include "FilterEncoders.h"
#include "PdfBuilder.h"
#include "Skervo.h"
#include "UsageFixtures.h"

namespace skervo
{
namespace
{

using namespace skervo::testing;
namespace fs = std::filesystem;

// The medium profile with its ceiling set to zero; the NoCeiling case expects a 2480 × 3508 image
// on an 842-point page to keep its size under it, while plain medium halves it.
CompressionProfile withoutCeiling()
{
    auto profile = CompressionProfile::medium;
    profile.maxImageDPI = 0;
    return profile;
}

// A page whose longest side is `points`.
PageSpec pageOfSide(double points)
{
    // The width is 0.7 of the height, so the height is always the longest side; e.g. 144 points
    // gives a 100.8 × 144 box, a side of 2 inches, on which a 1000-pixel image stands at 500 ppi.
    return {.mediaBox = Box{0, 0, points * 0.7, points}};
}

// A snapshot of one image stream, taken from the input before compressing and from the output
// after, so the two can be compared field by field.
struct ImageState
{
    // Set to -1 by stateOf when the key is missing or not an integer, e.g. a /Width of 1000.0.
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string filter; // the /Filter name, empty when there is none
    bool hasDecodeParms = false;
    // The bytes as stored, before any filter is undone; tests compare these to prove an image was
    // left byte for byte.
    std::string stored;
    std::optional<std::string> decoded; // none when qpdf cannot decode it fully
};

// Without `decode`, `decoded` stays none: qpdf 11.3 crashes decoding a damaged JPEG of an
// encrypted file.
ImageState stateOf(QPDFObjectHandle image, bool decode = true)
{
    auto dict = image.getDict();
    ImageState state;
    // Returns -1 rather than throwing for a missing, real or string value, so cases with malformed
    // sizes still yield a state.
    auto integer = [&](const char* key) {
        auto value = dict.getKey(key);
        return value.isInteger() ? value.getIntValue() : -1;
    };
    state.width = integer("/Width");
    state.height = integer("/Height");
    // Only a single name is read; a filter array leaves `filter` empty, which sameImage depends
    // on.
    if (dict.getKey("/Filter").isName()) {
        state.filter = dict.getKey("/Filter").getName();
    }
    state.hasDecodeParms = dict.hasKey("/DecodeParms");
    // Raw data is read even when decoding is skipped, so an image that qpdf cannot decode can
    // still be compared.
    auto stored = image.getRawStreamData();
    state.stored.assign(reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize());
    if (!decode) {
        return state;
    }
    // qpdf_dl_all undoes every filter, JPEG included, so `decoded` holds the samples; any
    // exception from a damaged or undecodable stream leaves `decoded` empty.
    try {
        auto decoded = image.getStreamData(qpdf_dl_all);
        state.decoded.emplace(
            reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize());
    } catch (const std::exception&) {
    }
    return state;
}

// The length a fully decoded 8-bit image must have; e.g. 300 × 200 RGB with perPixel 3 gives
// 180,000 bytes.
std::int64_t sampleBytes(const ImageState& image, int perPixel)
{
    return image.width * image.height * perPixel;
}

// ru_maxrss is the process's peak resident size, in KiB on Linux; since a peak never falls, the
// rise over one call bounds what that call held at once.
long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Keeps one scratch folder per test holding in.pdf and out.pdf, and the parsed output of the last
// compression.
class SkervoImagesTest : public ::testing::Test
{
protected:
    // Saves `pdf`, compresses it with `profile` and opens the output.
    CompressionResult compress(
        PdfBuilder& pdf,
        const CompressionProfile& profile,
        std::function<void(double)> progress = {},
        const SaveOptions& saving = {})
    {
        // The builder's file becomes in.pdf, so every compression reads the same path whatever
        // built the input.
        pdf.save(dir / "in.pdf", saving);
        return compressInput(profile, progress);
    }

    // Takes hand-written PDF text, for inputs the builder cannot make, such as an object under a
    // nonzero generation.
    CompressionResult compress(const test::RawPdf& pdf, const CompressionProfile& profile)
    {
        pdf.write(dir / "in.pdf");
        return compressInput(profile, {});
    }

    // Compresses the saved in.pdf with `profile` and opens the output.
    CompressionResult
    compressInput(const CompressionProfile& profile, std::function<void(double)> progress)
    {
        // The empty third argument gives no password; progress, when set, receives each fraction
        // reported.
        const auto result = Skervo(profile).compress(dir / "in.pdf", dir / "out.pdf", {}, progress);
        // Checked on every compression: an image can only be downsampled if it was recompressed,
        // and only recompressed if it was found.
        EXPECT_LE(result.imagesDownsampled, result.imagesRecompressed);
        EXPECT_LE(result.imagesRecompressed, result.imagesFound);
        // A new QPDF replaces the last output, so a test compressing in a loop reads only its
        // latest file; warnings are suppressed so repaired files stay quiet.
        output = std::make_unique<QPDF>();
        output->setSuppressWarnings(true);
        output->processFile((dir / "out.pdf").c_str());
        return result;
    }

    // The XObject `name` of the output's page `page`.
    QPDFObjectHandle outputXObject(const std::string& name, int page = 0)
    {
        // at() throws for a page the output lacks, which fails the test instead of reading past
        // the list.
        auto pageObject = output->getAllPages().at(static_cast<std::size_t>(page));
        return pageObject.getKey("/Resources").getKey("/XObject").getKey(name);
    }

    ImageState outputImage(const std::string& name = "/Im0", int page = 0)
    {
        return stateOf(outputXObject(name, page));
    }

    // One page of longest side `pageSide` showing one image made from `spec`.
    QPDFObjectHandle onePage(PdfBuilder& pdf, const ImageSpec& spec, double pageSide = 144)
    {
        // Every single-image test relies on the image being named /Im0 on the first page.
        auto image = pdf.makeImage(spec);
        pdf.addXObject(pdf.addPage(pageOfSide(pageSide)), "/Im0", image);
        return image;
    }

    // Holds in.pdf and out.pdf; `output` below keeps the last out.pdf parsed until the next
    // compress.
    ScratchDir dir;
    std::unique_ptr<QPDF> output;
};

// One size case: an image of width × height on a page whose longest side is pageSide points, and
// the size expected after `profile`.
struct SizeCase
{
    std::string name;
    std::int64_t width;
    std::int64_t height;
    double pageSide;
    CompressionProfile profile;
    std::int64_t newWidth;
    std::int64_t newHeight;
};

class TargetSize : public SkervoImagesTest, public ::testing::WithParamInterface<SizeCase>
{};

// Each image is the builder's default noisy photo, so JPEG always wins; only the resampling
// varies.
TEST_P(TargetSize, NoisyPhotoIsStoredAsJPEGOfTheTargetSize)
{
    const auto& c = GetParam();
    PdfBuilder pdf;
    onePage(pdf, {.width = c.width, .height = c.height}, c.pageSide);
    const auto result = compress(pdf, c.profile);
    // A case counts as downsampled exactly when either side changes, so cases that keep their size
    // also check the count is 0.
    const bool resampled = c.newWidth != c.width || c.newHeight != c.height;
    EXPECT_EQ(result.imagesFound, 1);
    EXPECT_EQ(result.imagesRecompressed, 1);
    EXPECT_EQ(result.imagesDownsampled, resampled ? 1 : 0);
    const auto image = outputImage();
    EXPECT_EQ(image.width, c.newWidth);
    EXPECT_EQ(image.height, c.newHeight);
    EXPECT_EQ(image.filter, "/DCTDecode");
    ASSERT_TRUE(image.decoded);
    EXPECT_EQ(static_cast<std::int64_t>(image.decoded->size()), sampleBytes(image, 3));
}

// Medium aims at 150 ppi: 3508 pixels over 842 points (11.69 inches) go to 1754; 3 × 600 on 2
// inches is 300 ppi, so halving gives 1.5 → 2 and 300; 1 × 10000 on 11 inches scales by 0.165, so
// the width 0.165 is raised to 1; 1980 over 11 inches is 180 ppi and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    TargetSize,
    ::testing::Values(
        SizeCase{"A4AtMedium", 2480, 3508, 842, CompressionProfile::medium, 1240, 1754},
        SizeCase{"A4AtStrong", 2480, 3508, 842, CompressionProfile::strong, 909, 1286},
        SizeCase{"A4AtLightKeepsItsSize", 2480, 3508, 842, CompressionProfile::light, 2480, 3508},
        SizeCase{"Landscape", 3000, 2000, 792, CompressionProfile::medium, 1650, 1100},
        SizeCase{"HalfRoundsAwayFromZero", 3, 600, 144, CompressionProfile::medium, 2, 300},
        SizeCase{"SideBelowOneIsRaised", 1, 10000, 792, CompressionProfile::medium, 1, 1650},
        SizeCase{"At180PpiNotResampled", 1320, 1980, 792, CompressionProfile::medium, 1320, 1980},
        SizeCase{"NoCeiling", 2480, 3508, 842, withoutCeiling(), 2480, 3508}),
    [](const auto& info) { return info.param.name; });

// A Flate photo whose /DecodeParms only names predictor 1, checked to come out as JPEG with no
// /DecodeParms, since DCT data must not carry the old filter's parameters.
TEST_F(SkervoImagesTest, FlatePhotoBecomesJPEGWithoutDecodeParms)
{
    PdfBuilder pdf;
    auto image = onePage(pdf, {.width = 300, .height = 200});
    image.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse("<< /Predictor 1 >>"));
    const auto result = compress(pdf, CompressionProfile::light);
    EXPECT_EQ(result.imagesRecompressed, 1);
    const auto written = outputImage();
    EXPECT_EQ(written.filter, "/DCTDecode");
    EXPECT_FALSE(written.hasDecodeParms);
    EXPECT_EQ(written.width, 300);
}

// The bound on decoding must let every chain real files use through.
TEST_F(SkervoImagesTest, PhotoStoredThroughAnyCommonChainBecomesJPEG)
{
    // A filter chain: `encode` turns samples into stored data and `filters` names the chain in
    // decode order.
    struct Case
    {
        std::string name;
        std::function<std::string(const std::string&)> encode;
        std::vector<std::string> filters;
    };
    // One case for each of ASCII85 over Flate, LZW and run-length encoding.
    const std::vector<Case> cases{
        {"Ascii85OfFlate",
         [](const std::string& samples) { return ascii85Encode(flateFile(samples)); },
         {"/ASCII85Decode", "/FlateDecode"}},
        {"Lzw", [](const std::string& samples) { return lzwEncode(samples); }, {"/LZWDecode"}},
        {"RunLength", runLengthEncode, {"/RunLengthDecode"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        auto image = onePage(pdf, {.width = 300, .height = 200});
        // The samples of the builder's image as qpdf decodes them, re-encoded below through each
        // chain.
        const auto samples = stateOf(image).decoded.value();
        auto names = QPDFObjectHandle::newArray();
        for (const auto& filter : c.filters) {
            names.appendItem(QPDFObjectHandle::newName(filter));
        }
        // The null parameters remove /DecodeParms, so no leftover entry applies to the new chain.
        image.replaceStreamData(c.encode(samples), names, QPDFObjectHandle::newNull());
        // Proves the chain decodes back to the same samples, so a later failure belongs to the
        // compressor, not the encoder.
        ASSERT_EQ(stateOf(image).decoded, samples);
        // Without compressStreams off, the writer would store the chain as plain Flate and the
        // chain would never reach the compressor.
        const auto result =
            compress(pdf, CompressionProfile::light, {}, {.compressStreams = false});
        EXPECT_EQ(result.imagesRecompressed, 1);
        EXPECT_EQ(outputImage().filter, "/DCTDecode");
    }
}

// Uniform 0x80 samples deflate to almost nothing, so any JPEG of them is larger and the image is
// found but not recompressed.
TEST_F(SkervoImagesTest, FlatGraphicWhoseJPEGIsLargerStays)
{
    PdfBuilder pdf;
    auto image = onePage(pdf, {.width = 300, .height = 200});
    image.replaceStreamData(
        flateFile(std::string(300 * 200 * 3, '\x80')),
        QPDFObjectHandle::newName("/FlateDecode"),
        QPDFObjectHandle::newNull());
    const auto before = stateOf(image);
    const auto result = compress(pdf, CompressionProfile::medium);
    EXPECT_EQ(result.imagesFound, 1);
    EXPECT_EQ(result.imagesRecompressed, 0);
    const auto after = outputImage();
    EXPECT_EQ(after.filter, "/FlateDecode");
    // The decoded samples must match exactly, so the stream was neither re-encoded nor resampled.
    EXPECT_TRUE(after.decoded == before.decoded);
}

TEST_F(SkervoImagesTest, JPEGAtItsOwnSizeIsReplacedOnlyByASmallerReencoding)
{
    struct Case
    {
        CompressionProfile profile;
        int storedQuality;
        bool noise;
        bool replaced;
    };
    // Light does not re-encode JPEGs; medium re-encodes at 0.7, which is larger than a noisy
    // quality-20 JPEG but smaller than a smooth quality-100 one.
    for (const auto& c :
         {Case{CompressionProfile::light, 95, true, false},
          Case{CompressionProfile::medium, 20, true, false},
          Case{CompressionProfile::medium, 100, false, true}}) {
        SCOPED_TRACE(c.profile.id + " at quality " + std::to_string(c.storedQuality));
        PdfBuilder pdf;
        auto image = onePage(
            pdf,
            {.width = 400,
             .height = 400,
             .filter = ImageFilter::dct,
             .jpegQuality = c.storedQuality,
             .noise = c.noise},
            288); // 100 ppi
        // Taken before compressing so the stored JPEG bytes can be compared with the output's.
        const auto before = stateOf(image);
        const auto result = compress(pdf, c.profile);
        EXPECT_EQ(result.imagesRecompressed, c.replaced ? 1 : 0);
        EXPECT_EQ(result.imagesDownsampled, 0);
        const auto after = outputImage();
        EXPECT_EQ(after.width, 400);
        EXPECT_EQ(after.height, 400);
        EXPECT_EQ(after.filter, "/DCTDecode");
        if (c.replaced) {
            // A replacement is only accepted when its stored bytes are fewer than the original's.
            EXPECT_LT(after.stored.size(), before.stored.size());
            ASSERT_TRUE(after.decoded);
            EXPECT_EQ(static_cast<std::int64_t>(after.decoded->size()), sampleBytes(after, 3));
        } else {
            // When not replaced the JPEG is carried over byte for byte, not decoded and
            // re-encoded.
            EXPECT_TRUE(after.stored == before.stored);
        }
    }
}

// A JPEG is a JPEG under the filter's abbreviated name too: light keeps it as it is, although
// its re-encoding would be smaller, and medium re-encodes it as any JPEG.
TEST_F(SkervoImagesTest, JPEGUnderTheAbbreviatedFilterNameIsAJPEG)
{
    // Profiles are held by address so that `light` below can be told by pointer comparison.
    for (const auto* profile : {&CompressionProfile::light, &CompressionProfile::medium}) {
        for (const std::string name : {"/DCTDecode", "/DCT"}) {
            SCOPED_TRACE(profile->id + " " + name);
            PdfBuilder pdf;
            auto image = onePage(
                pdf,
                {.width = 400,
                 .height = 400,
                 .filter = ImageFilter::dct,
                 .jpegQuality = 100,
                 .noise = false},
                288); // 100 ppi
            // Only the filter name changes; the stored JPEG bytes are the same in both cases.
            image.getDict().replaceKey("/Filter", QPDFObjectHandle::newName(name));
            const auto before = stateOf(image);
            const auto result = compress(pdf, *profile);
            const bool light = profile == &CompressionProfile::light;
            EXPECT_EQ(result.imagesRecompressed, light ? 0 : 1);
            const auto after = outputImage();
            // Light keeps the input's name; medium writes the full /DCTDecode name for its new
            // data.
            EXPECT_EQ(after.filter, light ? name : "/DCTDecode");
            EXPECT_EQ(after.stored == before.stored, light);
        }
    }
}

// 800 pixels on a 2-inch side is 400 ppi, above light's threshold, and light gives 600, i.e. 300
// ppi.
TEST_F(SkervoImagesTest, JPEGAboveTheThresholdIsResampled)
{
    PdfBuilder pdf;
    onePage(pdf, {.width = 800, .height = 800, .filter = ImageFilter::dct, .jpegQuality = 95});
    const auto result = compress(pdf, CompressionProfile::light); // 400 ppi
    EXPECT_EQ(result.imagesDownsampled, 1);
    const auto image = outputImage();
    EXPECT_EQ(image.width, 600);
    EXPECT_EQ(image.filter, "/DCTDecode");
}

TEST_F(SkervoImagesTest, SoftMaskAboveTheThresholdIsResampledButNeverJPEG)
{
    // With pageNamesTheMask the mask stream is also named /Im1 by the page; found stays 2 either
    // way, so one stream listed twice counts once.
    for (const bool pageNamesTheMask : {false, true}) {
        SCOPED_TRACE(pageNamesTheMask);
        PdfBuilder pdf;
        auto page = pdf.addPage(pageOfSide(144)); // 500 ppi
        auto image = pdf.makeImage({.width = 1000, .height = 1000, .softMask = true});
        pdf.addXObject(page, "/Im0", image);
        if (pageNamesTheMask) {
            pdf.addXObject(page, "/Im1", image.getDict().getKey("/SMask"));
        }
        const auto result = compress(pdf, CompressionProfile::medium);
        EXPECT_EQ(result.imagesFound, 2);
        EXPECT_EQ(result.imagesRecompressed, 2);
        EXPECT_EQ(result.imagesDownsampled, 2);
        const auto written = outputImage();
        // 1000 pixels on 2 inches is 500 ppi; at medium's 150 ppi both image and mask become 300
        // wide.
        EXPECT_EQ(written.width, 300);
        const auto mask = stateOf(outputXObject("/Im0").getDict().getKey("/SMask"));
        EXPECT_EQ(mask.width, 300);
        EXPECT_EQ(mask.height, 300);
        // Masks are never stored as JPEG; their samples, one byte per pixel, must decode to
        // exactly 300 × 300 bytes.
        EXPECT_NE(mask.filter, "/DCTDecode");
        ASSERT_TRUE(mask.decoded);
        EXPECT_EQ(static_cast<std::int64_t>(mask.decoded->size()), sampleBytes(mask, 1));
    }
}

// 200 pixels on a 2-inch page is 100 ppi, so neither is resampled; the photo alone is recompressed
// and the mask keeps its samples.
TEST_F(SkervoImagesTest, SoftMaskBelowTheThresholdStays)
{
    PdfBuilder pdf;
    auto image = onePage(pdf, {.width = 200, .height = 200, .softMask = true}); // 100 ppi
    const auto before = stateOf(image.getDict().getKey("/SMask"));
    const auto result = compress(pdf, CompressionProfile::medium);
    EXPECT_EQ(result.imagesFound, 2);
    EXPECT_EQ(result.imagesRecompressed, 1);
    EXPECT_EQ(result.imagesDownsampled, 0);
    const auto mask = stateOf(outputXObject("/Im0").getDict().getKey("/SMask"));
    EXPECT_EQ(mask.width, 200);
    EXPECT_TRUE(mask.decoded == before.decoded);
}

// The same 3000 × 3000 gray stream without /ColorSpace, at 273 ppi on its page: read as gray
// when it is a soft mask, and left alone when it is an image of its own.
TEST_F(SkervoImagesTest, OnlyASoftMaskMayLackAColorSpace)
{
    // 3000 pixels on the 11-inch side of a 792-point page is about 273 ppi; as a mask it goes to
    // 1650, which is 150 ppi over 11 inches.
    for (const bool asSoftMask : {true, false}) {
        SCOPED_TRACE(asSoftMask);
        PdfBuilder pdf;
        auto page = pdf.addPage(); // 612 × 792
        auto stream =
            pdf.makeImage({.width = 3000, .height = 3000, .colorSpace = ColorSpace::gray});
        // Removing /ColorSpace is what makes the stream need the soft-mask rule to be read as
        // gray.
        stream.getDict().removeKey("/ColorSpace");
        if (asSoftMask) {
            auto image = pdf.makeImage({.width = 300, .height = 300});
            image.getDict().replaceKey("/SMask", stream);
            pdf.addXObject(page, "/Im0", image);
        } else {
            pdf.addXObject(page, "/Im0", stream);
        }
        const auto before = stateOf(stream);
        const auto result = compress(pdf, CompressionProfile::medium);
        EXPECT_EQ(result.imagesFound, asSoftMask ? 2 : 1);
        EXPECT_EQ(result.imagesDownsampled, asSoftMask ? 1 : 0);
        auto written = outputXObject("/Im0");
        const auto after = stateOf(asSoftMask ? written.getDict().getKey("/SMask") : written);
        if (asSoftMask) {
            EXPECT_EQ(after.width, 1650);
            EXPECT_EQ(after.height, 1650);
            // Stored unfiltered by the pass; the writer may then compress it.
            EXPECT_TRUE(after.filter.empty() || after.filter == "/FlateDecode") << after.filter;
            EXPECT_FALSE(after.hasDecodeParms);
            ASSERT_TRUE(after.decoded);
            EXPECT_EQ(static_cast<std::int64_t>(after.decoded->size()), sampleBytes(after, 1));
        } else {
            EXPECT_EQ(after.width, 3000);
            EXPECT_EQ(after.height, 3000);
            EXPECT_TRUE(after.decoded == before.decoded);
        }
    }
}

// The catalog keeps the image alive with no page drawing it, so no resolution can be worked out;
// it is still recompressed as JPEG, and its mask stays untouched.
TEST_F(SkervoImagesTest, UnusedImageIsReencodedButNeverResampled)
{
    PdfBuilder pdf;
    pdf.addPage();
    // Kept by the catalog, so it survives the writer, but named by no page.
    pdf.root().replaceKey(
        "/Kept", pdf.makeImage({.width = 2000, .height = 2000, .softMask = true}));
    const auto result = compress(pdf, CompressionProfile::strong);
    EXPECT_EQ(result.imagesFound, 2);
    EXPECT_EQ(result.imagesRecompressed, 1);
    EXPECT_EQ(result.imagesDownsampled, 0);
    auto kept = output->getRoot().getKey("/Kept");
    const auto image = stateOf(kept);
    EXPECT_EQ(image.width, 2000);
    EXPECT_EQ(image.filter, "/DCTDecode");
    EXPECT_EQ(stateOf(kept.getDict().getKey("/SMask")).width, 2000);
}

// `change` edits the image dictionary after building; `eligible` says whether the image should be
// resampled and stored as JPEG.
struct KindCase
{
    std::string name;
    ImageSpec spec;
    std::function<void(QPDFObjectHandle dict)> change;
    bool eligible;
};

class ImageKind : public SkervoImagesTest, public ::testing::WithParamInterface<KindCase>
{};

// Every image is at 500 ppi and noisy, so an eligible one is resampled.
TEST_P(ImageKind, OnlyEightBitGrayAndRGBImagesAreOptimised)
{
    const auto& c = GetParam();
    PdfBuilder pdf;
    auto image = onePage(pdf, c.spec);
    // Cases without a change test the spec as the builder writes it.
    if (c.change) {
        c.change(image.getDict());
    }
    const auto before = stateOf(image);
    const auto result = compress(pdf, CompressionProfile::medium);
    EXPECT_EQ(result.imagesFound, 1);
    EXPECT_EQ(result.imagesDownsampled, c.eligible ? 1 : 0);
    const auto after = stateOf(outputXObject("/Im0"));
    if (c.eligible) {
        // 1000 pixels on a 2-inch side at medium's 150 ppi gives 300.
        EXPECT_EQ(after.width, 300);
        EXPECT_EQ(after.filter, "/DCTDecode");
    } else {
        // An ineligible image must match its input in size, filter and decoded samples.
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.filter, before.filter);
        EXPECT_TRUE(after.decoded == before.decoded);
    }
}

// `value` is parsed as PDF syntax, so "1000.0" gives a real, "(8)" a string and "[...]" an array.
std::function<void(QPDFObjectHandle)> setKey(const std::string& key, const std::string& value)
{
    return [=](QPDFObjectHandle dict) { dict.replaceKey(key, QPDFObjectHandle::parse(value)); };
}

// The profile stream holds only the three bytes "icc" plus /N; the cases expect eligibility to
// follow /N, with 1 and 3 eligible and 4 not.
std::function<void(QPDFObjectHandle)> iccBased(int components)
{
    return [=](QPDFObjectHandle dict) {
        auto profile = QPDFObjectHandle::newStream(dict.getOwningQPDF(), "icc");
        profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(components));
        auto space = QPDFObjectHandle::newArray();
        space.appendItem(QPDFObjectHandle::newName("/ICCBased"));
        space.appendItem(profile);
        dict.replaceKey("/ColorSpace", space);
    };
}

// 1000 × 1000 images; with the 144-point default page of onePage they stand at 500 ppi.
const ImageSpec rgb{.width = 1000, .height = 1000};
const ImageSpec gray{.width = 1000, .height = 1000, .colorSpace = ColorSpace::gray};

// Expected eligibility: 8-bit gray or RGB under a plain name or an ICC profile of 1 or 3
// components; array forms of CalRGB and Lab, CMYK, indexed, 16-bit, masks, decode arrays, color
// keys, JPX and JBIG2 chains, and non-integer sizes are all left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ImageKind,
    ::testing::Values(
        KindCase{"DeviceRGB", rgb, {}, true},
        KindCase{"DeviceGray", gray, {}, true},
        KindCase{"CalRGB", rgb, setKey("/ColorSpace", "/CalRGB"), true},
        KindCase{"CalGray", gray, setKey("/ColorSpace", "/CalGray"), true},
        KindCase{"ICCBasedRGB", rgb, iccBased(3), true},
        KindCase{"ICCBasedGray", gray, iccBased(1), true},
        KindCase{"ICCBasedFour", rgb, iccBased(4), false},
        KindCase{
            "CalRGBArray",
            rgb,
            setKey("/ColorSpace", "[/CalRGB << /WhitePoint [1 1 1] >>]"),
            false},
        KindCase{
            "NoColorSpace", rgb, [](QPDFObjectHandle d) { d.removeKey("/ColorSpace"); }, false},
        KindCase{
            "CMYK", {.width = 1000, .height = 1000, .colorSpace = ColorSpace::cmyk}, {}, false},
        KindCase{
            "Indexed",
            gray,
            setKey("/ColorSpace", "[/Indexed /DeviceRGB 1 <000000FFFFFF>]"),
            false},
        KindCase{"Lab", rgb, setKey("/ColorSpace", "[/Lab << /WhitePoint [1 1 1] >>]"), false},
        KindCase{"SixteenBits", {.width = 1000, .height = 1000, .bitsPerComponent = 16}, {}, false},
        KindCase{"ImageMask", rgb, setKey("/ImageMask", "true"), false},
        KindCase{"ImageMaskFalse", rgb, setKey("/ImageMask", "false"), true},
        KindCase{
            "DecodeArray",
            {.width = 1000, .height = 1000, .decode = {1, 0, 1, 0, 1, 0}},
            {},
            false},
        KindCase{
            "ColorKeyMask",
            {.width = 1000, .height = 1000, .colorKey = {0, 10, 0, 10, 0, 10}},
            {},
            false},
        KindCase{"JPEG2000", rgb, setKey("/Filter", "[/FlateDecode /JPXDecode]"), false},
        KindCase{"JBIG2", gray, setKey("/Filter", "[/FlateDecode /JBIG2Decode]"), false},
        KindCase{"WidthIsAReal", rgb, setKey("/Width", "1000.0"), false},
        KindCase{"WidthIsAString", rgb, setKey("/Width", "(1000)"), false},
        KindCase{"BitsPerComponentIsAReal", rgb, setKey("/BitsPerComponent", "8.0"), false},
        KindCase{"BitsPerComponentIsAString", rgb, setKey("/BitsPerComponent", "(8)"), false}),
    [](const auto& info) { return info.param.name; });

// Entries whose values hold indirect objects are left to the caller: they are renumbered.
void expectSameEntriesButTheRewrittenOnes(QPDFObjectHandle before, QPDFObjectHandle after)
{
    // Entries the pass rewrites for new data, whose values are expected to differ.
    const std::set<std::string> rewritten{
        "/Length", "/Filter", "/DecodeParms", "/Width", "/Height"};
    // Values holding indirect objects get new numbers in the output, so for these only the key's
    // presence is compared.
    const std::set<std::string> indirect{"/ColorSpace", "/SMask"};
    // The keys of a dictionary minus the rewritten ones, used to require the same key set on both
    // sides.
    auto kept = [&](QPDFObjectHandle dict) {
        std::set<std::string> keys;
        for (const auto& key : dict.getKeys()) {
            if (!rewritten.contains(key)) {
                keys.insert(key);
            }
        }
        return keys;
    };
    const auto keys = kept(before.getDict());
    ASSERT_EQ(kept(after.getDict()), keys);
    for (const auto& key : keys) {
        if (!indirect.contains(key)) {
            // unparse compares direct values as PDF text, e.g. /Intent /Perceptual or a /Matte
            // array.
            EXPECT_EQ(after.getDict().getKey(key).unparse(), before.getDict().getKey(key).unparse())
                << key;
        }
    }
}

// Extra entries on both image and mask check that resampling rewrites only size, filter and
// length.
TEST_F(SkervoImagesTest, WrittenImageKeepsItsOtherEntries)
{
    PdfBuilder pdf;
    auto image = onePage(pdf, {.width = 1000, .height = 1000, .softMask = true});
    auto dict = image.getDict();
    dict.replaceKey("/Intent", QPDFObjectHandle::newName("/Perceptual"));
    dict.replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
    // An ICC color space with 3 components keeps the image eligible while giving /ColorSpace an
    // indirect stream to carry over.
    iccBased(3)(dict);
    auto mask = dict.getKey("/SMask");
    mask.getDict().replaceKey("/Matte", QPDFObjectHandle::parse("[0.25 0.5 0.75]"));
    mask.getDict().replaceKey("/Interpolate", QPDFObjectHandle::newBool(true));
    const auto result = compress(pdf, CompressionProfile::medium);
    EXPECT_EQ(result.imagesDownsampled, 2);

    auto written = outputXObject("/Im0");
    EXPECT_EQ(stateOf(written).width, 300);
    // The written image and mask stay at 8 bits per component.
    EXPECT_EQ(written.getDict().getKey("/BitsPerComponent").getIntValue(), 8);
    expectSameEntriesButTheRewrittenOnes(image, written);
    auto space = written.getDict().getKey("/ColorSpace");
    ASSERT_TRUE(space.isArray());
    ASSERT_EQ(space.getArrayNItems(), 2);
    EXPECT_TRUE(space.getArrayItem(0).isNameAndEquals("/ICCBased"));
    auto iccProfile = space.getArrayItem(1);
    ASSERT_TRUE(iccProfile.isStream());
    EXPECT_EQ(iccProfile.getDict().getKey("/N").getIntValue(), 3);
    // The profile stream must come through with its content unchanged, though it is renumbered.
    EXPECT_EQ(stateOf(iccProfile).decoded, "icc");

    auto writtenMask = written.getDict().getKey("/SMask");
    ASSERT_TRUE(writtenMask.isStream());
    EXPECT_EQ(stateOf(writtenMask).width, 300);
    EXPECT_EQ(writtenMask.getDict().getKey("/BitsPerComponent").getIntValue(), 8);
    expectSameEntriesButTheRewrittenOnes(mask, writtenMask);
}

// A page showing a 64 × 64 RGB image of raw noise, stored as object 5 under `generation`.
test::RawPdf pageWithImageUnderGeneration(int generation, const std::string& samples)
{
    // The reference to object 5 uses the given generation, so page and object always agree.
    const auto ref = "5 " + std::to_string(generation) + " R";
    test::RawPdf pdf;
    pdf.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.put(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.put(
        3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 144] /Resources << /XObject << /Im0 " + ref
            + " >> >> /Contents 4 0 R >>");
    // The content draws /Im0 at 100 × 100 points.
    pdf.putStream(4, "", "q 100 0 0 100 0 0 cm /Im0 Do Q");
    // The generation goes to the object header itself, which is what makes it differ from 0.
    pdf.putStream(
        5,
        "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB "
        "/BitsPerComponent 8",
        samples,
        generation);
    return pdf;
}

// Images are looked up under generation 0, where any other generation's object reads as null.
TEST_F(SkervoImagesTest, ImageUnderAnotherGenerationIsCountedButStays)
{
    // Seed 7 makes the noise the same on every run, so a JPEG is always smaller than the raw
    // samples.
    std::string samples(64 * 64 * 3, '\0');
    std::mt19937 random(7);
    for (auto& sample : samples) {
        sample = static_cast<char>(random());
    }
    for (const int generation : {0, 1}) {
        SCOPED_TRACE(generation);
        const auto result =
            compress(pageWithImageUnderGeneration(generation, samples), CompressionProfile::medium);
        EXPECT_EQ(result.imagesFound, 1);
        // Under generation 1 the image is still counted but cannot be read, so its samples must
        // come out unchanged.
        EXPECT_EQ(result.imagesRecompressed, generation == 0 ? 1 : 0);
        const auto after = outputImage();
        EXPECT_EQ(after.width, 64);
        if (generation == 0) {
            EXPECT_EQ(after.filter, "/DCTDecode");
        } else {
            EXPECT_NE(after.filter, "/DCTDecode");
            EXPECT_EQ(after.decoded, samples);
        }
    }
}

// The /Mask stencil is counted as a found image but is never resampled; the RGB image holding it
// still is.
TEST_F(SkervoImagesTest, StencilMaskStreamDoesNotStopTheImage)
{
    PdfBuilder pdf;
    auto image = onePage(pdf, rgb);
    image.getDict().replaceKey(
        "/Mask", pdf.makeImage({.width = 1000, .height = 1000, .imageMask = true}));
    const auto result = compress(pdf, CompressionProfile::medium);
    EXPECT_EQ(result.imagesFound, 2);
    EXPECT_EQ(result.imagesDownsampled, 1);
}

// A 1000 × 1000 RGB image whose Flate data inflates to `length` bytes.
void putFlateSamples(QPDFObjectHandle image, std::size_t length)
{
    // A 1000 × 1000 RGB image needs 3,000,000 bytes; the length given may differ to test the
    // check.
    std::string samples(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        samples[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    image.replaceStreamData(
        flateFile(samples), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
}

TEST_F(SkervoImagesTest, DecodedDataOfTheWrongLengthStays)
{
    // One byte short, one byte over, and far short of 3,000,000; each must leave the image as
    // Flate at its size.
    for (const std::size_t length : {2'999'999u, 3'000'001u, 3'000u}) {
        SCOPED_TRACE(length);
        PdfBuilder pdf;
        auto image = onePage(pdf, rgb);
        putFlateSamples(image, length);
        const auto result = compress(pdf, CompressionProfile::medium);
        EXPECT_EQ(result.imagesRecompressed, 0);
        const auto after = outputImage();
        EXPECT_EQ(after.width, 1000);
        EXPECT_EQ(after.filter, "/FlateDecode");
    }
}

// `jpeg` with its first Huffman table made impossible: three codes of one bit, taken from the
// codes of three bits, so that the segment still reads but no decoder can build the table.
std::string withImpossibleHuffmanTable(std::string jpeg)
{
    // Finds the first DHT marker segment.
    const auto table = jpeg.find("\xFF\xC4");
    const auto counts = table + 5; // after the marker, the length and the class and number
    EXPECT_NE(table, std::string::npos);
    // The three-bit count must have at least three codes to move, or the edit below would make a
    // negative count.
    EXPECT_GE(jpeg[counts + 2], 3);
    // Adds three one-bit codes and takes three three-bit codes away, so the code total stays the
    // same and the segment length still fits.
    jpeg[counts] = static_cast<char>(jpeg[counts] + 3);
    jpeg[counts + 2] = static_cast<char>(jpeg[counts + 2] - 3);
    return jpeg;
}

// A damaged JPEG, as stored or behind another filter, leaves its image as it was, never fails
// the file, and leaves no exception behind on the calling thread (one that a decoder jumped
// out of would stay current for the life of that thread).
TEST_F(SkervoImagesTest, DamagedJPEGStaysAndLeavesNoExceptionBehind)
{
    // The helper is called with 1000, 1000, 3 and 90, matching the 1000 × 1000 RGB image it
    // replaces.
    const auto jpeg = jpegFile(1000, 1000, 3, 90);
    const std::vector<std::pair<std::string, std::string>> damages{
        {"Truncated", jpeg.substr(0, jpeg.size() / 2)},
        {"ImpossibleHuffmanTable", withImpossibleHuffmanTable(jpeg)},
    };
    for (const auto& [damage, data] : damages) {
        for (const bool inAscii85 : {false, true}) {
            SCOPED_TRACE(damage + (inAscii85 ? " in ASCII85" : ""));
            PdfBuilder pdf;
            auto image = onePage(pdf, rgb);
            auto filters = QPDFObjectHandle::newArray();
            if (inAscii85) {
                filters.appendItem(QPDFObjectHandle::newName("/ASCII85Decode"));
            }
            filters.appendItem(QPDFObjectHandle::newName("/DCTDecode"));
            const auto stored = inAscii85 ? ascii85Encode(data) : data;
            image.replaceStreamData(stored, filters, QPDFObjectHandle::newNull());
            const auto result =
                compress(pdf, CompressionProfile::medium, {}, {.compressStreams = false});
            // No exception may remain current on this thread after the call, checked through the
            // C++ ABI.
            EXPECT_EQ(abi::__cxa_current_exception_type(), nullptr);
            EXPECT_EQ(result.imagesFound, 1);
            EXPECT_EQ(result.imagesRecompressed, 0);
            // Not decoded, since the damaged data may crash qpdf; width and stored bytes suffice.
            const auto after = stateOf(outputXObject("/Im0"), false);
            EXPECT_EQ(after.width, 1000);
            EXPECT_TRUE(after.stored == stored);
        }
    }
}

// A large image's data, stored as it was or cut off halfway: a JPEG whose rows go through the
// resampler and the encoder on threads of their own, and a Flate image too large to decode
// whole, whose rows are inflated a band at a time. Whole, each is resampled; cut off, each stays
// exactly as it was and the file does not fail.
TEST_F(SkervoImagesTest, LargeImageReadInBandsIsResampledOrStaysWhenItsDataBreaksOff)
{
    struct Large
    {
        std::string name;
        std::int64_t width;
        std::int64_t height;
        std::string filter;
        std::string data;
    };
    // 27,000,000 = 3000 × 3000 × 3, the full sample size of the Flate image.
    const std::vector<Large> images{
        {"Jpeg", 2400, 2400, "/DCTDecode", jpegFile(2400, 2400, 3, 90)},
        {"Flate", 3000, 3000, "/FlateDecode", flateFile({}, 27'000'000)},
    };
    for (const auto& large : images) {
        for (const bool cut : {false, true}) {
            SCOPED_TRACE(large.name + (cut ? " cut off" : ""));
            PdfBuilder pdf;
            auto image = onePage(pdf, rgb);
            image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(large.width));
            image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(large.height));
            // Halving the stored bytes cuts both the JPEG and the Flate stream in mid-data.
            const std::string stored = cut ? large.data.substr(0, large.data.size() / 2) : large.data;
            image.replaceStreamData(
                stored, QPDFObjectHandle::newName(large.filter), QPDFObjectHandle::newNull());
            const auto result =
                compress(pdf, CompressionProfile::medium, {}, {.compressStreams = false});
            EXPECT_EQ(result.imagesFound, 1);
            EXPECT_EQ(result.imagesDownsampled, cut ? 0 : 1);
            const auto after = stateOf(outputXObject("/Im0"), false);
            if (cut) {
                EXPECT_EQ(after.width, large.width);
                EXPECT_TRUE(after.stored == stored);
            } else {
                // 2 inches at 150 ppi.
                EXPECT_EQ(after.width, large.width * 300 / std::max(large.width, large.height));
                EXPECT_EQ(after.filter, "/DCTDecode");
            }
        }
    }
}

// A 1000 × 1000 gray image whose Flate data, possibly compressed twice over, inflates to 400 MB.
void makeFlateBomb(QPDFObjectHandle image, int levels)
{
    // A 1000 × 1000 gray image needs 1,000,000 bytes, so 400,000,000 is 400 times too many.
    auto dict = image.getDict();
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(1000));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(1000));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    auto data = flateFile({}, 400'000'000);
    auto filters = QPDFObjectHandle::newArray();
    filters.appendItem(QPDFObjectHandle::newName("/FlateDecode"));
    // Each further level deflates the previous data again and adds one more /FlateDecode to the
    // chain.
    for (int level = 1; level < levels; ++level) {
        data = flateFile(data);
        filters.appendItem(QPDFObjectHandle::newName("/FlateDecode"));
    }
    image.replaceStreamData(data, filters, QPDFObjectHandle::newNull());
}

// A 1000 × 1000 gray image stored through `filters`, given by name in decode order.
void makeGray(QPDFObjectHandle image, const std::string& data, std::vector<std::string> filters)
{
    // Sets the sizes and gray space so only the data and filters make a case differ.
    auto dict = image.getDict();
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(1000));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(1000));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    auto names = QPDFObjectHandle::newArray();
    for (const auto& filter : filters) {
        names.appendItem(QPDFObjectHandle::newName(filter));
    }
    image.replaceStreamData(data, names, QPDFObjectHandle::newNull());
}

// Each hostile image would make a naive reader decode hundreds of megabytes; none of that may
// happen, and the file still compresses.
TEST_F(SkervoImagesTest, HostileSizesAreRefusedBeforeAnyDataIsRead)
{
    struct Case
    {
        std::string name;
        std::function<void(QPDFObjectHandle image)> change;
    };
    // 2,000,000,000 squared times 3 is 1.2 × 10^19 bytes, beyond the range of a signed 64-bit
    // integer.
    auto huge = [](QPDFObjectHandle image) {
        image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(2'000'000'000));
        image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(2'000'000'000));
    };
    // Each case keeps its stored data within a small file while its declared or decoded size is
    // huge.
    const std::vector<Case> cases{
        {"HugeRGB", huge},
        {"HugeGrayInflatingTo400MB",
         [&](QPDFObjectHandle image) {
             // Huge sizes and data that really inflates to 400,000,000 bytes, so neither the size
             // check nor reading may pass.
             huge(image);
             image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
             image.replaceStreamData(
                 flateFile({}, 400'000'000),
                 QPDFObjectHandle::newName("/FlateDecode"),
                 QPDFObjectHandle::newNull());
         }},
        {"SaneGrayInflatingTo400MB", [](QPDFObjectHandle image) { makeFlateBomb(image, 1); }},
        {"SaneGrayInflatingTo400MBThroughTwoFlateLevels",
         [](QPDFObjectHandle image) { makeFlateBomb(image, 2); }},
        {"GrayJPEGOf16000Square",
         [](QPDFObjectHandle image) {
             image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
             image.replaceStreamData(
                 uniformJpegFile(16000, 16000),
                 QPDFObjectHandle::newName("/DCTDecode"),
                 QPDFObjectHandle::newNull());
         }},
        {"HexOfFlateInflatingTo400MB",
         [](QPDFObjectHandle image) {
             makeGray(
                 image, hexEncode(flateFile({}, 400'000'000)), {"/ASCIIHexDecode", "/FlateDecode"});
         }},
        {"FlateOfGrayJPEGOf16000Square",
         [](QPDFObjectHandle image) {
             makeGray(
                 image, flateFile(uniformJpegFile(16000, 16000)), {"/FlateDecode", "/DCTDecode"});
         }},
        {"GrayJPEGFollowedBy400MBInFlate",
         [](QPDFObjectHandle image) {
             makeGray(
                 image,
                 flateFile(jpegFile(1000, 1000, 1, 90), 400'000'000),
                 {"/FlateDecode", "/DCTDecode"});
         }},
        {"PredictorRowsOfTwoGigabytes",
         [](QPDFObjectHandle image) {
             // A name, not an array, so that the writer keeps the data as it is.
             image.replaceStreamData(
                 flateFile(std::string(1'000'000, '\0')),
                 QPDFObjectHandle::newName("/FlateDecode"),
                 QPDFObjectHandle::parse("<< /Predictor 12 /Columns 2000000000 >>"));
         }},
        {"ThousandFlateLevels",
         [](QPDFObjectHandle image) {
             // One million bytes wrapped in a thousand Flate levels.
             std::string data = flateFile({}, 1'000'000);
             for (int level = 1; level < 1000; ++level) {
                 data = flateFile(data);
             }
             makeGray(image, data, std::vector<std::string>(1000, "/FlateDecode"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        auto image = onePage(pdf, rgb);
        c.change(image);
        // The peak before this case; the rise after compress is what this case alone added.
        const long before = peakResidentKiB();
        // Compressing streams on saving would turn each chain into a single /FlateDecode.
        const auto result =
            compress(pdf, CompressionProfile::medium, {}, {.compressStreams = false});
        // 300,000 KiB is about 307 MB, below the 400 MB any of these would take if decoded whole.
        EXPECT_LT(peakResidentKiB() - before, 300'000) << "KiB more at peak";
        EXPECT_EQ(result.imagesFound, 1);
        // Every case leaves its image unchanged, but the file still compresses.
        EXPECT_EQ(result.imagesRecompressed, 0);
    }
}

TEST_F(SkervoImagesTest, ProgressAfterEachImageThenBeforeAndAfterWriting)
{
    PdfBuilder pdf;
    auto page = pdf.addPage();
    for (int i = 0; i < 4; ++i) {
        // Outcomes differ: two photos, a flat graphic and a CMYK image.
        ImageSpec spec{.width = 64, .height = 64, .noise = i != 2};
        if (i == 3) {
            spec.colorSpace = ColorSpace::cmyk;
        }
        pdf.addXObject(page, "/Im" + std::to_string(i), pdf.makeImage(spec));
    }
    std::vector<double> reports;
    const auto result =
        compress(pdf, CompressionProfile::medium, [&](double f) { reports.push_back(f); });
    EXPECT_EQ(result.imagesFound, 4);
    const std::vector<double> expected{0.225, 0.45, 0.675, 0.9, 0.9, 1.0};
    ASSERT_EQ(reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(reports[i], expected[i]) << "report " << i;
    }
}

// One image of a document whose large images are made ready on several threads at once.
struct MixedImage
{
    std::string name;
    ImageSpec spec;
    double pageSide;
    std::function<void(QPDFObjectHandle image)> change;
};

std::vector<MixedImage> mixedImages()
{
    // Half of a 1000 × 1000 JPEG, which must stay as it was.
    auto truncatedJpeg = [](QPDFObjectHandle image) {
        auto jpeg = jpegFile(1000, 1000, 3, 90);
        jpeg.resize(jpeg.size() / 2);
        image.replaceStreamData(
            jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    };
    const ImageSpec jpeg{.width = 1000, .height = 1000, .filter = ImageFilter::dct};
    return {
        {"RgbPhoto", {.width = 1000, .height = 1000, .seed = 2}, 144, {}},
        {"GrayPhoto", {.width = 800, .height = 800, .colorSpace = ColorSpace::gray}, 144, {}},
        {"JpegDecodedInFull", jpeg, 144, {}},
        {"JpegInAscii85",
         {.width = 1000, .height = 1000, .filter = ImageFilter::dct, .seed = 4},
         144,
         [](QPDFObjectHandle image) {
             // The builder's JPEG bytes, wrapped in ASCII85 so that decoding must go through two
             // filters.
             const auto stored = image.getRawStreamData();
             auto filters = QPDFObjectHandle::parse("[/ASCII85Decode /DCTDecode]");
             image.replaceStreamData(
                 ascii85Encode(std::string(
                     reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize())),
                 filters,
                 QPDFObjectHandle::newNull());
         }},
        // 1200 ppi: halved in the DCT domain, then resampled to 300 × 300.
        {"JpegReducedWhileDecoded",
         {.width = 2400, .height = 2400, .filter = ImageFilter::dct, .seed = 3},
         144,
         {}},
        {"SmoothAtItsOwnSize", {.width = 900, .height = 900, .noise = false}, 842, {}},
        {"Cmyk", {.width = 600, .height = 600, .colorSpace = ColorSpace::cmyk}, 144, {}},
        {"WithSoftMask", {.width = 500, .height = 500, .softMask = true}, 144, {}},
        {"TruncatedJpeg", rgb, 144, truncatedJpeg},
        {"JpegOfAnotherSize",
         rgb,
         144,
         [](QPDFObjectHandle image) {
             image.replaceStreamData(
                 jpegFile(500, 2000, 3, 90),
                 QPDFObjectHandle::newName("/DCTDecode"),
                 QPDFObjectHandle::newNull());
         }},
        {"WrongLength",
         rgb,
         144,
         [](QPDFObjectHandle image) { putFlateSamples(image, 2'999'999); }},
    };
}

// The image /Im0 of `page` and its soft mask, if any.
std::vector<ImageState> imagesOfPage(QPDFObjectHandle page)
{
    // Every page in these documents names its image /Im0.
    auto image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
    // Not decoded, since an encrypted file is among the inputs and decoding a damaged JPEG there
    // may crash qpdf.
    std::vector<ImageState> states{stateOf(image, false)};
    if (image.getDict().getKey("/SMask").isStream()) {
        states.push_back(stateOf(image.getDict().getKey("/SMask"), false));
    }
    return states;
}

// The same data, also where the writer gave one filter as a name here and as an array there.
bool sameImage(const ImageState& a, const ImageState& b)
{
    // An empty filter is accepted on either side, since stateOf gives empty for a filter array,
    // and the writer may give one filter either way.
    return a.width == b.width && a.height == b.height && a.stored == b.stored
           && (a.filter == b.filter || a.filter.empty() || b.filter.empty());
}

int threadsOfProcess()
{
    // Reads the Linux /proc status; returns 0 where the file or its Threads line is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            // "Threads:" is 8 characters long; stoi skips the whitespace after it.
            return std::stoi(line.substr(8));
        }
    }
    return 0;
}

// Large images are made ready on worker threads, each with a reader of its own (which must
// see the same objects also when qpdf repairs the file), while the calling thread writes them
// in order; an encrypted file is left to the calling thread, since qpdf's decryption must not
// run on two threads. Each image must come out exactly as it does when its document holds it
// alone and the calling thread does the work.
TEST_F(SkervoImagesTest, ImagesMadeReadyOnWorkersComeOutAsEachAloneDoes)
{
    const auto kinds = mixedImages();
    const SaveOptions plain{.compressStreams = false};
    // Each kind's images as compressed alone, the reference for the shared document below.
    std::vector<std::vector<ImageState>> alone;
    CompressionResult expected;
    for (const auto& kind : kinds) {
        PdfBuilder pdf;
        auto image = onePage(pdf, kind.spec, kind.pageSide);
        if (kind.change) {
            kind.change(image);
        }
        const auto result = compress(pdf, CompressionProfile::medium, {}, plain);
        expected.imagesFound += result.imagesFound;
        expected.imagesRecompressed += result.imagesRecompressed;
        expected.imagesDownsampled += result.imagesDownsampled;
        alone.push_back(imagesOfPage(output->getAllPages().at(0)));
    }
    // At least six images must be resampled, giving the workers enough work to run.
    ASSERT_GE(expected.imagesDownsampled, 6);

    enum class Variant
    {
        plain,
        repaired,
        encrypted
    };
    for (const auto variant : {Variant::plain, Variant::repaired, Variant::encrypted}) {
        SCOPED_TRACE(static_cast<int>(variant));
        PdfBuilder pdf;
        for (const auto& kind : kinds) {
            auto image = pdf.makeImage(kind.spec);
            if (kind.change) {
                kind.change(image);
            }
            pdf.addXObject(pdf.addPage(pageOfSide(kind.pageSide)), "/Im0", image);
        }
        auto saving = plain;
        std::optional<std::string> password;
        if (variant == Variant::encrypted) {
            // The password is both set on saving and passed to compress and readBack.
            saving.encryption = Encryption{.userPassword = "user"};
            password = "user";
        }
        pdf.save(dir / "in.pdf", saving);
        if (variant == Variant::repaired) {
            // Broken xref offsets force qpdf to repair the file on open, which each reader must do
            // alike.
            damageXref(dir / "in.pdf", XrefDamage::offsets);
        }
        std::vector<double> reports;
        // Taken before compressing, so any extra thread seen in a progress call was started by the
        // pass.
        const int threadsBefore = threadsOfProcess();
        int mostThreads = 0;
        const auto caller = std::this_thread::get_id();
        const auto result = Skervo(CompressionProfile::medium)
                                .compress(dir / "in.pdf", dir / "out.pdf", password, [&](double f) {
                                    // Every progress report must come from the calling thread,
                                    // also when workers made the images ready.
                                    EXPECT_EQ(std::this_thread::get_id(), caller);
                                    mostThreads = std::max(mostThreads, threadsOfProcess());
                                    reports.push_back(f);
                                });
        EXPECT_EQ(result.imagesFound, expected.imagesFound);
        EXPECT_EQ(result.imagesRecompressed, expected.imagesRecompressed);
        EXPECT_EQ(result.imagesDownsampled, expected.imagesDownsampled);
        // Thread counts are only checked where /proc exists and more than one hardware thread can
        // run.
        if (fs::exists("/proc/self/status") && std::thread::hardware_concurrency() > 1) {
            if (variant == Variant::encrypted) {
                EXPECT_EQ(mostThreads, threadsBefore);
            } else {
                EXPECT_GT(mostThreads, threadsBefore) << "no worker ran";
            }
        }
        const auto n = static_cast<std::size_t>(expected.imagesFound);
        // One report per image plus the two reports before and after writing.
        ASSERT_EQ(reports.size(), n + 2);
        for (std::size_t k = 0; k < n; ++k) {
            // E.g. with 12 images the fourth report is 4 / 12 × 0.9 = 0.3.
            EXPECT_DOUBLE_EQ(reports[k], static_cast<double>(k + 1) / static_cast<double>(n) * 0.9);
        }

        auto written = readBack(dir / "out.pdf", password ? password->c_str() : nullptr);
        const auto pages = written->getAllPages();
        ASSERT_EQ(pages.size(), kinds.size());
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            SCOPED_TRACE(kinds[i].name);
            const auto images = imagesOfPage(pages[i]);
            ASSERT_EQ(images.size(), alone[i].size());
            for (std::size_t j = 0; j < images.size(); ++j) {
                EXPECT_TRUE(sameImage(images[j], alone[i][j])) << "image " << j;
            }
        }
    }
}

// Lossless does not even count images, so imagesFound is 0 and the samples come through unchanged.
TEST_F(SkervoImagesTest, LosslessLeavesImagesAlone)
{
    PdfBuilder pdf;
    auto image = onePage(pdf, rgb);
    const auto before = stateOf(image);
    const auto result = compress(pdf, CompressionProfile::lossless);
    EXPECT_EQ(result.imagesFound, 0);
    EXPECT_TRUE(outputImage().decoded == before.decoded);
}

// Width and height of each PNG page that pdftoppm renders of `pdf`, in page order.
std::vector<std::pair<std::uint32_t, std::uint32_t>>
renderedPageSizes(const fs::path& pdf, const fs::path& folder)
{
    // pdftoppm at 10 dpi writes one PNG per page named from the prefix p in `folder`.
    fs::create_directory(folder);
    const auto command =
        "pdftoppm -r 10 -png '" + pdf.string() + "' '" + (folder / "p").string() + "' 2>/dev/null";
    // A failed render gives an empty list, which fails the size check that follows.
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const auto& name : entriesOf(folder)) {
        const auto png = readFile(folder / name);
        auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(png.at(i)); };
        auto word = [&](std::size_t i) {
            // PNG stores its integers big-endian.
            return (std::uint32_t{at(i)} << 24) | (at(i + 1) << 16) | (at(i + 2) << 8) | at(i + 3);
        };
        // After the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type, so width
        // sits at offset 16 and height at 20.
        sizes.emplace_back(word(16), word(20)); // the IHDR chunk
    }
    return sizes;
}

TEST_F(SkervoImagesTest, CompressedFileRendersLikeItsInput)
{
    // The test needs pdftoppm and is skipped where it is not found.
    if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    }
    PdfBuilder pdf;
    // 1200 × 900 images on pages of 842, 792 and 144 points, the second with a soft mask.
    const std::vector<double> sides{842, 792, 144};
    for (std::size_t i = 0; i < sides.size(); ++i) {
        auto page = pdf.addPage(pageOfSide(sides[i]));
        pdf.addXObject(
            page, "/Im0", pdf.makeImage({.width = 1200, .height = 900, .softMask = i == 1}));
    }
    const auto result = compress(pdf, CompressionProfile::strong);
    ASSERT_GT(result.imagesDownsampled, 0);
    const auto input = renderedPageSizes(dir / "in.pdf", dir / "in");
    ASSERT_EQ(input.size(), sides.size());
    // Rendering gives the same pixel size per page, so the compressed file keeps each page's size.
    EXPECT_EQ(renderedPageSizes(dir / "out.pdf", dir / "out"), input);
}

} // namespace
} // namespace skervo
