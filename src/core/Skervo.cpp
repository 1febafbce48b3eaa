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

#include "DecodeLimit.h"
#include "ImageUsage.h"
#include "QPDFDocument.h"

namespace skervo
{

namespace fs = std::filesystem;

SkervoError::SkervoError(Kind kind, std::string message)
    : kind_(kind)
    , message_(std::move(message))
{
    switch (kind_) {
    case Kind::unreadable:
        description_ = "The PDF could not be read. " + message_;
        break;
    case Kind::writeFailed:
        description_ = "The compressed PDF could not be written. " + message_;
        break;
    case Kind::sameInputAndOutput:
        description_ = "Input and output must be different files.";
        break;
    }
}

SkervoError SkervoError::unreadable(std::string message)
{
    return SkervoError(Kind::unreadable, std::move(message));
}

SkervoError SkervoError::writeFailed(std::string message)
{
    return SkervoError(Kind::writeFailed, std::move(message));
}

SkervoError SkervoError::sameInputAndOutput()
{
    return SkervoError(Kind::sameInputAndOutput, {});
}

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

// Owns a path that must not outlive the call: whatever is there is removed when the owner
// ends, unless `commit` has moved it into place.
class TemporaryFile
{
public:
    explicit TemporaryFile(fs::path path)
        : path_(std::move(path))
    {}
    TemporaryFile(TemporaryFile&& other) noexcept
        : path_(std::exchange(other.path_, {}))
    {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    const fs::path& path() const noexcept
    {
        return path_;
    }

    // Renames the file to `destination`; afterwards the owner removes nothing.
    void commit(const fs::path& destination)
    {
        fs::rename(path_, destination);
        path_.clear();
    }

private:
    fs::path path_;
};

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

// Copies `source` to `destination` so that the destination holds either nothing or a complete
// copy: the bytes go to a hidden name beside it first and are renamed into place.
void copyIntoPlace(const fs::path& source, const fs::path& destination)
{
    // Not named after the destination: a name near the file-name limit must still fit.
    const auto partialName = fs::path("." + makeUUID() + ".partial");
    TemporaryFile partial(destination.parent_path() / partialName);
    try {
        fs::copy_file(source, partial.path(), fs::copy_options::none);
        partial.commit(destination);
    } catch (const fs::filesystem_error& error) {
        // The user sees this text: name the file they asked for, not the hidden partial one.
        throw fs::filesystem_error("cannot copy file", source, destination, error.code());
    }
}

// Unlike the object calls, qpdf_set_info_key lets qpdf's exceptions through; it throws when a
// document without /Info has no object number left for the new dictionary. Stripping never
// fails, so the entries stay, and the writer reports the document's trouble if it has to.
void removeInfoEntries(qpdf_data q) noexcept
{
    try {
        for (const char* key :
             {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer"}) {
            qpdf_set_info_key(q, key, nullptr);
        }
    } catch (const std::exception&) {
    }
}

// Images whose decoded samples would exceed this are left alone without reading their data:
// a hostile /Width and /Height, or a small stream that inflates without end, must not make the
// engine hold gigabytes. An RGB image of 18,000 × 19,000 pixels still fits.
constexpr std::int64_t maxSampleBytes = std::int64_t{1} << 30;

std::optional<std::int64_t> integerValue(qpdf_data q, qpdf_oh dictionary, const char* key)
{
    const qpdf_oh value = qpdf_oh_get_key(q, dictionary, key);
    if (!qpdf_oh_is_integer(q, value)) {
        return std::nullopt;
    }
    return qpdf_oh_get_int_value(q, value);
}

bool isTrue(qpdf_data q, qpdf_oh dictionary, const char* key)
{
    const qpdf_oh value = qpdf_oh_get_key(q, dictionary, key);
    return qpdf_oh_is_bool(q, value) && qpdf_oh_get_bool_value(q, value);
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

// The image's filters in decode order, each with the LZW setting its /DecodeParms give it: one
// dictionary for every filter, or one array item per filter.
std::vector<DecodeFilter>
decodeChain(const QPDFDocument& document, qpdf_oh image, const std::vector<std::string>& filters)
{
    const auto q = document.handle();
    const qpdf_oh parms = qpdf_oh_get_key(q, qpdf_oh_get_dict(q, image), "/DecodeParms");
    const bool perFilter = qpdf_oh_is_array(q, parms);
    std::vector<DecodeFilter> chain;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        DecodeFilter filter{filters[i]};
        const qpdf_oh own =
            perFilter ? qpdf_oh_get_array_item(q, parms, static_cast<int>(i)) : parms;
        if (qpdf_oh_is_dictionary(q, own)) {
            const qpdf_oh early = qpdf_oh_get_key(q, own, "/EarlyChange");
            if (qpdf_oh_is_integer(q, early)) {
                filter.earlyChange = qpdf_oh_get_int_value(q, early);
            }
        }
        chain.push_back(std::move(filter));
    }
    return chain;
}

struct ReadImage
{
    RasterImage raster;
    std::size_t storedLength = 0;
};

// The samples of `image` as `shape` (a raster without samples) describes them, and the length of
// its stored data; none when either cannot be read or the samples do not fit the shape. The
// expected length is settled before any data is read, so that a hostile size never makes qpdf
// decode more than one sane image's worth.
std::optional<ReadImage> readImage(
    const QPDFDocument& document,
    qpdf_oh image,
    const std::vector<std::string>& filters,
    RasterImage shape)
{
    const auto expectedLength = sampleLength(shape.width, shape.height, shape.space);
    if (!expectedLength) {
        return std::nullopt;
    }
    std::size_t storedLength = 0;
    {
        const auto stored = document.streamData(image, qpdf_dl_none);
        if (!stored
            || !decodingStaysNear(
                *stored, decodeChain(document, image, filters), *expectedLength)) {
            return std::nullopt;
        }
        storedLength = stored->size(); // only the length is needed, so the bytes go at once
    }
    auto samples = document.streamData(image, qpdf_dl_all);
    if (!samples || samples->size() != static_cast<std::size_t>(*expectedLength)) {
        return std::nullopt;
    }
    shape.samples = std::move(*samples);
    return ReadImage{std::move(shape), storedLength};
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

    if (standardized(input) == standardized(output)) {
        throw SkervoError::sameInputAndOutput();
    }
    const std::int64_t originalSize = fileSize(input);
    QPDFDocument document(input, password);

    CompressionResult result;
    result.input = input;
    result.output = output;
    result.originalSize = originalSize;
    if (profile.optimizeImages) {
        optimizeImages(document, progress, result);
    }

    stripExtras(document);
    report(0.9);

    TemporaryFile temporary(fs::temp_directory_path() / (makeUUID() + ".pdf"));
    document.write(
        temporary.path(),
        QPDFDocument::WriteOptions{
            .objectStreams = profile.generateObjectStreams, .deterministicID = false});
    const std::int64_t rewrittenSize = fileSize(temporary.path());

    if (fs::exists(output)) {
        fs::remove(output);
    }
    const bool smaller = rewrittenSize < originalSize;
    copyIntoPlace(smaller ? temporary.path() : input, output);
    report(1.0);

    result.compressedSize = smaller ? rewrittenSize : originalSize;
    result.keptOriginal = !smaller;
    return result;
}

void Skervo::optimizeImages(
    QPDFDocument& document,
    const std::function<void(double)>& progress,
    CompressionResult& result) const
{
    const auto usage = ImageUsage::collect(document);
    const auto q = document.handle();
    const auto count = static_cast<std::int64_t>(usage.imageIDs.size());
    result.imagesFound = count;
    std::int64_t done = 0;
    for (const std::int64_t id : usage.imageIDs) { // ascending
        const auto size = usage.displaySizes.find(id);
        const auto displaySize =
            size == usage.displaySizes.end() ? std::nullopt : std::optional<double>(size->second);
        const qpdf_oh image = qpdf_get_object_by_id(q, static_cast<int>(id), 0);
        ImageOutcome outcome = ImageOutcome::unchanged;
        try {
            outcome = optimizeImage(image, document, displaySize, usage.softMaskIDs.contains(id));
        } catch (const std::bad_alloc&) {
            // Only allocation throws here, and never between the new data and its new size.
        }
        if (outcome != ImageOutcome::unchanged) {
            ++result.imagesRecompressed;
        }
        if (outcome == ImageOutcome::downsampled) {
            ++result.imagesDownsampled;
        }
        qpdf_oh_release(q, image);
        ++done;
        if (progress) {
            progress(static_cast<double>(done) / static_cast<double>(count) * 0.9);
        }
    }
}

Skervo::ImageOutcome Skervo::optimizeImage(
    std::uint32_t image,
    QPDFDocument& document,
    std::optional<double> displaySizePoints,
    bool isSoftMask) const
{
    const auto q = document.handle();
    // A null object read as its own dictionary fails the first test.
    const qpdf_oh dictionary = qpdf_oh_is_stream(q, image) ? qpdf_oh_get_dict(q, image) : image;
    const auto width = integerValue(q, dictionary, "/Width");
    const auto height = integerValue(q, dictionary, "/Height");
    if (!width || !height || integerValue(q, dictionary, "/BitsPerComponent") != 8
        || isTrue(q, dictionary, "/ImageMask") || qpdf_oh_has_key(q, dictionary, "/Decode")
        || qpdf_oh_is_array(q, qpdf_oh_get_key(q, dictionary, "/Mask"))) {
        return ImageOutcome::unchanged;
    }
    const auto space = colorSpace(dictionary, document, isSoftMask);
    const auto filters = document.filters(image);
    if (!space || contains(filters, "/JPXDecode") || contains(filters, "/JBIG2Decode")) {
        return ImageOutcome::unchanged;
    }
    const PixelSize ownSize{*width, *height};
    const auto target = targetSize(ownSize, displaySizePoints);
    if (!target) {
        return ImageOutcome::unchanged;
    }
    const bool atOwnSize = *target == ownSize;
    if (atOwnSize
        && (isSoftMask || (contains(filters, "/DCTDecode") && !profile.recompressJPEGs))) {
        return ImageOutcome::unchanged; // nothing would be written, so nothing is read
    }
    auto read = readImage(document, image, filters, RasterImage{*width, *height, *space, {}});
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
        return writeImage(image, dictionary, document, raster.samples, std::nullopt, *target)
                   ? ImageOutcome::downsampled
                   : ImageOutcome::unchanged;
    }
    const auto jpeg = ImageCodec::jpegData(raster, profile.jpegQuality);
    if (!jpeg || jpeg->size() >= read->storedLength) {
        return ImageOutcome::unchanged;
    }
    if (!writeImage(image, dictionary, document, *jpeg, "/DCTDecode", *target)) {
        return ImageOutcome::unchanged;
    }
    return atOwnSize ? ImageOutcome::recompressed : ImageOutcome::downsampled;
}

bool Skervo::writeImage(
    std::uint32_t image,
    std::uint32_t dictionary,
    QPDFDocument& document,
    const std::vector<std::uint8_t>& bytes,
    const std::optional<std::string>& filter,
    PixelSize size)
{
    const auto q = document.handle();
    // Everything that can fail comes first, so that new data never sits under the old size.
    const qpdf_oh width = qpdf_oh_new_integer(q, size.width);
    const qpdf_oh height = qpdf_oh_new_integer(q, size.height);
    if (!document.replaceStreamData(image, bytes, filter)) {
        return false;
    }
    qpdf_oh_replace_key(q, dictionary, "/Width", width);
    qpdf_oh_replace_key(q, dictionary, "/Height", height);
    return true;
}

std::optional<Skervo::PixelSize>
Skervo::targetSize(PixelSize size, std::optional<double> displaySizePoints) const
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

std::optional<RasterImage::Space>
Skervo::colorSpace(std::uint32_t dictionary, QPDFDocument& document, bool isSoftMask)
{
    using Space = RasterImage::Space;
    const auto q = document.handle();
    const qpdf_oh value = qpdf_oh_get_key(q, dictionary, "/ColorSpace");
    if (qpdf_oh_is_null(q, value)) {
        return isSoftMask ? std::optional(Space::gray) : std::nullopt;
    }
    if (const auto name = document.name(value)) {
        if (name == "/DeviceGray" || name == "/CalGray") {
            return Space::gray;
        }
        if (name == "/DeviceRGB" || name == "/CalRGB") {
            return Space::rgb;
        }
        return std::nullopt;
    }
    const auto items = document.array(value);
    if (items.size() != 2 || document.name(items[0]) != "/ICCBased") {
        return std::nullopt;
    }
    const qpdf_oh iccProfile =
        qpdf_oh_is_stream(q, items[1]) ? qpdf_oh_get_dict(q, items[1]) : items[1];
    const auto components = integerValue(q, iccProfile, "/N");
    if (components == 1) {
        return Space::gray;
    }
    if (components == 3) {
        return Space::rgb;
    }
    return std::nullopt;
}

void Skervo::stripExtras(QPDFDocument& document) const
{
    const auto q = document.handle();
    const qpdf_oh root = qpdf_get_root(q);
    if (profile.stripMetadata) {
        qpdf_oh_remove_key(q, root, "/Metadata");
        removeInfoEntries(q);
    }
    if (profile.removePieceInfo) {
        qpdf_oh_remove_key(q, root, "/PieceInfo");
    }
    if (!profile.removeThumbnails && !profile.removePieceInfo) {
        return;
    }
    const int pages = qpdf_get_num_pages(q);
    if (pages < 0 && qpdf_has_error(q)) {
        qpdf_get_error(q); // a broken page tree is the writer's to report, not a pending error
    }
    for (int i = 0; i < pages; ++i) {
        const qpdf_oh page = qpdf_get_page_n(q, static_cast<size_t>(i));
        if (profile.removeThumbnails) {
            qpdf_oh_remove_key(q, page, "/Thumb");
        }
        if (profile.removePieceInfo) {
            qpdf_oh_remove_key(q, page, "/PieceInfo");
        }
    }
}

} // namespace skervo
