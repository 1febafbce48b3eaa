// JPEG decoding, whole or a band of rows at a time, through libjpeg's own interface, the frame
// header reader, and libjpeg's large-buffer hooks.
//
// Its error manager (ImageCodecJpegShared.h) longjmps back to readJpeg. What a row sink throws
// is caught, and thrown again once the decoder is gone.

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

#include "ImageCodec.h"
#include "ImageCodecJpegShared.h"
#include "ImageCodecSamples.h"

namespace skervo
{

namespace jpeg
{

extern "C" void skervoJpegJumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

extern "C" void skervoJpegIgnoreMessage(j_common_ptr) {}

} // namespace jpeg

using jpeg::ErrorManager;
using jpeg::largestJpegSide;
using jpeg::skervoJpegIgnoreMessage;
using jpeg::skervoJpegJumpOnError;

namespace
{

// Decoding goes through libjpeg as PDF readers and qpdf decode /DCTDecode.

// Bounds on what one decoding may take: the decoded samples, and libjpeg's own buffers (a
// progressive file keeps every coefficient of the image, two bytes each, whatever the scale).
constexpr std::int64_t largestDecodedLength = std::int64_t{1} << 30;
constexpr long largestDecoderMemory = 2L << 30;
// Far more scans than any encoder writes; a crafted progressive file with thousands of tiny
// scans would otherwise take very long to decode.
constexpr int mostScans = 500;
// Rows handed to libjpeg per call; it returns fewer when it has fewer ready.
constexpr int rowsPerRead = 16;

// The reduction libjpeg performs in the DCT domain before our resampler takes over: the largest
// of 8, 4 and 2 that leaves at least `dctMargin` times the target size along both axes, or 1.
// The DCT's reduction is softer than our Lanczos filter, which shows on text. Measured against
// decoding in full, both then resampled to the target, a 4.5× reduction of a text scan that
// leaves 2.25 times the target comes to 38 dB PSNR, and a 10× one that leaves 2.5 times to
// 39 dB. Leaving three times the target or more kept every photograph and text scan tried
// above 42 dB (bench/image_codec_bench --psnr prints the table).
constexpr std::int64_t dctMargin = 3;

std::int64_t dividedRoundingUp(std::int64_t value, std::int64_t divisor)
{
    return (value + divisor - 1) / divisor;
}

int dctScaleDenominator(const JpegDecoding& expected)
{
    if (expected.targetWidth <= 0 || expected.targetHeight <= 0) {
        return 1;
    }
    for (const int denominator : {8, 4, 2}) {
        if (dividedRoundingUp(expected.width, denominator) >= dctMargin * expected.targetWidth
            && dividedRoundingUp(expected.height, denominator)
                   >= dctMargin * expected.targetHeight) {
            return denominator;
        }
    }
    return 1;
}

// The whole file is in memory, so libjpeg asking for more means that it ends early. libjpeg's
// memory source would make up an end marker and decode the rest as grey; a cut JPEG is refused
// instead, as qpdf's decoder refuses it, so that it stays as it was.
extern "C" boolean failAtEndOfData(j_decompress_ptr info)
{
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    return FALSE;
}

extern "C" void limitScans(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > mostScans) {
        info->err->error_exit(info);
    }
}

// The decoder's state. It lives outside readJpeg, which calls setjmp, so that nothing the jump
// returns to is a local variable changed after setjmp.
struct JpegDecoder
{
    jpeg_decompress_struct info;
    ErrorManager errors;
    jpeg_progress_mgr progress;
};

// One component decoded as gray, or three (YCbCr, or RGB as an Adobe segment may declare) as
// RGB; four-component and other colour models are left to whoever decodes the file in full.
bool frameMatches(const jpeg_decompress_struct& info, const JpegDecoding& expected)
{
    if (static_cast<std::int64_t>(info.image_width) != expected.width
        || static_cast<std::int64_t>(info.image_height) != expected.height) {
        return false;
    }
    if (expected.space == RasterImage::Space::rgb) {
        return info.num_components == 3
               && (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB);
    }
    return info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
}

bool resizeSamples(SampleBytes& samples, std::size_t length) noexcept
{
    try {
        makeRoom(samples, length);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Where the decoded rows go: straight into a whole image, or a band at a time into a sink.
// Neither throws: a sink's exception is kept, to be thrown again once the decoder is gone.
class ScanlineOutput
{
public:
    // Before any scan data is read, with the output's size; false stops the decoding.
    virtual bool begin(const jpeg_decompress_struct& info, RasterImage::Space space) noexcept = 0;
    // Room for rowsPerRead rows from output row `first` on.
    virtual std::uint8_t* rowsAt(JDIMENSION first) noexcept = 0;
    // The `count` rows just decoded at what rowsAt gave; false stops the decoding.
    virtual bool rowsDone(const std::uint8_t* rows, JDIMENSION count) noexcept = 0;
    // The decoder has read the file's first `bytes` bytes and does not go back to them.
    virtual void readUpTo(std::size_t) noexcept {}

protected:
    ~ScanlineOutput() = default;
};

// Reads every output row into `output`, a band of up to rowsPerRead at a time; false when the
// output refuses a band.
bool readScanlines(jpeg_decompress_struct& info, std::size_t fileLength, ScanlineOutput& output)
{
    const auto rowBytes = static_cast<std::size_t>(info.output_width)
                          * static_cast<std::size_t>(info.output_components);
    JSAMPROW rows[rowsPerRead];
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const auto count = std::min<JDIMENSION>(rowsPerRead, info.output_height - first);
        std::uint8_t* band = output.rowsAt(first);
        for (JDIMENSION row = 0; row < count; ++row) {
            rows[row] = band + row * rowBytes;
        }
        // libjpeg gives fewer rows than asked for when it has fewer ready; with all the data
        // in memory it never gives none, but a decoder that did would loop here for ever.
        for (JDIMENSION read = 0; read < count;) {
            const JDIMENSION got = jpeg_read_scanlines(&info, rows + read, count - read);
            if (got == 0) {
                return false;
            }
            read += got;
        }
        if (!output.rowsDone(band, count)) {
            return false;
        }
        output.readUpTo(fileLength - info.src->bytes_in_buffer);
    }
    return true;
}

// Decodes a JPEG file whose frame matches `expected` into `output`; false on any mismatch,
// libjpeg error or refusal of the output, with nothing read past the frame header on a
// mismatch or a refused begin.
bool readJpeg(
    JpegDecoder& decoder,
    std::span<const std::uint8_t> jpeg,
    const JpegDecoding& expected,
    ScanlineOutput& output)
{
    jpeg_decompress_struct& info = decoder.info;
    info.err = jpeg_std_error(&decoder.errors.manager);
    // Warnings, which libjpeg gives for damaged data that it decodes anyway, are ignored, as
    // PDF readers and qpdf ignore them.
    decoder.errors.manager.error_exit = skervoJpegJumpOnError;
    decoder.errors.manager.output_message = skervoJpegIgnoreMessage;
    if (setjmp(decoder.errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = largestDecoderMemory;
    decoder.progress.progress_monitor = limitScans;
    info.progress = &decoder.progress;
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    info.src->fill_input_buffer = failAtEndOfData;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !frameMatches(info, expected)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const bool rgb = expected.space == RasterImage::Space::rgb;
    info.out_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    info.dct_method = JDCT_ISLOW;
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned int>(dctScaleDenominator(expected));
    jpeg_calc_output_dimensions(&info);
    if (!output.begin(info, expected.space)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    if (!readScanlines(info, jpeg.size(), output)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// The rows straight into a whole image's samples, which are made room for in begin.
class ImageOutput final : public ScanlineOutput
{
public:
    explicit ImageOutput(RasterImage& image)
        : image_(image)
    {}

    bool begin(const jpeg_decompress_struct& info, RasterImage::Space space) noexcept override
    {
        const auto length =
            checkedProduct(info.output_width, info.output_height, info.output_components);
        if (!length || *length > largestDecodedLength
            || !resizeSamples(image_.samples, static_cast<std::size_t>(*length))) {
            return false;
        }
        image_.width = info.output_width;
        image_.height = info.output_height;
        image_.space = space;
        rowBytes_ = static_cast<std::size_t>(info.output_width)
                    * static_cast<std::size_t>(info.output_components);
        return true;
    }
    std::uint8_t* rowsAt(JDIMENSION first) noexcept override
    {
        return image_.samples.data() + first * rowBytes_;
    }
    bool rowsDone(const std::uint8_t*, JDIMENSION) noexcept override
    {
        return true;
    }

private:
    RasterImage& image_;
    std::size_t rowBytes_ = 0;
};

// The rows a band at a time into one reused buffer, handed to a sink.
class SinkOutput final : public ScanlineOutput
{
public:
    SinkOutput(RowSink& sink, const std::function<void(std::size_t)>& readUpTo)
        : sink_(sink)
        , readUpTo_(readUpTo)
    {}

    void readUpTo(std::size_t bytes) noexcept override
    {
        if (readUpTo_) {
            readUpTo_(bytes);
        }
    }

    bool begin(const jpeg_decompress_struct& info, RasterImage::Space space) noexcept override
    {
        const auto bandLength =
            checkedProduct(info.output_width, info.output_components, rowsPerRead);
        return bandLength && resizeSamples(band_, static_cast<std::size_t>(*bandLength))
               && sink_.begin(info.output_width, info.output_height, space);
    }
    std::uint8_t* rowsAt(JDIMENSION) noexcept override
    {
        return band_.data();
    }
    bool rowsDone(const std::uint8_t* rows, JDIMENSION count) noexcept override
    {
        return sink_.takeRows(rows, count);
    }

    // What the sink threw, if it threw.
    const std::exception_ptr& failure() const noexcept
    {
        return sink_.failure();
    }

private:
    GuardedSink sink_;
    const std::function<void(std::size_t)>& readUpTo_;
    SampleBytes band_;
};

bool sizeIsDecodable(const JpegDecoding& expected)
{
    return expected.width > 0 && expected.height > 0 && expected.width <= largestJpegSide
           && expected.height <= largestJpegSide;
}

// The start-of-frame markers: every SOFn but DHT, JPG and DAC, which share their range.
bool isFrameMarker(std::uint8_t marker) noexcept
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

bool ImageCodec::decodeJpeg(
    std::span<const std::uint8_t> jpeg, const JpegDecoding& expected, RasterImage& result)
{
    if (!sizeIsDecodable(expected) || jpeg.empty()) {
        return false;
    }
    JpegDecoder decoder{};
    ImageOutput output(result);
    return readJpeg(decoder, jpeg, expected, output);
}

bool ImageCodec::decodeJpegRows(
    std::span<const std::uint8_t> jpeg,
    const JpegDecoding& expected,
    RowSink& sink,
    const std::function<void(std::size_t)>& readUpTo)
{
    if (!sizeIsDecodable(expected) || jpeg.empty()) {
        return false;
    }
    JpegDecoder decoder{};
    SinkOutput output(sink, readUpTo);
    const bool decoded = readJpeg(decoder, jpeg, expected, output);
    if (output.failure()) {
        std::rethrow_exception(output.failure());
    }
    return decoded;
}

void JpegFrameReader::feed(std::span<const std::uint8_t> bytes) noexcept
{
    const std::size_t length = bytes.size();
    for (std::size_t i = 0; i < length && !done(); ++i) {
        if (state_ == State::skip) {
            const std::size_t skipped = std::min<std::size_t>(remaining_, length - i);
            remaining_ -= skipped;
            i += skipped - 1;
            if (remaining_ == 0) {
                state_ = State::markerStart;
            }
            continue;
        }
        step(bytes[i]);
    }
}

void JpegFrameReader::step(std::uint8_t byte) noexcept
{
    switch (state_) {
    case State::start:
        state_ = byte == 0xFF ? State::startMarker : State::done;
        break;
    case State::startMarker:
        state_ = byte == 0xD8 ? State::markerStart : State::done;
        break;
    case State::markerStart:
        state_ = byte == 0xFF ? State::marker : State::done;
        break;
    case State::marker:
        if (byte == 0xFF) {
            break; // a fill byte
        }
        marker_ = byte;
        // Start of scan or end of image: the frame header should have come before.
        state_ = byte == 0xDA || byte == 0xD9 ? State::done : State::lengthHigh;
        break;
    case State::lengthHigh:
        segmentLength_ = static_cast<std::size_t>(byte) << 8;
        state_ = State::lengthLow;
        break;
    case State::lengthLow:
        segmentLength_ |= byte;
        if (isFrameMarker(marker_)) {
            state_ = segmentLength_ < 8 ? State::done : State::frame;
        } else {
            remaining_ = segmentLength_ > 2 ? segmentLength_ - 2 : 0;
            state_ = remaining_ > 0 ? State::skip : State::markerStart;
        }
        break;
    case State::frame:
        // Precision, then height and width as 16-bit numbers, then the component count.
        frame_[frameBytes_++] = byte;
        if (frameBytes_ == frame_.size()) {
            const auto height = static_cast<std::uint64_t>((frame_[1] << 8) | frame_[2]);
            const auto width = static_cast<std::uint64_t>((frame_[3] << 8) | frame_[4]);
            declared_ = width * height * frame_[5];
            state_ = State::done;
        }
        break;
    case State::skip:
    case State::done:
        break;
    }
}

} // namespace skervo

// libjpeg takes its large buffers through these two functions: an encoder's coefficients,
// which it keeps for the whole image to optimise its Huffman tables, and a progressive
// decoder's. It calls them through the dynamic linker, so a program may define its own, as it
// may define malloc; these take the buffers from sample memory, on huge pages, where malloc's
// fresh mappings would cost a page fault every 4 KB of every image, and from the pool of a
// coder of ours that names one in its client data. libjpeg may name a smaller size when it
// frees a buffer than it asked for, so each buffer keeps its own, and its pool, in a header.
namespace
{

struct LargeHeader
{
    std::size_t size;
    skervo::SampleMemoryPool* pool;
};

constexpr std::size_t largeHeader = 64; // keeps libjpeg's buffers as aligned as the mapping
static_assert(sizeof(LargeHeader) <= largeHeader);

// The pool of a coder whose error manager is ours; other users of libjpeg have none.
skervo::SampleMemoryPool* poolOf(j_common_ptr info) noexcept
{
    if (!info || !info->err || info->err->error_exit != skervo::jpeg::skervoJpegJumpOnError) {
        return nullptr;
    }
    return static_cast<skervo::SampleMemoryPool*>(info->client_data);
}

} // namespace

extern "C" void* jpeg_get_large(j_common_ptr info, std::size_t bytes)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - largeHeader) {
        return nullptr;
    }
    try {
        LargeHeader header{bytes + largeHeader, poolOf(info)};
        void* memory = header.pool ? header.pool->allocate(header.size, header.size)
                                   : skervo::sampleMemory::allocate(header.size);
        std::memcpy(memory, &header, sizeof header);
        return static_cast<unsigned char*>(memory) + largeHeader;
    } catch (const std::bad_alloc&) {
        return nullptr; // libjpeg reports it as out of memory
    }
}

extern "C" void jpeg_free_large(j_common_ptr, void* object, std::size_t)
{
    if (!object) {
        return;
    }
    void* memory = static_cast<unsigned char*>(object) - largeHeader;
    LargeHeader header{};
    std::memcpy(&header, memory, sizeof header);
    if (header.pool) {
        header.pool->deallocate(memory, header.size);
    } else {
        skervo::sampleMemory::deallocate(memory, header.size);
    }
}
