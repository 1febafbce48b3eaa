// The resampler's horizontal pass: strips of rows transposed so that the vertical pass's loops
// resample their columns, then transposed back.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ImageCodecResample.h"
#include "ImageCodecResampleTranspose.h"

namespace skervo::resampling
{

// Reallocates only when the buffer is smaller than bytes, so it only grows and keeps its old
// contents only when it does not reallocate. Resetting first frees the old buffer before the new
// allocation, and zeroing size means a throwing allocation leaves no size for a freed buffer.
std::uint8_t* ColumnScratch::grown(
    std::unique_ptr<std::uint8_t[]>& buffer, std::int64_t& size, std::int64_t bytes)
{
    if (size < bytes) {
        buffer.reset();
        size = 0;
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(bytes));
        size = bytes;
    }
    return buffer.get();
}

// The strip spans from the first window's start to the last window's end. For example,
// firstOf(begin) = 10, firstOf(end - 1) = 50 and taps = 6 give spanWidth_ = 46.
ColumnResampler::ColumnResampler(
    const AxisGeometry& axis, std::int64_t begin, std::int64_t end, std::int64_t components)
    : kernel_(makeKernel(axis, begin, end))
    , sourceWidth_(axis.sourceSize)
    , targetWidth_(axis.targetSize)
    , components_(components)
    , spanBegin_(kernel_.firstOf(begin))
    , spanWidth_(kernel_.firstOf(end - 1) + kernel_.taps - spanBegin_)
{
    // The transposed strip starts at the piece's first source column.
    for (auto& first : kernel_.first) {
        first -= spanBegin_;
    }
}

// Sizes both scratch buffers at once: the source span of a piece of pieceTargets samples, plus its
// targets, at stripBytes each.
std::int64_t ColumnResampler::scratchBytes(const AxisGeometry& axis, std::int64_t pieceTargets)
{
    return (sourceSpanOf(axis, 0, pieceTargets) + pieceTargets) * stripBytes;
}

void ColumnResampler::resampleStrip(
    const std::uint8_t* source,
    std::int64_t rows,
    std::uint8_t* target,
    ColumnScratch& scratch) const
{
    // Any component count other than 3 takes the one-component path.
    if (components_ == 3) {
        resampleStripOf<3>(source, rows, target, scratch);
    } else {
        resampleStripOf<1>(source, rows, target, scratch);
    }
}

template <int Components>
void ColumnResampler::resampleStripOf(
    const std::uint8_t* source,
    std::int64_t rows,
    std::uint8_t* target,
    ColumnScratch& scratch) const
{
    const std::int64_t targets = kernel_.end() - kernel_.begin;
    std::uint8_t* columns = scratch.columns(spanWidth_ * stripBytes);
    std::uint8_t* resampled = scratch.resampled(targets * stripBytes);
    // After transposing, each source column becomes a run of rows × Components bytes.
    const std::int64_t columnBytes = rows * Components;
    transposePixels<Components>(
        source + spanBegin_ * Components,
        sourceWidth_ * Components,
        rows,
        spanWidth_,
        columns,
        columnBytes);
    resampleRowsWith(columns, columnBytes, kernel_, resampled);
    // Writes back only this piece's target columns, from kernel_.begin onwards, so successive
    // pieces fill disjoint parts of target.
    transposePixels<Components>(
        resampled,
        columnBytes,
        targets,
        rows,
        target + kernel_.begin * Components,
        targetWidth_ * Components);
}

} // namespace skervo::resampling
