#pragma once

// The rows of one image on their way from its stream: read a band at a time from its decoder,
// or decoded whole first where that is faster and the image small, into a sink such as the
// resampler or the JPEG encoder; and a sink that collects them. The document is
// only read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ImageCodec.h"
#include "RowRelay.h"

namespace skervo
{

class PdfObject;
class QPDFDocument;

// Buffers that one reader of the document reuses from image to image.
struct ImageBuffers
{
    SampleBytes stored; // a JPEG's or a Flate image's stored bytes
    RasterImage decoded;
    // The JPEG encoder's coefficients; held apart, so that the buffers can move.
    std::unique_ptr<SampleMemoryPool> jpegMemory = std::make_unique<SampleMemoryPool>();

    // Buffers beyond `keep` bytes are given back, so that an idle reader holds no more.
    void trim(std::size_t keep) noexcept
    {
        for (auto* bytes : {&stored, &decoded.samples}) {
            if (bytes->capacity() > keep) {
                SampleBytes().swap(*bytes);
            }
        }
    }
};

// One image's stream and what its samples must be: `shape` as for a JPEG, whose target decides
// the JPEG's reduction in the DCT domain.
struct ImageSource
{
    const QPDFDocument& document;
    const PdfObject& image;
    const std::vector<std::string>& filters;
    JpegDecoding shape;
};

// Images of lossless filters with at most this many bytes of samples are decoded whole before
// they go on: libdeflate inflates a whole image at about twice zlib's speed. A larger image's
// rows stream from zlib, so that neither its stored bytes nor its samples are ever held whole:
// holding both would cost more memory than any other way through.
inline constexpr std::int64_t largestWholeDecoding = std::int64_t{8} << 20;

// Whether readRows decodes the image whole, into `ImageBuffers::decoded`, before it goes on.
bool decodesWhole(const ImageSource& source, std::int64_t sampleBytes);

// Reads the samples of the image into `sink` and gives the length of its stored data. None
// when either cannot be read, the samples do not fit the shape or the sink refuses them; the
// sink may then have taken some of the rows, never more than the image holds.
std::optional<std::uint64_t>
readRows(const ImageSource& source, ImageBuffers& buffers, RowSink& sink);

// Collects the rows into `samples`, the new data of an image that is stored as its samples.
class SampleCollector final : public RowSink
{
public:
    explicit SampleCollector(std::vector<std::uint8_t>& samples) noexcept
        : samples_(samples)
    {}

    bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) override;
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override;

    // Whether every row of the image came.
    bool complete() const noexcept;

private:
    std::vector<std::uint8_t>& samples_;
    std::size_t rowBytes_ = 0;
    std::size_t filled_ = 0;
    bool begun_ = false;
};

// Where a chain of sinks has relays, so that the stages on either side run on threads of their
// own.
struct Relays
{
    bool beforeResampler = false; // worth it only while the rows are being decoded
    bool beforeLast = false;
};

// The sinks that an image's rows go through from its decoder to `last`: the resampler when the
// image changes size, and the relays asked for. Build it before the rows come and finish it
// after.
class RowChain
{
public:
    // `size` is the size the rows are resampled to, none when they keep theirs.
    RowChain(
        RowSink& last, std::optional<std::pair<std::int64_t, std::int64_t>> size, Relays relays);
    RowChain(const RowChain&) = delete;
    RowChain& operator=(const RowChain&) = delete;

    RowSink& head() noexcept
    {
        return *head_;
    }
    // Waits for every stage to take its last rows; true when every row went through to `last`.
    bool finish() noexcept;

private:
    std::optional<RowRelay> toLast_;
    std::optional<ImageCodec::RowResampler> resampler_;
    std::optional<RowRelay> toResampler_;
    RowSink* head_ = nullptr;
};

} // namespace skervo
