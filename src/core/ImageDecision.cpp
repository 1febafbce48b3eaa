// The examination of one image: the images that are considered, their target sizes, the
// reading of their samples, and their new data.

#include "ImageDecision.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

#include "CompressionProfile.h"
#include "ImageRows.h"
#include "OrderedWork.h"
#include "QPDFDocument.h"

namespace skervo
{

namespace
{

// An image whose new samples would exceed this is left alone without reading its data: a
// hostile /Width and /Height, or a small stream that inflates without end, must not make the
// engine hold gigabytes. The source may be any size, as it is read a band of rows at a time;
// what the new image holds is its JPEG encoder's coefficients, as many bytes again for RGB and
// twice as many for gray, or the samples of a soft mask. An A0 page at 300 ppi still fits.
constexpr std::int64_t maxNewSampleBytes = std::int64_t{512} << 20;
// So is an image whose resampling would hold more than this beside its samples.
constexpr std::int64_t maxWorkingBytes = std::int64_t{1} << 30;
// Images of at least this many bytes of samples are worth the threads of a relayed chain.
constexpr std::int64_t relayedFromBytes = std::int64_t{16} << 20;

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

// A soft mask above the threshold, resampled to `target` and left unfiltered: the writer
// compresses it, and a mask must not gain JPEG's artefacts.
PreparedImage
resampledMask(const ImageSource& source, PixelSize target, Relays relays, ImageBuffers& buffers)
{
    std::vector<std::uint8_t> samples;
    SampleCollector collected(samples);
    // Collecting the rows costs too little to be worth a thread.
    RowChain chain(
        collected,
        std::pair(target.width, target.height),
        {.beforeResampler = relays.beforeResampler});
    const bool read = readRows(source, buffers, chain.head()).has_value();
    if (!chain.finish() || !read || !collected.complete()) {
        return PreparedImage::unchanged();
    }
    return PreparedImage::replacedBy(
        {std::move(samples), std::nullopt, target, ImageOutcome::downsampled});
}

// The image's JPEG, resampled to `target` unless that is its own size, when it is strictly
// smaller than its stored data.
PreparedImage encodedImage(
    const ImageSource& source,
    PixelSize target,
    bool atOwnSize,
    double quality,
    Relays relays,
    ImageBuffers& buffers)
{
    ImageCodec::JpegRowEncoder encoder(quality, buffers.jpegMemory.get());
    RowChain chain(
        encoder,
        atOwnSize ? std::nullopt : std::optional(std::pair(target.width, target.height)),
        relays);
    const auto storedLength = readRows(source, buffers, chain.head());
    if (!chain.finish() || !storedLength) {
        return PreparedImage::unchanged();
    }
    auto jpeg = encoder.finish();
    if (!jpeg || jpeg->size() >= *storedLength) {
        return PreparedImage::unchanged();
    }
    return PreparedImage::replacedBy(
        {std::move(*jpeg),
         "/DCTDecode",
         target,
         atOwnSize ? ImageOutcome::recompressed : ImageOutcome::downsampled});
}

PreparedImage examine(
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
        return PreparedImage::unchanged();
    }
    const bool isSoftMask = context.isSoftMask;
    const auto space = colorSpace(dictionary, isSoftMask);
    const auto filters = document.filters(image);
    if (!space || contains(filters, "/JPXDecode") || contains(filters, "/JBIG2Decode")) {
        return PreparedImage::unchanged();
    }
    const PixelSize ownSize{*width, *height};
    const auto target = targetSize(profile, ownSize, context.displaySizePoints);
    if (!target) {
        return PreparedImage::unchanged();
    }
    const bool atOwnSize = *target == ownSize;
    if (atOwnSize
        && (isSoftMask
            || (std::ranges::any_of(filters, isJpegFilter) && !profile.recompressJPEGs))) {
        return PreparedImage::unchanged(); // nothing would be written, so nothing is read
    }
    const auto ownLength = sampleLength(*width, *height, *space);
    const auto newLength = sampleLength(target->width, target->height, *space);
    const auto resizeLength = atOwnSize ? std::optional<std::int64_t>(0)
                                        : ImageCodec::RowResampler::workingBytes(
                                            *width, *height, *space, target->width, target->height);
    if (!ownLength || !newLength || *newLength > maxNewSampleBytes || !resizeLength
        || *resizeLength > maxWorkingBytes) {
        return PreparedImage::unchanged();
    }
    const ImageSource source{
        document,
        image,
        filters,
        {.width = *width,
         .height = *height,
         .space = *space,
         .targetWidth = atOwnSize ? 0 : target->width,
         .targetHeight = atOwnSize ? 0 : target->height}};
    MemoryBudget::Reservation reservation;
    if (context.budget) {
        // A progressive JPEG's decoder holds its coefficients, as many bytes as its samples.
        const bool holdsItsSize =
            decodesWhole(source, *ownLength) || std::ranges::any_of(filters, isJpegFilter);
        const std::int64_t held = holdsItsSize ? *ownLength : 0;
        const std::int64_t coefficients = *space == RasterImage::Space::gray ? 2 : 1;
        reservation = context.budget->reserve(
            static_cast<std::uint64_t>(held + coefficients * *newLength + *resizeLength));
    }
    // A large image alone on the calling thread has its decoding, resampling and encoding on
    // cores of their own; on the workers every core already has an image.
    const bool relayed = !context.budget && *ownLength >= relayedFromBytes && coresToRunOn() > 1;
    const Relays relays{
        .beforeResampler = relayed && !decodesWhole(source, *ownLength), .beforeLast = relayed};
    if (isSoftMask) {
        return resampledMask(source, *target, relays, buffers);
    }
    return encodedImage(source, *target, atOwnSize, profile.jpegQuality, relays, buffers);
}

} // namespace

std::optional<std::int64_t>
sampleLength(std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    const std::int64_t components = space == RasterImage::Space::rgb ? 3 : 1;
    std::int64_t pixels = 0;
    std::int64_t bytes = 0;
    if (width <= 0 || height <= 0 || __builtin_mul_overflow(width, height, &pixels)
        || __builtin_mul_overflow(pixels, components, &bytes)) {
        return std::nullopt;
    }
    return bytes;
}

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

PreparedImage prepareImage(
    const QPDFDocument& document,
    int id,
    const CompressionProfile& profile,
    const ImageContext& context,
    ImageBuffers& buffers)
{
    try {
        return examine(document, document.object(id), profile, context, buffers);
    } catch (const std::bad_alloc&) {
        return PreparedImage::unchanged();
    }
}

ImageOutcome applyImage(QPDFDocument& document, int id, const PreparedImage& prepared)
{
    if (prepared.kind != PreparedImage::Kind::replaced) {
        return ImageOutcome::unchanged;
    }
    const NewImage& data = prepared.data;
    try {
        PdfObject image = document.object(id);
        PdfObject dictionary = image.dictionary();
        return writeImage(document, image, dictionary, data.bytes, data.filter, data.size)
                   ? data.outcome
                   : ImageOutcome::unchanged;
    } catch (const std::bad_alloc&) {
        // Only allocation throws here, and never between the new data and its new size.
        return ImageOutcome::unchanged;
    }
}

} // namespace skervo
