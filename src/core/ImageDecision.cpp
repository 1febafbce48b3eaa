// The examination of one image: the images that are considered, their target sizes, the
// reading of their samples, and their new data.

#include "ImageDecision.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

#include "CompressionProfile.h"
#include "OrderedWork.h"
#include "QPDFDocument.h"

namespace skervo
{

namespace
{

// Images whose decoded samples would exceed this are left alone without reading their data:
// a hostile /Width and /Height, or a small stream that inflates without end, must not make the
// engine hold gigabytes. An RGB image of 18,000 × 19,000 pixels still fits. So is an image
// whose resampling would hold more than this beside its samples.
constexpr std::int64_t maxSampleBytes = std::int64_t{1} << 30;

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

// Decodes a JPEG with libjpeg (see ImageCodec::decodeJpeg), whatever filters come before it,
// from the file that qpdf's decoding of those filters gives, read once; the stored bytes when
// there are none. It is reduced in the DCT domain when it is to shrink far, and the result then
// still needs resampling to the target. Gives the length of its stored data; none when either
// cannot be read or the samples do not fit the shape.
std::optional<std::uint64_t> readJpeg(
    const QPDFDocument& document,
    const PdfObject& image,
    bool storedAsItIs,
    const JpegDecoding& shape,
    std::size_t length,
    ImageBuffers& buffers)
{
    if (!document.jpegInto(image, buffers.stored, length)) {
        return std::nullopt;
    }
    const auto storedLength = storedAsItIs ? std::optional<std::uint64_t>(buffers.stored.size())
                                           : document.storedLength(image);
    if (!storedLength || !ImageCodec::decodeJpeg(buffers.stored, shape, buffers.decoded)) {
        return std::nullopt;
    }
    // Only the length counts from here on; the bytes would sit beside the samples while they
    // are resampled and encoded.
    SampleBytes().swap(buffers.stored);
    return storedLength;
}

// Decodes the samples of `image`, which `shape` describes, into `buffers.decoded` and gives the
// length of its stored data; none when either cannot be read or the samples do not fit the
// shape. A lone Flate filter is inflated by the engine itself where it can (see
// QPDFDocument::inflateInto); anything else but a JPEG goes through qpdf's decoding, whose
// guards settle the expected length before any data is decoded: a hostile size or filter chain
// never makes qpdf decode more than one sane image's worth.
std::optional<std::uint64_t> readImage(
    const QPDFDocument& document,
    const PdfObject& image,
    const std::vector<std::string>& filters,
    const JpegDecoding& shape,
    ImageBuffers& buffers)
{
    const auto expectedLength = sampleLength(shape.width, shape.height, shape.space);
    if (!expectedLength) {
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(*expectedLength);
    if (std::ranges::any_of(filters, isJpegFilter)) {
        return readJpeg(document, image, filters.size() == 1, shape, length, buffers);
    }
    RasterImage& decoded = buffers.decoded;
    auto storedLength = document.inflateInto(image, buffers.stored, decoded.samples, length);
    // As for a JPEG, the stored bytes go before the samples are resampled and encoded.
    SampleBytes().swap(buffers.stored);
    if (!storedLength) {
        storedLength = document.storedLength(image);
        if (!storedLength || !document.decodeInto(image, decoded.samples, length)) {
            return std::nullopt;
        }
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
    const auto targetLength = sampleLength(target->width, target->height, *space);
    const auto resizeLength = atOwnSize ? std::optional<std::int64_t>(0)
                                        : ImageCodec::resizeWorkingBytes(
                                            *width, *height, *space, target->width, target->height);
    if (!ownLength || !targetLength || !resizeLength || *resizeLength > maxSampleBytes) {
        return PreparedImage::unchanged();
    }
    MemoryBudget::Reservation reservation;
    if (context.budget) {
        reservation = context.budget->reserve(
            static_cast<std::uint64_t>(*ownLength) + static_cast<std::uint64_t>(*targetLength)
            + static_cast<std::uint64_t>(*resizeLength));
    }
    const JpegDecoding shape{
        .width = *width,
        .height = *height,
        .space = *space,
        .targetWidth = atOwnSize ? 0 : target->width,
        .targetHeight = atOwnSize ? 0 : target->height};
    const auto storedLength = readImage(document, image, filters, shape, buffers);
    if (!storedLength) {
        return PreparedImage::unchanged();
    }
    if (!atOwnSize
        && !ImageCodec::resize(buffers.decoded, target->width, target->height, buffers.resized)) {
        return PreparedImage::unchanged();
    }
    RasterImage& raster = atOwnSize ? buffers.decoded : buffers.resized;
    if (isSoftMask) {
        // Left unfiltered: the writer compresses it, and a mask must not gain JPEG's artefacts.
        return PreparedImage::replacedBy(
            {{raster.samples.begin(), raster.samples.end()},
             std::nullopt,
             *target,
             ImageOutcome::downsampled});
    }
    auto jpeg = ImageCodec::jpegData(raster, profile.jpegQuality);
    if (!jpeg || jpeg->size() >= *storedLength) {
        return PreparedImage::unchanged();
    }
    return PreparedImage::replacedBy(
        {std::move(*jpeg),
         "/DCTDecode",
         *target,
         atOwnSize ? ImageOutcome::recompressed : ImageOutcome::downsampled});
}

} // namespace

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
