#include "QPDFDocument.h"

#include <cstdlib>

#include "Skervo.h"

namespace skervo
{

namespace
{

// qpdf 11 hands out stream buffers from malloc and has no call of its own to free them.
struct FreeBuffer
{
    void operator()(unsigned char* buffer) const noexcept
    {
        std::free(buffer);
    }
};
using StreamBuffer = std::unique_ptr<unsigned char, FreeBuffer>;

bool hasErrors(QPDF_ERROR_CODE code) noexcept
{
    return (code & QPDF_ERRORS) != 0;
}

} // namespace

QPDFDocument::QPDFDocument(
    const std::filesystem::path& url, const std::optional<std::string>& password)
    : q_(qpdf_init())
{
    qpdf_silence_errors(q_.get());
    const auto code = qpdf_read(q_.get(), url.c_str(), password ? password->c_str() : nullptr);
    drainWarnings();
    if (hasErrors(code)) {
        auto message = takeErrorText("QPDF could not read the file.");
        q_.reset();
        throw SkervoError::unreadable(std::move(message));
    }
}

std::vector<qpdf_oh> QPDFDocument::array(qpdf_oh object) const
{
    std::vector<qpdf_oh> items;
    const auto q = q_.get();
    if (!qpdf_oh_is_array(q, object)) {
        return items;
    }
    const int count = qpdf_oh_get_array_n_items(q, object);
    if (count <= 0) {
        return items;
    }
    items.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        items.push_back(qpdf_oh_get_array_item(q, object, i));
    }
    return items;
}

std::optional<std::string> QPDFDocument::name(qpdf_oh object) const
{
    const auto q = q_.get();
    if (!qpdf_oh_is_name(q, object)) {
        return std::nullopt;
    }
    const char* text = qpdf_oh_get_name(q, object); // valid only until qpdf's next text
    if (!text) {
        return std::nullopt;
    }
    return std::string(text);
}

std::vector<std::string> QPDFDocument::filters(qpdf_oh object) const
{
    const auto q = q_.get();
    const qpdf_oh dict = qpdf_oh_is_stream(q, object) ? qpdf_oh_get_dict(q, object) : object;
    const qpdf_oh filter = qpdf_oh_get_key(q, dict, "/Filter");
    std::vector<std::string> names;
    auto addName = [&](qpdf_oh item) {
        if (auto text = name(item)) {
            names.push_back(std::move(*text));
        }
    };
    if (qpdf_oh_is_name(q, filter)) {
        addName(filter);
        return names;
    }
    for (qpdf_oh item : array(filter)) {
        addName(item);
    }
    return names;
}

std::optional<std::vector<std::uint8_t>>
QPDFDocument::streamData(qpdf_oh stream, qpdf_stream_decode_level_e level) const
{
    const auto q = q_.get();
    QPDF_BOOL filtered = QPDF_FALSE;
    unsigned char* raw = nullptr;
    size_t length = 0;
    const auto code = qpdf_oh_get_stream_data(q, stream, level, &filtered, &raw, &length);
    StreamBuffer buffer(raw);
    dropPendingError();
    if (hasErrors(code) || !buffer || (level != qpdf_dl_none && !filtered)) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(buffer.get(), buffer.get() + length);
}

bool QPDFDocument::replaceStreamData(
    qpdf_oh stream,
    const std::vector<std::uint8_t>& bytes,
    const std::optional<std::string>& filter)
{
    const auto q = q_.get();
    const qpdf_oh filterValue = filter ? qpdf_oh_new_name(q, filter->c_str()) : qpdf_oh_new_null(q);
    const qpdf_oh noParameters = qpdf_oh_new_null(q);
    dropPendingError(); // so that an error afterwards is this call's own
    // qpdf copies the bytes; the cast only satisfies its non-const parameter.
    qpdf_oh_replace_stream_data(
        q,
        stream,
        const_cast<unsigned char*>(bytes.data()),
        bytes.size(),
        filterValue,
        noParameters);
    return !dropPendingError();
}

void QPDFDocument::write(const std::filesystem::path& url, WriteOptions options)
{
    const auto q = q_.get();
    if (hasErrors(qpdf_init_write(q, url.c_str()))) {
        throw SkervoError::writeFailed(takeErrorText("Could not open output file."));
    }
    qpdf_set_object_stream_mode(q, options.objectStreams ? qpdf_o_generate : qpdf_o_preserve);
    qpdf_set_compress_streams(q, QPDF_TRUE);
    // Setting a decode level or a stream data mode makes qpdf drop the input's encryption, and
    // an encrypted input must be written encrypted the same way. qpdf's defaults are already
    // generalized decoding with compressed streams, so leaving them out changes nothing else.
    if (!qpdf_is_encrypted(q)) {
        qpdf_set_decode_level(q, qpdf_dl_generalized);
        qpdf_set_stream_data_mode(q, qpdf_s_compress);
    }
    qpdf_set_preserve_unreferenced_objects(q, QPDF_FALSE);
    qpdf_set_deterministic_ID(q, options.deterministicID ? QPDF_TRUE : QPDF_FALSE);
    const auto code = qpdf_write(q);
    drainWarnings();
    if (hasErrors(code)) {
        throw SkervoError::writeFailed(takeErrorText("QPDF could not write the file."));
    }
}

bool QPDFDocument::dropPendingError() const noexcept
{
    const auto q = q_.get();
    if (!qpdf_has_error(q)) {
        return false;
    }
    qpdf_get_error(q);
    return true;
}

void QPDFDocument::drainWarnings() const noexcept
{
    const auto q = q_.get();
    while (qpdf_more_warnings(q)) {
        qpdf_next_warning(q);
    }
}

std::string QPDFDocument::takeErrorText(const char* fallback) const
{
    const auto q = q_.get();
    if (qpdf_has_error(q)) {
        if (qpdf_error error = qpdf_get_error(q)) {
            if (const char* text = qpdf_get_error_full_text(q, error)) {
                return text;
            }
        }
    }
    return fallback;
}

} // namespace skervo
