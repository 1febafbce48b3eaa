// The bounded reading of a stream's data: its stored bytes up to a limit, and its decoding
// into a buffer of the image's length, with the guards that refuse hostile data before qpdf
// decodes it. The decoding a band of rows at a time is in QPDFDocumentRows.cpp.

#include <algorithm>
#include <exception>
#include <libdeflate.h>
#include <memory>
#include <stdexcept>
#include <utility>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "ImageCodec.h"
#include "PdfObjectAccess.h"
#include "PngPredictor.h"
#include "QPDFDocument.h"
#include "QPDFDocumentDecoding.h"

namespace skervo
{

using decoding::decodable;
using decoding::FlateLayout;
using decoding::flateLayout;

namespace
{

// Takes decoded bytes into a buffer of a fixed length and stops qpdf's decoding, by throwing,
// as soon as more arrive than fit.
class SampleSink final : public Pipeline
{
public:
    // For data expected to be exactly `length` bytes. The room is reserved, not filled, so a
    // dictionary that declares more than its data holds costs no more than the data.
    static SampleSink forLength(SampleBytes& samples, std::size_t length)
    {
        if (samples.capacity() < length) {
            // Given back first, so that the old and the new buffer are never held at once.
            SampleBytes().swap(samples);
            samples.reserve(length);
        }
        return SampleSink(samples, length);
    }
    // For data of any length up to `limit` bytes: the buffer grows only as the bytes come,
    // from room for the length the stream's dictionary declares, when that is within the limit,
    // so that the bytes of an honest stream are not copied from buffer to buffer as it grows.
    static SampleSink upTo(SampleBytes& bytes, std::size_t limit, QPDFObjectHandle stream)
    {
        // A hostile /Length is believed no further than a large photo's.
        constexpr long long mostReserved = 64LL << 20;
        auto declared = stream.getDict().getKey("/Length");
        if (declared.isInteger() && declared.getIntValue() > 0
            && declared.getIntValue() <= mostReserved
            && static_cast<unsigned long long>(declared.getIntValue()) <= limit
            && bytes.capacity() < static_cast<std::size_t>(declared.getIntValue())) {
            // Given back first, so that the old and the new buffer are never held at once.
            SampleBytes().swap(bytes);
            bytes.reserve(static_cast<std::size_t>(declared.getIntValue()));
        }
        return SampleSink(bytes, limit);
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
    SampleSink(SampleBytes& samples, std::size_t length)
        : Pipeline("samples", nullptr)
        , samples_(samples)
        , length_(length)
    {
        samples_.clear();
    }

    SampleBytes& samples_;
    std::size_t length_;
    bool overflowed_ = false;
};

// Sits before the collection of a JPEG's bytes and refuses the JPEG, by throwing, as soon as
// its frame header declares another sample count than the image's.
class JpegGuard final : public Pipeline
{
public:
    JpegGuard(Pipeline* next, std::uint64_t expected)
        : Pipeline("jpeg guard", next)
        , expected_(expected)
    {}

    void write(unsigned char const* data, size_t len) override
    {
        frame_.feed({data, len});
        if (refused_ || (frame_.done() && frame_.declared() && *frame_.declared() != expected_)) {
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

    // Whether the frame header came and declares the expected sample count.
    bool matched() const noexcept
    {
        return frame_.done() && frame_.declared() == expected_;
    }

private:
    std::uint64_t expected_;
    JpegFrameReader frame_;
    bool refused_ = false;
};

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

// Pipes what the filters before a trailing JPEG make of the stream's data into `pipeline`, with
// qpdf's own decoders, the JPEG left as it is. A stream of a scratch document carries those
// filters and their parameters, copied as direct objects, and takes its data from the original,
// which is not touched.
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
    return copy.pipeStreamData(pipeline, &filtered, 0, qpdf_dl_specialized, true, false)
           && filtered;
}

std::optional<long long> integerKey(QPDFObjectHandle dictionary, const char* key)
{
    auto value = dictionary.getKey(key);
    return value.isInteger() ? std::optional(value.getIntValue()) : std::nullopt;
}

struct DecompressorDeleter
{
    void operator()(libdeflate_decompressor* decompressor) const noexcept
    {
        libdeflate_free_decompressor(decompressor);
    }
};

// Inflates the zlib stream `stored` into exactly `layout.inflated` bytes of `samples` and undoes
// its PNG rows there. False when libdeflate refuses the data or it inflates to another length.
bool inflateExactly(const SampleBytes& stored, SampleBytes& samples, const FlateLayout& layout)
{
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) {
        return false;
    }
    if (samples.capacity() < layout.inflated) {
        // Given back first, so that the old and the new buffer are never held at once.
        SampleBytes().swap(samples);
    }
    samples.resize(layout.inflated);
    if (libdeflate_zlib_decompress(
            decompressor.get(),
            stored.data(),
            stored.size(),
            samples.data(),
            samples.size(),
            nullptr)
            != LIBDEFLATE_SUCCESS
        || (layout.rows > 0
            && !unfilterPngRows(samples.data(), layout.rows, layout.rowBytes, layout.pixelBytes))) {
        samples.clear();
        return false;
    }
    samples.resize(layout.inflated - layout.rows);
    return true;
}

} // namespace

namespace decoding
{

bool decodable(QPDFObjectHandle stream, const std::vector<std::string>& names, std::size_t length)
{
    // With no pipeline, qpdf only tells whether it can undo every filter.
    return stream.isStream() && stream.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_all, true, false)
           && names.size() <= QPDFDocument::maxDecodeFilters && predictorRowsFit(stream, length);
}

std::optional<FlateLayout>
flateLayout(QPDFObjectHandle stream, const std::vector<std::string>& names, std::size_t length)
{
    if (names.size() != 1 || (names[0] != "/FlateDecode" && names[0] != "/Fl")) {
        return std::nullopt;
    }
    auto parms = decodeParms(stream, 1).at(0);
    if (parms.isNull()) {
        return FlateLayout{length};
    }
    if (!parms.isDictionary()) {
        return std::nullopt;
    }
    for (const auto& key : parms.getKeys()) {
        if ((key != "/Predictor" && key != "/Colors" && key != "/BitsPerComponent"
             && key != "/Columns")
            || !parms.getKey(key).isInteger()) {
            return std::nullopt;
        }
    }
    const auto predictor = integerKey(parms, "/Predictor").value_or(1);
    if (predictor == 1) {
        return FlateLayout{length};
    }
    const auto dictionary = stream.getDict();
    const auto width = integerKey(dictionary, "/Width");
    const auto height = integerKey(dictionary, "/Height");
    const auto colors = integerKey(parms, "/Colors").value_or(1);
    const auto columns = integerKey(parms, "/Columns").value_or(1);
    if (predictor < 10 || predictor > 15 || integerKey(parms, "/BitsPerComponent").value_or(8) != 8
        || !width || !height || columns != *width || *height <= 0 || colors <= 0 || colors > 4
        || columns <= 0 || static_cast<unsigned long long>(columns) > length) {
        return std::nullopt;
    }
    const auto rowBytes = static_cast<std::size_t>(columns) * static_cast<std::size_t>(colors);
    const auto rows = static_cast<std::size_t>(*height);
    if (rowBytes > length || length / rowBytes != rows || length % rowBytes != 0) {
        return std::nullopt;
    }
    return FlateLayout{length + rows, rows, rowBytes, static_cast<std::size_t>(colors)};
}

} // namespace decoding

bool isJpegFilter(std::string_view name) noexcept
{
    return name == "/DCTDecode" || name == "/DCT";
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

bool QPDFDocument::storedInto(const PdfObject& stream, SampleBytes& bytes, std::size_t limit) const
{
    auto h = qpdfHandle(stream);
    try {
        if (!h.isStream()) {
            return false;
        }
        auto sink = SampleSink::upTo(bytes, limit, h);
        return h.pipeStreamData(&sink, nullptr, 0, qpdf_dl_none, true, false) && !bytes.empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool QPDFDocument::decodeInto(
    const PdfObject& stream, SampleBytes& samples, std::size_t length) const
{
    auto h = qpdfHandle(stream);
    try {
        const auto names = filters(stream);
        if (std::ranges::any_of(names, isJpegFilter) || !decodable(h, names, length)) {
            return false;
        }
        auto sink = SampleSink::forLength(samples, length);
        // Short of the lossy filters, so that qpdf's JPEG decoder never runs.
        bool filtered = false;
        return h.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false) && filtered
               && sink.full();
    } catch (const std::exception&) {
        // qpdf lets a pipeline's exception through for data held in memory rather than in the
        // file; either way the decoding has stopped and nothing was changed.
        return false;
    }
}

bool QPDFDocument::jpegInto(const PdfObject& stream, SampleBytes& bytes, std::size_t length) const
{
    auto h = qpdfHandle(stream);
    try {
        const auto names = filters(stream);
        if (names.empty()
            || std::find_if(names.begin(), names.end(), isJpegFilter) + 1 != names.end()
            || !decodable(h, names, length)) {
            return false;
        }
        auto collected = SampleSink::upTo(bytes, 2 * length + (std::size_t{1} << 20), h);
        JpegGuard guard(&collected, length);
        if (names.size() == 1) {
            if (!h.pipeStreamData(&guard, nullptr, 0, qpdf_dl_none, true, false)) {
                return false;
            }
        } else if (!pipeBeforeJpeg(h, names, &guard)) {
            return false;
        }
        return guard.matched();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::uint64_t> QPDFDocument::inflateInto(
    const PdfObject& stream, SampleBytes& stored, SampleBytes& samples, std::size_t length) const
{
    auto h = qpdfHandle(stream);
    try {
        const auto names = filters(stream);
        const auto layout = h.isStream() ? flateLayout(h, names, length) : std::nullopt;
        // Honest deflate data is never much longer than what it inflates to; zlib's own bound.
        const std::size_t limit = layout ? layout->inflated + layout->inflated / 1024 + 1024 : 0;
        if (!layout || !decodable(h, names, length) || !storedInto(stream, stored, limit)
            || !inflateExactly(stored, samples, *layout)) {
            return std::nullopt;
        }
        return stored.size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace skervo
