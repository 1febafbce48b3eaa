// The compression pipeline: the refusal of one file under two paths, the opening, the image
// pass, the stripping, the writing, the read-back check and the choice of result.

#include "Skervo.h"

#include <memory>
#include <system_error>
#include <utility>

#include "ImagePass.h"
#include "InputFile.h"
#include "QPDFDocument.h"
#include "TemporaryFile.h"

namespace skervo
{

namespace fs = std::filesystem;

namespace
{

// The input, opened once for every read of the call. Its size is looked up first: that fails
// with the file system's error for a missing input and for one that is neither a file nor a
// folder (a pipe, which would block the open). A folder opens, and qpdf then refuses it as a
// document. An input that cannot be opened is unreadable, as qpdf's own open would say.
InputFile openInput(const fs::path& path)
{
    if (!fs::is_directory(path)) {
        static_cast<void>(fs::file_size(path));
    }
    try {
        return InputFile(path);
    } catch (const fs::filesystem_error& error) {
        throw SkervoError::unreadable("open " + path.string() + ": " + error.code().message());
    }
}

// A file written while it was read gives a document of two files, or of a cut one, that opens
// and shows blank pages or another file's images: no result may be made of it.
void refuseChangedInput(const InputFile& input)
{
    if (!input.unchanged()) {
        throw SkervoError::unreadable("The file changed while it was being compressed.");
    }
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
// page tree, which takes parsing the object streams that hold the pages: on a long text-only
// document, a few percent of the call. `expected` is the input's page count, none when its
// page tree cannot be read.
void checkRewrite(
    const TemporaryFile& rewrite,
    std::optional<std::size_t> expected,
    const std::optional<std::string>& password)
{
    std::optional<std::size_t> found;
    try {
        found = QPDFDocument(rewrite.descriptor(), rewrite.path().string(), password).pageCount();
    } catch (const SkervoError&) {
        throw SkervoError::writeFailed("The rewritten file could not be read back.");
    }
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
    const InputFile inputFile = openInput(input);
    const std::int64_t originalSize = inputFile.size();
    auto document =
        std::make_unique<QPDFDocument>(inputFile.descriptor(), input.string(), password);

    CompressionResult result;
    result.input = input;
    result.output = output;
    result.originalSize = originalSize;
    if (profile.optimizeImages) {
        optimizeImages(*document, inputFile, password, profile, progress, result);
    }

    stripExtras(*document, profile);
    report(0.9);

    const TemporaryFile rewrite = makeRewriteFile();
    try {
        document->write(
            rewrite.descriptor(),
            "a file in the temporary folder " + rewrite.path().parent_path().string(),
            {.objectStreams = profile.generateObjectStreams});
    } catch (const SkervoError&) {
        // qpdf reads the input's streams as it writes: a cut input may fail the write.
        refuseChangedInput(inputFile);
        throw;
    }
    refuseChangedInput(inputFile);
    const std::int64_t rewrittenSize = rewrite.size();
    const bool smaller = rewrittenSize < originalSize;
    // A rewrite that is not smaller is never used, so it need not be readable.
    const auto expectedPages = smaller ? document->pageCount() : std::nullopt;
    // The document is not needed past the write. Ended before the read-back, it gives that
    // second reading its memory instead of fresh pages, and the call never holds two documents.
    document.reset();
    if (smaller) {
        checkRewrite(rewrite, expectedPages, password);
    }

    try {
        if (smaller) {
            copyIntoPlace(rewrite.descriptor(), rewrittenSize, output);
        } else {
            copyIntoPlace(inputFile.descriptor(), originalSize, output);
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
