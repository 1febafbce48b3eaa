// The reading of one image's rows into a sink, whole or a band at a time, and the sink that
// collects them.

#include "ImageRows.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

#include "ImageCodecSamples.h"
#include "QPDFDocument.h"

namespace skervo
{

namespace
{

// Bytes of a JPEG the decoder has read before they are given back: a few huge pages.
constexpr std::size_t releaseStep = std::size_t{8} << 20;

bool handOn(const RasterImage& image, RowSink& sink)
{
    return sink.begin(image.width, image.height, image.space)
           && sink.takeRows(image.samples.data(), image.height);
}

// A JPEG, whatever filters come before it, from the file that qpdf's decoding of those filters
// gives, read once; the stored bytes when there are none. Our own decoder takes it (see
// ImageCodec::decodeJpegRows), reducing it in the DCT domain when it is to shrink far.
std::optional<std::uint64_t>
readJpegRows(const ImageSource& source, std::size_t length, ImageBuffers& buffers, RowSink& sink)
{
    if (!source.document.jpegInto(source.image, buffers.stored, length)) {
        return std::nullopt;
    }
    const auto storedLength = source.filters.size() == 1
                                  ? std::optional<std::uint64_t>(buffers.stored.size())
                                  : source.document.storedLength(source.image);
    // What the decoder is done with goes back as it goes, so that a large JPEG's bytes and its
    // new image's coefficients are not held in full at once.
    SampleBytes& stored = buffers.stored;
    std::size_t released = 0;
    const std::function<void(std::size_t)> release = [&](std::size_t done) {
        if (done >= released + releaseStep) {
            sampleMemory::release(stored.data(), stored.capacity(), done);
            released = done;
        }
    };
    if (!storedLength || !ImageCodec::decodeJpegRows(stored, source.shape, sink, release)) {
        return std::nullopt;
    }
    return storedLength;
}

// A lone Flate filter is inflated by the engine itself where it can (see
// QPDFDocument::inflateInto); anything else goes through qpdf's decoding, whose guards settle
// the expected length before any data is decoded.
std::optional<std::uint64_t>
readWhole(const ImageSource& source, std::size_t length, ImageBuffers& buffers, RowSink& sink)
{
    const QPDFDocument& document = source.document;
    RasterImage& decoded = buffers.decoded;
    auto storedLength = document.inflateInto(source.image, buffers.stored, decoded.samples, length);
    // The stored bytes go before the samples are resampled and encoded.
    SampleBytes().swap(buffers.stored);
    if (!storedLength) {
        storedLength = document.storedLength(source.image);
        if (!storedLength || !document.decodeInto(source.image, decoded.samples, length)) {
            return std::nullopt;
        }
    }
    decoded.width = source.shape.width;
    decoded.height = source.shape.height;
    decoded.space = source.shape.space;
    return handOn(decoded, sink) ? storedLength : std::nullopt;
}

} // namespace

bool decodesWhole(const ImageSource& source, std::int64_t sampleBytes)
{
    return sampleBytes <= largestWholeDecoding
           && std::ranges::none_of(source.filters, isJpegFilter);
}

std::optional<std::uint64_t>
readRows(const ImageSource& source, ImageBuffers& buffers, RowSink& sink)
{
    const JpegDecoding& shape = source.shape;
    const auto expectedLength =
        checkedProduct(shape.width, shape.height, componentsOf(shape.space));
    if (!expectedLength || shape.width <= 0 || shape.height <= 0) {
        return std::nullopt;
    }
    const auto length = static_cast<std::size_t>(*expectedLength);
    if (std::ranges::any_of(source.filters, isJpegFilter)) {
        return readJpegRows(source, length, buffers, sink);
    }
    if (decodesWhole(source, *expectedLength)) {
        return readWhole(source, length, buffers, sink);
    }
    const auto storedLength = source.document.storedLength(source.image);
    if (!storedLength
        || !source.document.decodeRows(
            source.image, shape.width, shape.height, shape.space, sink)) {
        return std::nullopt;
    }
    return storedLength;
}

RowChain::RowChain(
    RowSink& last, std::optional<std::pair<std::int64_t, std::int64_t>> size, Relays relays)
{
    head_ = &last;
    if (relays.beforeLast) {
        head_ = &toLast_.emplace(*head_);
    }
    if (size) {
        head_ = &resampler_.emplace(size->first, size->second, *head_);
        if (relays.beforeResampler) {
            head_ = &toResampler_.emplace(*head_);
        }
    }
}

bool RowChain::finish() noexcept
{
    // Upstream first: each stage's last rows reach the next before it is asked.
    const bool relayedToResampler = !toResampler_ || toResampler_->finish();
    const bool resampled = !resampler_ || resampler_->finish();
    const bool relayedToLast = !toLast_ || toLast_->finish();
    return relayedToResampler && resampled && relayedToLast;
}

bool SampleCollector::begin(std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    const auto length = checkedProduct(width, height, componentsOf(space));
    if (begun_ || !length || width <= 0 || height <= 0) {
        return false;
    }
    begun_ = true;
    try {
        samples_.resize(static_cast<std::size_t>(*length));
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    rowBytes_ = static_cast<std::size_t>(width * componentsOf(space));
    filled_ = 0;
    return true;
}

bool SampleCollector::takeRows(const std::uint8_t* rows, std::int64_t count)
{
    if (!begun_ || count < 0
        || static_cast<std::uint64_t>(count) > (samples_.size() - filled_) / rowBytes_) {
        return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(count) * rowBytes_;
    if (bytes > 0) {
        std::memcpy(samples_.data() + filled_, rows, bytes);
    }
    filled_ += bytes;
    return true;
}

bool SampleCollector::complete() const noexcept
{
    return begun_ && filled_ == samples_.size();
}

} // namespace skervo
