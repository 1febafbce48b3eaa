#include "Skervo.h"

#include "QPDFDocument.h"

#include <array>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

namespace skervo
{

namespace fs = std::filesystem;

SkervoError::SkervoError(Kind kind, std::string message)
    : kind_(kind)
    , message_(std::move(message))
{
    switch (kind_) {
    case Kind::unreadable:
        description_ = "The PDF could not be read. " + message_;
        break;
    case Kind::writeFailed:
        description_ = "The compressed PDF could not be written. " + message_;
        break;
    case Kind::sameInputAndOutput:
        description_ = "Input and output must be different files.";
        break;
    }
}

SkervoError SkervoError::unreadable(std::string message)
{
    return SkervoError(Kind::unreadable, std::move(message));
}

SkervoError SkervoError::writeFailed(std::string message)
{
    return SkervoError(Kind::writeFailed, std::move(message));
}

SkervoError SkervoError::sameInputAndOutput()
{
    return SkervoError(Kind::sameInputAndOutput, {});
}

namespace
{

// A random version-4 UUID in its 36-character upper-case form.
std::string makeUUID()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::array<unsigned, 16> bytes{};
    for (auto& b : bytes) {
        b = byte(device);
    }
    bytes[6] = (bytes[6] & 0x0Fu) | 0x40u;
    bytes[8] = (bytes[8] & 0x3Fu) | 0x80u;
    std::string text;
    text.reserve(36);
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += hex;
    }
    return text;
}

// Owns a path that must not outlive the call: whatever is there is removed when the owner
// ends, unless `commit` has moved it into place.
class TemporaryFile
{
public:
    explicit TemporaryFile(fs::path path)
        : path_(std::move(path))
    {}
    TemporaryFile(TemporaryFile&& other) noexcept
        : path_(std::exchange(other.path_, {}))
    {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }

    const fs::path& path() const noexcept
    {
        return path_;
    }

    // Renames the file to `destination`; afterwards the owner removes nothing.
    void commit(const fs::path& destination)
    {
        fs::rename(path_, destination);
        path_.clear();
    }

private:
    fs::path path_;
};

std::int64_t fileSize(const fs::path& path)
{
    return static_cast<std::int64_t>(fs::file_size(path));
}

fs::path standardized(const fs::path& path)
{
    return fs::absolute(path).lexically_normal();
}

// Copies `source` to `destination` so that the destination holds either nothing or a complete
// copy: the bytes go to a hidden name beside it first and are renamed into place.
void copyIntoPlace(const fs::path& source, const fs::path& destination)
{
    // Not named after the destination: a name near the file-name limit must still fit.
    const auto partialName = fs::path("." + makeUUID() + ".partial");
    TemporaryFile partial(destination.parent_path() / partialName);
    fs::copy_file(source, partial.path(), fs::copy_options::none);
    partial.commit(destination);
}

// Unlike the object calls, qpdf_set_info_key lets qpdf's exceptions through; it throws when a
// document without /Info has no object number left for the new dictionary. Stripping never
// fails, so the entries stay, and the writer reports the document's trouble if it has to.
void removeInfoEntries(qpdf_data q) noexcept
{
    try {
        for (const char* key :
             {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer"}) {
            qpdf_set_info_key(q, key, nullptr);
        }
    } catch (const std::exception&) {
    }
}

} // namespace

Skervo::Skervo(CompressionProfile profile)
    : profile(std::move(profile))
{}

CompressionResult Skervo::compress(
    const fs::path& input,
    const fs::path& output,
    std::optional<std::string> password,
    std::function<void(double)> progress) const
{
    auto report = [&](double fraction) {
        if (progress) {
            progress(fraction);
        }
    };

    if (standardized(input) == standardized(output)) {
        throw SkervoError::sameInputAndOutput();
    }
    const std::int64_t originalSize = fileSize(input);
    QPDFDocument document(input, password);

    CompressionResult result;
    result.input = input;
    result.output = output;
    result.originalSize = originalSize;
    // The image pass runs here when the profile optimises images.

    stripExtras(document);
    report(0.9);

    TemporaryFile temporary(fs::temp_directory_path() / (makeUUID() + ".pdf"));
    document.write(
        temporary.path(),
        QPDFDocument::WriteOptions{
            .objectStreams = profile.generateObjectStreams, .deterministicID = false});
    const std::int64_t rewrittenSize = fileSize(temporary.path());

    if (fs::exists(output)) {
        fs::remove(output);
    }
    const bool smaller = rewrittenSize < originalSize;
    copyIntoPlace(smaller ? temporary.path() : input, output);
    report(1.0);

    result.compressedSize = smaller ? rewrittenSize : originalSize;
    result.keptOriginal = !smaller;
    return result;
}

void Skervo::stripExtras(QPDFDocument& document) const
{
    const auto q = document.handle();
    const qpdf_oh root = qpdf_get_root(q);
    if (profile.stripMetadata) {
        qpdf_oh_remove_key(q, root, "/Metadata");
        removeInfoEntries(q);
    }
    if (profile.removePieceInfo) {
        qpdf_oh_remove_key(q, root, "/PieceInfo");
    }
    if (!profile.removeThumbnails && !profile.removePieceInfo) {
        return;
    }
    const int pages = qpdf_get_num_pages(q);
    for (int i = 0; i < pages; ++i) {
        const qpdf_oh page = qpdf_get_page_n(q, static_cast<size_t>(i));
        if (profile.removeThumbnails) {
            qpdf_oh_remove_key(q, page, "/Thumb");
        }
        if (profile.removePieceInfo) {
            qpdf_oh_remove_key(q, page, "/PieceInfo");
        }
    }
}

} // namespace skervo
