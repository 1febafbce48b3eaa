// The row-streaming resampler: the plan, box averages and passes of the whole-image resampler,
// chained as stages that each hold only the rows their next output needs. Every target sample
// is made by the same kernel tables and loops from the same intermediate samples, in the same
// order of passes, so the result is byte for byte that of resizing the whole image; only the
// bands the loops run over differ, and the sums of a sample do not depend on them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ImageCodec.h"
#include "ImageCodecResample.h"
#include "ImageCodecSamples.h"

namespace skervo
{

namespace
{

using resampling::AxisGeometry;
using resampling::AxisKernel;
using resampling::boxMean;
using resampling::boxRow;
using resampling::boxStart;
using resampling::ColumnResampler;
using resampling::ColumnScratch;
using resampling::kernelBytesPerTarget;
using resampling::makeKernel;
using resampling::pieceTargets;
using resampling::ResizePlan;
using resampling::stripRowsOf;

std::unique_ptr<std::uint8_t[]> bufferOf(std::int64_t bytes)
{
    return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytes));
}

// One step of the chain: takes packed rows of its input, hands packed rows of its output on.
class RowStage
{
public:
    virtual ~RowStage() = default;
    virtual bool take(const std::uint8_t* rows, std::int64_t count) = 0;
};

// The end of the chain: the caller's sink, and how many rows went out.
class SinkStage final : public RowStage
{
public:
    explicit SinkStage(RowSink& sink)
        : sink_(sink)
    {}

    bool take(const std::uint8_t* rows, std::int64_t count) override
    {
        given_ += count;
        return sink_.takeRows(rows, count);
    }

    std::int64_t given() const
    {
        return given_;
    }

private:
    RowSink& sink_;
    std::int64_t given_ = 0;
};

// Each row averaged in boxes along it, a strip of rows at a time.
class BoxAcross final : public RowStage
{
public:
    BoxAcross(std::int64_t width, std::int64_t boxes, std::int64_t components, RowStage& next)
        : width_(width)
        , boxes_(boxes)
        , components_(components)
        , rows_(stripRowsOf(components))
        , out_(bufferOf(bytes(boxes, components)))
        , next_(next)
    {}

    static std::int64_t bytes(std::int64_t boxes, std::int64_t components)
    {
        return stripRowsOf(components) * boxes * components;
    }

    bool take(const std::uint8_t* rows, std::int64_t count) override
    {
        const std::int64_t inBytes = width_ * components_;
        const std::int64_t outBytes = boxes_ * components_;
        while (count > 0) {
            const std::int64_t n = std::min(count, rows_);
            for (std::int64_t r = 0; r < n; ++r) {
                boxRow(rows + r * inBytes, width_, boxes_, components_, out_.get() + r * outBytes);
            }
            if (!next_.take(out_.get(), n)) {
                return false;
            }
            rows += n * inBytes;
            count -= n;
        }
        return true;
    }

private:
    std::int64_t width_;
    std::int64_t boxes_;
    std::int64_t components_;
    std::int64_t rows_;
    std::unique_ptr<std::uint8_t[]> out_;
    RowStage& next_;
};

// The running sums of the current box of rows; each box's mean row goes on when its last row
// has come.
class BoxDown final : public RowStage
{
public:
    BoxDown(std::int64_t rowBytes, std::int64_t height, std::int64_t boxes, RowStage& next)
        : rowBytes_(rowBytes)
        , height_(height)
        , boxes_(boxes)
        , sums_(static_cast<std::size_t>(rowBytes), 0)
        , out_(bufferOf(rowBytes))
        , next_(next)
    {}

    static std::int64_t bytes(std::int64_t rowBytes)
    {
        return rowBytes * static_cast<std::int64_t>(sizeof(std::uint64_t) + 1);
    }

    bool take(const std::uint8_t* rows, std::int64_t count) override
    {
        for (std::int64_t r = 0; r < count; ++r, ++row_) {
            const std::uint8_t* in = rows + r * rowBytes_;
            for (std::int64_t x = 0; x < rowBytes_; ++x) {
                sums_[static_cast<std::size_t>(x)] += in[x];
            }
            if (row_ + 1 == boxStart(box_ + 1, boxes_, height_) && !endBox()) {
                return false;
            }
        }
        return true;
    }

private:
    bool endBox()
    {
        const auto rows = static_cast<std::uint64_t>(
            boxStart(box_ + 1, boxes_, height_) - boxStart(box_, boxes_, height_));
        for (std::int64_t x = 0; x < rowBytes_; ++x) {
            out_[x] = boxMean(sums_[static_cast<std::size_t>(x)], rows);
        }
        std::fill(sums_.begin(), sums_.end(), 0);
        ++box_;
        return next_.take(out_.get(), 1);
    }

    std::int64_t rowBytes_;
    std::int64_t height_;
    std::int64_t boxes_;
    std::vector<std::uint64_t> sums_;
    std::unique_ptr<std::uint8_t[]> out_;
    RowStage& next_;
    std::int64_t row_ = 0;
    std::int64_t box_ = 0;
};

// The horizontal pass, a strip of rows at a time through every piece of the axis: whole strips
// straight from the band that holds them, the rest gathered first.
class Columns final : public RowStage
{
public:
    Columns(const AxisGeometry& across, std::int64_t components, std::int64_t rows, RowStage& next)
        : sourceBytes_(across.sourceSize * components)
        , targetBytes_(across.targetSize * components)
        , stripRows_(stripRowsOf(components))
        , rows_(rows)
        , strip_(bufferOf(stripRows_ * sourceBytes_))
        , out_(bufferOf(stripRows_ * targetBytes_))
        , next_(next)
    {
        const std::int64_t piece = pieceTargets(across, true);
        pieces_.reserve(static_cast<std::size_t>((across.targetSize + piece - 1) / piece));
        for (std::int64_t begin = 0; begin < across.targetSize; begin += piece) {
            pieces_.emplace_back(
                across, begin, std::min(begin + piece, across.targetSize), components);
        }
    }

    // The tables of every piece, which every strip goes through.
    static std::int64_t bytes(const AxisGeometry& across, std::int64_t components)
    {
        const std::int64_t piece = pieceTargets(across, true);
        return across.targetSize * kernelBytesPerTarget(across)
               + ColumnResampler::scratchBytes(across, piece)
               + stripRowsOf(components) * (across.sourceSize + across.targetSize) * components;
    }

    bool take(const std::uint8_t* rows, std::int64_t count) override
    {
        while (count > 0) {
            const std::int64_t n = std::min(count, stripRows_ - held_);
            const bool completes = held_ + n == stripRows_ || taken_ + n == rows_;
            if (held_ == 0 && completes) {
                taken_ += n;
                if (!resample(rows, n)) {
                    return false;
                }
            } else {
                std::memcpy(strip_.get() + held_ * sourceBytes_, rows, n * sourceBytes_);
                held_ += n;
                taken_ += n;
                if (completes && !resample(strip_.get(), std::exchange(held_, 0))) {
                    return false;
                }
            }
            rows += n * sourceBytes_;
            count -= n;
        }
        return true;
    }

private:
    bool resample(const std::uint8_t* rows, std::int64_t count)
    {
        for (const ColumnResampler& piece : pieces_) {
            piece.resampleStrip(rows, count, out_.get(), scratch_);
        }
        return next_.take(out_.get(), count);
    }

    std::int64_t sourceBytes_;
    std::int64_t targetBytes_;
    std::int64_t stripRows_;
    std::int64_t rows_;
    std::vector<ColumnResampler> pieces_;
    ColumnScratch scratch_;
    std::unique_ptr<std::uint8_t[]> strip_;
    std::unique_ptr<std::uint8_t[]> out_;
    RowStage& next_;
    std::int64_t held_ = 0;
    std::int64_t taken_ = 0;
};

// The vertical pass over a sliding window of rows: a target row is made once the source rows
// under its kernel have come, and the rows above the next target's window are dropped when the
// window is full. Windows start no earlier from one target to the next, so a full window always
// has rows to drop; with room for a few windows, each row is moved about once.
class Rows final : public RowStage
{
public:
    Rows(const AxisGeometry& down, std::int64_t rowBytes, std::int64_t components, RowStage& next)
        : down_(down)
        , rowBytes_(rowBytes)
        , capacity_(windowRows(down))
        , outRows_(stripRowsOf(components))
        , piece_(pieceTargets(down, false))
        , window_(bufferOf(capacity_ * rowBytes))
        , out_(bufferOf(outRows_ * rowBytes))
        , next_(next)
    {}

    static std::int64_t
    bytes(const AxisGeometry& down, std::int64_t rowBytes, std::int64_t components)
    {
        return (windowRows(down) + stripRowsOf(components)) * rowBytes
               + pieceTargets(down, false) * kernelBytesPerTarget(down);
    }

    bool take(const std::uint8_t* rows, std::int64_t count) override
    {
        while (count > 0) {
            if (held_ == capacity_) {
                dropRowsAbove(nextWindowStart());
            }
            const std::int64_t n = std::min(count, capacity_ - held_);
            std::memcpy(window_.get() + held_ * rowBytes_, rows, n * rowBytes_);
            held_ += n;
            rows += n * rowBytes_;
            count -= n;
            if (!resampleReady()) {
                return false;
            }
        }
        return true;
    }

private:
    static std::int64_t windowRows(const AxisGeometry& down)
    {
        const std::int64_t taps = down.taps();
        return std::min(down.sourceSize, taps + std::max<std::int64_t>(taps, 16));
    }

    const AxisKernel& kernelFor(std::int64_t target)
    {
        if (target >= kernel_.end()) {
            kernel_ = makeKernel(down_, target, std::min(target + piece_, down_.targetSize));
        }
        return kernel_;
    }

    std::int64_t nextWindowStart()
    {
        return nextTarget_ < down_.targetSize ? kernelFor(nextTarget_).firstOf(nextTarget_)
                                              : windowFirst_ + held_;
    }

    void dropRowsAbove(std::int64_t first)
    {
        const std::int64_t dropped = std::min(first - windowFirst_, held_);
        std::memmove(
            window_.get(), window_.get() + dropped * rowBytes_, (held_ - dropped) * rowBytes_);
        held_ -= dropped;
        windowFirst_ += dropped;
    }

    // Every target row whose window has come, a band of them at a time.
    bool resampleReady()
    {
        while (nextTarget_ < down_.targetSize) {
            const AxisKernel& kernel = kernelFor(nextTarget_);
            const std::int64_t limit = std::min(kernel.end(), nextTarget_ + outRows_);
            std::int64_t end = nextTarget_;
            while (end < limit && kernel.firstOf(end) + kernel.taps <= windowFirst_ + held_) {
                ++end;
            }
            if (end == nextTarget_) {
                return true;
            }
            resampling::resampleRowRange(
                window_.get(), rowBytes_, kernel, nextTarget_, end, out_.get(), windowFirst_);
            if (!next_.take(out_.get(), end - nextTarget_)) {
                return false;
            }
            nextTarget_ = end;
        }
        return true;
    }

    AxisGeometry down_;
    std::int64_t rowBytes_;
    std::int64_t capacity_;
    std::int64_t outRows_;
    std::int64_t piece_;
    AxisKernel kernel_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::unique_ptr<std::uint8_t[]> out_;
    RowStage& next_;
    std::int64_t windowFirst_ = 0; // the source row the window's first row is
    std::int64_t held_ = 0;
    std::int64_t nextTarget_ = 0;
};

} // namespace

// The stages of one resampling, each handing its rows to the next, from the first that takes
// the source's rows to the caller's sink; none at all for the image's own size, whose rows go
// through untouched as resize copies them. Built in place, since each holds the next by
// reference. The vertical pass takes rows of the boxed width when it runs first or alone, of
// the target width after the horizontal pass.
class ImageCodec::RowResampler::Pipeline
{
public:
    Pipeline(const ResizePlan& plan, RowSink& output)
        : sink_(output)
    {
        const std::int64_t c = plan.components;
        RowStage* head = &sink_;
        if (plan.resamplesAcross() && plan.resamplesDown() && plan.rowsFirst) {
            columns_.emplace(plan.across, c, plan.down.targetSize, *head);
            rows_.emplace(plan.down, verticalRowBytes(plan), c, *columns_);
            head = &*rows_;
        } else {
            if (plan.resamplesDown()) {
                rows_.emplace(plan.down, verticalRowBytes(plan), c, *head);
                head = &*rows_;
            }
            if (plan.resamplesAcross()) {
                columns_.emplace(plan.across, c, plan.down.sourceSize, *head);
                head = &*columns_;
            }
        }
        if (plan.boxesDown()) {
            boxDown_.emplace(plan.across.sourceSize * c, plan.height, plan.down.sourceSize, *head);
            head = &*boxDown_;
        }
        if (plan.boxesAcross()) {
            boxAcross_.emplace(plan.width, plan.across.sourceSize, c, *head);
            head = &*boxAcross_;
        }
        head_ = head;
    }

    // What the stages of the plan hold at most, as their constructors allocate it.
    static std::int64_t bytes(const ResizePlan& plan)
    {
        const std::int64_t c = plan.components;
        std::int64_t bytes = 0;
        if (plan.boxesAcross()) {
            bytes += BoxAcross::bytes(plan.across.sourceSize, c);
        }
        if (plan.boxesDown()) {
            bytes += BoxDown::bytes(plan.across.sourceSize * c);
        }
        if (plan.resamplesAcross()) {
            bytes += Columns::bytes(plan.across, c);
        }
        if (plan.resamplesDown()) {
            bytes += Rows::bytes(plan.down, verticalRowBytes(plan), c);
        }
        return bytes;
    }

    bool take(const std::uint8_t* rows, std::int64_t count)
    {
        return head_->take(rows, count);
    }

    std::int64_t given() const
    {
        return sink_.given();
    }

private:
    static std::int64_t verticalRowBytes(const ResizePlan& plan)
    {
        const bool second = plan.resamplesAcross() && !plan.rowsFirst;
        return (second ? plan.across.targetSize : plan.across.sourceSize) * plan.components;
    }

    SinkStage sink_;
    std::optional<Columns> columns_;
    std::optional<Rows> rows_;
    std::optional<BoxDown> boxDown_;
    std::optional<BoxAcross> boxAcross_;
    RowStage* head_ = nullptr;
};

ImageCodec::RowResampler::RowResampler(
    std::int64_t width, std::int64_t height, RowSink& output) noexcept
    : width_(width)
    , height_(height)
    , output_(output)
{}

ImageCodec::RowResampler::~RowResampler() = default;

bool ImageCodec::RowResampler::begin(
    std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    if (begun_ || failed_ || !resampling::isResizable(width, height, space, width_, height_)) {
        failed_ = true;
        return false;
    }
    begun_ = true;
    sourceHeight_ = height;
    try {
        const ResizePlan plan = resampling::planOf(width, height, space, width_, height_);
        pipeline_ = std::make_unique<Pipeline>(plan, output_);
    } catch (const std::bad_alloc&) {
        failed_ = true;
    } catch (const std::length_error&) {
        failed_ = true;
    }
    if (failed_ || !output_.begin(width_, height_, space)) {
        failed_ = true;
        pipeline_.reset();
    }
    return !failed_;
}

bool ImageCodec::RowResampler::takeRows(const std::uint8_t* rows, std::int64_t count)
{
    if (!pipeline_ || failed_ || count < 0 || count > sourceHeight_ - received_
        || (count > 0 && rows == nullptr)) {
        failed_ = true;
        pipeline_.reset();
        return false;
    }
    if (count == 0) {
        return true;
    }
    received_ += count;
    bool taken = false;
    try {
        taken = pipeline_->take(rows, count);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (!taken) {
        failed_ = true;
        pipeline_.reset();
    }
    return taken;
}

bool ImageCodec::RowResampler::finish() const noexcept
{
    return begun_ && !failed_ && received_ == sourceHeight_ && pipeline_->given() == height_;
}

std::optional<std::int64_t> ImageCodec::RowResampler::workingBytes(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    if (!resampling::isResizable(sourceWidth, sourceHeight, space, width, height)) {
        return std::nullopt;
    }
    return Pipeline::bytes(resampling::planOf(sourceWidth, sourceHeight, space, width, height));
}

} // namespace skervo
