#pragma once

// Small PDF fixtures for the tests, built with qpdf's C++ API.
//
//     PdfBuilder pdf;
//     auto page = pdf.addPage({.mediaBox = {0, 0, 612, 792}});
//     pdf.addXObject(page, "/Im0", pdf.makeImage({.width = 600, .height = 400}));
//     pdf.setInfo({{"/Title", "A title"}});
//     pdf.save(dir / "in.pdf", {.objectStreams = false});
//
// A builder starts from an empty document (a catalog and an empty page tree, no /Info). Pages,
// images, forms and the extras the engine strips are added through the methods below; anything
// else can be done on `qpdf()` directly. `save` writes the document with the given settings;
// `damageXref` then breaks a saved file's cross-reference data so that qpdf has to repair it.
// To extend: add a field to a spec struct (with a default that keeps old callers unchanged) or a
// method that returns the new object's handle, so tests can go on changing it themselves.
//
// ScratchDir is a fresh folder under the system's temporary folder, removed with its contents
// when it ends. Everything here throws on failure (qpdf's or the file system's exceptions).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace skervo::testing
{

struct Box
{
    double x0 = 0;
    double y0 = 0;
    double x1 = 612;
    double y1 = 792;
};

struct PageSpec
{
    std::optional<Box> mediaBox = Box{}; // none: the page inherits it (or has none)
    std::optional<Box> cropBox;
};

enum class ColorSpace
{
    gray,
    rgb,
    cmyk
};

enum class ImageFilter
{
    raw,
    flate,
    dct
};

struct ImageSpec
{
    std::int64_t width = 16;
    std::int64_t height = 16;
    ColorSpace colorSpace = ColorSpace::rgb;
    int bitsPerComponent = 8;
    ImageFilter filter = ImageFilter::flate;
    int jpegQuality = 90;  // 1 to 100, for ImageFilter::dct
    bool softMask = false; // adds an 8-bit gray /SMask of the same size
    bool imageMask = false;
    std::vector<double> decode; // written as /Decode when not empty
    std::vector<int> colorKey;  // written as a colour-key /Mask when not empty
    bool noise = true;          // samples with noise (compress badly) or a smooth gradient
    std::uint32_t seed = 1;
};

struct Encryption
{
    std::string userPassword; // empty: the file opens without a password
    std::string ownerPassword = "owner";
    bool aes256 = true; // R6 (AES-256); otherwise R4 (AES-128)
};

struct SaveOptions
{
    bool objectStreams = false; // generate object streams; otherwise none
    bool compressStreams = true;
    std::optional<Encryption> encryption;
    std::size_t headerPadding = 0; // bytes of comment after the header, which rewrites drop
};

enum class XrefDamage
{
    offsets,   // every offset in the cross-reference table points to the wrong byte
    startxref, // the startxref value points nowhere
};

class PdfBuilder
{
public:
    PdfBuilder();

    QPDF& qpdf()
    {
        return *pdf_;
    }
    QPDFObjectHandle root();
    QPDFObjectHandle pageTree();

    // Appends a page whose content draws every image added with addXObject.
    QPDFObjectHandle addPage(const PageSpec& spec = {});
    // A new indirect image XObject; its soft mask, if any, is under /SMask.
    QPDFObjectHandle makeImage(const ImageSpec& spec = {});
    // A new indirect form XObject with an empty resource dictionary.
    QPDFObjectHandle makeForm();
    // Names `xobject` in the /Resources /XObject of a page, a form or the page tree.
    void addXObject(QPDFObjectHandle owner, const std::string& name, QPDFObjectHandle xobject);

    void setMetadata(const std::string& xmp = defaultXMP());
    void setInfo(const std::map<std::string, std::string>& entries);
    void removeInfo();
    QPDFObjectHandle addThumbnail(QPDFObjectHandle page);
    // Puts a page-piece dictionary on the catalog, a page or a form.
    void addPieceInfo(QPDFObjectHandle owner);

    void save(const std::filesystem::path& path, const SaveOptions& options = {});
    std::string bytes(const SaveOptions& options = {});

    static std::string defaultXMP();

private:
    std::unique_ptr<QPDF> pdf_;
};

// Writes `path` anew with its cross-reference data broken as `damage` says. The file must have
// a cross-reference table (saved without object streams).
void damageXref(const std::filesystem::path& path, XrefDamage damage);

// Opens a written file with qpdf, its warnings suppressed.
std::unique_ptr<QPDF> readBack(const std::filesystem::path& path, const char* password = nullptr);
// Whether the file keeps objects in object streams.
bool hasObjectStreams(const std::filesystem::path& path);

std::string readFile(const std::filesystem::path& path);
// The names of the entries directly in `folder`, sorted.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// A baseline JPEG of packed samples of 1, 3 (4:2:0) or 4 components, `quality` 1 to 100.
std::string jpegOf(
    const std::string& pixels,
    std::int64_t width,
    std::int64_t height,
    int components,
    int quality);

// A baseline JPEG of `width` × `height` noise samples, 1 or 3 components.
std::string jpegFile(std::int64_t width, std::int64_t height, int components, int quality);

// A baseline JPEG of `width` × `height` pixels of one grey, written a row at a time, so that a
// file that decodes to hundreds of megabytes costs little memory to build.
std::string uniformJpegFile(int width, int height);

// `data` followed by `zeros` zero bytes, deflated. The zeros are fed in pieces, so a stream
// that inflates to gigabytes costs little memory to build.
std::string flateFile(const std::string& data, std::uint64_t zeros = 0);

class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const noexcept
    {
        return path_;
    }
    std::filesystem::path operator/(const std::filesystem::path& name) const
    {
        return path_ / name;
    }
    // The names of the entries directly in the folder, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// Points TMPDIR at `folder` while it lives, so the engine's temporary files land there.
class TemporaryFolderOverride
{
public:
    explicit TemporaryFolderOverride(const std::filesystem::path& folder);
    ~TemporaryFolderOverride();
    TemporaryFolderOverride(const TemporaryFolderOverride&) = delete;
    TemporaryFolderOverride& operator=(const TemporaryFolderOverride&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace skervo::testing
