// JPEG encoding, whole or a band of rows at a time, through libjpeg's own interface.
//
// Its interface, unlike TurboJPEG's, lets the encoder ask for optimised Huffman tables. Its
// error manager (ImageCodecJpegShared.h) longjmps back to startCompressor, writeRows or
// finishCompressor.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "ImageCodec.h"
#include "ImageCodecJpegShared.h"
#include "ImageCodecSamples.h"

namespace skervo
{

using jpeg::ErrorManager;
using jpeg::largestJpegSide;
using jpeg::skervoJpegIgnoreMessage;
using jpeg::skervoJpegJumpOnError;

namespace
{

constexpr std::size_t firstOutputChunk = 64 * 1024;

// Collects the encoder's output in a vector that grows as needed.
struct VectorDestination
{
    jpeg_destination_mgr manager;
    std::vector<std::uint8_t>* bytes;
};

VectorDestination& destinationOf(j_compress_ptr info)
{
    return *reinterpret_cast<VectorDestination*>(info->dest);
}

bool growOutput(std::vector<std::uint8_t>& bytes) noexcept
{
    try {
        bytes.resize(std::max(firstOutputChunk, bytes.size() * 2));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Out of memory for the output: hand the failure to the error manager, which does not return.
void failOutput(j_compress_ptr info)
{
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
}

void exposeFrom(VectorDestination& destination, std::size_t used)
{
    destination.manager.next_output_byte = destination.bytes->data() + used;
    destination.manager.free_in_buffer = destination.bytes->size() - used;
}

extern "C" void startOutput(j_compress_ptr info)
{
    VectorDestination& destination = destinationOf(info);
    if (!growOutput(*destination.bytes)) {
        failOutput(info);
    }
    exposeFrom(destination, 0);
}

// Called only when the whole buffer is full.
extern "C" boolean extendOutput(j_compress_ptr info)
{
    VectorDestination& destination = destinationOf(info);
    const std::size_t used = destination.bytes->size();
    if (!growOutput(*destination.bytes)) {
        failOutput(info);
    }
    exposeFrom(destination, used);
    return TRUE;
}

extern "C" void finishOutput(j_compress_ptr info)
{
    VectorDestination& destination = destinationOf(info);
    destination.bytes->resize(destination.bytes->size() - destination.manager.free_in_buffer);
}

void describeImage(
    jpeg_compress_struct& info,
    std::int64_t width,
    std::int64_t height,
    RasterImage::Space space,
    int quality)
{
    const bool rgb = space == RasterImage::Space::rgb;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = rgb ? 3 : 1;
    info.in_color_space = rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    info.dct_method = JDCT_ISLOW;
    if (rgb) {
        info.comp_info[0].h_samp_factor = 2;
        info.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
}

} // namespace

// The encoder's state. It lives outside the functions that call setjmp, so that nothing the
// jump returns to is a local variable changed after setjmp.
struct ImageCodec::JpegRowEncoder::Compressor
{
    jpeg_compress_struct info{};
    ErrorManager errors{};
    VectorDestination destination{};
    std::vector<std::uint8_t> bytes;
    bool live = false; // between jpeg_create_compress and jpeg_destroy_compress
};

namespace
{

using Compressor = ImageCodec::JpegRowEncoder::Compressor;

void destroy(Compressor& compressor) noexcept
{
    jpeg_destroy_compress(&compressor.info);
    compressor.live = false;
}

// Sets up the compressor for a width × height image and writes the file's headers; false, with
// the compressor destroyed, on any libjpeg error.
bool startCompressor(
    Compressor& compressor,
    std::int64_t width,
    std::int64_t height,
    RasterImage::Space space,
    int quality,
    SampleMemoryPool* memory)
{
    jpeg_compress_struct& info = compressor.info;
    info.err = jpeg_std_error(&compressor.errors.manager);
    compressor.errors.manager.error_exit = skervoJpegJumpOnError;
    compressor.errors.manager.output_message = skervoJpegIgnoreMessage;
    if (setjmp(compressor.errors.jump)) {
        destroy(compressor);
        return false;
    }
    jpeg_create_compress(&info);
    info.client_data = memory; // see jpeg_get_large
    compressor.live = true;
    compressor.destination.bytes = &compressor.bytes;
    compressor.destination.manager.init_destination = startOutput;
    compressor.destination.manager.empty_output_buffer = extendOutput;
    compressor.destination.manager.term_destination = finishOutput;
    info.dest = &compressor.destination.manager;
    describeImage(info, width, height, space, quality);
    jpeg_start_compress(&info, TRUE);
    return true;
}

// Rows handed to libjpeg per call.
constexpr int rowsPerWrite = 16;

// Compresses `count` packed rows, which the image has room for; false, with the compressor
// destroyed, on any libjpeg error.
bool writeRows(Compressor& compressor, const std::uint8_t* rows, JDIMENSION count)
{
    jpeg_compress_struct& info = compressor.info;
    if (setjmp(compressor.errors.jump)) {
        destroy(compressor);
        return false;
    }
    const auto rowBytes = static_cast<std::size_t>(info.image_width)
                          * static_cast<std::size_t>(info.input_components);
    JSAMPROW pointers[rowsPerWrite];
    for (JDIMENSION done = 0; done < count;) {
        const auto batch = std::min<JDIMENSION>(rowsPerWrite, count - done);
        for (JDIMENSION row = 0; row < batch; ++row) {
            // libjpeg does not write through its row pointers.
            pointers[row] = const_cast<JSAMPLE*>(rows + (done + row) * rowBytes);
        }
        // The destination never suspends, so every row given is taken.
        done += jpeg_write_scanlines(&info, pointers, batch);
    }
    return true;
}

// Writes what is left of the file after its last row and gives the compressor back; false on
// any libjpeg error.
bool finishCompressor(Compressor& compressor)
{
    if (setjmp(compressor.errors.jump)) {
        destroy(compressor);
        return false;
    }
    jpeg_finish_compress(&compressor.info);
    destroy(compressor);
    return true;
}

// Quality 0–1 onto libjpeg's 1–100; a quality that is not a number has no sensible mapping.
std::optional<int> encoderQuality(double quality)
{
    if (std::isnan(quality)) {
        return std::nullopt;
    }
    const long scaled = std::lround(std::clamp(quality, 0.0, 1.0) * 100.0);
    return static_cast<int>(std::max(scaled, 1L));
}

} // namespace

ImageCodec::JpegRowEncoder::JpegRowEncoder(double quality, SampleMemoryPool* memory)
    : quality_(quality)
    , memory_(memory)
{}

ImageCodec::JpegRowEncoder::~JpegRowEncoder()
{
    if (compressor_ && compressor_->live) {
        destroy(*compressor_);
    }
}

bool ImageCodec::JpegRowEncoder::begin(
    std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    const std::optional<int> scale = encoderQuality(quality_);
    const auto samples = checkedProduct(width, height, componentsOf(space));
    if (state_ != State::ready || !scale || width <= 0 || height <= 0 || width > largestJpegSide
        || height > largestJpegSide || !samples) {
        return fail();
    }
    try {
        compressor_ = std::make_unique<Compressor>();
    } catch (const std::bad_alloc&) {
        return fail();
    }
    if (!startCompressor(*compressor_, width, height, space, *scale, memory_)) {
        return fail();
    }
    state_ = State::writing;
    return true;
}

bool ImageCodec::JpegRowEncoder::takeRows(const std::uint8_t* rows, std::int64_t count)
{
    if (state_ != State::writing || count < 0) {
        return fail();
    }
    const jpeg_compress_struct& info = compressor_->info;
    if (count > static_cast<std::int64_t>(info.image_height - info.next_scanline)) {
        return fail();
    }
    if (!writeRows(*compressor_, rows, static_cast<JDIMENSION>(count))) {
        return fail();
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ImageCodec::JpegRowEncoder::finish()
{
    if (state_ != State::writing
        || compressor_->info.next_scanline != compressor_->info.image_height
        || !finishCompressor(*compressor_)) {
        fail();
        return std::nullopt;
    }
    state_ = State::finished;
    std::vector<std::uint8_t> bytes = std::move(compressor_->bytes);
    compressor_.reset();
    return bytes;
}

bool ImageCodec::JpegRowEncoder::fail() noexcept
{
    if (compressor_ && compressor_->live) {
        destroy(*compressor_);
    }
    compressor_.reset();
    state_ = State::failed;
    return false;
}

std::optional<std::vector<std::uint8_t>>
ImageCodec::jpegData(const RasterImage& image, double quality)
{
    if (!holdsItsSamples(image)) {
        return std::nullopt;
    }
    try {
        JpegRowEncoder encoder(quality);
        if (!encoder.begin(image.width, image.height, image.space)
            || !encoder.takeRows(image.samples.data(), image.height)) {
            return std::nullopt;
        }
        return encoder.finish();
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace skervo
