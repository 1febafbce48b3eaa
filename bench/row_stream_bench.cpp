// The cost of inflating an image a band of rows at a time, against inflating it whole.
//
//     row_stream_bench inflate [--runs N] [WIDTH HEIGHT]
//
// inflate: builds a PDF in the temporary folder with a WIDTH × HEIGHT RGB image (6000 × 8000
// unless given) stored under Flate, once plain and once with PNG rows (the five filters in
// turn), then times, best of N (3), QPDFDocument::inflateInto (libdeflate into one buffer,
// rows undone there) and QPDFDocument::decodeRows into a sink that only looks at each band
// (zlib a band at a time, rows undone one by one). It checks once, untimed, that the rows
// equal inflateInto's samples, and prints a line per image and method: seconds, MB/s of
// samples, and whether the rows matched.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include "FilterEncoders.h"
#include "ImageCodec.h"
#include "PdfBuilder.h"
#include "QPDFDocument.h"

namespace
{

using skervo::RasterImage;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Smooth shading with a little noise, as a scanned photograph: deflate and JPEG both have work.
void fillRows(
    std::uint8_t* out,
    std::int64_t width,
    std::int64_t firstRow,
    std::int64_t rows,
    int components,
    std::uint32_t& state)
{
    for (std::int64_t y = firstRow; y < firstRow + rows; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                state = state * 1664525u + 1013904223u;
                const double value = 128.0 + 70.0 * std::sin(0.002 * x + c) * std::cos(0.003 * y)
                                     + static_cast<double>(state >> 29);
                *out++ = static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
            }
        }
    }
}

// Looks at every band, as a consumer at least reads it, and optionally compares it.
class CheckingSink final : public skervo::RowSink
{
public:
    explicit CheckingSink(const skervo::SampleBytes* expected)
        : expected_(expected)
    {}

    bool begin(std::int64_t width, std::int64_t, RasterImage::Space space) override
    {
        rowBytes_ = static_cast<std::size_t>(width) * (space == RasterImage::Space::rgb ? 3 : 1);
        return true;
    }
    bool takeRows(const std::uint8_t* rows, std::int64_t count) override
    {
        const std::size_t bytes = rowBytes_ * static_cast<std::size_t>(count);
        sum_ += rows[0] + rows[bytes - 1];
        if (expected_) {
            same_ = same_ && at_ + bytes <= expected_->size()
                    && std::memcmp(expected_->data() + at_, rows, bytes) == 0;
        }
        at_ += bytes;
        return true;
    }
    bool same() const
    {
        return same_ && expected_ && at_ == expected_->size();
    }

private:
    const skervo::SampleBytes* expected_;
    std::size_t rowBytes_ = 0;
    std::size_t at_ = 0;
    unsigned sum_ = 0;
    bool same_ = true;
};

int inflateBench(int runs, std::int64_t width, std::int64_t height)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const std::size_t length = rowBytes * static_cast<std::size_t>(height);
    std::string samples(length, '\0');
    std::uint32_t state = 1;
    fillRows(reinterpret_cast<std::uint8_t*>(samples.data()), width, 0, height, 3, state);

    const auto path = std::filesystem::temp_directory_path() / "row_stream_bench.pdf";
    {
        skervo::testing::PdfBuilder pdf;
        pdf.addPage();
        const std::string png =
            "<< /Predictor 15 /Colors 3 /Columns " + std::to_string(width) + " >>";
        const std::pair<const char*, std::string> images[] = {
            {"/Plain", skervo::testing::flateFile(samples)},
            {"/Png", skervo::testing::flateFile([&] {
                 std::string rows;
                 const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
                 for (std::int64_t y = 0; y < height; ++y) {
                     skervo::testing::appendPngRow(
                         rows,
                         bytes + y * rowBytes,
                         y > 0 ? bytes + (y - 1) * rowBytes : nullptr,
                         rowBytes,
                         3,
                         static_cast<skervo::testing::PngFilter>(y % 5));
                 }
                 return rows;
             }())},
        };
        for (const auto& [key, stored] : images) {
            auto stream = pdf.qpdf().newStream();
            stream.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(width));
            stream.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(height));
            stream.replaceStreamData(
                stored,
                QPDFObjectHandle::newName("/FlateDecode"),
                std::string(key) == "/Png" ? QPDFObjectHandle::parse(png)
                                           : QPDFObjectHandle::newNull());
            pdf.root().replaceKey(key, stream);
        }
        pdf.save(path, {.compressStreams = false});
    }
    samples = {};

    skervo::QPDFDocument document(path, std::nullopt);
    for (const char* key : {"/Plain", "/Png"}) {
        const auto stream = document.root().value(key);
        skervo::SampleBytes stored;
        skervo::SampleBytes whole;
        double inflateBest = 1e9;
        double rowsBest = 1e9;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            if (!document.inflateInto(stream, stored, whole, length)) {
                std::fprintf(stderr, "inflateInto failed on %s\n", key);
                return 1;
            }
            inflateBest = std::min(inflateBest, secondsSince(start));
        }
        for (int run = 0; run < runs; ++run) {
            CheckingSink sink(nullptr);
            const auto start = Clock::now();
            if (!document.decodeRows(stream, width, height, RasterImage::Space::rgb, sink)) {
                std::fprintf(stderr, "decodeRows failed on %s\n", key);
                return 1;
            }
            rowsBest = std::min(rowsBest, secondsSince(start));
        }
        CheckingSink checking(&whole);
        const bool decoded =
            document.decodeRows(stream, width, height, RasterImage::Space::rgb, checking);
        const double megabytes = static_cast<double>(length) / 1e6;
        std::printf(
            "%s\t%lldx%lld\tstored %zu\tinflateInto %.3f s (%.0f MB/s)\tdecodeRows %.3f s "
            "(%.0f MB/s)\trows %s\n",
            key + 1,
            static_cast<long long>(width),
            static_cast<long long>(height),
            stored.size(),
            inflateBest,
            megabytes / inflateBest,
            rowsBest,
            megabytes / rowsBest,
            decoded && checking.same() ? "same" : "DIFFER");
    }
    std::filesystem::remove(path);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s inflate [--runs N] [W H]\n",
            argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    int at = 2;
    int runs = 3;
    if (at + 1 < argc && std::string(argv[at]) == "--runs") {
        runs = std::max(1, std::atoi(argv[at + 1]));
        at += 2;
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    if (at + 1 < argc) {
        size.emplace(std::atoll(argv[at]), std::atoll(argv[at + 1]));
    }
    if (mode == "inflate") {
        return inflateBench(runs, size ? size->first : 6000, size ? size->second : 8000);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
