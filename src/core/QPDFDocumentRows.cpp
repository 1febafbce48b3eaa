// The decoding of a stream's data a band of rows at a time into a sink, with the guards of the
// whole-stream decoding: a lone Flate filter inflated by the engine itself, any other chain by
// qpdf's decoders, cut into rows.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <zlib.h>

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
        return sink_.begin(width, height, space);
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
        if (!sink_.takeRows(band_.data(), static_cast<std::int64_t>(count))) {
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
        return sink_.failure();
    }

private:
    GuardedSink sink_;
    std::size_t rowBytes_;
    std::size_t rowsLeft_;
    std::size_t bandRows_;
    std::vector<std::uint8_t> band_;
    std::size_t filled_ = 0; // bytes of the band that put has filled
    bool failed_ = false;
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
