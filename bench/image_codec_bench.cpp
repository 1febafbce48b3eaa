// Speed and peak heap of the image codec on page-sized scans.
//
//   image_codec_bench [--write_images=DIR] [--psnr] [benchmark flags]
//
// With --write_images, the source images and our resize results are also written to DIR as
// PPM/PGM files, so that bench/pillow_resize.py can time Pillow on the same input and compare
// its result with ours (bench/compare_resize.sh runs both).
//
// With --psnr, a table is printed first: for a photo and a text scan stored as JPEG, how close
// decoding at a reduced DCT scale and resampling comes to decoding in full and resampling, at
// several reductions, for the scale the decoder picks and for the most aggressive one.

#define POINTERHOLDER_TRANSITION 4

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "ImageCodec.h"
#include "ImageCodecResampleTranspose.h"

namespace
{

// --- heap accounting for the memory figures ------------------------------------------------

std::atomic<std::int64_t> heapInUse{0};
// Highest value heapInUse has reached since the last HeapPeak::Start. Only countedAllocation
// raises it, and only through a compare-exchange, so a concurrent allocation can never lower it.
std::atomic<std::int64_t> heapPeak{0};
// Number of counted allocations since the last HeapPeak::Start, which resets it to zero.
std::atomic<std::int64_t> allocations{0};

// Every replaced operator new lands here. A size of 0 is allocated as 1 byte, so new still returns
// a distinct non-null block, and malloc failure becomes std::bad_alloc as operator new requires.
// The count uses malloc_usable_size rather than the requested size. That way the figure includes
// the allocator's rounding, and countedRelease subtracts exactly the same amount for the same
// block.
void* countedAllocation(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    // The += returns the new total, and that value, not a fresh load, is compared with the peak,
    // so the peak includes this allocation even if another thread frees memory in between.
    const auto now = heapInUse += static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t peak = heapPeak.load();
    // On failure compare_exchange_weak reloads `peak`. For example, with peak 100 and now 150, if
    // another thread stores 170 first, `peak` becomes 170 and the loop ends without lowering it.
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    ++allocations;
    return block;
}

void countedRelease(void* block) noexcept
{
    // Deleting a null pointer must do nothing, and there is no block whose size could be read.
    if (!block)
        return;
    // The usable size has to be read while the block is still allocated, so this comes before
    // free.
    heapInUse -= static_cast<std::int64_t>(malloc_usable_size(block));
    std::free(block);
}

// Reports each benchmark's heap peak relative to what was already in use at Start, so pages built
// earlier and held in statics do not count against it.
class HeapPeak : public benchmark::MemoryManager
{
public:
    void Start() override
    {
        // Restarting the peak at the current in-use figure discards highs reached before this
        // measurement.
        heapPeak = heapInUse.load();
        startInUse = heapInUse.load();
        allocations = 0;
    }

    // Both Stop overloads are overridden. This one forwards to the reference form, so the figures
    // are set in one place.
    void Stop(Result* result) override
    {
        Stop(*result);
    }

    void Stop(Result& result) override
    {
        // For example, 40 MB in use at Start and a peak of 67 MB give 27 MB used.
        result.max_bytes_used = heapPeak.load() - startInUse;
        result.num_allocs = allocations.load();
    }

private:
    std::int64_t startInUse = 0;
};

// --- a natural-looking page ----------------------------------------------------------------

std::uint32_t hashOf(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Mixes the coordinates and seed by multiplying and xor-shifting. The arithmetic is unsigned,
    // so overflow wraps with defined results and the same inputs always give the same value.
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Smoothly interpolated random values on a grid of the given cell size, in [0, 1].
double valueNoise(double x, double y, double cell, std::uint32_t seed)
{
    // Grid coordinates split into a cell index and a fraction, which smoothstep (3f² − 2f³) turns
    // into blend weights. For example, x = 0.3 with cell 0.25 gives gx = 1.2, ix = 1, fx = 0.2 and
    // sx = 0.104. The inputs here are never negative, so the truncating casts act as floor.
    const double gx = x / cell;
    const double gy = y / cell;
    const auto ix = static_cast<std::uint32_t>(gx);
    const auto iy = static_cast<std::uint32_t>(gy);
    const double fx = gx - ix;
    const double fy = gy - iy;
    const double sx = fx * fx * (3 - 2 * fx);
    const double sy = fy * fy * (3 - 2 * fy);
    // Corner value: 16 hash bits scaled to [0, 1]. A blend of values in [0, 1] therefore stays in
    // [0, 1].
    auto at = [&](std::uint32_t dx, std::uint32_t dy) {
        return (hashOf(ix + dx, iy + dy, seed) & 0xFFFF) / 65535.0;
    };
    const double top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx;
    const double bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
    return top + (bottom - top) * sy;
}

// Shading, texture at several scales, a few hard-edged shapes and sensor noise, drawn in page
// coordinates so the gray page at twice the resolution shows the same scene.
double pageValue(double u, double v, int component, std::uint32_t x, std::uint32_t y)
{
    // Each component has its own seed, so RGB channels differ. The base value runs from 60 up to
    // 245 before the shapes and noise are applied.
    const std::uint32_t seed = 17 + static_cast<std::uint32_t>(component);
    double value = 60 + 110 * valueNoise(u, v, 0.25, seed) + 50 * valueNoise(u, v, 0.03, seed + 5)
                   + 25 * valueNoise(u, v, 0.004, seed + 9);
    const double du = u - 0.55;
    const double dv = v - 0.35;
    // A disc of squared radius 0.03 centred at (0.55, 0.35), tinted differently in each component.
    if (du * du + dv * dv < 0.03)
        value = 0.6 * value + 90 - 30 * component;
    if (u > 0.1 && u < 0.4 && v > 0.6 && v < 0.85)
        value = 235 - 0.3 * value;
    // Thin dark stripes, 48 per page width, confined to the top of the page (v < 0.2), like
    // hard-edged text rules.
    if (std::fmod(v * 48.0, 1.0) < 0.08 && u > 0.05 && u < 0.95 && v < 0.2)
        value = 20;
    // Noise of −4 to +4 keyed on pixel indices rather than page coordinates, so it stays one pixel
    // fine at any resolution. The clamp keeps the result within a byte.
    value += static_cast<double>(hashOf(x, y, seed + 99) % 9) - 4.0;
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

skervo::RasterImage
makePage(std::int64_t width, std::int64_t height, skervo::RasterImage::Space space)
{
    // Samples are stored row by row, with the components of each pixel interleaved.
    const int components = space == skervo::RasterImage::Space::rgb ? 3 : 1;
    skervo::RasterImage image{.width = width, .height = height, .space = space, .samples = {}};
    image.samples.resize(static_cast<std::size_t>(width * height * components));
    // Page coordinates: the page's width is 1.
    const double unit = 1.0 / static_cast<double>(width);
    std::size_t at = 0;
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                image.samples[at++] = static_cast<std::uint8_t>(std::lround(pageValue(
                    (x + 0.5) * unit,
                    (y + 0.5) * unit,
                    c,
                    static_cast<std::uint32_t>(x),
                    static_cast<std::uint32_t>(y))));
    return image;
}

const skervo::RasterImage& rgbPage()
{
    // Built on the first call and shared by every benchmark afterwards: 2480 × 3508 × 3 =
    // 26,100,480 bytes.
    static const skervo::RasterImage page = makePage(2480, 3508, skervo::RasterImage::Space::rgb);
    return page;
}

const skervo::RasterImage& grayPage()
{
    // 4960 × 7016 gray, 34,799,360 bytes, likewise built once.
    static const skervo::RasterImage page = makePage(4960, 7016, skervo::RasterImage::Space::gray);
    return page;
}

// A wide photo, as a camera or a landscape spread scan gives it.
const skervo::RasterImage& widePhoto()
{
    // 6028 × 3391 × 3 = 61,322,844 bytes, built once.
    static const skervo::RasterImage page = makePage(6028, 3391, skervo::RasterImage::Space::rgb);
    return page;
}

// Black strokes like lines of small print on slightly noisy paper, with hard edges: the content
// on which a coarser reduction filter shows most (the codec's tests use the same scene).
skervo::RasterImage makeTextScan(std::int64_t width, std::int64_t height)
{
    // Each text line is 40 rows tall and each glyph cell 17 columns wide. Ink covers rows 8–29 of
    // a line, and every seventh cell is left blank as a word gap.
    skervo::RasterImage scan{
        .width = width, .height = height, .space = skervo::RasterImage::Space::gray, .samples = {}};
    scan.samples.reserve(static_cast<std::size_t>(width * height));
    std::uint32_t state = 99;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            // The generator state advances once per pixel from a fixed start, so the paper noise
            // is the same on every run.
            state = state * 1664525u + 1013904223u;
            const std::int64_t inLine = y % 40;
            const std::int64_t inGlyph = x % 17;
            // Per-cell key whose bits 64 and 128 switch on a second stem and a lower bar. The cast
            // keeps its low 32 bits.
            const auto glyph = static_cast<std::uint32_t>((x / 17) * 2654435761u + y / 40);
            const bool stem = inGlyph < 3 || (glyph & 64 && inGlyph >= 10 && inGlyph < 13);
            const bool bar =
                inGlyph < 13 && (inLine == 8 || inLine == 9 || (glyph & 128 && inLine == 27));
            const bool ink = inLine >= 8 && inLine < 30 && (x / 17) % 7 != 6 && (stem || bar);
            const bool edge = inLine == 7 || inLine == 30 || inGlyph == 13;
            // state >> 29 is 0 to 7, so paper lands between 232.5 and 239.5 and is truncated to
            // 232–239. Edge pixels are 40 darker, and ink is 35.
            const double paper = 236.0 + static_cast<double>(state >> 29) - 3.5;
            scan.samples.push_back(static_cast<std::uint8_t>(ink ? 35 : edge ? paper - 40 : paper));
        }
    }
    return scan;
}

// The codec's results as values, each in a new image, through the calls the image pass makes.
std::optional<skervo::RasterImage>
resizedCopy(const skervo::RasterImage& image, std::int64_t width, std::int64_t height)
{
    // A new result on every call, so each benchmark iteration pays for a fresh allocation. A
    // failed resize gives none.
    skervo::RasterImage result;
    if (!skervo::ImageCodec::resize(image, width, height, result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<skervo::RasterImage>
decodedJpeg(std::span<const std::uint8_t> jpeg, const skervo::JpegDecoding& expected)
{
    // Same pattern as resizedCopy: a new image per call, and none when decoding fails.
    skervo::RasterImage result;
    if (!skervo::ImageCodec::decodeJpeg(jpeg, expected, result)) {
        return std::nullopt;
    }
    return result;
}

std::vector<std::uint8_t> jpegOf(const skervo::RasterImage& image, double quality)
{
    return *skervo::ImageCodec::jpegData(image, quality);
}

const std::vector<std::uint8_t>& widePhotoJpeg()
{
    // Encoded once at quality 0.85 and shared. The first caller also pays for building widePhoto.
    static const std::vector<std::uint8_t> jpeg = jpegOf(widePhoto(), 0.85);
    return jpeg;
}

skervo::JpegDecoding frameOf(
    const skervo::RasterImage& image, std::int64_t targetWidth = 0, std::int64_t targetHeight = 0)
{
    // The frame the decoder is told to expect. The target stays at zero where the benchmarks
    // decode in full, and is set where they let the decoder reduce.
    return {
        .width = image.width,
        .height = image.height,
        .space = image.space,
        .targetWidth = targetWidth,
        .targetHeight = targetHeight};
}

const skervo::RasterImage& reducedRgbPage()
{
    // The half-size RGB page, used both as the JPEG benchmark's input and as rgb-ours.ppm.
    static const skervo::RasterImage page = *resizedCopy(rgbPage(), 1240, 1754);
    return page;
}

// --- benchmarks ----------------------------------------------------------------------------

void ResizeRgb2480x3508To1240x1754(benchmark::State& state)
{
    const skervo::RasterImage& source = rgbPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(resizedCopy(source, 1240, 1754));
    // Counted as source bytes, so the rate is input throughput: 26,100,480 bytes per resize here.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
// Wall-clock time rather than the CPU time of the benchmark thread.
BENCHMARK(ResizeRgb2480x3508To1240x1754)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeGray4960x7016To1240x1754(benchmark::State& state)
{
    const skervo::RasterImage& source = grayPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(resizedCopy(source, 1240, 1754));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
BENCHMARK(ResizeGray4960x7016To1240x1754)->Unit(benchmark::kMillisecond)->UseRealTime();

void JpegRgb1240x1754AtQuality0_7(benchmark::State& state)
{
    const skervo::RasterImage& source = reducedRgbPage();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto jpeg = skervo::ImageCodec::jpegData(source, 0.7);
        // The size of the last encoding is kept for the counter, or 0 when encoding failed.
        bytes = jpeg ? jpeg->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(JpegRgb1240x1754AtQuality0_7)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeRgb6028x3391To1507x848(benchmark::State& state)
{
    const skervo::RasterImage& source = widePhoto();
    for (auto _ : state)
        benchmark::DoNotOptimize(resizedCopy(source, 1507, 848));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
BENCHMARK(ResizeRgb6028x3391To1507x848)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeIntoRgb6028x3391To1507x848(benchmark::State& state)
{
    const skervo::RasterImage& source = widePhoto();
    // One result is kept across iterations. Compared with ResizeRgb6028x3391To1507x848, the
    // difference is the cost of a fresh result per call.
    skervo::RasterImage result;
    for (auto _ : state)
        benchmark::DoNotOptimize(skervo::ImageCodec::resize(source, 1507, 848, result));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
BENCHMARK(ResizeIntoRgb6028x3391To1507x848)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeGray4960x7016To1653x2339(benchmark::State& state)
{
    const skervo::RasterImage& source = grayPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(resizedCopy(source, 1653, 2339));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
BENCHMARK(ResizeGray4960x7016To1653x2339)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row-streaming resampler over the same images, into a result held whole as resize's is:
// all rows in one band (what resize would cost as a wrapper over it) and in bands of 16 rows,
// as a decoder hands them.
class ImageSink : public skervo::RowSink
{
public:
    skervo::RasterImage image;

    // The whole image is sized once up front. filled_ is reset so that each begin starts writing
    // from the first row.
    bool begin(std::int64_t width, std::int64_t height, skervo::RasterImage::Space space) override
    {
        const std::int64_t components = space == skervo::RasterImage::Space::rgb ? 3 : 1;
        image.width = width;
        image.height = height;
        image.space = space;
        image.samples.resize(static_cast<std::size_t>(width * height * components));
        rowBytes_ = width * components;
        filled_ = 0;
        return true;
    }
    // Appends `count` rows at the fill position. It assumes no more rows arrive than the height
    // announced in begin.
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override
    {
        std::memcpy(
            image.samples.data() + filled_, rows, static_cast<std::size_t>(count * rowBytes_));
        filled_ += count * rowBytes_;
        return true;
    }

private:
    std::int64_t rowBytes_ = 0;
    std::int64_t filled_ = 0;
};

void streamResize(
    benchmark::State& state,
    const skervo::RasterImage& source,
    std::int64_t width,
    std::int64_t height,
    std::int64_t band)
{
    // Source rows are contiguous, so band k starts at k · band · rowBytes.
    const std::int64_t rowBytes =
        source.width * (source.space == skervo::RasterImage::Space::rgb ? 3 : 1);
    for (auto _ : state) {
        ImageSink sink;
        skervo::ImageCodec::RowResampler resampler(width, height, sink);
        bool ok = resampler.begin(source.width, source.height, source.space);
        // The last band is shorter: 3508 rows in bands of 16 give 219 full bands and one of 4.
        // Feeding stops at the first refusal, and finish runs only when every band was taken.
        for (std::int64_t first = 0; ok && first < source.height; first += band) {
            ok = resampler.takeRows(
                source.samples.data() + first * rowBytes, std::min(band, source.height - first));
        }
        benchmark::DoNotOptimize(ok && resampler.finish());
        benchmark::DoNotOptimize(sink.image.samples.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}

void StreamRgb2480x3508To1240x1754(benchmark::State& state)
{
    // The argument is the band height. 3508 means one band holding the whole image, and 16 means
    // decoder-sized bands.
    streamResize(state, rgbPage(), 1240, 1754, state.range(0));
}
BENCHMARK(StreamRgb2480x3508To1240x1754)
    ->Arg(3508)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void StreamGray4960x7016To1240x1754(benchmark::State& state)
{
    streamResize(state, grayPage(), 1240, 1754, state.range(0));
}
BENCHMARK(StreamGray4960x7016To1240x1754)
    ->Arg(7016)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void StreamRgb6028x3391To1507x848(benchmark::State& state)
{
    streamResize(state, widePhoto(), 1507, 848, state.range(0));
}
BENCHMARK(StreamRgb6028x3391To1507x848)
    ->Arg(3391)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void StreamGray4960x7016To1653x2339(benchmark::State& state)
{
    streamResize(state, grayPage(), 1653, 2339, state.range(0));
}
BENCHMARK(StreamGray4960x7016To1653x2339)
    ->Arg(7016)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The horizontal pass's transposes of RGB pixels alone, at the shapes an A0 poster scan of
// 19,866 columns brought to 4967 gives them: a strip of 32 source rows into 96-byte columns, and
// the 4967 resampled columns back into 32 target rows.
void transposeRgb(
    benchmark::State& state,
    std::int64_t rows,
    std::int64_t columns,
    std::int64_t inStride,
    std::int64_t outStride)
{
    // Filled with hashed bytes so the input is fixed and not all zero.
    std::vector<std::uint8_t> in(static_cast<std::size_t>(rows * inStride));
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(hashOf(static_cast<std::uint32_t>(i), 0, 5));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(columns * outStride));
    for (auto _ : state) {
        // The template argument 3 is bytes per pixel. ClobberMemory keeps the stores to `out` from
        // being dropped.
        skervo::resampling::transposePixels<3>(
            in.data(), inStride, rows, columns, out.data(), outStride);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // For the strip case, 32 × 19,866 × 3 = 1,907,136 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * rows * columns * 3);
}

void TransposeRgbStrip32x19866(benchmark::State& state)
{
    // Input rows 19,866 pixels wide (59,598 bytes). Output is 19,866 columns of 32 pixels, 96
    // bytes each.
    transposeRgb(state, 32, 19866, 19866 * 3, 32 * 3);
}
BENCHMARK(TransposeRgbStrip32x19866)->Unit(benchmark::kMicrosecond)->UseRealTime();

void TransposeRgbBack4967x32(benchmark::State& state)
{
    // Input is 4967 columns of 96 bytes. Output is 32 rows of 4967 pixels, 14,901 bytes each.
    transposeRgb(state, 4967, 32, 32 * 3, 4967 * 3);
}
BENCHMARK(TransposeRgbBack4967x32)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What the image pass did before it had a decoder of its own: qpdf decodes the stream in full.
void QpdfDecodeJpegRgb6028x3391(benchmark::State& state)
{
    QPDF pdf;
    // An empty document gives the stream an owner. Marked /DCTDecode, the stream's bytes are
    // decoded by qpdf on every getStreamData(qpdf_dl_all) call.
    pdf.emptyPDF();
    const std::vector<std::uint8_t>& jpeg = widePhotoJpeg();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(
        &pdf, std::string(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
    stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    for (auto _ : state)
        benchmark::DoNotOptimize(stream.getStreamData(qpdf_dl_all));
}
BENCHMARK(QpdfDecodeJpegRgb6028x3391)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeJpegRgb6028x3391(benchmark::State& state)
{
    // widePhotoJpeg and widePhoto are statics, so after the first call they cost only a reference.
    for (auto _ : state)
        benchmark::DoNotOptimize(decodedJpeg(widePhotoJpeg(), frameOf(widePhoto())));
}
BENCHMARK(DecodeJpegRgb6028x3391)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeIntoJpegRgb6028x3391(benchmark::State& state)
{
    // One image reused across iterations, the decode counterpart of the ResizeInto benchmark.
    skervo::RasterImage image;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            skervo::ImageCodec::decodeJpeg(widePhotoJpeg(), frameOf(widePhoto()), image));
}
BENCHMARK(DecodeIntoJpegRgb6028x3391)->Unit(benchmark::kMillisecond)->UseRealTime();

// A JPEG photo brought to an eighth of its size, the way the image pass does it: decoded in full
// and resampled, or decoded at a DCT scale and resampled the rest of the way.
void DecodeFullAndResizeRgb6028x3391To754x424(benchmark::State& state)
{
    for (auto _ : state) {
        // An eighth of the size: 6028 / 8 = 753.5 rounds to 754, and 3391 / 8 = 423.875 rounds to
        // 424.
        const auto image = decodedJpeg(widePhotoJpeg(), frameOf(widePhoto()));
        benchmark::DoNotOptimize(resizedCopy(*image, 754, 424));
    }
}
BENCHMARK(DecodeFullAndResizeRgb6028x3391To754x424)->Unit(benchmark::kMillisecond)->UseRealTime();

void DecodeScaledAndResizeRgb6028x3391To754x424(benchmark::State& state)
{
    for (auto _ : state) {
        // Giving the target lets the decoder reduce while decoding. The resize then covers
        // whatever remains.
        const auto image = decodedJpeg(widePhotoJpeg(), frameOf(widePhoto(), 754, 424));
        benchmark::DoNotOptimize(resizedCopy(*image, 754, 424));
    }
}
BENCHMARK(DecodeScaledAndResizeRgb6028x3391To754x424)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- how close scaled decoding comes to full decoding --------------------------------------

double psnrOf(const skervo::RasterImage& a, const skervo::RasterImage& b)
{
    // Assumes both images have the same size. Identical images (MSE 0) are reported as 99 dB
    // instead of infinity. An MSE of 6.5 gives 10 · log10(65025 / 6.5) ≈ 40.0 dB.
    double squares = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const double d = static_cast<double>(a.samples[i]) - static_cast<double>(b.samples[i]);
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(a.samples.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Scaled against full decoding, both resampled to the target; also gives the DCT reduction used.
std::pair<double, std::int64_t> scaledAgainstFull(
    const std::vector<std::uint8_t>& jpeg,
    const skervo::RasterImage& source,
    std::int64_t width,
    std::int64_t height,
    std::int64_t decisionWidth,
    std::int64_t decisionHeight)
{
    const auto full = decodedJpeg(jpeg, frameOf(source));
    const auto scaled = decodedJpeg(jpeg, frameOf(source, decisionWidth, decisionHeight));
    const auto fromFull = resizedCopy(*full, width, height);
    const auto fromScaled = resizedCopy(*scaled, width, height);
    // The reduction is the integer ratio of widths. A scaled width of 310 from 2480 reports 8.
    return {psnrOf(*fromFull, *fromScaled), source.width / scaled->width};
}

// A target for which the decoder picks the DCT reduction 1 / denominator: a third of the scaled
// size, as it keeps at least three times the target.
std::int64_t targetForcing(std::int64_t side, std::int64_t denominator)
{
    // The ceiling of side / denominator, divided by 3. For 2480 and 4 that is 620 / 3 = 206. Three
    // times 206 is 618, which 1/4's 620 covers and 1/8's 310 does not, so the decoder picks 1/4.
    return (side + denominator - 1) / denominator / 3;
}

void printPsnrTable()
{
    // Local images built for the table alone, separate from the shared benchmark pages, each
    // encoded at quality 0.85.
    const skervo::RasterImage photo = makePage(2480, 3508, skervo::RasterImage::Space::rgb);
    const skervo::RasterImage scan = makeTextScan(2480, 3508);
    const struct
    {
        const char* name;
        const skervo::RasterImage& image;
        std::vector<std::uint8_t> jpeg;
    } sources[] = {
        {"photo rgb", photo, jpegOf(photo, 0.85)}, {"text scan gray", scan, jpegOf(scan, 0.85)}};
    std::printf("PSNR of decoding at each DCT reduction against decoding in full, both resampled"
                " to the target; '-' where the reduction leaves less than the target\n");
    std::printf(
        "%-15s %9s %11s %7s %9s %9s %9s\n",
        "source",
        "reduction",
        "target",
        "picked",
        "1/2",
        "1/4",
        "1/8");
    for (const auto& source : sources) {
        for (const double reduction : {2.0, 3.0, 4.5, 6.0, 8.0, 10.0, 13.0}) {
            // For a reduction of 4.5, 2480 / 4.5 ≈ 551.1 rounds to 551, and 3508 / 4.5 ≈ 779.6
            // rounds to 780.
            const auto width = std::lround(static_cast<double>(source.image.width) / reduction);
            const auto height = std::lround(static_cast<double>(source.image.height) / reduction);
            // The decision target is the real target, so the decoder picks its reduction as the
            // image pass would.
            const auto picked =
                scaledAgainstFull(source.jpeg, source.image, width, height, width, height);
            std::printf(
                "%-15s %8.1fx %5ldx%-5ld %5s%ld",
                source.name,
                reduction,
                width,
                height,
                "1/",
                picked.second);
            for (const std::int64_t denominator : {2, 4, 8}) {
                const std::int64_t scaledWidth =
                    (source.image.width + denominator - 1) / denominator;
                const std::int64_t scaledHeight =
                    (source.image.height + denominator - 1) / denominator;
                // A reduction that leaves fewer pixels than the target gets '-'. At reduction 2
                // (1240 × 1754) only 1/2 qualifies. At 13 (191 × 270) all three do.
                if (scaledWidth < width || scaledHeight < height) {
                    std::printf(" %9s", "-");
                    continue;
                }
                // The decision target forces 1/denominator, while both results are still resampled
                // to and compared at the row's target.
                const auto forced = scaledAgainstFull(
                    source.jpeg,
                    source.image,
                    width,
                    height,
                    targetForcing(source.image.width, denominator),
                    targetForcing(source.image.height, denominator));
                std::printf(" %9.2f", forced.first);
            }
            std::printf("\n");
        }
    }
    std::fflush(stdout);
}

// --- images for the comparison with Pillow -------------------------------------------------

bool writeNetpbm(const skervo::RasterImage& image, const std::string& path)
{
    const bool rgb = image.space == skervo::RasterImage::Space::rgb;
    std::ofstream out(path, std::ios::binary);
    // P6 is binary RGB and P5 binary gray, both with maxval 255, matching the byte-per-sample
    // layout.
    out << (rgb ? "P6\n" : "P5\n") << image.width << ' ' << image.height << "\n255\n";
    out.write(
        reinterpret_cast<const char*>(image.samples.data()),
        static_cast<std::streamsize>(image.samples.size()));
    // False when the file did not open or a write failed.
    return static_cast<bool>(out);
}

bool writeComparisonImages(const std::string& directory)
{
    // The && chain stops at the first file that fails to write. The gray result is made here at
    // 1240 × 1754.
    return writeNetpbm(rgbPage(), directory + "/rgb-source.ppm")
           && writeNetpbm(reducedRgbPage(), directory + "/rgb-ours.ppm")
           && writeNetpbm(grayPage(), directory + "/gray-source.pgm")
           && writeNetpbm(*resizedCopy(grayPage(), 1240, 1754), directory + "/gray-ours.pgm");
}

} // namespace

// Replaceable global allocation functions, so the memory figures count every heap byte.
void* operator new(std::size_t size)
{
    // Every new and delete form goes through the counters, so allocations inside the codec and
    // libraries are counted as well.
    return countedAllocation(size);
}

void* operator new[](std::size_t size)
{
    return countedAllocation(size);
}

void operator delete(void* block) noexcept
{
    countedRelease(block);
}

void operator delete[](void* block) noexcept
{
    countedRelease(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    // The size argument is ignored. The usable size is subtracted, the same amount that was added.
    countedRelease(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    countedRelease(block);
}

int main(int argc, char** argv)
{
    // This program's own flags are removed before benchmark::Initialize, so the library never sees
    // them as unrecognized.
    constexpr std::string_view imagesFlag = "--write_images=";
    constexpr std::string_view psnrFlag = "--psnr";
    std::string imageDirectory;
    bool psnr = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(imagesFlag)) {
            imageDirectory = std::string(argument.substr(imagesFlag.size()));
        } else if (argument == psnrFlag) {
            psnr = true;
        } else {
            // Unclaimed arguments are compacted in place. argv[0] stays first because kept starts
            // at 1.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A failed image write ends the run with status 1 before any benchmark runs.
    if (!imageDirectory.empty() && !writeComparisonImages(imageDirectory))
        return 1;
    if (psnr) {
        printPsnrTable();
    }
    // The manager is registered only for the run and cleared before Shutdown, so the library holds
    // no pointer to it afterwards.
    HeapPeak heapPeakManager;
    benchmark::RegisterMemoryManager(&heapPeakManager);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::RegisterMemoryManager(nullptr);
    benchmark::Shutdown();
    return 0;
}
