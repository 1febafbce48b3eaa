// The object handles: each PdfObject holds qpdf's handle in place and reads through it.

#include "PdfObject.h"

#include <exception>
#include <new>
#include <utility>

#include <qpdf/QPDFObjectHandle.hh>

#include "PdfObjectAccess.h"

namespace skervo
{

// An uninitialized handle, which costs no allocation and reads as null.
PdfObject::PdfObject() noexcept
{
    // Every constructor builds the handle in storage_ itself, so PdfObjectAccess can treat
    // storage_ as a live QPDFObjectHandle for the object's whole life.
    new (storage_) QPDFObjectHandle();
}

PdfObject::PdfObject(const PdfObject& other) noexcept
{
    // Placement construction rather than assignment: storage_ holds no handle yet, and assigning
    // into raw bytes would act on an object that does not exist.
    new (storage_) QPDFObjectHandle(PdfObjectAccess::handle(other));
}

PdfObject::PdfObject(PdfObject&& other) noexcept
{
    // The source keeps its moved-from handle, which its own destructor still ends.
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
    // A handle built by placement new needs an explicit destructor call; storage_ itself goes with
    // the object.
    PdfObjectAccess::handle(*this).~QPDFObjectHandle();
}

bool PdfObject::isNull() const noexcept
{
    return guarded(true, [&] {
        auto h = qpdfHandle(*this);
        // A default PdfObject holds an uninitialized handle, which counts as null here, as does
        // any read that throws.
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
    // Only the kind test is guarded; an exception from getName leaves this method, which is not
    // declared noexcept.
    if (!guarded(false, [&] { return h.isName(); })) {
        return std::nullopt;
    }
    return h.getName();
}

bool PdfObject::isName(std::string_view text) const
{
    // A non-name gives false; the text is compared with its slash, as name() returns it.
    const auto own = name();
    return own && *own == text;
}

int PdfObject::objectID() const noexcept
{
    // 0 also comes back when the read throws.
    return guarded(0, [&] { return qpdfHandle(*this).getObjectID(); });
}

PdfObject PdfObject::dictionary() const noexcept
{
    return guarded(PdfObject(), [&] {
        auto h = qpdfHandle(*this);
        // Anything but a stream comes back as a copy of this handle, so changes through the result
        // reach the same object.
        return h.isStream() ? wrap(h.getDict()) : *this;
    });
}

PdfObject PdfObject::value(const std::string& key) const noexcept
{
    return guarded(PdfObject(), [&] {
        auto h = qpdfHandle(*this);
        // isDictionary excludes streams, so a stream's keys must be read through dictionary()
        // first, as QPDFDocument::filters does.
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
    // Only the kind test is guarded, so a failure while reading the items leaves the method.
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
    // Not noexcept: nothing here catches what creating qpdf's object may throw.
    return wrap(QPDFObjectHandle::newInteger(value));
}

void PdfObject::replaceKey(const std::string& key, const PdfObject& value) noexcept
{
    guarded(false, [&] {
        auto h = qpdfHandle(*this);
        if (h.isDictionary()) {
            // A null PdfObject may hold an uninitialized handle, so an explicit null object is
            // passed instead, which makes qpdf drop the key.
            h.replaceKey(key, value.isNull() ? QPDFObjectHandle::newNull() : qpdfHandle(value));
        }
        // The value true only satisfies guarded's return type; callers of replaceKey get no sign
        // of success or failure.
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

} // namespace skervo
