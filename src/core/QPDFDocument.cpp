#include "QPDFDocument.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "SkervoError.h"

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

// qpdf's full text of a failure, or the fixed text when it offers none.
std::string errorText(const std::exception& error, const char* fallback)
{
    const std::string text = error.what();
    return text.empty() ? fallback : text;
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
        return {}; // a page tree qpdf cannot read: the writer reports it if it must
    }
    std::vector<PdfObject> result;
    result.reserve(pages.size());
    for (auto& page : pages) {
        result.push_back(wrap(std::move(page)));
    }
    return result;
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

std::optional<std::vector<std::uint8_t>>
QPDFDocument::streamData(const PdfObject& stream, DecodeLevel level) const
{
    auto h = qpdfHandle(stream);
    std::shared_ptr<Buffer> buffer;
    try {
        if (!h.isStream()) {
            return std::nullopt;
        }
        buffer = level == DecodeLevel::none ? h.getRawStreamData() : h.getStreamData(qpdf_dl_all);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!buffer || buffer->getSize() == 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(buffer->getBuffer(), buffer->getBuffer() + buffer->getSize());
}

bool QPDFDocument::replaceStreamData(
    PdfObject& stream,
    std::span<const std::uint8_t> bytes,
    const std::optional<std::string>& filter)
{
    auto h = qpdfHandle(stream);
    std::string data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    try {
        if (!h.isStream()) {
            return false;
        }
        const auto filterValue =
            filter ? QPDFObjectHandle::newName(*filter) : QPDFObjectHandle::newNull();
        h.replaceStreamData(std::move(data), filterValue, QPDFObjectHandle::newNull());
    } catch (const std::exception&) {
        return false;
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
    try {
        writer->setObjectStreamMode(options.objectStreams ? qpdf_o_generate : qpdf_o_preserve);
        writer->setCompressStreams(true);
        // Setting a decode level or a stream data mode makes qpdf drop the input's encryption,
        // and an encrypted input must be written encrypted the same way. qpdf's defaults are
        // already generalized decoding with compressed streams, so leaving them out changes
        // nothing else.
        if (!qpdf_->isEncrypted()) {
            writer->setDecodeLevel(qpdf_dl_generalized);
            writer->setStreamDataMode(qpdf_s_compress);
        }
        writer->setPreserveUnreferencedObjects(false);
        writer->write();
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
