// The document: opening, the page tree and objects, replacing stream data through the spill
// file, the information dictionary, and writing.

#include "QPDFDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFSystemError.hh>
#include <qpdf/QPDFWriter.hh>
#include <sys/stat.h>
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

// qpdf's input over an open file that other readers share: each source keeps an offset of its
// own and reads with pread, so documents on several threads read one descriptor at once. It
// answers as qpdf's own file source does, at the end of the file and on errors too, so a
// document reads the same from it. A buffer of its own spares qpdf's many small reads (a byte,
// a line, a token) a system call each; reads as large as the buffer go straight to the caller.
class SharedFileSource final : public InputSource
{
public:
    SharedFileSource(int descriptor, std::string name)
        : descriptor_(descriptor)
        , name_(std::move(name))
    {}

    std::string const& getName() const override
    {
        return name_;
    }
    qpdf_offset_t tell() override
    {
        return position_;
    }
    void rewind() override
    {
        position_ = 0;
    }
    void unreadCh(char) override
    {
        position_ = std::max<qpdf_offset_t>(0, position_ - 1);
    }

    void seek(qpdf_offset_t offset, int whence) override
    {
        const qpdf_offset_t base = whence == SEEK_SET   ? 0
                                   : whence == SEEK_CUR ? position_
                                   : whence == SEEK_END ? end()
                                                        : -1;
        qpdf_offset_t target = 0;
        if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) {
            throw QPDFSystemError(
                "seek to " + name_ + ", offset " + std::to_string(offset) + " ("
                    + std::to_string(whence) + ")",
                EINVAL);
        }
        position_ = target;
    }

    size_t read(char* buffer, size_t length) override
    {
        last_offset = position_;
        std::size_t done = 0;
        while (done < length) {
            const std::size_t wanted = length - done;
            std::size_t got = 0;
            if (buffers(position_)) {
                got = fromBuffer(buffer + done, wanted);
            } else if (wanted >= bufferSize) {
                got = readAt(buffer + done, wanted, position_, length);
                position_ += static_cast<qpdf_offset_t>(got);
            } else if (fill(length)) {
                continue;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        // Nothing at or beyond the end of the file: the offset moves to the end.
        if (done == 0 && length > 0) {
            position_ = end();
            last_offset = position_;
        }
        return done;
    }

    // qpdf asks this once for every line it reads (each entry of a cross-reference table, every
    // line of a file it repairs), so the line's end is looked for in the buffer itself rather
    // than in a copy of all that follows. It gives the offset of the first end-of-line
    // character from the offset on and moves past the whole run of them; at the end of the file
    // it gives the end.
    qpdf_offset_t findAndSkipNextEOL() override
    {
        const auto isEOL = [](char c) { return c == '\r' || c == '\n'; };
        if (!skipBuffered(false, isEOL)) {
            return position_;
        }
        const qpdf_offset_t found = position_;
        ++position_;
        skipBuffered(true, isEOL);
        return found;
    }

private:
    static constexpr std::size_t bufferSize = 16384;
    // What a search for a line's end asks for when it fills the buffer, which a failed read
    // names: the size of qpdf's own search.
    static constexpr std::size_t lineChunk = 10240;

    bool buffers(qpdf_offset_t offset) const noexcept
    {
        return offset >= bufferStart_ && offset - bufferStart_ < buffered_;
    }

    // Moves over the bytes for which `test` gives `skipped`, filling the buffer as it goes, and
    // stops at the first other one: true there, false at the end of the file, where the offset
    // moves to the end. The last offset is where it stopped, as after reading that byte and
    // giving it back.
    template <typename Test>
    bool skipBuffered(bool skipped, Test test)
    {
        for (;;) {
            if (!buffers(position_) && !fill(skipped ? 1 : lineChunk)) {
                position_ = end();
                last_offset = position_;
                return false;
            }
            const char* begin = buffer_.get() + (position_ - bufferStart_);
            const char* stop = buffer_.get() + buffered_;
            const char* at = std::find_if(begin, stop, [&](char c) { return test(c) != skipped; });
            position_ += at - begin;
            if (at != stop) {
                last_offset = position_;
                return true;
            }
        }
    }

    // Copies what the buffer holds from the offset on, and moves past it.
    std::size_t fromBuffer(char* buffer, std::size_t length) noexcept
    {
        const auto skip = static_cast<std::size_t>(position_ - bufferStart_);
        const std::size_t count = std::min(length, static_cast<std::size_t>(buffered_) - skip);
        std::memcpy(buffer, buffer_.get() + skip, count);
        position_ += static_cast<qpdf_offset_t>(count);
        return count;
    }

    // Fills the buffer from the offset on; false at the end of the file.
    bool fill(std::size_t requested)
    {
        if (!buffer_) {
            buffer_ = std::make_unique<char[]>(bufferSize);
        }
        buffered_ = 0;
        bufferStart_ = position_;
        buffered_ =
            static_cast<qpdf_offset_t>(readAt(buffer_.get(), bufferSize, bufferStart_, requested));
        return buffered_ > 0;
    }

    // Reads up to `length` bytes at `offset`; fewer only at the end of the file. `requested`
    // is what qpdf asked for, which its message of a failed read names.
    std::size_t
    readAt(char* buffer, std::size_t length, qpdf_offset_t offset, std::size_t requested) const
    {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t got = ::pread(
                descriptor_, buffer + done, length - done, offset + static_cast<off_t>(done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && done == 0) {
                throw QPDFExc(
                    qpdf_e_system,
                    name_,
                    "",
                    last_offset,
                    "read " + std::to_string(requested) + " bytes");
            }
            if (got <= 0) {
                break; // the end, or an error that the next read reports
            }
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    // The file's size as it is now, as qpdf's own source sees it when it seeks to the end.
    qpdf_offset_t end() const
    {
        struct stat status
        {};
        if (::fstat(descriptor_, &status) != 0) {
            throw QPDFSystemError(
                "seek to " + name_ + ", offset 0 (" + std::to_string(SEEK_END) + ")", errno);
        }
        return static_cast<qpdf_offset_t>(status.st_size);
    }

    int descriptor_;
    std::string name_;
    qpdf_offset_t position_ = 0;
    std::unique_ptr<char[]> buffer_; // bufferSize bytes, of which buffered_ from bufferStart_ on
    qpdf_offset_t bufferStart_ = 0;
    qpdf_offset_t buffered_ = 0;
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
    try {
        qpdf_->processInputSource(
            std::make_shared<SharedFileSource>(descriptor, description),
            password ? password->c_str() : nullptr);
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
