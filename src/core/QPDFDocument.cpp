// The document: opening, the page tree and objects, replacing stream data through the spill
// file, the information dictionary, and writing.

#include "QPDFDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include "PdfObjectAccess.h"
#include "SkervoError.h"
#include "TemporaryFile.h"

namespace skervo
{

namespace
{

// A stream on a duplicate of `descriptor`, so that closing it leaves the caller's open.
std::FILE* openStream(int descriptor, const char* mode) noexcept
{
    const int duplicate = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(duplicate, mode);
    if (!file) {
        ::close(duplicate);
    }
    return file;
}

struct StreamCloser
{
    void operator()(std::FILE* file) const noexcept
    {
        std::fclose(file);
    }
};

// The text of a failed write to the file that `description` names, with the system's reason.
std::string writeFailure(const std::string& description, int error)
{
    return "QPDF could not write " + description + ": "
           + std::generic_category().message(error != 0 ? error : EIO) + ".";
}

// The writer's output: the stream `file`. A failure to write says the system's reason and names
// the file, where qpdf's own stream output names neither.
class StreamOutput final : public Pipeline
{
public:
    StreamOutput(std::FILE* file, std::string description)
        : Pipeline("output", nullptr)
        , file_(file)
        , description_(std::move(description))
    {}

    void write(unsigned char const* data, size_t length) override
    {
        errno = 0;
        if (length > 0 && std::fwrite(data, 1, length, file_) != length) {
            throw std::runtime_error(writeFailure(description_, errno));
        }
    }
    // qpdf may call this from a destructor, where throwing ends the program: the owner
    // flushes the stream once the writer is done.
    void finish() override {}

private:
    std::FILE* file_;
    std::string description_;
};

// qpdf's full text of a failure, or the fixed text when it offers none.
std::string errorText(const std::exception& error, const char* fallback)
{
    const std::string text = error.what();
    return text.empty() ? fallback : text;
}

// Hands qpdf's writer one block of the spill file each time it asks, the same bytes every time.
// A block that cannot be read back throws: qpdf lets that through and the write fails, where a
// provider that reported failure would have the stream written with whatever came before.
class SpilledData final : public QPDFObjectHandle::StreamDataProvider
{
public:
    SpilledData(std::shared_ptr<const SpillFile> spill, SpillFile::Block block)
        : StreamDataProvider(true)
        , spill_(std::move(spill))
        , block_(block)
    {}

    using StreamDataProvider::provideStreamData;
    bool provideStreamData(QPDFObjGen const&, Pipeline* pipeline, bool, bool) override
    {
        spill_->read(block_, [&](std::span<const std::uint8_t> piece) {
            pipeline->write(piece.data(), piece.size());
        });
        pipeline->finish();
        return true;
    }

private:
    std::shared_ptr<const SpillFile> spill_;
    SpillFile::Block block_;
};

} // namespace

QPDFDocument::QPDFDocument(
    const std::filesystem::path& url, const std::optional<std::string>& password)
    : qpdf_(std::make_unique<QPDF>())
{
    qpdf_->setSuppressWarnings(true);
    try {
        qpdf_->processFile(url.c_str(), password ? password->c_str() : nullptr);
    } catch (const std::exception& error) {
        throw SkervoError::unreadable(errorText(error, "QPDF could not read the file."));
    }
    drainWarnings();
}

QPDFDocument::QPDFDocument(
    int descriptor, const std::string& description, const std::optional<std::string>& password)
    : qpdf_(std::make_unique<QPDF>())
{
    qpdf_->setSuppressWarnings(true);
    // qpdf closes the stream it reads when it ends, so it gets a descriptor of its own; qpdf
    // seeks before every read, so the offset shared with the caller's does not matter.
    std::FILE* file = openStream(descriptor, "rb");
    if (!file) {
        throw SkervoError::unreadable("QPDF could not read the file.");
    }
    try {
        qpdf_->processFile(description.c_str(), file, true, password ? password->c_str() : nullptr);
    } catch (const std::exception& error) {
        throw SkervoError::unreadable(errorText(error, "QPDF could not read the file."));
    }
    drainWarnings();
}

QPDFDocument::~QPDFDocument() = default;

PdfObject QPDFDocument::root() const noexcept
{
    return guarded(PdfObject(), [&] { return wrap(qpdf_->getRoot()); });
}

PdfObject QPDFDocument::trailer() const noexcept
{
    return guarded(PdfObject(), [&] { return wrap(qpdf_->getTrailer()); });
}

std::vector<PdfObject> QPDFDocument::pages() const
{
    std::vector<QPDFObjectHandle> pages;
    try {
        pages = qpdf_->getAllPages();
    } catch (const std::exception&) {
        pageTreeDamaged_ = true;
        return {}; // a page tree qpdf cannot read: the writer reports it if it must
    }
    std::vector<PdfObject> result;
    result.reserve(pages.size());
    for (auto& page : pages) {
        result.push_back(wrap(std::move(page)));
    }
    return result;
}

std::optional<std::size_t> QPDFDocument::pageCount() const noexcept
{
    // qpdf keeps the pages it found before a loop and gives them on the next reading, so a
    // count of a damaged tree would depend on whether it had been read before.
    if (!pageTreeDamaged_) {
        try {
            return qpdf_->getAllPages().size();
        } catch (const std::exception&) {
            pageTreeDamaged_ = true;
        }
    }
    return std::nullopt;
}

bool QPDFDocument::isEncrypted() const noexcept
{
    return guarded(true, [&] { return qpdf_->isEncrypted(); });
}

PdfObject QPDFDocument::object(int number) const noexcept
{
    return guarded(PdfObject(), [&] { return wrap(qpdf_->getObjectByID(number, 0)); });
}

std::optional<std::vector<int>> QPDFDocument::objectNumbers() const
{
    std::vector<QPDFObjectHandle> objects;
    try {
        objects = qpdf_->getAllObjects();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    numbers.reserve(objects.size());
    for (const auto& object : objects) {
        if (object.getGeneration() == 0) {
            numbers.push_back(object.getObjectID());
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

std::vector<std::string> QPDFDocument::filters(const PdfObject& object) const
{
    const PdfObject filter = object.dictionary().value("/Filter");
    if (auto one = filter.name()) {
        return {std::move(*one)};
    }
    std::vector<std::string> names;
    for (const PdfObject& item : filter.items()) {
        if (auto text = item.name()) {
            names.push_back(std::move(*text));
        }
    }
    return names;
}

bool QPDFDocument::replaceStreamData(
    PdfObject& stream,
    std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& filter)
{
    auto h = qpdfHandle(stream);
    try {
        if (!h.isStream()) {
            return false;
        }
        if (!spill_) {
            spill_ = std::make_shared<SpillFile>(temporaryFolder());
        }
        auto data = std::make_shared<SpilledData>(spill_, spill_->append(bytes));
        const auto filterValue =
            filter ? QPDFObjectHandle::newName(*filter) : QPDFObjectHandle::newNull();
        h.replaceStreamData(data, filterValue, QPDFObjectHandle::newNull());
    } catch (const std::exception&) {
        return false; // qpdf's refusal, or a spill file that cannot be made or written
    }
    return true;
}

void QPDFDocument::removeInfoKeys(const std::vector<std::string>& keys) noexcept
{
    // Adding the dictionary throws when the document has no object number left for it.
    guarded(false, [&] {
        auto trailer = qpdf_->getTrailer();
        if (!trailer.hasKey("/Info")) {
            trailer.replaceKey(
                "/Info", qpdf_->makeIndirectObject(QPDFObjectHandle::newDictionary()));
        }
        auto info = trailer.getKey("/Info");
        if (info.isDictionary()) {
            for (const auto& key : keys) {
                info.removeKey(key);
            }
        }
        return true;
    });
}

void QPDFDocument::write(int descriptor, const std::string& description, WriteOptions options)
{
    // A stream of our own, closed here, so that a failure to write its last bytes is seen.
    std::unique_ptr<std::FILE, StreamCloser> file(openStream(descriptor, "wb"));
    if (!file) {
        throw SkervoError::writeFailed("Could not open output file.");
    }
    StreamOutput output(file.get(), description);
    {
        QPDFWriter writer(*qpdf_);
        writer.setOutputPipeline(&output);
        writeWith(writer, options);
    }
    errno = 0;
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    int error = flushed ? 0 : errno;
    errno = 0;
    const bool closed = std::fclose(file.release()) == 0;
    if (flushed && !closed) {
        error = errno;
    }
    if (!flushed || !closed) {
        throw SkervoError::writeFailed(writeFailure(description, error));
    }
}

void QPDFDocument::writeWith(QPDFWriter& writer, WriteOptions options)
{
    try {
        writer.setObjectStreamMode(options.objectStreams ? qpdf_o_generate : qpdf_o_preserve);
        writer.setCompressStreams(true);
        // Setting a decode level or a stream data mode makes qpdf drop the input's encryption,
        // and an encrypted input must be written encrypted the same way. qpdf's defaults are
        // already generalized decoding with compressed streams, so leaving them out changes
        // nothing else.
        if (!qpdf_->isEncrypted()) {
            writer.setDecodeLevel(qpdf_dl_generalized);
            writer.setStreamDataMode(qpdf_s_compress);
        }
        writer.setPreserveUnreferencedObjects(false);
        writer.write();
    } catch (const std::exception& error) {
        drainWarnings();
        throw SkervoError::writeFailed(errorText(error, "QPDF could not write the file."));
    }
    drainWarnings();
}

void QPDFDocument::drainWarnings() const noexcept
{
    guarded(false, [&] {
        qpdf_->getWarnings();
        return true;
    });
}

} // namespace skervo
