#pragma once

// What the resampler's sources share: the fixed-point weights, the geometry of an axis and its
// kernel tables (ImageCodecResampleKernel.cpp), the vertical pass's inner loops
// (ImageCodecResampleLoops.cpp), the horizontal pass over strips (ImageCodecResampleColumns.cpp)
// and the plan of one resampling with its box averages (ImageCodecResamplePlan.cpp), which the
// whole-image entry points (ImageCodecResample.cpp) and the row-streaming resampler
// (ImageCodecResampleStream.cpp) are both built from, so that they give the same samples.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ImageCodec.h"

namespace skervo::resampling
{

inline constexpr int weightBits = 14;
inline constexpr std::int32_t weightOne = 1 << weightBits;
inline constexpr std::int32_t roundingHalf = 1 << (weightBits - 1);
inline constexpr double lanczosLobes = 3.0;

// Where the target samples of one axis sit on its source: target sample i is centred on source
// position (i + 0.5) × scale, in units of source samples. The scale is the sizes' ratio, unless
// the source is a box reduction of the image (see boxedSize). The tap count is rounded up to a
// multiple of tapMultiple, the width of the vector loops, where the source allows.
struct AxisGeometry
{
    std::int64_t sourceSize = 0;
    std::int64_t targetSize = 0;
    double scale = 1.0;
    std::int64_t tapMultiple = 1;

    double stretch() const
    {
        return std::max(scale, 1.0);
    }

    std::int32_t taps() const
    {
        const double support = lanczosLobes * stretch();
        const auto span = static_cast<std::int64_t>(std::floor(2.0 * support)) + 2;
        const std::int64_t rounded = (span + tapMultiple - 1) / tapMultiple * tapMultiple;
        return static_cast<std::int32_t>(std::min(rounded, sourceSize));
    }
};

AxisGeometry geometryOf(std::int64_t sourceSize, std::int64_t targetSize, std::int64_t tapMultiple);

// The weights of target samples begin to begin + first.size() of one axis: target sample i
// reads `taps` consecutive source samples starting at firstOf(i), with weightsOf(i). Every
// window has the same number of taps so the inner loops have one shape; windows near the edges
// are shifted inwards and padded with zero weights. A long axis has its weights made a piece
// at a time, so that they never cost more than a few megabytes.
struct AxisKernel
{
    std::int32_t taps = 0;
    std::int64_t begin = 0;
    std::vector<std::int64_t> first;
    std::vector<std::int16_t> weights;

    std::int64_t end() const
    {
        return begin + static_cast<std::int64_t>(first.size());
    }
    std::int64_t firstOf(std::int64_t target) const
    {
        return first[static_cast<std::size_t>(target - begin)];
    }
    const std::int16_t* weightsOf(std::int64_t target) const
    {
        return weights.data() + (target - begin) * taps;
    }
};

// The weights of target samples begin to end (excluded) of the axis.
AxisKernel makeKernel(const AxisGeometry& axis, std::int64_t begin, std::int64_t end);

// Source rows the horizontal pass takes at a time, about 96 bytes of each source column: the
// strip's columns then stay in the processor's second-level cache for page-wide images.
inline constexpr std::int64_t stripBytes = 96;

// The bytes of weights and window start that each target sample's window holds.
std::int64_t kernelBytesPerTarget(const AxisGeometry& axis);

// The source samples that target samples begin to end read, at most; the windows of later
// targets start no earlier.
std::int64_t sourceSpanOf(const AxisGeometry& axis, std::int64_t begin, std::int64_t end);

// Target samples per piece of the axis, at least one: as many as keep its tables within a few
// megabytes, with its strip of transposed columns when the axis is `transposed`.
std::int64_t pieceTargets(const AxisGeometry& axis, bool transposed);

bool isOnePiece(const AxisGeometry& axis, bool transposed);

// Resamples along the vertical axis: each target row is a weighted sum of whole source rows.
// Target rows firstTarget to endTarget (excluded) only; target holds the first of them, and
// source holds the source rows from sourceOrigin on.
void resampleRowRange(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::int64_t firstTarget,
    std::int64_t endTarget,
    std::uint8_t* target,
    std::int64_t sourceOrigin = 0);

// All the target rows a kernel covers; target holds the first of them.
inline void resampleRowsWith(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::uint8_t* target)
{
    resampleRowRange(source, rowBytes, kernel, kernel.begin, kernel.end(), target);
}

// Whole rows the horizontal pass takes at a time.
inline std::int64_t stripRowsOf(std::int64_t components)
{
    return stripBytes / components;
}

// The buffers of the horizontal pass's transposed strips, which every piece of an axis may use
// in turn; grown to what a piece needs.
class ColumnScratch
{
public:
    std::uint8_t* columns(std::int64_t bytes)
    {
        return grown(columns_, columnBytes_, bytes);
    }
    std::uint8_t* resampled(std::int64_t bytes)
    {
        return grown(resampled_, resampledBytes_, bytes);
    }

private:
    static std::uint8_t*
    grown(std::unique_ptr<std::uint8_t[]>& buffer, std::int64_t& size, std::int64_t bytes);

    std::unique_ptr<std::uint8_t[]> columns_;
    std::unique_ptr<std::uint8_t[]> resampled_;
    std::int64_t columnBytes_ = 0;
    std::int64_t resampledBytes_ = 0;
};

// Resamples strips of rows along the horizontal axis, for one piece of its target columns. A
// strip's source columns under the piece are transposed so that each becomes a row, resampled
// with the vertical pass, which vectorises across the strip's rows, and transposed back; the
// sums are exactly those of resampling each row on its own.
class ColumnResampler
{
public:
    ColumnResampler(
        const AxisGeometry& axis, std::int64_t begin, std::int64_t end, std::int64_t components);

    // The bytes of scratch a strip of this piece needs, at most.
    static std::int64_t scratchBytes(const AxisGeometry& axis, std::int64_t pieceTargets);

    std::int64_t stripRows() const
    {
        return stripRowsOf(components_);
    }

    // Up to stripRows() whole rows, packed, from `source` into the piece's columns of `target`,
    // whose rows are whole target rows.
    void resampleStrip(
        const std::uint8_t* source,
        std::int64_t rows,
        std::uint8_t* target,
        ColumnScratch& scratch) const;

private:
    template <int Components>
    void resampleStripOf(
        const std::uint8_t* source,
        std::int64_t rows,
        std::uint8_t* target,
        ColumnScratch& scratch) const;

    AxisKernel kernel_;
    std::int64_t sourceWidth_;
    std::int64_t targetWidth_;
    std::int64_t components_;
    std::int64_t spanBegin_;
    std::int64_t spanWidth_;
};

// The resampling of one image: the boxes each axis is averaged into, the kernel's geometry over
// them, and the order of the passes.
struct ResizePlan
{
    std::int64_t components = 1;
    std::int64_t width = 0; // the source's
    std::int64_t height = 0;
    AxisGeometry across; // over the boxes
    AxisGeometry down;
    bool rowsFirst = false;

    bool boxesAcross() const
    {
        return across.sourceSize != width;
    }
    bool boxesDown() const
    {
        return down.sourceSize != height;
    }
    bool resamplesAcross() const
    {
        return across.sourceSize != across.targetSize;
    }
    bool resamplesDown() const
    {
        return down.sourceSize != down.targetSize;
    }
};

// False for the sizes that no resampling takes: a side of 0 or less or beyond 32 bits, or a
// byte count of the images involved beyond 64 bits.
bool isResizable(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height);

// For sizes that are resizable.
ResizePlan planOf(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height);

// The first source sample of box `box` of `boxes` over `sourceSize`; box `boxes` gives the end.
inline std::int64_t boxStart(std::int64_t box, std::int64_t boxes, std::int64_t sourceSize)
{
    return box * sourceSize / boxes; // both below 2^31
}

inline std::uint8_t boxMean(std::uint64_t sum, std::uint64_t count)
{
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// One row of `width` pixels averaged into `boxes` boxes of whole pixels along it.
void boxRow(
    const std::uint8_t* row,
    std::int64_t width,
    std::int64_t boxes,
    std::int64_t components,
    std::uint8_t* out);

} // namespace skervo::resampling
