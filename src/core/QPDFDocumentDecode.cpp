// The bounded reading of a stream's data: its stored bytes up to a limit, and its decoding
// into a buffer of the image's length or a band of rows at a time into a sink, with the guards
// that refuse hostile data before qpdf decodes it.

#include <algorithm>
#include <exception>
#include <libdeflate.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Count.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <zlib.h>

#include "ImageCodec.h"
#include "PdfObjectAccess.h"
#include "PngPredictor.h"
#include "QPDFDocument.h"

namespace skervo
{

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
    // For data of any length up to `limit` bytes: the buffer grows only as the bytes come.
    static SampleSink upTo(SampleBytes& bytes, std::size_t limit)
    {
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

// What decodeInto and jpegInto refuse before any data is read: data qpdf cannot decode fully,
// too long a chain, and predictor rows longer than the whole image.
bool decodable(QPDFObjectHandle stream, const std::vector<std::string>& names, std::size_t length)
{
    // With no pipeline, qpdf only tells whether it can undo every filter.
    return stream.isStream() && stream.pipeStreamData(nullptr, nullptr, 0, qpdf_dl_all, true, false)
           && names.size() <= QPDFDocument::maxDecodeFilters && predictorRowsFit(stream, length);
}

// How a stream whose only filter is Flate inflates when the engine can undo its predictor
// itself: to `inflated` bytes, in `rows` PNG rows of `rowBytes` samples when predicted.
struct FlateLayout
{
    std::size_t inflated = 0;
    std::size_t rows = 0; // none: no predictor
    std::size_t rowBytes = 0;
    std::size_t pixelBytes = 0;
};

std::optional<long long> integerKey(QPDFObjectHandle dictionary, const char* key)
{
    auto value = dictionary.getKey(key);
    return value.isInteger() ? std::optional(value.getIntValue()) : std::nullopt;
}

// The layout of a lone Flate filter with no predictor, or with PNG rows of the image's own
// width and components at 8 bits that decode to exactly `length` bytes; none for any other
// filter, predictor or parameter, which qpdf's decoding takes.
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

// Bands of about this many bytes go to a row sink, of at least one row and at most
// mostBandRows; rows longer than longestRow are not decoded a band at a time at all.
constexpr std::size_t bandBytes = 128 * 1024;
constexpr std::size_t mostBandRows = 256;
constexpr std::size_t longestRow = std::size_t{64} << 20;

// Thrown inside qpdf's pipeline to stop it; what stopped it is in the pipeline of ours.
struct Stop final : std::runtime_error
{
    Stop()
        : std::runtime_error("the decoding of rows stopped")
    {}
};

// Whole rows of an image, gathered into one reused band and handed to a sink a band at a time;
// never more rows than the image has. What the sink throws is kept, to be thrown again once
// the decoding has stopped.
class RowBands
{
public:
    RowBands(RowSink& sink, std::size_t rowBytes, std::size_t rows)
        : sink_(sink)
        , rowBytes_(rowBytes)
        , rowsLeft_(rows)
        , bandRows_(std::clamp<std::size_t>(bandBytes / rowBytes, 1, std::min(rows, mostBandRows)))
        , band_(bandRows_ * rowBytes)
    {}

    bool begin(std::int64_t width, std::int64_t height, RasterImage::Space space) noexcept
    {
        return guarded([&] { return sink_.begin(width, height, space); });
    }

    std::size_t rowBytes() const noexcept
    {
        return rowBytes_;
    }
    std::size_t rowsLeft() const noexcept
    {
        return rowsLeft_;
    }
    // The rows the next band holds: a full band, or what is left of the image.
    std::size_t nextBandRows() const noexcept
    {
        return std::min(bandRows_, rowsLeft_);
    }
    std::uint8_t* band() noexcept
    {
        return band_.data();
    }
    // Hands the first `count` rows of band() to the sink; false for more rows than the next
    // band holds and when the sink refuses.
    bool deliver(std::size_t count) noexcept
    {
        if (count > nextBandRows() || failed_) {
            failed_ = true;
            return false;
        }
        rowsLeft_ -= count;
        filled_ = 0;
        if (!guarded(
                [&] { return sink_.takeRows(band_.data(), static_cast<std::int64_t>(count)); })) {
            failed_ = true;
        }
        return !failed_;
    }
    // Copies bytes into the band, handing it on each time it fills; false for bytes beyond the
    // image and when the sink refuses.
    bool put(const std::uint8_t* data, std::size_t length) noexcept
    {
        while (length > 0 && !failed_) {
            const std::size_t room = nextBandRows() * rowBytes_ - filled_;
            if (room == 0) {
                failed_ = true;
                break;
            }
            const std::size_t taken = std::min(room, length);
            std::copy_n(data, taken, band_.data() + filled_);
            filled_ += taken;
            data += taken;
            length -= taken;
            if (filled_ == nextBandRows() * rowBytes_) {
                deliver(nextBandRows());
            }
        }
        return !failed_;
    }
    // Whether every row of the image went to the sink, and nothing else arrived.
    bool complete() const noexcept
    {
        return !failed_ && rowsLeft_ == 0 && filled_ == 0;
    }
    const std::exception_ptr& failure() const noexcept
    {
        return failure_;
    }

private:
    template <typename Call>
    bool guarded(const Call& call) noexcept
    {
        try {
            return call();
        } catch (...) {
            failure_ = std::current_exception();
            return false;
        }
    }

    RowSink& sink_;
    std::size_t rowBytes_;
    std::size_t rowsLeft_;
    std::size_t bandRows_;
    std::vector<std::uint8_t> band_;
    std::size_t filled_ = 0; // bytes of the band that put has filled
    bool failed_ = false;
    std::exception_ptr failure_;
};

// Takes what qpdf decodes and cuts it into rows; stops qpdf as soon as the image is exceeded.
class RowCutter final : public Pipeline
{
public:
    explicit RowCutter(RowBands& bands)
        : Pipeline("rows", nullptr)
        , bands_(bands)
    {}

    void write(unsigned char const* data, size_t len) override
    {
        if (!bands_.put(data, len)) {
            throw Stop();
        }
    }
    void finish() override {}

private:
    RowBands& bands_;
};

// Inflates a lone Flate filter's stored bytes, as qpdf hands them over, with zlib straight into
// the bands, or for PNG rows into a band of filtered rows that are then undone one at a time,
// each against the row above. Checks as libdeflate checks: the data must end, its checksum
// match, and it must inflate to exactly the layout's length. Bytes after the end are ignored.
class InflatingRows final : public Pipeline
{
public:
    InflatingRows(RowBands& bands, const FlateLayout& layout)
        : Pipeline("inflate rows", nullptr)
        , bands_(bands)
        , pixelBytes_(layout.pixelBytes)
        , predicted_(layout.rows > 0)
    {
        if (predicted_) {
            filtered_.resize(bands.nextBandRows() * (bands.rowBytes() + 1));
            above_.resize(bands.rowBytes());
        }
        if (inflateInit(&stream_) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    InflatingRows(const InflatingRows&) = delete;
    InflatingRows& operator=(const InflatingRows&) = delete;
    ~InflatingRows() override
    {
        inflateEnd(&stream_);
    }

    void write(unsigned char const* data, size_t len) override
    {
        if (failed_) {
            throw Stop();
        }
        while (!ended_ && (len > 0 || stream_.avail_in > 0)) {
            const auto chunk = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
            if (stream_.avail_in == 0) {
                stream_.next_in = const_cast<Bytef*>(data); // zlib only reads it
                stream_.avail_in = chunk;
                data += chunk;
                len -= chunk;
            }
            if (!step()) {
                failed_ = true;
                throw Stop();
            }
        }
        // Bytes after the end are not looked at.
    }
    void finish() override {}

    bool complete() const noexcept
    {
        return ended_ && !failed_ && bands_.complete();
    }

private:
    // One call of inflate into what is left of the current band, then the band handed on when
    // it is full; false on damaged data, data inflating beyond the image or ending short of it,
    // and when the sink refuses.
    bool step()
    {
        const std::size_t rowBytes = bands_.rowBytes() + (predicted_ ? 1 : 0);
        const std::size_t bandLength = bands_.nextBandRows() * rowBytes;
        std::uint8_t* band = predicted_ ? filtered_.data() : bands_.band();
        // Past the last row, one byte of room shows whether the data would go on.
        std::uint8_t beyond = 0;
        std::uint8_t* out = bandLength > 0 ? band + filled_ : &beyond;
        const std::size_t room = bandLength > 0 ? bandLength - filled_ : 1;
        stream_.next_out = out;
        stream_.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        const std::size_t made = room - stream_.avail_out;
        // No progress with input left would loop for ever; zlib makes none only without input.
        if ((result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            || (result == Z_BUF_ERROR && stream_.avail_in > 0)) {
            return false;
        }
        if (bandLength == 0) {
            if (made > 0) {
                return false;
            }
        } else {
            filled_ += made;
            if (filled_ == bandLength && !handOn(bandLength / rowBytes)) {
                return false;
            }
        }
        if (result == Z_STREAM_END) {
            ended_ = true;
            return bands_.rowsLeft() == 0 && filled_ == 0;
        }
        return true;
    }

    bool handOn(std::size_t rows) noexcept
    {
        filled_ = 0;
        if (predicted_) {
            const std::size_t rowBytes = bands_.rowBytes();
            std::uint8_t* out = bands_.band();
            for (std::size_t k = 0; k < rows; ++k) {
                const std::uint8_t* above =
                    k > 0 ? out + (k - 1) * rowBytes : (firstRow_ ? nullptr : above_.data());
                if (!unfilterPngRow(
                        filtered_.data() + k * (rowBytes + 1),
                        above,
                        out + k * rowBytes,
                        rowBytes,
                        pixelBytes_)) {
                    return false;
                }
            }
            firstRow_ = false;
            std::copy_n(out + (rows - 1) * rowBytes, rowBytes, above_.data());
        }
        return bands_.deliver(rows);
    }

    RowBands& bands_;
    std::size_t pixelBytes_;
    bool predicted_;
    z_stream stream_{};
    std::vector<std::uint8_t> filtered_; // PNG rows, each a type byte and the row
    std::vector<std::uint8_t> above_;    // the last row of the band before
    bool firstRow_ = true;
    std::size_t filled_ = 0; // bytes inflated into the current band
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace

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
        auto sink = SampleSink::upTo(bytes, limit);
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
        auto collected = SampleSink::upTo(bytes, 2 * length + (std::size_t{1} << 20));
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

bool QPDFDocument::decodeRows(
    const PdfObject& stream,
    std::int64_t width,
    std::int64_t height,
    RasterImage::Space space,
    RowSink& sink) const
{
    const std::int64_t components = space == RasterImage::Space::rgb ? 3 : 1;
    std::int64_t rowBytes = 0;
    std::int64_t length = 0;
    if (width <= 0 || height <= 0 || __builtin_mul_overflow(width, components, &rowBytes)
        || __builtin_mul_overflow(rowBytes, height, &length)
        || static_cast<std::uint64_t>(length) > std::numeric_limits<std::size_t>::max()
        || static_cast<std::uint64_t>(rowBytes) > longestRow) {
        return false;
    }
    auto h = qpdfHandle(stream);
    std::exception_ptr failure;
    bool complete = false;
    try {
        const auto names = filters(stream);
        const auto samples = static_cast<std::size_t>(length);
        if (std::ranges::any_of(names, isJpegFilter) || !decodable(h, names, samples)) {
            return false;
        }
        RowBands bands(sink, static_cast<std::size_t>(rowBytes), static_cast<std::size_t>(height));
        auto layout = flateLayout(h, names, samples);
        if (layout && layout->rows > 0 && layout->rowBytes != bands.rowBytes()) {
            layout.reset(); // PNG rows of another length than the image's: qpdf undoes them
        }
        if (layout) {
            InflatingRows inflating(bands, *layout);
            if (bands.begin(width, height, space)) {
                try {
                    // Only the stored bytes: the inflating is ours.
                    h.pipeStreamData(&inflating, nullptr, 0, qpdf_dl_none, true, false);
                } catch (const Stop&) {
                }
                complete = inflating.complete();
            }
        } else if (bands.begin(width, height, space)) {
            RowCutter cutter(bands);
            bool filtered = false;
            try {
                // Short of the lossy filters, so that qpdf's JPEG decoder never runs.
                complete = h.pipeStreamData(&cutter, &filtered, 0, qpdf_dl_specialized, true, false)
                           && filtered && bands.complete();
            } catch (const Stop&) {
            }
        }
        failure = bands.failure();
    } catch (const std::exception&) {
        // qpdf lets a pipeline's exception through for data held in memory and swallows it for
        // data in the file; either way the decoding has stopped.
        complete = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return complete;
}

} // namespace skervo
