#include "Skervo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "ImageCodec.h"
#include "ImageUsage.h"
#include "OrderedWork.h"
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

// Buffers that one reader of the document reuses from image to image.
struct ImageBuffers
{
    std::vector<std::uint8_t> stored; // a JPEG's stored bytes
    RasterImage decoded;
    RasterImage resized;

    // Buffers beyond `keep` bytes are given back, so that an idle reader holds no more.
    void trim(std::size_t keep) noexcept
    {
        for (auto* bytes : {&stored, &decoded.samples, &resized.samples}) {
            if (bytes->capacity() > keep) {
                std::vector<std::uint8_t>().swap(*bytes);
            }
        }
    }
};

// The data of a stream that holds nothing but a JPEG, as stored, may be at most this long: real
// JPEGs never come near it, and qpdf's decoding refuses longer ones too.
std::size_t jpegLimit(std::int64_t sampleLength)
{
    return 2 * static_cast<std::size_t>(sampleLength) + (std::size_t{1} << 20);
}

// Thrown on a worker for an image that only the calling thread may decode.
struct LeftToCallingThread
{};

// Decodes the samples of `image`, which `shape` describes, into `buffers.decoded` and gives the
// length of its stored data; none when either cannot be read or the samples do not fit the
// shape. A stream holding only a JPEG is decoded by libjpeg from its stored bytes, which are
// read once, and reduced in the DCT domain when it is to shrink far (see
// ImageCodec::decodeJpeg); the result then still needs resampling to `target`. Anything that
// decoder refuses goes through qpdf's decoding, whose guards settle the expected length before
// any data is decoded, so that a hostile size or filter chain never makes qpdf decode more than
// one sane image's worth; `onWorker`, a JPEG that needs qpdf's decoder throws
// LeftToCallingThread instead.
std::optional<std::uint64_t> readImage(
    const QPDFDocument& document,
    const PdfObject& image,
    const std::vector<std::string>& filters,
    const JpegDecoding& shape,
    bool onWorker,
    ImageBuffers& buffers)
{
    const auto expectedLength = sampleLength(shape.width, shape.height, shape.space);
    if (!expectedLength) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> storedLength;
    // qpdf's decoding refuses some /DecodeParms (a predictor's rows too long); real JPEGs have
    // none, and anything else is left to qpdf.
    if (filters.size() == 1 && filters[0] == "/DCTDecode"
        && !image.dictionary().hasKey("/DecodeParms")
        && document.storedInto(image, buffers.stored, jpegLimit(*expectedLength))) {
        storedLength = buffers.stored.size();
        if (ImageCodec::decodeJpeg(buffers.stored, shape, buffers.decoded)) {
            // Only the length counts from here on; the bytes would sit beside the samples
            // while they are resampled and encoded.
            std::vector<std::uint8_t>().swap(buffers.stored);
            return storedLength;
        }
    }
    if (onWorker && contains(filters, "/DCTDecode")) {
        // qpdf's JPEG decoder, failing on damaged data, leaves an exception behind that is
        // only freed with the thread's own state; the calling thread outlives the pass.
        throw LeftToCallingThread();
    }
    if (!storedLength) {
        storedLength = document.storedLength(image);
    }
    RasterImage& decoded = buffers.decoded;
    if (!storedLength
        || !document.decodeInto(
            image, decoded.samples, static_cast<std::size_t>(*expectedLength))) {
        return std::nullopt;
    }
    decoded.width = shape.width;
    decoded.height = shape.height;
    decoded.space = shape.space;
    return storedLength;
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

// What is to replace an image's data: the bytes, encoded for `filter`, of an image of `size`.
struct NewImage
{
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> filter;
    PixelSize size;
    ImageOutcome outcome = ImageOutcome::unchanged;
};

// How one image is examined: the image's entries in the document's ImageUsage, and, when other
// readers decode at the same time, the budget their samples share.
struct ImageContext
{
    std::optional<double> displaySizePoints;
    bool isSoftMask = false;
    MemoryBudget* budget = nullptr; // set on a worker thread only
};

// Decides what becomes of `image` of `document` and makes its new data, reading the document
// only; none leaves the image as it is. Depends on nothing but the image's own object, the
// profile and the context, so that any reader of the same file gives the same answer.
std::optional<NewImage> prepareImage(
    const QPDFDocument& document,
    const PdfObject& image,
    const CompressionProfile& profile,
    const ImageContext& context,
    ImageBuffers& buffers)
{
    // A null object read as its own dictionary fails the first test.
    const PdfObject dictionary = image.dictionary();
    const auto width = dictionary.value("/Width").integer();
    const auto height = dictionary.value("/Height").integer();
    if (!width || !height || dictionary.value("/BitsPerComponent").integer() != 8
        || isTrue(dictionary, "/ImageMask") || dictionary.hasKey("/Decode")
        || dictionary.value("/Mask").isArray()) {
        return std::nullopt;
    }
    const bool isSoftMask = context.isSoftMask;
    const auto space = colorSpace(dictionary, isSoftMask);
    const auto filters = document.filters(image);
    if (!space || contains(filters, "/JPXDecode") || contains(filters, "/JBIG2Decode")) {
        return std::nullopt;
    }
    const PixelSize ownSize{*width, *height};
    const auto target = targetSize(profile, ownSize, context.displaySizePoints);
    if (!target) {
        return std::nullopt;
    }
    const bool atOwnSize = *target == ownSize;
    if (atOwnSize
        && (isSoftMask || (contains(filters, "/DCTDecode") && !profile.recompressJPEGs))) {
        return std::nullopt; // nothing would be written, so nothing is read
    }
    const auto ownLength = sampleLength(*width, *height, *space);
    const auto targetLength = sampleLength(target->width, target->height, *space);
    if (!ownLength || !targetLength) {
        return std::nullopt;
    }
    MemoryBudget::Reservation reservation;
    if (context.budget) {
        reservation = context.budget->reserve(
            static_cast<std::uint64_t>(*ownLength) + static_cast<std::uint64_t>(*targetLength));
    }
    const JpegDecoding shape{
        .width = *width,
        .height = *height,
        .space = *space,
        .targetWidth = atOwnSize ? 0 : target->width,
        .targetHeight = atOwnSize ? 0 : target->height};
    const auto storedLength =
        readImage(document, image, filters, shape, context.budget != nullptr, buffers);
    if (!storedLength) {
        return std::nullopt;
    }
    if (!atOwnSize
        && !ImageCodec::resize(buffers.decoded, target->width, target->height, buffers.resized)) {
        return std::nullopt;
    }
    RasterImage& raster = atOwnSize ? buffers.decoded : buffers.resized;
    if (isSoftMask) {
        // Left unfiltered: the writer compresses it, and a mask must not gain JPEG's artefacts.
        return NewImage{
            std::move(raster.samples), std::nullopt, *target, ImageOutcome::downsampled};
    }
    auto jpeg = ImageCodec::jpegData(raster, profile.jpegQuality);
    if (!jpeg || jpeg->size() >= *storedLength) {
        return std::nullopt;
    }
    return NewImage{
        std::move(*jpeg),
        "/DCTDecode",
        *target,
        atOwnSize ? ImageOutcome::recompressed : ImageOutcome::downsampled};
}

// Puts the new data into the image of `document` numbered `id`.
ImageOutcome applyImage(QPDFDocument& document, int id, const std::optional<NewImage>& data)
{
    if (!data) {
        return ImageOutcome::unchanged;
    }
    try {
        PdfObject image = document.object(id);
        PdfObject dictionary = image.dictionary();
        return writeImage(document, image, dictionary, data->bytes, data->filter, data->size)
                   ? data->outcome
                   : ImageOutcome::unchanged;
    } catch (const std::bad_alloc&) {
        // Only allocation throws here, and never between the new data and its new size.
        return ImageOutcome::unchanged;
    }
}

// Prepares one image on `document`, which the image's handle ends with: an image that cannot be
// had in memory is left as it is. Only allocation throws in there.
std::optional<NewImage> prepareImage(
    const QPDFDocument& document,
    int id,
    const CompressionProfile& profile,
    const ImageContext& context,
    ImageBuffers& buffers)
{
    try {
        return prepareImage(document, document.object(id), profile, context, buffers);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// What the pass needs to know of the whole document: its file, as opened, and its images.
struct PassInput
{
    const fs::path& path;
    const std::optional<std::string>& password;
    const CompressionProfile& profile;
    ImageUsage usage;
    std::vector<int> ids; // ascending
};

ImageContext contextOf(const PassInput& pass, int id, MemoryBudget* budget)
{
    ImageContext context{.isSoftMask = pass.usage.softMaskIDs.contains(id), .budget = budget};
    if (const auto size = pass.usage.displaySizes.find(id); size != pass.usage.displaySizes.end()) {
        context.displaySizePoints = size->second;
    }
    return context;
}

// The file as it is now: the same path naming another file is never read as this one.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    static std::optional<FileIdentity> of(int descriptor) noexcept
    {
        struct stat status
        {};
        if (::fstat(descriptor, &status) != 0) {
            return std::nullopt;
        }
        return FileIdentity{
            status.st_dev,
            status.st_ino,
            status.st_size,
            status.st_mtim.tv_sec,
            status.st_mtim.tv_nsec};
    }

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A second reader of the pass's file for one worker; none when the file is no longer the one
// the pass began with, cannot be opened, or does not show the same images (qpdf reconstructs a
// damaged file the same way each time, and collecting the usage again also makes the reader
// look up the objects in the order the document did).
std::unique_ptr<QPDFDocument> openReader(const PassInput& pass, const FileIdentity& identity)
{
    try {
        const FileDescriptor file = FileDescriptor::openForReading(pass.path);
        if (FileIdentity::of(file.get()) != identity) {
            return nullptr;
        }
        auto reader = std::make_unique<QPDFDocument>(file.get(), pass.path.string(), pass.password);
        if (ImageUsage::collect(*reader) != pass.usage) {
            return nullptr;
        }
        return reader;
    } catch (...) {
        return nullptr;
    }
}

// An image made ready off the calling thread, or, by default, one left to the calling thread
// because its worker has no reader.
struct PreparedImage
{
    bool onCallingThread = true;
    std::optional<NewImage> data;
};

// The work of one thread: its own reader, opened when it takes its first image, and buffers.
class ImageWorker
{
public:
    ImageWorker(const PassInput& pass, const FileIdentity& identity, MemoryBudget& budget)
        : pass_(pass)
        , identity_(identity)
        , budget_(budget)
    {}

    PreparedImage operator()(std::size_t k)
    {
        if (!opened_) {
            opened_ = true;
            reader_ = openReader(pass_, identity_);
        }
        if (!reader_) {
            return {};
        }
        const int id = pass_.ids[k];
        PreparedImage prepared;
        try {
            prepared.data =
                prepareImage(*reader_, id, pass_.profile, contextOf(pass_, id, &budget_), buffers_);
            prepared.onCallingThread = false;
        } catch (const LeftToCallingThread&) {
        }
        buffers_.trim(keptBufferBytes);
        return prepared;
    }

    // What a worker keeps between images for the next one: enough for the pages of a scanned
    // book or of photos, so that their buffers are reused, while a larger image's are given
    // back.
    static constexpr std::size_t keptBufferBytes = std::size_t{64} << 20;

private:
    const PassInput& pass_;
    const FileIdentity& identity_;
    MemoryBudget& budget_;
    std::unique_ptr<QPDFDocument> reader_;
    bool opened_ = false;
    ImageBuffers buffers_;
};

// Bytes of decoded and resampled samples that the workers of one pass may hold at once: a few
// large images, and an image beyond it alone.
constexpr std::uint64_t workerSampleBudget = std::uint64_t{512} << 20;
// What the images in flight may cost beside their decoded samples: for each, the resampled
// samples, as much again for the encoder's coefficients, and a JPEG's stored bytes. With the
// document, the libraries and the finished results waiting their turn, the call then stays
// within its decoded samples and 64 MB.
constexpr std::uint64_t workerOverheadBudget = std::uint64_t{48} << 20;
// Four workers take the photo and scan files far below the time they took on one thread; more
// would add memory for each image in flight and gain little.
constexpr std::size_t mostWorkers = 4;
// Images smaller than this are done faster than a second reader of the file is opened.
constexpr std::int64_t worthAWorkerPixels = 512 * 512;

// What one image costs in flight beside its decoded samples, as its dictionary tells; none for
// an image too small to be worth a worker.
std::optional<std::uint64_t> overheadOf(const QPDFDocument& document, const PassInput& pass, int id)
{
    const PdfObject dictionary = document.object(id).dictionary();
    const auto width = dictionary.value("/Width").integer().value_or(0);
    const auto height = dictionary.value("/Height").integer().value_or(0);
    const auto own = sampleLength(width, height, RasterImage::Space::rgb);
    if (!own || *own < 3 * worthAWorkerPixels) {
        return std::nullopt;
    }
    const auto target =
        targetSize(pass.profile, {width, height}, contextOf(pass, id, nullptr).displaySizePoints);
    const auto resampled =
        target ? sampleLength(target->width, target->height, RasterImage::Space::rgb) : own;
    // Only a JPEG's stored bytes are held while it is decoded.
    const auto filters = document.filters(dictionary);
    const auto stored = filters.size() == 1 && filters[0] == "/DCTDecode"
                            ? dictionary.value("/Length").integer().value_or(0)
                            : 0;
    return 2 * static_cast<std::uint64_t>(resampled.value_or(*own))
           + static_cast<std::uint64_t>(std::clamp<std::int64_t>(stored, 0, *own));
}

// How many workers the pass runs: one for each image large enough to be worth it, as many as
// the machine has cores, at most mostWorkers, and as many as the overhead budget holds of
// those images on average; fewer than two images worth a worker, images so large that the
// budget holds only one, or an encrypted file, leave the calling thread to do everything.
std::size_t workerCount(const QPDFDocument& document, const PassInput& pass)
{
    if (document.isEncrypted()) {
        return 1;
    }
    std::size_t large = 0;
    std::uint64_t overhead = 0;
    for (const int id : pass.ids) {
        if (const auto cost = overheadOf(document, pass, id)) {
            ++large;
            overhead += *cost;
        }
    }
    if (large < 2) {
        return 1;
    }
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t average = std::max<std::uint64_t>(1, overhead / large);
    const auto fitting = static_cast<std::size_t>(workerOverheadBudget / average);
    return std::max<std::size_t>(1, std::min({cores, mostWorkers, large, fitting}));
}

// Examines every image in ascending object number, on the calling thread or on workers; the
// calling thread alone changes the document, counts and reports, image by image in that order.
void optimizeImages(
    QPDFDocument& document,
    const PassInput& pass,
    std::size_t workers,
    const std::function<void(double)>& progress,
    CompressionResult& result)
{
    const auto count = static_cast<std::int64_t>(pass.ids.size());
    result.imagesFound = count;
    ImageBuffers buffers;
    auto finish = [&](std::size_t k, const std::optional<NewImage>& data) {
        const ImageOutcome outcome = applyImage(document, pass.ids[k], data);
        if (outcome != ImageOutcome::unchanged) {
            ++result.imagesRecompressed;
        }
        if (outcome == ImageOutcome::downsampled) {
            ++result.imagesDownsampled;
        }
        if (progress) {
            progress(static_cast<double>(k + 1) / static_cast<double>(count) * 0.9);
        }
    };
    auto onCallingThread = [&](std::size_t k) {
        const int id = pass.ids[k];
        return prepareImage(document, id, pass.profile, contextOf(pass, id, nullptr), buffers);
    };

    std::optional<FileIdentity> identity;
    if (workers >= 2) {
        try {
            identity = FileIdentity::of(FileDescriptor::openForReading(pass.path).get());
        } catch (const fs::filesystem_error&) {
        }
    }
    if (identity) {
        MemoryBudget budget(workerSampleBudget);
        const bool ran = runInOrder<PreparedImage>(
            pass.ids.size(),
            workers,
            2 * workers,
            [&] { return ImageWorker(pass, *identity, budget); },
            [&](std::size_t k, PreparedImage prepared) {
                finish(k, prepared.onCallingThread ? onCallingThread(k) : prepared.data);
            });
        if (ran) {
            return;
        }
    }
    for (std::size_t k = 0; k < pass.ids.size(); ++k) {
        finish(k, onCallingThread(k));
    }
}

void optimizeImages(
    QPDFDocument& document,
    const fs::path& input,
    const std::optional<std::string>& password,
    const CompressionProfile& profile,
    const std::function<void(double)>& progress,
    CompressionResult& result)
{
    PassInput pass{input, password, profile, ImageUsage::collect(document), {}};
    pass.ids.reserve(pass.usage.imageIDs.size());
    for (const std::int64_t id : pass.usage.imageIDs) { // ascending
        pass.ids.push_back(static_cast<int>(id));
    }
    optimizeImages(document, pass, workerCount(document, pass), progress, result);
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
        optimizeImages(document, input, password, profile, progress, result);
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
