#include "Skervo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "ImageCodec.h"
#include "ImageUsage.h"
#include "QPDFDocument.h"
#include "TemporaryFile.h"

namespace skervo
{

namespace fs = std::filesystem;

namespace
{

// A random version-4 UUID in its 36-character upper-case form.
std::string makeUUID()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::array<unsigned, 16> bytes{};
    for (auto& b : bytes) {
        b = byte(device);
    }
    bytes[6] = (bytes[6] & 0x0Fu) | 0x40u;
    bytes[8] = (bytes[8] & 0x3Fu) | 0x80u;
    std::string text;
    text.reserve(36);
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += hex;
    }
    return text;
}

// A folder has no size of its own: it counts as 0, and qpdf then refuses it as a document.
std::int64_t fileSize(const fs::path& path)
{
    if (fs::is_directory(path)) {
        return 0;
    }
    return static_cast<std::int64_t>(fs::file_size(path));
}

fs::path standardized(const fs::path& path)
{
    return fs::absolute(path).lexically_normal();
}

// Two paths that name one file: the same path once standardised, or, when both exist, one
// file reached through a link. A failed lookup is no proof of sameness.
bool sameFile(const fs::path& input, const fs::path& output)
{
    if (standardized(input) == standardized(output)) {
        return true;
    }
    std::error_code error;
    return fs::equivalent(input, output, error) && !error;
}

// The file in the temporary folder that qpdf writes the rewrite to.
TemporaryFile makeRewriteFile()
{
    try {
        return TemporaryFile(fs::temp_directory_path(), makeUUID() + ".pdf");
    } catch (const fs::filesystem_error& error) {
        throw SkervoError::writeFailed(error.what());
    }
}

// qpdf can write a file that no reader opens (an empty cross-reference stream for some damaged
// inputs), so a rewrite counts only when qpdf reads it back, with as many pages as the input
// when the input's page tree can be read at all. qpdf reads the cross-reference data and the
// page tree, not the objects, so this costs little.
void checkRewrite(
    const TemporaryFile& rewrite,
    const QPDFDocument& document,
    const std::optional<std::string>& password)
{
    std::optional<std::size_t> found;
    try {
        found = QPDFDocument(rewrite.descriptor(), rewrite.path().string(), password).pageCount();
    } catch (const SkervoError&) {
        throw SkervoError::writeFailed("The rewritten file could not be read back.");
    }
    const auto expected = document.pageCount();
    if (!expected) {
        return;
    }
    if (!found) {
        throw SkervoError::writeFailed("The rewritten file could not be read back.");
    }
    if (*found != *expected) {
        throw SkervoError::writeFailed(
            "The rewritten file could not be read back: it has " + std::to_string(*found)
            + " pages instead of " + std::to_string(*expected) + ".");
    }
}

// Copies the open file `source` to `destination`, which must not exist. The bytes go to a file
// beside the destination that gets its name only once it is complete, so the destination
// holds either nothing or a complete copy.
void copyIntoPlace(int source, const fs::path& destination)
{
    // Not named after the destination: a name near the file-name limit must still fit.
    TemporaryFile partial(destination.parent_path(), "." + makeUUID() + ".partial");
    partial.copyFrom(source);
    partial.linkAs(destination);
}

// Images whose decoded samples would exceed this are left alone without reading their data:
// a hostile /Width and /Height, or a small stream that inflates without end, must not make the
// engine hold gigabytes. An RGB image of 18,000 × 19,000 pixels still fits.
constexpr std::int64_t maxSampleBytes = std::int64_t{1} << 30;

enum class ImageOutcome
{
    unchanged,
    recompressed,
    downsampled
};

struct PixelSize
{
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

bool isTrue(const PdfObject& dictionary, const std::string& key)
{
    return dictionary.value(key).boolValue() == true;
}

bool contains(const std::vector<std::string>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// side × scale rounded half away from zero and raised to 1; none when it does not fit.
std::optional<std::int64_t> scaledSide(std::int64_t side, double scale)
{
    constexpr double limit = 9223372036854775808.0; // 2^63, exact in a double
    const double rounded = std::round(static_cast<double>(side) * scale);
    if (!(rounded >= -limit && rounded < limit)) {
        return std::nullopt;
    }
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded));
}

// The size the image is resampled to, its own when it needs no resampling; none when a target
// does not fit in 64 bits.
std::optional<PixelSize> targetSize(
    const CompressionProfile& profile, PixelSize size, std::optional<double> displaySizePoints)
{
    if (!displaySizePoints || !(*displaySizePoints > 0) || !(profile.maxImageDPI > 0)) {
        return size;
    }
    const double ppi =
        static_cast<double>(std::max(size.width, size.height)) / (*displaySizePoints / 72);
    if (!(ppi > profile.downsampleThreshold * profile.maxImageDPI)) {
        return size;
    }
    const double scale = profile.maxImageDPI / ppi;
    const auto width = scaledSide(size.width, scale);
    const auto height = scaledSide(size.height, scale);
    if (!width || !height) {
        return std::nullopt;
    }
    return PixelSize{*width, *height};
}

std::optional<RasterImage::Space> colorSpace(const PdfObject& dictionary, bool isSoftMask)
{
    using Space = RasterImage::Space;
    const PdfObject value = dictionary.value("/ColorSpace");
    if (value.isNull()) {
        return isSoftMask ? std::optional(Space::gray) : std::nullopt;
    }
    if (const auto name = value.name()) {
        if (name == "/DeviceGray" || name == "/CalGray") {
            return Space::gray;
        }
        if (name == "/DeviceRGB" || name == "/CalRGB") {
            return Space::rgb;
        }
        return std::nullopt;
    }
    const auto items = value.items();
    if (items.size() != 2 || !items[0].isName("/ICCBased")) {
        return std::nullopt;
    }
    const auto components = items[1].dictionary().value("/N").integer();
    if (components == 1) {
        return Space::gray;
    }
    if (components == 3) {
        return Space::rgb;
    }
    return std::nullopt;
}

// The byte count of the samples of a width × height image in `space`; none when a side is not
// positive, when the product does not fit in 64 bits, or when it exceeds maxSampleBytes.
std::optional<std::int64_t>
sampleLength(std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    const std::int64_t components = space == RasterImage::Space::rgb ? 3 : 1;
    std::int64_t pixels = 0;
    std::int64_t bytes = 0;
    if (width <= 0 || height <= 0 || __builtin_mul_overflow(width, height, &pixels)
        || __builtin_mul_overflow(pixels, components, &bytes) || bytes > maxSampleBytes) {
        return std::nullopt;
    }
    return bytes;
}

struct ReadImage
{
    RasterImage raster;
    std::uint64_t storedLength = 0;
};

// The samples of `image` as `shape` (a raster without samples) describes them, decoded once
// into `shape`'s own buffer, and the length of its stored data; none when either cannot be
// read or the samples do not fit the shape. The expected length is settled before any data is
// read, so that a hostile size or filter chain never makes qpdf decode more than one sane
// image's worth.
std::optional<ReadImage>
readImage(const QPDFDocument& document, const PdfObject& image, RasterImage shape)
{
    const auto expectedLength = sampleLength(shape.width, shape.height, shape.space);
    if (!expectedLength) {
        return std::nullopt;
    }
    const auto storedLength = document.storedLength(image);
    if (!storedLength
        || !document.decodeInto(image, shape.samples, static_cast<std::size_t>(*expectedLength))) {
        return std::nullopt;
    }
    return ReadImage{std::move(shape), *storedLength};
}

// Everything that can fail comes first, so that new data never sits under the old size. False,
// with nothing changed, when qpdf could not take the new data.
bool writeImage(
    QPDFDocument& document,
    PdfObject& image,
    PdfObject& dictionary,
    const std::vector<std::uint8_t>& bytes,
    const std::optional<std::string>& filter,
    PixelSize size)
{
    const PdfObject width = PdfObject::newInteger(size.width);
    const PdfObject height = PdfObject::newInteger(size.height);
    if (!document.replaceStreamData(image, bytes, filter)) {
        return false;
    }
    dictionary.replaceKey("/Width", width);
    dictionary.replaceKey("/Height", height);
    return true;
}

ImageOutcome optimizeImage(
    QPDFDocument& document,
    PdfObject& image,
    const CompressionProfile& profile,
    std::optional<double> displaySizePoints,
    bool isSoftMask)
{
    // A null object read as its own dictionary fails the first test.
    PdfObject dictionary = image.dictionary();
    const auto width = dictionary.value("/Width").integer();
    const auto height = dictionary.value("/Height").integer();
    if (!width || !height || dictionary.value("/BitsPerComponent").integer() != 8
        || isTrue(dictionary, "/ImageMask") || dictionary.hasKey("/Decode")
        || dictionary.value("/Mask").isArray()) {
        return ImageOutcome::unchanged;
    }
    const auto space = colorSpace(dictionary, isSoftMask);
    const auto filters = document.filters(image);
    if (!space || contains(filters, "/JPXDecode") || contains(filters, "/JBIG2Decode")) {
        return ImageOutcome::unchanged;
    }
    const PixelSize ownSize{*width, *height};
    const auto target = targetSize(profile, ownSize, displaySizePoints);
    if (!target) {
        return ImageOutcome::unchanged;
    }
    const bool atOwnSize = *target == ownSize;
    if (atOwnSize
        && (isSoftMask || (contains(filters, "/DCTDecode") && !profile.recompressJPEGs))) {
        return ImageOutcome::unchanged; // nothing would be written, so nothing is read
    }
    auto read = readImage(document, image, RasterImage{*width, *height, *space, {}});
    if (!read) {
        return ImageOutcome::unchanged;
    }
    RasterImage raster = std::move(read->raster);
    if (!atOwnSize) {
        auto resized = ImageCodec::resize(raster, target->width, target->height);
        if (!resized) {
            return ImageOutcome::unchanged;
        }
        raster = std::move(*resized);
    }
    if (isSoftMask) {
        // Left unfiltered: the writer compresses it, and a mask must not gain JPEG's artefacts.
        return writeImage(document, image, dictionary, raster.samples, std::nullopt, *target)
                   ? ImageOutcome::downsampled
                   : ImageOutcome::unchanged;
    }
    const auto jpeg = ImageCodec::jpegData(raster, profile.jpegQuality);
    if (!jpeg || jpeg->size() >= read->storedLength) {
        return ImageOutcome::unchanged;
    }
    if (!writeImage(document, image, dictionary, *jpeg, "/DCTDecode", *target)) {
        return ImageOutcome::unchanged;
    }
    return atOwnSize ? ImageOutcome::recompressed : ImageOutcome::downsampled;
}

// Examines every image in ascending object number; each image's handle ends with its step.
void optimizeImages(
    QPDFDocument& document,
    const CompressionProfile& profile,
    const std::function<void(double)>& progress,
    CompressionResult& result)
{
    const auto usage = ImageUsage::collect(document);
    const auto count = static_cast<std::int64_t>(usage.imageIDs.size());
    result.imagesFound = count;
    std::int64_t done = 0;
    for (const std::int64_t id : usage.imageIDs) { // ascending
        std::optional<double> displaySize;
        if (const auto size = usage.displaySizes.find(id); size != usage.displaySizes.end()) {
            displaySize = size->second;
        }
        ImageOutcome outcome = ImageOutcome::unchanged;
        try {
            PdfObject image = document.object(static_cast<int>(id));
            outcome = optimizeImage(
                document, image, profile, displaySize, usage.softMaskIDs.contains(id));
        } catch (const std::bad_alloc&) {
            // Only allocation throws here, and never between the new data and its new size.
        }
        if (outcome != ImageOutcome::unchanged) {
            ++result.imagesRecompressed;
        }
        if (outcome == ImageOutcome::downsampled) {
            ++result.imagesDownsampled;
        }
        ++done;
        if (progress) {
            progress(static_cast<double>(done) / static_cast<double>(count) * 0.9);
        }
    }
}

void stripExtras(QPDFDocument& document, const CompressionProfile& profile)
{
    PdfObject root = document.root();
    if (profile.stripMetadata) {
        root.removeKey("/Metadata");
        document.removeInfoKeys(
            {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer"});
    }
    if (profile.removePieceInfo) {
        root.removeKey("/PieceInfo");
    }
    if (!profile.removeThumbnails && !profile.removePieceInfo) {
        return;
    }
    for (PdfObject& page : document.pages()) {
        if (profile.removeThumbnails) {
            page.removeKey("/Thumb");
        }
        if (profile.removePieceInfo) {
            page.removeKey("/PieceInfo");
        }
    }
}

} // namespace

Skervo::Skervo(CompressionProfile profile)
    : profile(std::move(profile))
{}

CompressionResult Skervo::compress(
    const fs::path& input,
    const fs::path& output,
    std::optional<std::string> password,
    std::function<void(double)> progress) const
{
    auto report = [&](double fraction) {
        if (progress) {
            progress(fraction);
        }
    };

    if (sameFile(input, output)) {
        throw SkervoError::sameInputAndOutput();
    }
    const std::int64_t originalSize = fileSize(input);
    QPDFDocument document(input, password);

    CompressionResult result;
    result.input = input;
    result.output = output;
    result.originalSize = originalSize;
    if (profile.optimizeImages) {
        optimizeImages(document, profile, progress, result);
    }

    stripExtras(document, profile);
    report(0.9);

    const TemporaryFile rewrite = makeRewriteFile();
    document.write(
        rewrite.descriptor(),
        rewrite.path().string(),
        {.objectStreams = profile.generateObjectStreams});
    const std::int64_t rewrittenSize = rewrite.size();
    const bool smaller = rewrittenSize < originalSize;
    // A rewrite that is not smaller is never used, so it need not be readable.
    if (smaller) {
        checkRewrite(rewrite, document, password);
    }

    if (fs::exists(output)) {
        fs::remove(output);
    }
    try {
        if (smaller) {
            copyIntoPlace(rewrite.descriptor(), output);
        } else {
            copyIntoPlace(FileDescriptor::openForReading(input).get(), output);
        }
    } catch (const fs::filesystem_error& error) {
        // The user sees this text: name the file they asked for, not the one beside it.
        throw fs::filesystem_error(
            "cannot copy file", smaller ? rewrite.path() : input, output, error.code());
    }
    report(1.0);

    result.compressedSize = smaller ? rewrittenSize : originalSize;
    result.keptOriginal = !smaller;
    return result;
}

} // namespace skervo
