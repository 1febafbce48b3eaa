#pragma once

// The adapter's own bridge between PdfObject and qpdf's handle, and the guard that turns qpdf's
// exceptions on reading into neutral values. Only the adapter's sources include it.

#include <exception>
#include <new>
#include <utility>

#include <qpdf/QPDFObjectHandle.hh>

#include "PdfObject.h"

namespace skervo
{

static_assert(sizeof(QPDFObjectHandle) <= 2 * sizeof(void*));
static_assert(alignof(QPDFObjectHandle) <= alignof(void*));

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

// qpdf's handles are not const-correct: reading an object may resolve it, so even reads take a
// mutable handle. Copying one is cheap and names the same object.
inline QPDFObjectHandle qpdfHandle(const PdfObject& object) noexcept
{
    return PdfObjectAccess::handle(object);
}

inline PdfObject wrap(QPDFObjectHandle handle) noexcept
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

} // namespace skervo
