// Times the fastest decoding the stack offers for the largest image of a PDF, best of N: the
// floor under the time of any compression of that file that has to decode that image.
//
//     decode_floor [--runs N] [--check] FILE
//
// Prints one tab-separated line: seconds, the image's object number, width, height, how it was
// decoded (jpeg, flate or flate+png) and its stored size; or "-" and the reason when the image
// is stored otherwise than as one DCT or one Flate filter (plain or with a PNG predictor), or
// when the file has no image. JPEG: libjpeg-turbo's full-size decoding of the stored bytes,
// with the engine's DCT method. Flate: libdeflate's inflating into one buffer of exactly the
// expected size, then undoing the PNG row filters in that buffer with the engine's own
// unfiltering. The stored bytes are read
// and the buffer allocated and touched before the clock starts, so the figure is the decoder's
// alone, without first-touch page faults. With --check, the samples are also compared with
// qpdf's own decoding of the image and "same" or "differs" ends the line.

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <libdeflate.h>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <jpeglib.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "PngPredictor.h"

namespace
{

struct Image
{
    QPDFObjectHandle stream;
    long long width = 0;
    long long height = 0;
    int components = 3;
    int bitsPerComponent = 8;

    std::size_t rowBytes() const
    {
        return static_cast<std::size_t>((width * components * bitsPerComponent + 7) / 8);
    }
    std::size_t sampleBytes() const
    {
        return rowBytes() * static_cast<std::size_t>(height);
    }
};

int integerOr(QPDFObjectHandle dict, const char* key, int fallback)
{
    auto value = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
    return value.isInteger() ? value.getIntValueAsInt() : fallback;
}

int componentsOf(QPDFObjectHandle colorSpace)
{
    if (colorSpace.isArray() && colorSpace.getArrayNItems() > 1) {
        auto family = colorSpace.getArrayItem(0);
        if (family.isNameAndEquals("/Indexed")) {
            return 1;
        }
        if (family.isNameAndEquals("/ICCBased") && colorSpace.getArrayItem(1).isStream()) {
            return integerOr(colorSpace.getArrayItem(1).getDict(), "/N", 3);
        }
        return 3;
    }
    if (colorSpace.isNameAndEquals("/DeviceGray") || colorSpace.isNameAndEquals("/G")) {
        return 1;
    }
    if (colorSpace.isNameAndEquals("/DeviceCMYK") || colorSpace.isNameAndEquals("/CMYK")) {
        return 4;
    }
    return 3;
}

// The image with the most decoded bytes, if the file has one.
std::optional<Image> largestImage(QPDF& pdf)
{
    std::optional<Image> largest;
    for (auto& object : pdf.getAllObjects()) {
        if (!object.isStream()) {
            continue;
        }
        auto dict = object.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Image")) {
            continue;
        }
        const bool mask =
            dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
        Image image{
            object,
            integerOr(dict, "/Width", 0),
            integerOr(dict, "/Height", 0),
            mask ? 1 : componentsOf(dict.getKey("/ColorSpace")),
            mask ? 1 : integerOr(dict, "/BitsPerComponent", 8)};
        if (image.width > 0 && image.height > 0
            && (!largest || image.sampleBytes() > largest->sampleBytes())) {
            largest = image;
        }
    }
    return largest;
}

// Memory the decoder writes into: allocated once and touched, so that no run pays for fresh
// pages.
std::unique_ptr<std::uint8_t[]> touchedBuffer(std::size_t size)
{
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    std::memset(buffer.get(), 0, size);
    return buffer;
}

struct JpegFailure
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jumpOnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// The bytes of the JPEG `stored` decoded at full size, from its header; none if it has none.
std::optional<std::size_t> jpegSampleBytes(const Buffer& stored)
{
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpOnError;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stored.getBuffer(), static_cast<unsigned long>(stored.getSize()));
    jpeg_read_header(&info, TRUE);
    jpeg_calc_output_dimensions(&info);
    const std::size_t bytes =
        std::size_t{info.output_width} * info.output_height * info.output_components;
    jpeg_destroy_decompress(&info);
    return bytes;
}

// Decodes the JPEG `stored` at full size into `out`; returns the bytes written, or none when
// libjpeg fails or the image does not fit.
std::optional<std::size_t> decodeJpeg(const Buffer& stored, std::uint8_t* out, std::size_t capacity)
{
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jumpOnError;
    std::size_t written = 0;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stored.getBuffer(), static_cast<unsigned long>(stored.getSize()));
    jpeg_read_header(&info, TRUE);
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    const std::size_t rowBytes = std::size_t{info.output_width} * info.output_components;
    if (rowBytes * info.output_height > capacity) {
        jpeg_destroy_decompress(&info);
        return std::nullopt;
    }
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const auto wanted = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
        for (JDIMENSION i = 0; i < wanted; ++i) {
            rows[i] = out + (std::size_t{info.output_scanline} + i) * rowBytes;
        }
        written += jpeg_read_scanlines(&info, rows, wanted) * rowBytes;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return written;
}

struct PngRows
{
    std::size_t rowBytes = 0;
    std::size_t pixelBytes = 1;
};

// Inflates `stored` into `out` and undoes the PNG rows if there are any; returns the sample
// bytes, or none when libdeflate refuses the stream or a row filter is unknown.
std::optional<std::size_t> decodeFlate(
    libdeflate_decompressor* inflater,
    const Buffer& stored,
    const std::optional<PngRows>& png,
    std::uint8_t* out,
    std::size_t capacity)
{
    std::size_t inflated = 0;
    if (libdeflate_zlib_decompress(
            inflater, stored.getBuffer(), stored.getSize(), out, capacity, &inflated)
        != LIBDEFLATE_SUCCESS) {
        return std::nullopt;
    }
    if (!png) {
        return inflated;
    }
    const std::size_t rows = inflated / (png->rowBytes + 1);
    if (!skervo::unfilterPngRows(out, rows, png->rowBytes, png->pixelBytes)) {
        return std::nullopt;
    }
    return rows * png->rowBytes;
}

struct Method
{
    std::string name;
    std::optional<PngRows> png; // Flate with a PNG predictor
    std::size_t capacity = 0;   // what the decoder writes into
};

// How the image's only filter is decoded, or why it is not.
std::variant<Method, std::string> methodFor(Image image)
{
    auto dict = image.stream.getDict();
    auto filter = dict.getKey("/Filter");
    auto parms = dict.getKey("/DecodeParms");
    if (filter.isArray() && filter.getArrayNItems() == 1) {
        filter = filter.getArrayItem(0);
        parms = parms.isArray() && parms.getArrayNItems() == 1 ? parms.getArrayItem(0) : parms;
    }
    if (filter.isNameAndEquals("/DCTDecode") || filter.isNameAndEquals("/DCT")) {
        // The JPEG's own header says what it decodes to.
        return Method{"jpeg", std::nullopt, 0};
    }
    if (!filter.isNameAndEquals("/FlateDecode") && !filter.isNameAndEquals("/Fl")) {
        return "filters other than one DCT or one Flate";
    }
    const int predictor = integerOr(parms, "/Predictor", 1);
    if (predictor == 1) {
        return Method{"flate", std::nullopt, image.sampleBytes()};
    }
    if (predictor < 10) {
        return "a TIFF predictor";
    }
    const int colors = integerOr(parms, "/Colors", 1);
    const int bits = integerOr(parms, "/BitsPerComponent", 8);
    const long long columns = integerOr(parms, "/Columns", 1);
    const PngRows png{
        static_cast<std::size_t>((columns * colors * bits + 7) / 8),
        static_cast<std::size_t>(std::max(1, colors * bits / 8))};
    return Method{"flate+png", png, static_cast<std::size_t>(image.height) * (png.rowBytes + 1)};
}

int usage()
{
    std::cerr << "usage: decode_floor [--runs N] [--check] FILE\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    bool check = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--check") {
            check = true;
        } else if (!file && argument.rfind("--", 0) != 0) {
            file = argv[i];
        } else {
            return usage();
        }
    }
    if (!file) {
        return usage();
    }
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(file);
        auto image = largestImage(pdf);
        if (!image) {
            std::cout << "-\tno image\n";
            return 0;
        }
        const auto chosen = methodFor(*image);
        if (const auto* reason = std::get_if<std::string>(&chosen)) {
            std::cout << "-\t" << *reason << '\n';
            return 0;
        }
        auto method = std::get<Method>(chosen);
        const auto stored = image->stream.getRawStreamData();
        if (method.name == "jpeg") {
            const auto bytes = jpegSampleBytes(*stored);
            if (!bytes) {
                std::cout << "-\tno JPEG header\n";
                return 0;
            }
            method.capacity = *bytes;
        }
        auto out = touchedBuffer(method.capacity);
        auto* inflater = libdeflate_alloc_decompressor();
        double best = 1e300;
        std::optional<std::size_t> samples;
        for (int run = 0; run < runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            samples = method.name == "jpeg"
                          ? decodeJpeg(*stored, out.get(), method.capacity)
                          : decodeFlate(inflater, *stored, method.png, out.get(), method.capacity);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
            if (!samples) {
                break;
            }
        }
        libdeflate_free_decompressor(inflater);
        if (!samples) {
            std::cout << "-\t" << method.name << " decoding refused the stream\n";
            return 0;
        }
        std::cout << best << '\t' << image->stream.getObjectID() << '\t' << image->width << '\t'
                  << image->height << '\t' << method.name << '\t' << stored->getSize();
        if (check) {
            const auto decoded = image->stream.getStreamData(qpdf_dl_all);
            const bool same = decoded->getSize() == *samples
                              && std::memcmp(decoded->getBuffer(), out.get(), *samples) == 0;
            std::cout << '\t' << (same ? "same" : "differs");
        }
        std::cout << '\n';
    } catch (const std::exception& error) {
        std::cerr << "decode_floor: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
