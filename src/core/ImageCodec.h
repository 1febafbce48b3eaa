#pragma once

// Uncompressed 8-bit images, high-quality resampling, JPEG decoding and JPEG encoding (whole or
// a band of rows at a time), and the reading of a JPEG's frame header. Nothing here throws but
// what a caller's RowSink throws, nothing logs, and nothing keeps state but a JpegFrameReader
// and a JpegRowEncoder their own; any thread may call at any time. The resampling is in
// ImageCodecResample.cpp, the JPEG decoding and the frame reader in ImageCodecJpeg.cpp, the
// JPEG encoding in ImageCodecJpegEncode.cpp.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "SampleAllocator.h"

namespace skervo
{

struct RasterImage
{
    enum class Space
    {
        gray,
        rgb
    };

    std::int64_t width = 0;
    std::int64_t height = 0;
    Space space = Space::gray;
    // Rows top to bottom, packed; 1 byte per pixel for gray, R G B for rgb.
    SampleBytes samples;

    friend bool operator==(const RasterImage&, const RasterImage&) = default;
};

// What a JPEG stream must hold, as the image's dictionary declares it, and the size its image
// is going to be resampled to (its own size, or 0 × 0, when it is not resampled).
struct JpegDecoding
{
    std::int64_t width = 0;
    std::int64_t height = 0;
    RasterImage::Space space = RasterImage::Space::gray;
    std::int64_t targetWidth = 0;
    std::int64_t targetHeight = 0;
};

// Takes the rows of one image, top to bottom, a band of whole rows at a time, so that an image
// too large to hold can go from its decoder through the resampler into the encoder. `begin`
// comes once, before any row, with the image's size; a false from either call stops whoever
// feeds the sink, which then fails too.
class RowSink
{
public:
    virtual ~RowSink() = default;
    virtual bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) = 0;
    // `count` rows packed back to back, 1 or 3 bytes a pixel; valid only during the call.
    virtual bool takeRows(const std::uint8_t* rows, std::int64_t count) = 0;
};

// A sink called from code that must not let an exception through, libjpeg's or qpdf's: what
// the sink throws is kept, and the call counts as a refusal, for the caller to throw it again
// once that code is left.
class GuardedSink
{
public:
    explicit GuardedSink(RowSink& sink) noexcept
        : sink_(sink)
    {}

    bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) noexcept
    {
        return guarded([&] { return sink_.begin(width, height, space); });
    }
    bool takeRows(const std::uint8_t* rows, std::int64_t count) noexcept
    {
        return guarded([&] { return sink_.takeRows(rows, count); });
    }
    // What the sink threw, if it threw.
    const std::exception_ptr& failure() const noexcept
    {
        return failure_;
    }

private:
    template <typename Call>
    bool guarded(const Call& call) noexcept
    {
        try {
            return call();
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    RowSink& sink_;
    std::exception_ptr failure_;
};

namespace ImageCodec
{

// Resamples the image to exactly width × height with a Lanczos-3 filter, into `result`, which
// may be the image itself; an axis reduced 24 times or more is first averaged in boxes of whole
// samples down to about three times its target. The result's sample buffer is reused when it is
// large enough. False for a target of 0 or less, when a byte count would overflow, when a
// buffer cannot be allocated, or when the image's samples do not match its size; `result` is
// then left in an unspecified valid state.
bool resize(const RasterImage& image, std::int64_t width, std::int64_t height, RasterImage& result);

// The bytes that resizing a sourceWidth × sourceHeight image in `space` to width × height
// holds at most beside the image's samples and the result's: its intermediate images and its
// tables. An intermediate image never holds more samples than the source; the tables stay
// within a few megabytes whatever the sizes. None for the sizes that resize refuses.
std::optional<std::int64_t> resizeWorkingBytes(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height);

// Resamples an image that arrives as rows, holding only the rows under the kernel's window, and
// hands the target rows on as they are complete: its samples are exactly those of `resize` of
// the whole image. It is a sink for the source's rows and calls `output.begin` with the target
// size from its own `begin`, then `output.takeRows` with bands of target rows in order. Its
// `begin` is false for sizes that resize refuses, a second call or a buffer that cannot be
// allocated; `takeRows` for a call before begin, a negative count, more rows than declared or
// an output that refuses. Every failure is final. Not copyable; one thread at a time.
class RowResampler final : public RowSink
{
public:
    RowResampler(std::int64_t width, std::int64_t height, RowSink& output) noexcept;
    ~RowResampler() override;
    RowResampler(const RowResampler&) = delete;
    RowResampler& operator=(const RowResampler&) = delete;

    bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) override;
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override;

    // True when nothing failed, every declared source row came and every target row went out.
    bool finish() const noexcept;

    // The bytes that resampling a sourceWidth × sourceHeight image in `space` to width × height
    // this way holds at most: its window of rows, strip buffers and tables, never the whole
    // source. None for the sizes that resize refuses.
    static std::optional<std::int64_t> workingBytes(
        std::int64_t sourceWidth,
        std::int64_t sourceHeight,
        RasterImage::Space space,
        std::int64_t width,
        std::int64_t height);

private:
    class Pipeline;

    std::int64_t width_;
    std::int64_t height_;
    RowSink& output_;
    std::unique_ptr<Pipeline> pipeline_;
    std::int64_t sourceHeight_ = 0;
    std::int64_t received_ = 0;
    bool begun_ = false;
    bool failed_ = false;
};

// Decodes a complete JPEG file (baseline or progressive) into `result`, whose sample buffer is
// reused when it is large enough. One component is decoded to gray, three to rgb, as a PDF
// reader's plain DCT decoding does; at full scale the samples are exactly those of such a
// decoding. A target of a sixth of the image's size or less is reduced in the DCT domain: the
// file is decoded at the smallest of 1/2, 1/4 and 1/8 of its size that still leaves at least
// three times the target along both axes. Resampling that result to the target, which it still
// needs, stays close to resampling the full image. False, with no scan data read, for a frame
// whose size or component count differ from `expected`, for four components or any other
// colour model, and for more than 1 GiB of samples. Damaged data that libjpeg decodes with a
// warning is decoded as PDF readers decode it; false for data libjpeg rejects and for data that
// ends before the image does. On false `result` is left in an unspecified valid state.
bool decodeJpeg(
    std::span<const std::uint8_t> jpeg, const JpegDecoding& expected, RasterImage& result);

// The same decoding as decodeJpeg, with the same checks, scaling and refusals but for the
// 1 GiB bound on samples, which are never held: `sink` is begun with the decoded size before
// any scan data is read, then takes the rows in bands of up to 16, from one reused buffer, and
// their concatenation is decodeJpeg's samples. False when decodeJpeg would be false (the sink
// may then have taken some rows, never more than the image's) and as soon as the sink refuses,
// which stops the decoding. What the sink throws is thrown on once the decoder is gone. Now and
// then `readUpTo`, when given, learns how many of the file's first bytes the decoder is done
// with, for the caller to give back their memory; it must not throw.
bool decodeJpegRows(
    std::span<const std::uint8_t> jpeg,
    const JpegDecoding& expected,
    RowSink& sink,
    const std::function<void(std::size_t)>& readUpTo = {});

// A complete baseline JPEG file of the image (quality 0–1, clamped; 4:2:0 for rgb); none on
// any encoder failure, for a quality that is not a number, or for an image that does not
// match its size or exceeds JPEG's 65,500 pixels a side.
std::optional<std::vector<std::uint8_t>> jpegData(const RasterImage& image, double quality);

// The encoder of jpegData as a row sink: begin sets it up for the image's size and space, the
// rows follow in bands of any size, and finish gives the file, whose bytes are jpegData's for
// the same image. begin is false for a quality that is not
// a number, a size of 0 or less or over 65,500 a side, and a second begin; takeRows for rows
// beyond the image's or before begin; finish gives none before the last row, and on any
// encoder failure. Once a call has failed every later one fails. Only the compressed bytes are
// held, and libjpeg's coefficients, which it keeps for the whole image to optimise the Huffman
// tables: two bytes each, 3 bytes a pixel for rgb at 4:2:0, 2 for gray. One thread at a time.
class JpegRowEncoder final : public RowSink
{
public:
    // libjpeg's large buffers come from `memory` when given, which must outlive the encoder.
    explicit JpegRowEncoder(double quality, SampleMemoryPool* memory = nullptr);
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;
    ~JpegRowEncoder() override;

    bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) override;
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override;
    std::optional<std::vector<std::uint8_t>> finish();

    struct Compressor; // libjpeg's state, in ImageCodecJpegEncode.cpp

private:
    enum class State
    {
        ready,
        writing,
        finished,
        failed
    };

    bool fail() noexcept;

    double quality_;
    SampleMemoryPool* memory_;
    std::unique_ptr<Compressor> compressor_;
    State state_ = State::ready;
};
} // namespace ImageCodec

// Finds the sample count a JPEG's frame header declares (width × height × components) as its
// bytes go by, in pieces of any size, without keeping them.
class JpegFrameReader
{
public:
    void feed(std::span<const std::uint8_t> bytes) noexcept;

    // True once the header is read, the image data begins, or the bytes are not a JPEG's.
    bool done() const noexcept
    {
        return state_ == State::done;
    }
    // Once done: none when no frame header came before the image data.
    std::optional<std::uint64_t> declared() const noexcept
    {
        return declared_;
    }

private:
    enum class State
    {
        start,
        startMarker,
        markerStart,
        marker,
        lengthHigh,
        lengthLow,
        skip,
        frame,
        done
    };

    void step(std::uint8_t byte) noexcept;

    State state_ = State::start;
    std::uint8_t marker_ = 0;
    std::size_t segmentLength_ = 0;
    std::size_t remaining_ = 0;
    std::array<std::uint8_t, 6> frame_{};
    std::size_t frameBytes_ = 0;
    std::optional<std::uint64_t> declared_;
};

} // namespace skervo
