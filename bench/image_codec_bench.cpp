// Speed and peak heap of the image codec on page-sized scans.
//
//   image_codec_bench [--write_images=DIR] [benchmark flags]
//
// With --write_images, the source images and our resize results are also written to DIR as
// PPM/PGM files, so that bench/pillow_resize.py can time Pillow on the same input and compare
// its result with ours (bench/compare_resize.sh runs both).

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "ImageCodec.h"

namespace
{

// --- heap accounting for the memory figures ------------------------------------------------

std::atomic<std::int64_t> heapInUse{0};
std::atomic<std::int64_t> heapPeak{0};
std::atomic<std::int64_t> allocations{0};

void* countedAllocation(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    const auto now = heapInUse += static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    ++allocations;
    return block;
}

void countedRelease(void* block) noexcept
{
    if (!block)
        return;
    heapInUse -= static_cast<std::int64_t>(malloc_usable_size(block));
    std::free(block);
}

class HeapPeak : public benchmark::MemoryManager
{
public:
    void Start() override
    {
        heapPeak = heapInUse.load();
        startInUse = heapInUse.load();
        allocations = 0;
    }

    void Stop(Result* result) override
    {
        Stop(*result);
    }

    void Stop(Result& result) override
    {
        result.max_bytes_used = heapPeak.load() - startInUse;
        result.num_allocs = allocations.load();
    }

private:
    std::int64_t startInUse = 0;
};

// --- a natural-looking page ----------------------------------------------------------------

std::uint32_t hashOf(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Smoothly interpolated random values on a grid of the given cell size, in [0, 1].
double valueNoise(double x, double y, double cell, std::uint32_t seed)
{
    const double gx = x / cell;
    const double gy = y / cell;
    const auto ix = static_cast<std::uint32_t>(gx);
    const auto iy = static_cast<std::uint32_t>(gy);
    const double fx = gx - ix;
    const double fy = gy - iy;
    const double sx = fx * fx * (3 - 2 * fx);
    const double sy = fy * fy * (3 - 2 * fy);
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
    const std::uint32_t seed = 17 + static_cast<std::uint32_t>(component);
    double value = 60 + 110 * valueNoise(u, v, 0.25, seed) + 50 * valueNoise(u, v, 0.03, seed + 5)
                   + 25 * valueNoise(u, v, 0.004, seed + 9);
    const double du = u - 0.55;
    const double dv = v - 0.35;
    if (du * du + dv * dv < 0.03)
        value = 0.6 * value + 90 - 30 * component;
    if (u > 0.1 && u < 0.4 && v > 0.6 && v < 0.85)
        value = 235 - 0.3 * value;
    if (std::fmod(v * 48.0, 1.0) < 0.08 && u > 0.05 && u < 0.95 && v < 0.2)
        value = 20;
    value += static_cast<double>(hashOf(x, y, seed + 99) % 9) - 4.0;
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

skervo::RasterImage
makePage(std::int64_t width, std::int64_t height, skervo::RasterImage::Space space)
{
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
    static const skervo::RasterImage page = makePage(2480, 3508, skervo::RasterImage::Space::rgb);
    return page;
}

const skervo::RasterImage& grayPage()
{
    static const skervo::RasterImage page = makePage(4960, 7016, skervo::RasterImage::Space::gray);
    return page;
}

const skervo::RasterImage& reducedRgbPage()
{
    static const skervo::RasterImage page = *skervo::ImageCodec::resize(rgbPage(), 1240, 1754);
    return page;
}

// --- benchmarks ----------------------------------------------------------------------------

void ResizeRgb2480x3508To1240x1754(benchmark::State& state)
{
    const skervo::RasterImage& source = rgbPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(skervo::ImageCodec::resize(source, 1240, 1754));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
BENCHMARK(ResizeRgb2480x3508To1240x1754)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeGray4960x7016To1240x1754(benchmark::State& state)
{
    const skervo::RasterImage& source = grayPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(skervo::ImageCodec::resize(source, 1240, 1754));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(source.samples.size()));
}
BENCHMARK(ResizeGray4960x7016To1240x1754)->Unit(benchmark::kMillisecond)->UseRealTime();

void JpegRgb1240x1754AtQuality0_7(benchmark::State& state)
{
    const skervo::RasterImage& source = reducedRgbPage();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto jpeg = skervo::ImageCodec::jpegData(source, 0.7);
        bytes = jpeg ? jpeg->size() : 0;
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(JpegRgb1240x1754AtQuality0_7)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- images for the comparison with Pillow -------------------------------------------------

bool writeNetpbm(const skervo::RasterImage& image, const std::string& path)
{
    const bool rgb = image.space == skervo::RasterImage::Space::rgb;
    std::ofstream out(path, std::ios::binary);
    out << (rgb ? "P6\n" : "P5\n") << image.width << ' ' << image.height << "\n255\n";
    out.write(
        reinterpret_cast<const char*>(image.samples.data()),
        static_cast<std::streamsize>(image.samples.size()));
    return static_cast<bool>(out);
}

bool writeComparisonImages(const std::string& directory)
{
    return writeNetpbm(rgbPage(), directory + "/rgb-source.ppm")
           && writeNetpbm(reducedRgbPage(), directory + "/rgb-ours.ppm")
           && writeNetpbm(grayPage(), directory + "/gray-source.pgm")
           && writeNetpbm(
               *skervo::ImageCodec::resize(grayPage(), 1240, 1754), directory + "/gray-ours.pgm");
}

} // namespace

// Replaceable global allocation functions, so the memory figures count every heap byte.
void* operator new(std::size_t size)
{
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
    countedRelease(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    countedRelease(block);
}

int main(int argc, char** argv)
{
    constexpr std::string_view imagesFlag = "--write_images=";
    std::string imageDirectory;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with(imagesFlag))
            imageDirectory = std::string(argument.substr(imagesFlag.size()));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!imageDirectory.empty() && !writeComparisonImages(imageDirectory))
        return 1;
    HeapPeak heapPeakManager;
    benchmark::RegisterMemoryManager(&heapPeakManager);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::RegisterMemoryManager(nullptr);
    benchmark::Shutdown();
    return 0;
}
