/*
 * Builds small PDF fixtures in memory with qpdf, and provides file, JPEG, Flate and
 * temporary-folder helpers for the tests. A PdfBuilder owns one QPDF that starts as an empty
 * document. addPage, makeImage and makeForm create objects, and addXObject links one into a
 * resource dictionary and appends a draw operator to the owner's content. bytes and save then
 * serialise the whole document with the chosen writer settings. Image samples come from one seeded
 * generator, so specs that differ only in filter encode the same pixels. damageXref edits a file's
 * text after save has written it, and ScratchDir and TemporaryFolderOverride tie a folder and
 * TMPDIR to an object's lifetime.
 */
#include "PdfBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include <jpeglib.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <turbojpeg.h>

namespace skervo::testing
{

namespace fs = std::filesystem;

namespace
{

// Each edge is written with two decimal places, so finer fractions are rounded in the file.
QPDFObjectHandle boxArray(const Box& box)
{
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        QPDFObjectHandle::newReal(box.x0, 2),
        QPDFObjectHandle::newReal(box.y0, 2),
        QPDFObjectHandle::newReal(box.x1, 2),
        QPDFObjectHandle::newReal(box.y1, 2)});
}

// Four decimal places per value, enough for /Decode entries such as 1 0 or fractional ranges.
QPDFObjectHandle numberArray(const std::vector<double>& values)
{
    auto array = QPDFObjectHandle::newArray();
    for (double value : values) {
        array.appendItem(QPDFObjectHandle::newReal(value, 4));
    }
    return array;
}

int componentCount(ColorSpace space)
{
    switch (space) {
    case ColorSpace::gray:
        return 1;
    case ColorSpace::rgb:
        return 3;
    case ColorSpace::cmyk:
        return 4;
    }
    // Reached only for a value outside the three enumerators.
    return 1;
}

std::string colorSpaceName(ColorSpace space)
{
    switch (space) {
    case ColorSpace::gray:
        return "/DeviceGray";
    case ColorSpace::rgb:
        return "/DeviceRGB";
    case ColorSpace::cmyk:
        return "/DeviceCMYK";
    }
    // Reached only for a value outside the three enumerators, matching componentCount's fallback
    // of one component.
    return "/DeviceGray";
}

// Packed samples, rows padded to whole bytes as PDF images store them.
std::string samples(
    std::int64_t width,
    std::int64_t height,
    int components,
    int bits,
    bool noise,
    std::uint32_t seed)
{
    // Rows round up to whole bytes: width 10, 1 component, 1 bit gives (10 + 7) / 8 = 2 bytes,
    // whose last 6 bits are padding that still gets sample values.
    const std::int64_t rowBytes = (width * components * bits + 7) / 8;
    std::string data(static_cast<std::size_t>(rowBytes * height), '\0');
    // Seeded per call, and std::mt19937's output is fixed by the standard, so the same arguments
    // give the same bytes on every run.
    std::mt19937 random(seed);
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < rowBytes; ++x) {
            // Byte x of row y is x × 255 / rowBytes plus y, wrapped to a byte. For example,
            // rowBytes 48, x 24, y 3 gives 127 + 3 = 130.
            const auto gradient =
                static_cast<unsigned>((x * 255 / std::max<std::int64_t>(1, rowBytes) + y) & 0xFF);
            // Noise adds 0 to 63 to the gradient and wraps at 256. The bytes then vary too much to
            // compress well, while a gradient stays smooth.
            const unsigned value = noise ? (gradient + random() % 64) & 0xFF : gradient;
            data[static_cast<std::size_t>(y * rowBytes + x)] = static_cast<char>(value);
        }
    }
    return data;
}

// Runs the data through a deflate pipeline into a buffer. finish must come before the buffer is
// read, because it flushes the compressor's last block.
std::string flateOf(const std::string& data)
{
    Pl_Buffer buffer("flate");
    Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    auto result = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(result->getBuffer()), result->getSize());
}

// A form keeps /Resources in its stream dictionary and a page or the page tree in itself.
// /Resources or /XObject is created when missing or not a dictionary, and any other value there is
// replaced. A page that only inherited its resources gets its own, which hides the inherited ones.
QPDFObjectHandle xobjectDictionary(QPDFObjectHandle owner)
{
    auto holder = owner.isStream() ? owner.getDict() : owner;
    if (!holder.getKey("/Resources").isDictionary()) {
        holder.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    }
    auto resources = holder.getKey("/Resources");
    if (!resources.getKey("/XObject").isDictionary()) {
        resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    }
    return resources.getKey("/XObject");
}

// Reads the fully decoded data, so a filtered stream is appended to as plain text. It is stored
// back with no filter, which leaves compression to the writer.
void appendContent(QPDFObjectHandle stream, const std::string& text)
{
    auto data = stream.getStreamData(qpdf_dl_all);
    std::string content(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    content += text;
    stream.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
}

} // namespace

// Encodes with TurboJPEG. A pitch of 0 means rows are packed at width × components bytes, and any
// component count other than 1 or 3 is taken as CMYK. Gray uses gray subsampling and the others
// 4:2:0. The encoder is destroyed before the status check, and the output buffer is freed with
// tjFree on both the failing and the succeeding path.
std::string jpegOf(
    const std::string& pixels, std::int64_t width, std::int64_t height, int components, int quality)
{
    tjhandle encoder = tjInitCompress();
    if (!encoder) {
        throw std::runtime_error("tjInitCompress failed");
    }
    const int format = components == 1 ? TJPF_GRAY : components == 3 ? TJPF_RGB : TJPF_CMYK;
    const int subsampling = components == 1 ? TJSAMP_GRAY : TJSAMP_420;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(
        encoder,
        reinterpret_cast<const unsigned char*>(pixels.data()),
        static_cast<int>(width),
        0,
        static_cast<int>(height),
        format,
        &jpeg,
        &size,
        subsampling,
        quality,
        0);
    tjDestroy(encoder);
    if (status != 0) {
        tjFree(jpeg);
        throw std::runtime_error("tjCompress2 failed");
    }
    std::string file(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    return file;
}

// emptyPDF leaves a catalog with an empty /Pages tree, which root, pageTree and addPage rely on.
PdfBuilder::PdfBuilder()
    : pdf_(std::make_unique<QPDF>())
{
    pdf_->emptyPDF();
}

QPDFObjectHandle PdfBuilder::root()
{
    return pdf_->getRoot();
}

QPDFObjectHandle PdfBuilder::pageTree()
{
    return root().getKey("/Pages");
}

// The placeholder content "q Q" gives addXObject a stream to append to. The page is made indirect
// before it is added, because /Kids entries in the page tree refer to indirect objects. Passing
// false appends it after the existing pages.
QPDFObjectHandle PdfBuilder::addPage(const PageSpec& spec)
{
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    if (spec.mediaBox) {
        page.replaceKey("/MediaBox", boxArray(*spec.mediaBox));
    }
    if (spec.cropBox) {
        page.replaceKey("/CropBox", boxArray(*spec.cropBox));
    }
    page.replaceKey("/Contents", pdf_->newStream("q Q\n"));
    page = pdf_->makeIndirectObject(page);
    QPDFPageDocumentHelper(*pdf_).addPage(QPDFPageObjectHelper(page), false);
    return page;
}

// An image mask forces 1 component at 1 bit and writes no /ColorSpace, so colorSpace and
// bitsPerComponent are ignored. A 16 × 16 mask, for example, is 2 bytes per row and 32 bytes in
// all.
QPDFObjectHandle PdfBuilder::makeImage(const ImageSpec& spec)
{
    const int components = spec.imageMask ? 1 : componentCount(spec.colorSpace);
    const int bits = spec.imageMask ? 1 : spec.bitsPerComponent;
    auto pixels = samples(spec.width, spec.height, components, bits, spec.noise, spec.seed);

    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(spec.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(spec.height));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bits));
    if (spec.imageMask) {
        dict.replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
    } else {
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(colorSpaceName(spec.colorSpace)));
    }
    if (!spec.decode.empty()) {
        dict.replaceKey("/Decode", numberArray(spec.decode));
    }
    if (!spec.colorKey.empty()) {
        auto key = QPDFObjectHandle::newArray();
        for (int value : spec.colorKey) {
            key.appendItem(QPDFObjectHandle::newInteger(value));
        }
        dict.replaceKey("/Mask", key);
    }

    // The data and filter are set first and the dictionary entries copied after. dict holds no
    // /Filter, so the copy keeps the filter replaceStreamData set.
    auto image = pdf_->newStream();
    switch (spec.filter) {
    case ImageFilter::raw:
        image.replaceStreamData(pixels, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        break;
    case ImageFilter::flate:
        // Compressed here rather than by the writer, so the stored data is Flate even when a
        // fixture is saved without stream compression.
        image.replaceStreamData(
            flateOf(pixels),
            QPDFObjectHandle::newName("/FlateDecode"),
            QPDFObjectHandle::newNull());
        break;
    // jpegOf reads width × height × components bytes, which matches the packed samples only at 8
    // bits per component.
    case ImageFilter::dct:
        image.replaceStreamData(
            jpegOf(pixels, spec.width, spec.height, components, spec.jpegQuality),
            QPDFObjectHandle::newName("/DCTDecode"),
            QPDFObjectHandle::newNull());
        break;
    }
    for (const auto& key : dict.getKeys()) {
        image.getDict().replaceKey(key, dict.getKey(key));
    }
    // The mask spec keeps the defaults of 8 bits, Flate and no soft mask, so the recursion stops
    // after one level. seed + 1 makes its noise differ from the image's.
    if (spec.softMask) {
        ImageSpec mask{
            .width = spec.width,
            .height = spec.height,
            .colorSpace = ColorSpace::gray,
            .filter = ImageFilter::flate,
            .noise = spec.noise,
            .seed = spec.seed + 1};
        image.getDict().replaceKey("/SMask", makeImage(mask));
    }
    return image;
}

// The /BBox comes from Box's defaults, 0 0 612 792, and the "q Q" content gives addXObject a
// stream to append draw operators to.
QPDFObjectHandle PdfBuilder::makeForm()
{
    auto form = pdf_->newStream("q Q\n");
    auto dict = form.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    dict.replaceKey("/BBox", boxArray(Box{}));
    dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    return form;
}

// The name must include its leading slash, since it is both the dictionary key and the operand of
// Do. For "/Im0" the appended text is "q 100 0 0 100 0 0 cm /Im0 Do Q", which draws the object
// scaled to 100 × 100 at the origin. The page tree only gets the resource entry, and a page whose
// /Contents is an array rather than a stream gets no draw operator.
void PdfBuilder::addXObject(
    QPDFObjectHandle owner, const std::string& name, QPDFObjectHandle xobject)
{
    xobjectDictionary(owner).replaceKey(name, xobject);
    const bool drawable = owner.isStream() || owner.getKey("/Type").isNameAndEquals("/Page");
    if (drawable) {
        auto content = owner.isStream() ? owner : owner.getKey("/Contents");
        if (content.isStream()) {
            appendContent(content, "q 100 0 0 100 0 0 cm " + name + " Do Q\n");
        }
    }
}

// Each call replaces /Metadata on the catalog with a new unfiltered stream.
void PdfBuilder::setMetadata(const std::string& xmp)
{
    auto stream = pdf_->newStream(xmp);
    stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    stream.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root().replaceKey("/Metadata", stream);
}

// Each call makes a new indirect dictionary, so earlier entries are replaced, not merged. Keys
// need their leading slash, and every value is written as a PDF string.
void PdfBuilder::setInfo(const std::map<std::string, std::string>& entries)
{
    auto info = pdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
    for (const auto& [key, value] : entries) {
        info.replaceKey(key, QPDFObjectHandle::newString(value));
    }
    pdf_->getTrailer().replaceKey("/Info", info);
}

void PdfBuilder::removeInfo()
{
    pdf_->getTrailer().removeKey("/Info");
}

// A 12 × 16 RGB Flate image with a smooth gradient, taking the other ImageSpec defaults.
QPDFObjectHandle PdfBuilder::addThumbnail(QPDFObjectHandle page)
{
    auto thumbnail = makeImage({.width = 12, .height = 16, .noise = false});
    page.replaceKey("/Thumb", thumbnail);
    return thumbnail;
}

// The page-piece data is made indirect and put on the stream dictionary for a form, or on the
// object itself otherwise. Only a dictionary owner, such as the catalog or a page, also gets
// /LastModified.
void PdfBuilder::addPieceInfo(QPDFObjectHandle owner)
{
    auto data = QPDFObjectHandle::parse("<< /SkervoFixture << /LastModified (D:20240101000000Z) "
                                        "/Private << /Note (private) >> >> >>");
    auto holder = owner.isStream() ? owner.getDict() : owner;
    holder.replaceKey("/PieceInfo", pdf_->makeIndirectObject(data));
    if (!owner.isStream()) {
        owner.replaceKey("/LastModified", QPDFObjectHandle::newString("D:20240101000000Z"));
    }
}

// Writes into memory. save wraps this call, so the two give the same bytes for the same options.
std::string PdfBuilder::bytes(const SaveOptions& options)
{
    QPDFWriter writer(*pdf_);
    writer.setOutputMemory();
    writer.setObjectStreamMode(options.objectStreams ? qpdf_o_generate : qpdf_o_disable);
    writer.setCompressStreams(options.compressStreams);
    // The extra header text is "%" followed by headerPadding − 1 'x's, so 4 gives "%xxx" and 0
    // adds nothing.
    if (options.headerPadding > 0) {
        writer.setExtraHeaderText("%" + std::string(options.headerPadding - 1, 'x'));
    }
    // Both calls pass the same permission flags, so the two kinds of encryption differ only in
    // revision and cipher.
    if (options.encryption) {
        const auto& e = *options.encryption;
        if (e.aes256) {
            writer.setR6EncryptionParameters(
                e.userPassword.c_str(),
                e.ownerPassword.c_str(),
                true,
                false,
                true,
                true,
                true,
                false,
                qpdf_r3p_low,
                true);
        } else {
            writer.setR4EncryptionParametersInsecure(
                e.userPassword.c_str(),
                e.ownerPassword.c_str(),
                true,
                false,
                true,
                true,
                true,
                false,
                qpdf_r3p_low,
                true,
                true);
        }
    }
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void PdfBuilder::save(const fs::path& path, const SaveOptions& options)
{
    writeFile(path, bytes(options));
}

std::string PdfBuilder::defaultXMP()
{
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Fixture</rdf:li></rdf:Alt>"
           "</dc:title></rdf:Description></rdf:RDF></x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// The file is read and written whole, and the last startxref marks the cross-reference data in
// use.
void damageXref(const fs::path& path, XrefDamage damage)
{
    auto file = readFile(path);
    const auto startxref = file.rfind("startxref");
    if (startxref == std::string::npos) {
        throw std::runtime_error("no startxref in " + path.string());
    }
    // Each digit of the startxref value becomes '9', keeping the length so no other byte moves.
    // For example, 1234 becomes 9999, far past a small fixture's end.
    if (damage == XrefDamage::startxref) {
        auto digit = file.find_first_of("0123456789", startxref);
        while (digit < file.size() && std::isdigit(static_cast<unsigned char>(file[digit]))) {
            file[digit++] = '9';
        }
    } else {
        // Only the last "\nxref" before startxref is changed. A file with object streams has none
        // and throws here.
        const auto table = file.rfind("\nxref", startxref);
        if (table == std::string::npos) {
            throw std::runtime_error("no cross-reference table in " + path.string());
        }
        // Entries are "oooooooooo ggggg n\r\n" (or " \n"); shift each in-use offset by a few bytes.
        for (auto entry = file.find(" n", table); entry < startxref;
             entry = file.find(" n", entry + 2)) {
            // In "0000000015 00000 n" the offset starts 16 bytes before " n": 10 digits, a space
            // and a 5-digit generation. Free entries end in " f" and are never matched.
            const auto offsetStart = entry - 16;
            const auto field = file.substr(offsetStart, 10);
            if (field.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const auto offset = std::stoll(field);
            const auto moved = std::to_string(offset + 3);
            // The offset is zero-padded back to 10 digits, so 0000000015 becomes 0000000018. The
            // file length is unchanged, startxref still finds the table, and only the objects'
            // offsets are wrong.
            file.replace(offsetStart, 10, std::string(10 - moved.size(), '0') + moved);
        }
    }
    writeFile(path, file);
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Binary mode, so line endings reach the caller unchanged.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both opening and writing, since a stream that failed to open also fails the
    // write.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// A fixed seed of 7 with noise on, so the same arguments give the same file.
std::string jpegFile(std::int64_t width, std::int64_t height, int components, int quality)
{
    return jpegOf(
        samples(width, height, components, 8, true, 7), width, height, components, quality);
}

// Encodes with libjpeg straight into memory. One row of 0x80 is reused for every scanline, so
// memory stays at one row plus the compressed output.
std::string uniformJpegFile(int width, int height)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 1;
    // in_color_space must be set before jpeg_set_defaults, whose choices depend on it.
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(width), 0x80);
    JSAMPROW rows[1] = {row.data()};
    while (info.next_scanline < info.image_height) {
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string file(reinterpret_cast<char*>(buffer), size);
    // jpeg_mem_dest allocated the output, so it is released with free after the compressor is
    // destroyed.
    std::free(buffer);
    return file;
}

std::string flateFile(const std::string& data, std::uint64_t zeros)
{
    Pl_Buffer buffer("flate");
    Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    // A 1 MiB zero piece is fed repeatedly. For example, 2.5 MiB of zeros go in as 1 MiB, 1 MiB
    // and 0.5 MiB, and 0 zeros writes the data alone.
    const std::vector<unsigned char> piece(std::size_t{1} << 20, 0);
    while (zeros > 0) {
        const auto length = std::min<std::uint64_t>(zeros, piece.size());
        flate.write(piece.data(), length);
        zeros -= length;
    }
    flate.finish();
    auto result = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(result->getBuffer()), result->getSize());
}

ScratchDir::ScratchDir()
{
    // temp_directory_path consults TMPDIR on POSIX systems, so an active TemporaryFolderOverride
    // moves this folder as well.
    auto pattern = (fs::temp_directory_path() / "skervo-test-XXXXXX").string();
    // mkdtemp fills in the six X's in place in pattern's buffer, so pattern names the created
    // folder afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const
{
    return entriesOf(path_);
}

std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because directory_iterator's order is unspecified. Only the folder's own entries are
    // listed, by name, without recursion.
    std::sort(names.begin(), names.end());
    return names;
}

TemporaryFolderOverride::TemporaryFolderOverride(const fs::path& folder)
{
    // Records whether TMPDIR was set, so the destructor can restore it or unset it. The
    // environment is process-wide, so overlapping overrides must end in reverse order.
    if (const char* current = std::getenv("TMPDIR")) {
        previous_ = current;
    }
    setenv("TMPDIR", folder.c_str(), 1);
}

TemporaryFolderOverride::~TemporaryFolderOverride()
{
    if (previous_) {
        setenv("TMPDIR", previous_->c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

std::unique_ptr<QPDF> readBack(const std::filesystem::path& path, const char* password)
{
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.c_str(), password);
    return pdf;
}

// Opens and parses the whole file on each call.
bool hasObjectStreams(const std::filesystem::path& path)
{
    for (const auto& [id, entry] : readBack(path)->getXRefTable()) {
        // Type 2 is a cross-reference entry for an object stored inside an object stream. The
        // first such entry ends the search.
        if (entry.getType() == 2) {
            return true;
        }
    }
    return false;
}

} // namespace skervo::testing
