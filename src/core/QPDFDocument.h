#pragma once

// The engine's owner of one qpdf document handle, opened through qpdf's C interface.
// One document lives for one call of Skervo::compress and is used by that call's thread only.
// The handle and every object handle issued on it are released when the document ends.
// The constructor throws SkervoError::unreadable and `write` throws SkervoError::writeFailed;
// nothing else throws. qpdf's warnings are drained and discarded after reading and writing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <qpdf/qpdf-c.h>

namespace skervo
{

class QPDFDocument
{
public:
    struct WriteOptions
    {
        bool objectStreams = true;
        bool deterministicID = false;

        friend bool operator==(const WriteOptions&, const WriteOptions&) = default;
    };

    QPDFDocument(const std::filesystem::path& url, const std::optional<std::string>& password);
    QPDFDocument(const QPDFDocument&) = delete;
    QPDFDocument& operator=(const QPDFDocument&) = delete;

    // For the engine's object-level calls; the document keeps ownership.
    qpdf_data handle() const noexcept
    {
        return q_.get();
    }

    // The items of an array; empty for anything else.
    std::vector<qpdf_oh> array(qpdf_oh object) const;
    // A name's text with its slash; none for anything else.
    std::optional<std::string> name(qpdf_oh object) const;
    // The names under /Filter of a stream or of a dictionary, in order.
    std::vector<std::string> filters(qpdf_oh object) const;
    // The stream's data at `level`; none on error, for empty data, or when qpdf could not
    // apply every filter at a level other than none.
    std::optional<std::vector<std::uint8_t>>
    streamData(qpdf_oh stream, qpdf_stream_decode_level_e level) const;
    // Replaces the data with bytes already encoded for `filter`; removes /DecodeParms.
    // False, with the stream unchanged and no error left pending, when qpdf fails.
    bool replaceStreamData(
        qpdf_oh stream,
        const std::vector<std::uint8_t>& bytes,
        const std::optional<std::string>& filter);
    void write(const std::filesystem::path& url, WriteOptions options);

private:
    struct Cleanup
    {
        void operator()(qpdf_data q) const noexcept
        {
            qpdf_cleanup(&q);
        }
    };
    using Handle = std::unique_ptr<std::remove_pointer_t<qpdf_data>, Cleanup>;

    void drainWarnings() const noexcept;
    // Takes a pending error, if any; true when there was one.
    bool dropPendingError() const noexcept;
    std::string takeErrorText(const char* fallback) const;

    Handle q_;
};

} // namespace skervo
