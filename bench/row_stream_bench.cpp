// The costs of handing images on a band of rows at a time, against holding them whole.
//
//     row_stream_bench inflate [--runs N] [WIDTH HEIGHT]
//     row_stream_bench encoder-memory [WIDTH HEIGHT]
//     row_stream_bench transcode-memory [WIDTH HEIGHT]
//
// inflate: builds a PDF in the temporary folder with a WIDTH × HEIGHT RGB image (6000 × 8000
// unless given) stored under Flate, once plain and once with PNG rows (the five filters in
// turn), then times, best of N (3), QPDFDocument::inflateInto (libdeflate into one buffer,
// rows undone there) and QPDFDocument::decodeRows into a sink that only looks at each band
// (zlib a band at a time, rows undone one by one). It checks once, untimed, that the rows
// equal inflateInto's samples, and prints a line per image and method: seconds, MB/s of
// samples, and whether the rows matched.
//
// encoder-memory: encodes a WIDTH × HEIGHT image (10000 × 14000 unless given) with
// ImageCodec::JpegRowEncoder, rows made up a band of 16 at a time so that the image is never
// held, in a child process per case (gray and RGB, optimised and standard Huffman tables), and
// prints each child's peak resident size, the file's size and the time taken.
//
// transcode-memory: in a child process, encodes a WIDTH × HEIGHT RGB image (19866 × 28087,
// an A0 poster at 600 ppi, unless given) as above with the standard tables, then decodes that
// file with ImageCodec::decodeJpegRows straight into another JpegRowEncoder, and prints the
// child's peak resident size beside the image's size, the files' sizes and the times.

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
#include <sys/resource.h>
#include <sys/wait.h>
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

// In this process: the file's size and the time, or none on failure.
std::optional<std::pair<std::size_t, double>>
encodeInBands(std::int64_t width, std::int64_t height, RasterImage::Space space, bool optimised)
{
    const int components = space == RasterImage::Space::rgb ? 3 : 1;
    constexpr std::int64_t bandRows = 16;
    std::vector<std::uint8_t> band(static_cast<std::size_t>(width * components * bandRows));
    const auto start = Clock::now();
    skervo::ImageCodec::JpegRowEncoder encoder(
        0.7, optimised ? std::numeric_limits<std::int64_t>::max() : 0);
    if (!encoder.begin(width, height, space)) {
        return std::nullopt;
    }
    std::uint32_t state = 1;
    for (std::int64_t row = 0; row < height; row += bandRows) {
        const std::int64_t count = std::min(bandRows, height - row);
        fillRows(band.data(), width, row, count, components, state);
        if (!encoder.takeRows(band.data(), count)) {
            return std::nullopt;
        }
    }
    const auto file = encoder.finish();
    if (!file) {
        return std::nullopt;
    }
    return std::pair(file->size(), secondsSince(start));
}

int encoderMemory(std::int64_t width, std::int64_t height)
{
    for (const auto space : {RasterImage::Space::gray, RasterImage::Space::rgb}) {
        for (const bool optimised : {true, false}) {
            int pipeEnds[2];
            if (pipe(pipeEnds) != 0) {
                return 1;
            }
            const pid_t child = fork();
            if (child == 0) {
                close(pipeEnds[0]);
                const auto result = encodeInBands(width, height, space, optimised);
                char line[128];
                const int n = result ? std::snprintf(
                                  line, sizeof line, "%zu %.2f", result->first, result->second)
                                     : std::snprintf(line, sizeof line, "failed");
                (void)!write(pipeEnds[1], line, static_cast<std::size_t>(n));
                _exit(0);
            }
            close(pipeEnds[1]);
            char line[128] = {};
            (void)!read(pipeEnds[0], line, sizeof line - 1);
            close(pipeEnds[0]);
            int status = 0;
            rusage usage{};
            wait4(child, &status, 0, &usage);
            const double samples =
                static_cast<double>(width * height * (space == RasterImage::Space::rgb ? 3 : 1));
            std::printf(
                "%s\t%lldx%lld\t%s tables\tpeak RSS %.0f MB (samples %.0f MB)\tfile bytes, "
                "seconds: %s\n",
                space == RasterImage::Space::rgb ? "rgb" : "gray",
                static_cast<long long>(width),
                static_cast<long long>(height),
                optimised ? "optimised" : "standard",
                static_cast<double>(usage.ru_maxrss) / 1024.0,
                samples / 1e6,
                line);
        }
    }
    return 0;
}

// Peak resident size of a child running `work`, which writes one line of results to `out`.
template <typename Work>
std::pair<double, std::string> inChild(const Work& work)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return {0, "no pipe"};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const std::string line = work();
        (void)!write(pipeEnds[1], line.data(), line.size());
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {static_cast<double>(usage.ru_maxrss) / 1024.0, line};
}

int transcodeMemory(std::int64_t width, std::int64_t height)
{
    const auto [peak, line] = inChild([&]() -> std::string {
        constexpr std::int64_t bandRows = 16;
        std::vector<std::uint8_t> band(static_cast<std::size_t>(width * 3 * bandRows));
        auto start = Clock::now();
        skervo::ImageCodec::JpegRowEncoder source(0.85, 0);
        if (!source.begin(width, height, RasterImage::Space::rgb)) {
            return "the source could not be begun";
        }
        std::uint32_t state = 1;
        for (std::int64_t row = 0; row < height; row += bandRows) {
            const std::int64_t count = std::min(bandRows, height - row);
            fillRows(band.data(), width, row, count, 3, state);
            source.takeRows(band.data(), count);
        }
        band = {};
        const auto file = source.finish();
        if (!file) {
            return "the source failed";
        }
        const double encoded = secondsSince(start);
        start = Clock::now();
        skervo::ImageCodec::JpegRowEncoder target(0.7);
        const bool decoded = skervo::ImageCodec::decodeJpegRows(
            *file, {.width = width, .height = height, .space = RasterImage::Space::rgb}, target);
        const auto result = target.finish();
        char text[256];
        std::snprintf(
            text,
            sizeof text,
            "source %zu bytes in %.1f s; decodeJpegRows into the encoder: %s, %zu bytes in %.1f s",
            file->size(),
            encoded,
            decoded && result ? "done" : "FAILED",
            result ? result->size() : 0,
            secondsSince(start));
        return text;
    });
    std::printf(
        "rgb\t%lldx%lld\tpeak RSS %.0f MB (samples %.0f MB)\t%s\n",
        static_cast<long long>(width),
        static_cast<long long>(height),
        peak,
        static_cast<double>(width * height * 3) / 1e6,
        line.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s inflate [--runs N] [W H] | encoder-memory [W H] | transcode-memory [W H]\n",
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
    if (mode == "transcode-memory") {
        return transcodeMemory(size ? size->first : 19866, size ? size->second : 28087);
    }
    if (mode == "encoder-memory") {
        return encoderMemory(size ? size->first : 10000, size ? size->second : 14000);
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
