#include "QPDFDocument.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_DCT.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include "SkervoError.h"
#include "TemporaryFile.h"

namespace skervo
{

// The one place that turns a PdfObject's storage into qpdf's handle and back.
struct PdfObjectAccess
{
    static QPDFObjectHandle& handle(PdfObject& object) noexcept
    {
        return *std::launder(reinterpret_cast<QPDFObjectHandle*>(object.storage_));
    }
    static const QPDFObjectHandle& handle(const PdfObject& object) noexcept
    {
        return *std::launder(reinterpret_cast<const QPDFObjectHandle*>(object.storage_));
    }
    static PdfObject make(QPDFObjectHandle handle) noexcept
    {
        PdfObject object;
        PdfObjectAccess::handle(object) = std::move(handle);
        return object;
    }
};

namespace
{

static_assert(sizeof(QPDFObjectHandle) <= 2 * sizeof(void*));
static_assert(alignof(QPDFObjectHandle) <= alignof(void*));

// qpdf's handles are not const-correct: reading an object may resolve it, so even reads take a
// mutable handle. Copying one is cheap and names the same object.
QPDFObjectHandle qpdfHandle(const PdfObject& object) noexcept
{
    return PdfObjectAccess::handle(object);
}

PdfObject wrap(QPDFObjectHandle handle) noexcept
{
    return PdfObjectAccess::make(std::move(handle));
}

// Runs one read of qpdf's, which may throw on a damaged object; the fallback stands in for
// the neutral value that qpdf's own type rules give.
template <typename Result, typename Read>
Result guarded(Result fallback, Read read) noexcept
{
    try {
        return read();
    } catch (const std::exception&) {
        return fallback;
    }
}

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

// qpdf's full text of a failure, or the fixed text when it offers none.
std::string errorText(const std::exception& error, const char* fallback)
{
    const std::string text = error.what();
    return text.empty() ? fallback : text;
}

// Takes decoded bytes into a buffer of a fixed length and stops qpdf's decoding, by throwing,
// as soon as more arrive than fit. The room is reserved, not filled, so a dictionary that
// declares more than its data holds costs no more than the data.
class SampleSink final : public Pipeline
{
public:
    // With `reserve` off the buffer grows only as the bytes come, for a limit that is a bound
    // rather than the expected length.
    SampleSink(std::vector<std::uint8_t>& samples, std::size_t length, bool reserve = true)
        : Pipeline("samples", nullptr)
        , samples_(samples)
        , length_(length)
    {
        samples_.clear();
        if (reserve && samples_.capacity() < length) {
            // Given back first, so that the old and the new buffer are never held at once.
            std::vector<std::uint8_t>().swap(samples_);
            samples_.reserve(length);
        }
    }

    void write(unsigned char const* data, size_t len) override
    {
        if (overflowed_ || len > length_ - samples_.size()) {
            overflowed_ = true;
            throw std::length_error("the data decodes to more samples than the image holds");
        }
        samples_.insert(samples_.end(), data, data + len);
    }
    void finish() override {}

    bool full() const noexcept
    {
        return !overflowed_ && samples_.size() == length_;
    }

private:
    std::vector<std::uint8_t>& samples_;
    std::size_t length_;
    bool overflowed_ = false;
};

// Finds the sample count a JPEG's frame header declares (width × height × components) as its
// bytes go by, without keeping them.
class JpegFrameReader
{
public:
    bool done() const noexcept
    {
        return state_ == State::done;
    }
    // Once done: none when no frame header came before the image data.
    std::optional<std::uint64_t> declared() const noexcept
    {
        return declared_;
    }

    void feed(const unsigned char* data, std::size_t length) noexcept
    {
        for (std::size_t i = 0; i < length && !done(); ++i) {
            if (state_ == State::skip) {
                const std::size_t skipped = std::min<std::size_t>(remaining_, length - i);
                remaining_ -= skipped;
                i += skipped - 1;
                if (remaining_ == 0) {
                    state_ = State::markerStart;
                }
                continue;
            }
            step(data[i]);
        }
    }

private:
    enum class State
    {
        start,
        startMarker,
        markerStart,
        marker,
        lengthHigh,
        lengthLow,
        skip,
        frame,
        done
    };

    static bool isFrame(std::uint8_t marker) noexcept
    {
        return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8
               && marker != 0xCC;
    }

    void step(std::uint8_t byte) noexcept
    {
        switch (state_) {
        case State::start:
            state_ = byte == 0xFF ? State::startMarker : State::done;
            break;
        case State::startMarker:
            state_ = byte == 0xD8 ? State::markerStart : State::done;
            break;
        case State::markerStart:
            state_ = byte == 0xFF ? State::marker : State::done;
            break;
        case State::marker:
            if (byte == 0xFF) {
                break; // a fill byte
            }
            marker_ = byte;
            // Start of scan or end of image: the frame header should have come before.
            state_ = byte == 0xDA || byte == 0xD9 ? State::done : State::lengthHigh;
            break;
        case State::lengthHigh:
            segmentLength_ = static_cast<std::size_t>(byte) << 8;
            state_ = State::lengthLow;
            break;
        case State::lengthLow:
            segmentLength_ |= byte;
            if (isFrame(marker_)) {
                state_ = segmentLength_ < 8 ? State::done : State::frame;
            } else {
                remaining_ = segmentLength_ > 2 ? segmentLength_ - 2 : 0;
                state_ = remaining_ > 0 ? State::skip : State::markerStart;
            }
            break;
        case State::frame:
            // Precision, then height and width as 16-bit numbers, then the component count.
            frame_[frameBytes_++] = byte;
            if (frameBytes_ == frame_.size()) {
                const auto height = static_cast<std::uint64_t>((frame_[1] << 8) | frame_[2]);
                const auto width = static_cast<std::uint64_t>((frame_[3] << 8) | frame_[4]);
                declared_ = width * height * frame_[5];
                state_ = State::done;
            }
            break;
        case State::skip:
        case State::done:
            break;
        }
    }

    State state_ = State::start;
    std::uint8_t marker_ = 0;
    std::size_t segmentLength_ = 0;
    std::size_t remaining_ = 0;
    std::array<std::uint8_t, 6> frame_{};
    std::size_t frameBytes_ = 0;
    std::optional<std::uint64_t> declared_;
};

// Sits before qpdf's JPEG decoder, which keeps every byte it is given and decodes only when the
// data ends, sizing its buffers from the frame header. So the JPEG is refused here, before the
// decoder starts, when its header declares another sample count than the image's, or when its
// bytes grow beyond `limit`.
class JpegGuard final : public Pipeline
{
public:
    JpegGuard(Pipeline* decoder, std::uint64_t expected, std::optional<std::uint64_t> limit)
        : Pipeline("jpeg guard", decoder)
        , expected_(expected)
        , limit_(limit)
    {}

    void write(unsigned char const* data, size_t len) override
    {
        received_ += len;
        frame_.feed(data, len);
        const bool wrongSize =
            frame_.done() && frame_.declared() && *frame_.declared() != expected_;
        if (refused_ || wrongSize || (limit_ && received_ > *limit_)) {
            refused_ = true;
            throw std::length_error("the JPEG does not fit the image");
        }
        getNext()->write(data, len);
    }
    void finish() override
    {
        if (!refused_) {
            getNext()->finish();
        }
    }

private:
    std::uint64_t expected_;
    std::optional<std::uint64_t> limit_;
    std::uint64_t received_ = 0;
    JpegFrameReader frame_;
    bool refused_ = false;
};

bool isJpegFilter(const std::string& name)
{
    return name == "/DCTDecode" || name == "/DCT";
}

// The decode parameters of each filter: one array item per filter, or one value for all.
std::vector<QPDFObjectHandle> decodeParms(QPDFObjectHandle stream, std::size_t filterCount)
{
    auto parms = stream.getDict().getKey("/DecodeParms");
    if (parms.isArray() && parms.getArrayNItems() > 0) {
        return parms.getArrayAsVector();
    }
    return std::vector<QPDFObjectHandle>(filterCount, parms);
}

// qpdf sizes a predictor's row buffers from /Columns, /Colors and /BitsPerComponent before any
// data arrives; a row longer than the whole image is refused before it is allocated.
bool predictorRowsFit(QPDFObjectHandle stream, std::size_t length)
{
    auto factor = [](QPDFObjectHandle parms, const char* key, double fallback) {
        auto value = parms.getKey(key);
        return value.isInteger() ? static_cast<double>(value.getIntValue()) : fallback;
    };
    for (auto& parms : decodeParms(stream, 1)) {
        if (!parms.isDictionary() || factor(parms, "/Predictor", 1) <= 1) {
            continue;
        }
        const double rowBits = factor(parms, "/Columns", 1) * factor(parms, "/Colors", 1)
                               * factor(parms, "/BitsPerComponent", 8);
        if (!(rowBits / 8 <= static_cast<double>(length))) {
            return false;
        }
    }
    return true;
}

// Hands qpdf a stream's stored bytes, read from the stream itself.
class StoredData final : public QPDFObjectHandle::StreamDataProvider
{
public:
    explicit StoredData(QPDFObjectHandle stream)
        : StreamDataProvider(true)
        , stream_(std::move(stream))
    {}

    using StreamDataProvider::provideStreamData;
    bool provideStreamData(
        QPDFObjGen const&, Pipeline* pipeline, bool suppressWarnings, bool willRetry) override
    {
        return stream_.pipeStreamData(
            pipeline, nullptr, 0, qpdf_dl_none, suppressWarnings, willRetry);
    }

private:
    QPDFObjectHandle stream_;
};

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

// Pipes what the filters before a trailing JPEG make of the stream's data into `pipeline`, with
// qpdf's own decoders: a stream of a scratch document carries those filters and their
// parameters, copied as direct objects, and takes its data from the original. The original is
// not touched.
bool pipeBeforeJpeg(
    QPDFObjectHandle stream, const std::vector<std::string>& names, Pipeline* pipeline)
{
    QPDF scratch;
    scratch.emptyPDF();
    scratch.setSuppressWarnings(true);
    const std::size_t count = names.size() - 1;
    auto allParms = decodeParms(stream, names.size());
    auto filters = QPDFObjectHandle::newArray();
    auto parms = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < count; ++i) {
        filters.appendItem(QPDFObjectHandle::newName(names[i]));
        // A parameter that refers to other objects cannot be copied and fails the parse.
        parms.appendItem(QPDFObjectHandle::parse(allParms.at(i).unparseResolved()));
    }
    auto copy = QPDFObjectHandle::newStream(&scratch);
    copy.replaceStreamData(std::make_shared<StoredData>(stream), filters, parms);
    bool filtered = false;
    return copy.pipeStreamData(pipeline, &filtered, 0, qpdf_dl_all, true, false) && filtered;
}

} // namespace

// An uninitialized handle, which costs no allocation and reads as null.
PdfObject::PdfObject() noexcept
{
    new (storage_) QPDFObjectHandle();
}

PdfObject::PdfObject(const PdfObject& other) noexcept
{
    new (storage_) QPDFObjectHandle(PdfObjectAccess::handle(other));
}

PdfObject::PdfObject(PdfObject&& other) noexcept
{
    new (storage_) QPDFObjectHandle(std::move(PdfObjectAccess::handle(other)));
}

PdfObject& PdfObject::operator=(const PdfObject& other) noexcept
{
    PdfObjectAccess::handle(*this) = PdfObjectAccess::handle(other);
    return *this;
}

PdfObject& PdfObject::operator=(PdfObject&& other) noexcept
{
    PdfObjectAccess::handle(*this) = std::move(PdfObjectAccess::handle(other));
    return *this;
}

PdfObject::~PdfObject()
{
    PdfObjectAccess::handle(*this).~QPDFObjectHandle();
}

bool PdfObject::isNull() const noexcept
{
    return guarded(true, [&] {
        auto h = qpdfHandle(*this);
        return !h.isInitialized() || h.isNull();
    });
}

bool PdfObject::isBool() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isBool(); });
}

bool PdfObject::isInteger() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isInteger(); });
}

bool PdfObject::isNumber() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isNumber(); });
}

bool PdfObject::isName() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isName(); });
}

bool PdfObject::isArray() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isArray(); });
}

bool PdfObject::isDictionary() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isDictionary(); });
}

bool PdfObject::isStream() const noexcept
{
    return guarded(false, [&] { return qpdfHandle(*this).isStream(); });
}

std::optional<bool> PdfObject::boolValue() const noexcept
{
    return guarded(std::optional<bool>(), [&]() -> std::optional<bool> {
        auto h = qpdfHandle(*this);
        if (!h.isBool()) {
            return std::nullopt;
        }
        return h.getBoolValue();
    });
}

std::optional<std::int64_t> PdfObject::integer() const noexcept
{
    return guarded(std::optional<std::int64_t>(), [&]() -> std::optional<std::int64_t> {
        auto h = qpdfHandle(*this);
        if (!h.isInteger()) {
            return std::nullopt;
        }
        return h.getIntValue();
    });
}

std::optional<double> PdfObject::number() const noexcept
{
    return guarded(std::optional<double>(), [&]() -> std::optional<double> {
        auto h = qpdfHandle(*this);
        if (!h.isNumber()) {
            return std::nullopt;
        }
        return h.getNumericValue();
    });
}

std::optional<std::string> PdfObject::name() const
{
    auto h = qpdfHandle(*this);
    if (!guarded(false, [&] { return h.isName(); })) {
        return std::nullopt;
    }
    return h.getName();
}

bool PdfObject::isName(std::string_view text) const
{
    const auto own = name();
    return own && *own == text;
}

int PdfObject::objectID() const noexcept
{
    return guarded(0, [&] { return qpdfHandle(*this).getObjectID(); });
}

PdfObject PdfObject::dictionary() const noexcept
{
    return guarded(PdfObject(), [&] {
        auto h = qpdfHandle(*this);
        return h.isStream() ? wrap(h.getDict()) : *this;
    });
}

PdfObject PdfObject::value(const std::string& key) const noexcept
{
    return guarded(PdfObject(), [&] {
        auto h = qpdfHandle(*this);
        return h.isDictionary() ? wrap(h.getKey(key)) : PdfObject();
    });
}

bool PdfObject::hasKey(const std::string& key) const noexcept
{
    return guarded(false, [&] {
        auto h = qpdfHandle(*this);
        return h.isDictionary() && h.hasKey(key);
    });
}

std::vector<std::string> PdfObject::keys() const
{
    auto h = qpdfHandle(*this);
    if (!guarded(false, [&] { return h.isDictionary(); })) {
        return {};
    }
    const auto keys = h.getKeys(); // a std::set, so in ascending byte order
    return {keys.begin(), keys.end()};
}

std::vector<PdfObject> PdfObject::items() const
{
    auto h = qpdfHandle(*this);
    std::vector<PdfObject> items;
    if (!guarded(false, [&] { return h.isArray(); })) {
        return items;
    }
    for (auto& item : h.getArrayAsVector()) {
        items.push_back(wrap(std::move(item)));
    }
    return items;
}

PdfObject PdfObject::newInteger(std::int64_t value)
{
    return wrap(QPDFObjectHandle::newInteger(value));
}

void PdfObject::replaceKey(const std::string& key, const PdfObject& value) noexcept
{
    guarded(false, [&] {
        auto h = qpdfHandle(*this);
        if (h.isDictionary()) {
            h.replaceKey(key, value.isNull() ? QPDFObjectHandle::newNull() : qpdfHandle(value));
        }
        return true;
    });
}

void PdfObject::removeKey(const std::string& key) noexcept
{
    guarded(false, [&] {
        auto h = qpdfHandle(*this);
        if (h.isDictionary()) {
            h.removeKey(key);
        }
        return true;
    });
}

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

std::optional<std::uint64_t> QPDFDocument::storedLength(const PdfObject& stream) const
{
    auto h = qpdfHandle(stream);
    try {
        if (!h.isStream()) {
            return std::nullopt;
        }
        Pl_Discard discard;
        Pl_Count count("stored length", &discard);
        if (!h.pipeStreamData(&count, nullptr, 0, qpdf_dl_none, true, false)
            || count.getCount() <= 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(count.getCount());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool QPDFDocument::storedInto(
    const PdfObject& stream, std::vector<std::uint8_t>& bytes, std::size_t limit) const
{
    auto h = qpdfHandle(stream);
    try {
        if (!h.isStream()) {
            return false;
        }
        SampleSink sink(bytes, limit, false);
        return h.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false) && !bytes.empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool QPDFDocument::decodeJpegInto(
    std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& samples, std::size_t length)
{
    JpegFrameReader frame;
    frame.feed(jpeg.data(), jpeg.size());
    if (!frame.done() || frame.declared() != length) {
        return false;
    }
    try {
        SampleSink sink(samples, length);
        Pl_DCT decoder("jpeg decode", &sink);
        decoder.write(jpeg.data(), jpeg.size());
        decoder.finish();
        return sink.full();
    } catch (const std::exception&) {
        return false;
    }
}

bool QPDFDocument::decodeInto(
    const PdfObject& stream, std::vector<std::uint8_t>& samples, std::size_t length) const
{
    auto h = qpdfHandle(stream);
    try {
        // With no pipeline, qpdf only tells whether it can undo every filter.
        if (!h.isStream() || !h.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_all, true, false)) {
            return false;
        }
        const auto names = filters(stream);
        const auto jpeg = std::find_if(names.begin(), names.end(), isJpegFilter);
        if (names.size() > maxDecodeFilters || (jpeg != names.end() && jpeg + 1 != names.end())
            || !predictorRowsFit(h, length)) {
            return false;
        }
        SampleSink sink(samples, length);
        if (jpeg == names.end()) {
            bool filtered = false;
            return h.pipeStreamData(&sink, &filtered, 0, qpdf_dl_all, true, false) && filtered
                   && sink.full();
        }
        // The JPEG is collected first and decoded on its own: a decoder failing at the end of
        // the data must not unwind through qpdf's reading of the stream, whose decryption
        // crashes a later read when it does. qpdf's decoder holds all the bytes until the end
        // anyway.
        std::vector<std::uint8_t> jpegBytes;
        SampleSink collected(jpegBytes, std::numeric_limits<std::size_t>::max(), false);
        if (names.size() == 1) {
            // The stored bytes are the JPEG, and they are no more than the file holds.
            JpegGuard guard(&collected, length, std::nullopt);
            if (!h.pipeStreamData(&guard, nullptr, 0, qpdf_dl_none, true, false)) {
                return false;
            }
        } else {
            JpegGuard guard(
                &collected, length, 2 * std::uint64_t{length} + (std::uint64_t{1} << 20));
            if (!pipeBeforeJpeg(h, names, &guard)) {
                return false;
            }
        }
        return decodeJpegInto(jpegBytes, samples, length);
    } catch (const std::exception&) {
        // qpdf lets a pipeline's exception through for data held in memory rather than in the
        // file; either way the decoding has stopped and nothing was changed.
        return false;
    }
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
            spill_ = std::make_shared<SpillFile>(std::filesystem::temp_directory_path());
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

void QPDFDocument::write(const std::filesystem::path& url, WriteOptions options)
{
    std::unique_ptr<QPDFWriter> writer;
    try {
        writer = std::make_unique<QPDFWriter>(*qpdf_, url.c_str()); // creates the file at once
    } catch (const std::exception& error) {
        throw SkervoError::writeFailed(errorText(error, "Could not open output file."));
    }
    writeWith(*writer, options);
}

void QPDFDocument::write(int descriptor, const std::string& description, WriteOptions options)
{
    // A stream of our own, closed here, so that a failure to write its last bytes is seen.
    std::unique_ptr<std::FILE, StreamCloser> file(openStream(descriptor, "wb"));
    if (!file) {
        throw SkervoError::writeFailed("Could not open output file.");
    }
    {
        QPDFWriter writer(*qpdf_);
        writer.setOutputFile(description.c_str(), file.get(), false);
        writeWith(writer, options);
    }
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (std::fclose(file.release()) != 0 || !flushed) {
        throw SkervoError::writeFailed("QPDF could not write the file.");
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
