#pragma once

// The handles of a document's objects: values that name one object of an open QPDFDocument and
// must not outlive it. Reads never throw but std::bad_alloc; a damaged object reads as the
// neutral value of its kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skervo
{

// One object of an open document, or the null object, which is also what a missing key, a
// missing object or a failed lookup reads as. A value: copies name the same object, and each
// releases itself when it ends. A read that meets the wrong kind of object gives a neutral
// value (false, none, a null object, an empty list), as qpdf's own type rules would.
class PdfObject
{
public:
    PdfObject() noexcept;
    PdfObject(const PdfObject& other) noexcept;
    PdfObject(PdfObject&& other) noexcept;
    PdfObject& operator=(const PdfObject& other) noexcept;
    PdfObject& operator=(PdfObject&& other) noexcept;
    ~PdfObject();

    bool isNull() const noexcept;
    bool isBool() const noexcept;
    bool isInteger() const noexcept;
    bool isNumber() const noexcept; // an integer or a real
    bool isName() const noexcept;
    bool isArray() const noexcept;
    bool isDictionary() const noexcept; // a dictionary that is not a stream
    bool isStream() const noexcept;

    std::optional<bool> boolValue() const noexcept;
    std::optional<std::int64_t> integer() const noexcept;
    std::optional<double> number() const noexcept;
    // A name's text with its slash.
    std::optional<std::string> name() const;
    bool isName(std::string_view text) const;
    // The object number of an indirect object; 0 for a direct one.
    int objectID() const noexcept;

    // A stream's dictionary, whose changes are the stream's; any other object itself.
    PdfObject dictionary() const noexcept;
    // The value of `key` (with its slash) in a dictionary; null for anything else.
    PdfObject value(const std::string& key) const noexcept;
    // True when the dictionary holds `key` with a value other than null.
    bool hasKey(const std::string& key) const noexcept;
    // A dictionary's keys in ascending byte order.
    std::vector<std::string> keys() const;
    // An array's items in order.
    std::vector<PdfObject> items() const;

    // A new direct integer.
    static PdfObject newInteger(std::int64_t value);
    // Sets `key` of a dictionary to `value`; a null value removes the key.
    void replaceKey(const std::string& key, const PdfObject& value) noexcept;
    // Removes `key` from a dictionary; nothing happens when it is absent.
    void removeKey(const std::string& key) noexcept;

private:
    friend class QPDFDocument;
    friend struct PdfObjectAccess;

    // Room for qpdf's handle, which the source constructs in place: qpdf stays out of this header.
    alignas(void*) std::byte storage_[2 * sizeof(void*)];
};

} // namespace skervo
