// Writes the seed inputs of the fuzz target into DIR:
//
//     make_fuzz_seeds DIR [PDF...]
//
// A seed is one profile byte followed by a PDF (see compress_fuzzer.cpp). The built fixtures
// come in every profile: gray and RGB Flate images, a JPEG, an image with a soft mask and an
// encrypted file, each at 600 ppi, which every resampling profile reduces, and an RGB image of
// noise at 240 ppi, which Light re-encodes at its own size and the others reduce. Each given PDF
// is written once, with the profiles taken in turn, so that a folder of them reaches every
// profile. Last comes a 200,000,000 × 1 gray image on a Letter page, which Medium reduces along
// its one row.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "CompressionProfile.h"
#include "PdfBuilder.h"

namespace fs = std::filesystem;
using namespace skervo::testing;

namespace
{

void writeSeed(const fs::path& path, std::size_t profileIndex, const std::string& pdf)
{
    writeFile(path, std::string(1, static_cast<char>(profileIndex)) + pdf);
}

// The engine takes an image's resolution from the longest side of the page that shows it: one
// inch here, so that the image's longer side in pixels is its resolution.
std::string pageWithImage(const ImageSpec& spec, const SaveOptions& options = {})
{
    PdfBuilder pdf;
    auto page = pdf.addPage({.mediaBox = Box{0, 0, 72, 48}});
    pdf.addXObject(page, "/Im0", pdf.makeImage(spec));
    return pdf.bytes(options);
}

std::string thinGrayImage()
{
    constexpr std::int64_t width = 200'000'000;
    PdfBuilder pdf;
    auto page = pdf.addPage();
    auto image = pdf.qpdf().newStream();
    image.replaceStreamData(
        flateFile("", width),
        QPDFObjectHandle::newName("/FlateDecode"),
        QPDFObjectHandle::newNull());
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(1));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    pdf.addXObject(page, "/Im0", image);
    // Kept as built: a rewrite by the writer would inflate the 200 MB only to deflate it again.
    return pdf.bytes({.compressStreams = false});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: make_fuzz_seeds DIR [PDF...]\n";
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    const auto profiles = skervo::CompressionProfile::builtIn();

    const ImageSpec rgb{.width = 600, .height = 400, .noise = false};
    auto gray = rgb;
    gray.colorSpace = ColorSpace::gray;
    auto jpeg = rgb;
    jpeg.filter = ImageFilter::dct;
    auto masked = rgb;
    masked.softMask = true;
    // Noise, which Flate stores badly, so that the new JPEG is kept.
    const ImageSpec noisy{.width = 240, .height = 160};
    const std::vector<std::pair<std::string, std::string>> fixtures = {
        {"gray-flate", pageWithImage(gray)},
        {"rgb-flate", pageWithImage(rgb)},
        {"rgb-flate-noise", pageWithImage(noisy)},
        {"rgb-jpeg", pageWithImage(jpeg)},
        {"soft-mask", pageWithImage(masked)},
        {"encrypted", pageWithImage(rgb, {.encryption = Encryption{}})},
    };
    for (const auto& [name, pdf] : fixtures) {
        for (std::size_t index = 0; index < profiles.size(); ++index) {
            writeSeed(dir / (name + "." + profiles[index].id), index, pdf);
        }
    }

    for (int arg = 2; arg < argc; ++arg) {
        const fs::path file = argv[arg];
        const auto index = static_cast<std::size_t>(arg - 2) % profiles.size();
        writeSeed(
            dir / (file.filename().string() + "." + profiles[index].id), index, readFile(file));
    }

    const auto medium = static_cast<std::size_t>(
        std::find(profiles.begin(), profiles.end(), skervo::CompressionProfile::medium)
        - profiles.begin());
    writeSeed(dir / "thin-gray-flate.medium", medium, thinGrayImage());
    return 0;
}
