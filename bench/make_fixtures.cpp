// Writes a folder of benchmark PDFs for the corpus runner:
//
//     make_fixtures DIR
//     make_fixtures --photos DIR
//
// Each file stands for one kind of document the engine meets: text, photos, scans, soft masks,
// the extras it strips, files already written with object streams, encryption and damage.
// With --photos it writes image-heavy files instead: A4 pages, each with one 2480 × 3508 RGB
// photo-like image (a gradient with grain), stored as Flate or as JPEG, in 5 and 20 pages, so
// that peak memory can be compared across page counts.

#include <iostream>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "PdfBuilder.h"

namespace fs = std::filesystem;
using namespace skervo::testing;

namespace
{

void addTextPage(PdfBuilder& pdf, int number)
{
    auto page = pdf.addPage();
    auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    resources.getKey("/Font").replaceKey("/F1", pdf.qpdf().makeIndirectObject(font));
    page.replaceKey("/Resources", resources);
    std::string content = "BT /F1 10 Tf 72 760 Td 12 TL\n";
    for (int line = 0; line < 55; ++line) {
        content += "(Page " + std::to_string(number) + ", line " + std::to_string(line)
                   + ": the quick brown fox jumps over the lazy dog.) '\n";
    }
    content += "ET\n";
    page.getKey("/Contents")
        .replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

void addImagePages(PdfBuilder& pdf, int pages, const ImageSpec& spec)
{
    for (int i = 0; i < pages; ++i) {
        auto image = spec;
        image.seed = static_cast<std::uint32_t>(i + 1);
        pdf.addXObject(pdf.addPage(), "/Im0", pdf.makeImage(image));
    }
}

void writePhotoFixtures(const fs::path& dir)
{
    for (const auto filter : {ImageFilter::flate, ImageFilter::dct}) {
        for (const int pages : {5, 20}) {
            PdfBuilder pdf;
            for (int i = 0; i < pages; ++i) {
                auto page = pdf.addPage({.mediaBox = Box{0, 0, 595, 842}});
                pdf.addXObject(
                    page,
                    "/Im0",
                    pdf.makeImage(
                        {.width = 2480,
                         .height = 3508,
                         .filter = filter,
                         .jpegQuality = 92,
                         .seed = static_cast<std::uint32_t>(i + 1)}));
            }
            const std::string kind = filter == ImageFilter::dct ? "jpeg" : "flate";
            const auto name = "photos-a4-" + kind + "-" + std::to_string(pages) + "-pages.pdf";
            pdf.save(dir / name);
            std::cout << (dir / name).string() << '\n';
        }
    }
}

void write(const fs::path& dir, const std::string& name, PdfBuilder& pdf, SaveOptions options = {})
{
    pdf.save(dir / name, options);
    std::cout << (dir / name).string() << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    const bool photoMode = argc == 3 && std::string(argv[1]) == "--photos";
    if (argc != 2 && !photoMode) {
        std::cerr << "usage: make_fixtures [--photos] DIR\n";
        return 2;
    }
    if (photoMode) {
        fs::create_directories(argv[2]);
        writePhotoFixtures(argv[2]);
        return 0;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir);

    PdfBuilder text;
    for (int i = 0; i < 30; ++i) {
        addTextPage(text, i + 1);
    }
    text.setInfo({{"/Title", "Text"}, {"/Producer", "make_fixtures"}});
    write(dir, "text-30-pages-uncompressed.pdf", text, {.compressStreams = false});

    PdfBuilder photos;
    addImagePages(
        photos, 4, {.width = 1600, .height = 1200, .filter = ImageFilter::dct, .jpegQuality = 92});
    write(dir, "photos-rgb-jpeg.pdf", photos);

    PdfBuilder scans;
    addImagePages(
        scans, 3, {.width = 2550, .height = 3300, .colorSpace = ColorSpace::gray, .noise = false});
    write(dir, "scans-gray-flate-300dpi.pdf", scans);

    PdfBuilder masked;
    addImagePages(masked, 2, {.width = 1200, .height = 900, .softMask = true});
    write(dir, "rgb-with-soft-masks.pdf", masked);

    PdfBuilder extras;
    for (int i = 0; i < 10; ++i) {
        addTextPage(extras, i + 1);
        auto page = extras.qpdf().getAllPages().back();
        extras.addThumbnail(page);
        extras.addPieceInfo(page);
    }
    extras.addPieceInfo(extras.root());
    extras.setMetadata(PdfBuilder::defaultXMP() + std::string(20000, ' '));
    extras.setInfo({{"/Title", "Extras"}, {"/Author", "Someone"}, {"/Creator", "make_fixtures"}});
    write(dir, "metadata-thumbnails-pieceinfo.pdf", extras);

    PdfBuilder packed;
    for (int i = 0; i < 10; ++i) {
        addTextPage(packed, i + 1);
    }
    write(dir, "already-object-streams.pdf", packed, {.objectStreams = true});

    PdfBuilder encrypted;
    for (int i = 0; i < 5; ++i) {
        addTextPage(encrypted, i + 1);
    }
    write(
        dir,
        "encrypted-no-user-password.pdf",
        encrypted,
        {.compressStreams = false, .encryption = Encryption{}});

    PdfBuilder damaged;
    for (int i = 0; i < 5; ++i) {
        addTextPage(damaged, i + 1);
    }
    write(dir, "damaged-xref.pdf", damaged, {.compressStreams = false});
    damageXref(dir / "damaged-xref.pdf", XrefDamage::offsets);
    return 0;
}
