#pragma once

// What the resampler's three sources share: the fixed-point weights, the geometry of an axis
// and its kernel tables (ImageCodecResampleKernel.cpp) and the vertical pass's inner loops
// (ImageCodecResampleLoops.cpp), which the passes and the entry points (ImageCodecResample.cpp)
// are built from.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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
// Target rows firstTarget to endTarget (excluded) only; target holds the first of them.
void resampleRowRange(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::int64_t firstTarget,
    std::int64_t endTarget,
    std::uint8_t* target);

// All the target rows a kernel covers; target holds the first of them.
inline void resampleRowsWith(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::uint8_t* target)
{
    resampleRowRange(source, rowBytes, kernel, kernel.begin, kernel.end(), target);
}

} // namespace skervo::resampling
