// The compression pipeline: the refusal of one file under two paths, the opening, the image
// pass, the stripping, the writing, the read-back check and the choice of result.

#include "Skervo.h"

#include <system_error>
#include <utility>

#include "ImagePass.h"
#include "QPDFDocument.h"
#include "TemporaryFile.h"

namespace skervo
{

namespace fs = std::filesystem;

namespace
{

// A folder has no size of its own: it counts as 0, and qpdf then refuses it as a document.
std::int64_t fileSize(const fs::path& path)
{
    if (fs::is_directory(path)) {
        return 0;
    }
    return static_cast<std::int64_t>(fs::file_size(path));
}

fs::path standardized(const fs::path& path)
{
    return fs::absolute(path).lexically_normal();
}

// Two paths that name one file: the same path once standardised, or, when both exist, one
// file reached through a link. A failed lookup is no proof of sameness.
bool sameFile(const fs::path& input, const fs::path& output)
{
    if (standardized(input) == standardized(output)) {
        return true;
    }
    std::error_code error;
    return fs::equivalent(input, output, error) && !error;
}

// The file in the temporary folder that qpdf writes the rewrite to.
TemporaryFile makeRewriteFile()
{
    try {
        return TemporaryFile(temporaryFolder(), makeUUID() + ".pdf");
    } catch (const fs::filesystem_error& error) {
        throw SkervoError::writeFailed(
            "Could not make a file in the temporary folder " + error.path1().string() + ": "
            + error.code().message() + ".");
    }
}

// qpdf can write a file that no reader opens (an empty cross-reference stream for some damaged
// inputs). So a rewrite counts only when qpdf reads it back, with as many pages as the input
// when the input's page tree can be read at all. qpdf reads the cross-reference data and the
// page tree, not the objects, so this costs little.
void checkRewrite(
    const TemporaryFile& rewrite,
    const QPDFDocument& document,
    const std::optional<std::string>& password)
{
    std::optional<std::size_t> found;
    try {
        found = QPDFDocument(rewrite.descriptor(), rewrite.path().string(), password).pageCount();
    } catch (const SkervoError&) {
        throw SkervoError::writeFailed("The rewritten file could not be read back.");
    }
    const auto expected = document.pageCount();
    if (!expected) {
        return;
    }
    if (!found) {
        throw SkervoError::writeFailed("The rewritten file could not be read back.");
    }
    if (*found != *expected) {
        throw SkervoError::writeFailed(
            "The rewritten file could not be read back: it has " + std::to_string(*found)
            + " pages instead of " + std::to_string(*expected) + ".");
    }
}

// Copies the first `length` bytes of the open file `source` to `destination`. The bytes go to
// a file beside the destination that takes its name only once it is complete, so the
// destination holds either what it held before or a complete copy. An empty folder there is
// replaced; one that holds anything is refused.
void copyIntoPlace(int source, std::int64_t length, const fs::path& destination)
{
    // Not named after the destination: a name near the file-name limit must still fit.
    TemporaryFile partial(destination.parent_path(), "." + makeUUID() + ".partial");
    partial.copyFrom(source, length);
    const auto earlier = fs::symlink_status(destination);
    if (fs::is_directory(earlier)) {
        fs::remove(destination); // nothing replaces a folder by a rename
    }
    if (fs::exists(earlier) && !fs::is_directory(earlier)) {
        partial.replace(destination);
    } else {
        partial.linkAs(destination);
    }
}

void stripExtras(QPDFDocument& document, const CompressionProfile& profile)
{
    PdfObject root = document.root();
    if (profile.stripMetadata) {
        root.removeKey("/Metadata");
        document.removeInfoKeys(
            {"/Title", "/Author", "/Subject", "/Keywords", "/Creator", "/Producer"});
    }
    if (profile.removePieceInfo) {
        root.removeKey("/PieceInfo");
    }
    if (!profile.removeThumbnails && !profile.removePieceInfo) {
        return;
    }
    for (PdfObject& page : document.pages()) {
        if (profile.removeThumbnails) {
            page.removeKey("/Thumb");
        }
        if (profile.removePieceInfo) {
            page.removeKey("/PieceInfo");
        }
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

    if (sameFile(input, output)) {
        throw SkervoError::sameInputAndOutput();
    }
    const std::int64_t originalSize = fileSize(input);
    QPDFDocument document(input, password);

    CompressionResult result;
    result.input = input;
    result.output = output;
    result.originalSize = originalSize;
    if (profile.optimizeImages) {
        optimizeImages(document, input, password, profile, progress, result);
    }

    stripExtras(document, profile);
    report(0.9);

    const TemporaryFile rewrite = makeRewriteFile();
    document.write(
        rewrite.descriptor(),
        "a file in the temporary folder " + rewrite.path().parent_path().string(),
        {.objectStreams = profile.generateObjectStreams});
    const std::int64_t rewrittenSize = rewrite.size();
    const bool smaller = rewrittenSize < originalSize;
    // A rewrite that is not smaller is never used, so it need not be readable.
    if (smaller) {
        checkRewrite(rewrite, document, password);
    }

    try {
        if (smaller) {
            copyIntoPlace(rewrite.descriptor(), rewrittenSize, output);
        } else {
            copyIntoPlace(FileDescriptor::openForReading(input).get(), originalSize, output);
        }
    } catch (const fs::filesystem_error& error) {
        // The user sees this text: name the files they gave, not the ones the engine made,
        // which have no name or a hidden one.
        if (smaller) {
            throw fs::filesystem_error("cannot write file", output, error.code());
        }
        throw fs::filesystem_error("cannot copy file", input, output, error.code());
    }
    report(1.0);

    result.compressedSize = smaller ? rewrittenSize : originalSize;
    result.keptOriginal = !smaller;
    return result;
}

} // namespace skervo
