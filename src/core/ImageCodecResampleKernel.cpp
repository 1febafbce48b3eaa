// The resampler's kernel: Lanczos-3 weights in 14-bit fixed point for each target sample of an
// axis, the geometry of the windows they cover, and the pieces a long axis is split into so
// that its tables stay within a few megabytes.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "ImageCodecResample.h"

namespace skervo::resampling
{

namespace
{

double sinc(double x)
{
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x)
{
    if (x <= -lanczosLobes || x >= lanczosLobes) {
        return 0.0;
    }
    return sinc(x) * sinc(x / lanczosLobes);
}

// Quantises one window's weights so that they sum to exactly weightOne. Rounding the running sum
// rather than each weight keeps every weight within one unit of its exact value, even in the long
// windows of a strong reduction.
void quantiseWindow(const std::vector<double>& window, double sum, std::int16_t* out)
{
    double running = 0.0;
    std::int32_t roundedBefore = 0;
    for (std::size_t j = 0; j < window.size(); ++j) {
        running += window[j];
        const auto roundedNow = static_cast<std::int32_t>(std::lround(running / sum * weightOne));
        out[j] = static_cast<std::int16_t>(roundedNow - roundedBefore);
        roundedBefore = roundedNow;
    }
}

// The tables of one piece of an axis may hold this many bytes: its weights and window starts,
// and for the horizontal pass its strip of transposed columns. An axis whose tables would exceed
// it is resampled a piece of target samples at a time. Page images of up to about 40,000 pixels
// a side take one piece.
constexpr std::int64_t pieceBytes = std::int64_t{4} << 20;

} // namespace

AxisGeometry geometryOf(std::int64_t sourceSize, std::int64_t targetSize, std::int64_t tapMultiple)
{
    return {
        sourceSize,
        targetSize,
        static_cast<double>(sourceSize) / static_cast<double>(targetSize),
        tapMultiple};
}

AxisKernel makeKernel(const AxisGeometry& axis, std::int64_t begin, std::int64_t end)
{
    const double scale = axis.scale;
    const double stretch = axis.stretch();
    const double support = lanczosLobes * stretch;
    const std::int64_t sourceSize = axis.sourceSize;

    AxisKernel kernel;
    kernel.taps = axis.taps();
    kernel.begin = begin;
    kernel.first.resize(static_cast<std::size_t>(end - begin));
    kernel.weights.assign(static_cast<std::size_t>((end - begin) * kernel.taps), 0);

    std::vector<double> window;
    for (std::int64_t i = begin; i < end; ++i) {
        const double center = (static_cast<double>(i) + 0.5) * scale;
        const auto low = std::max<std::int64_t>(
            static_cast<std::int64_t>(std::floor(center - support + 0.5)), 0);
        const auto high = std::min<std::int64_t>(
            static_cast<std::int64_t>(std::floor(center + support + 0.5)), sourceSize);
        const std::int64_t count = std::clamp<std::int64_t>(high - low, 1, kernel.taps);
        const std::int64_t start = std::min(low, sourceSize - kernel.taps);

        window.assign(static_cast<std::size_t>(count), 0.0);
        double sum = 0.0;
        for (std::int64_t j = 0; j < count; ++j) {
            window[j] = lanczos((static_cast<double>(low + j) + 0.5 - center) / stretch);
            sum += window[j];
        }
        if (sum <= 0.0) {
            // Cannot happen for Lanczos-3 windows, but never divide by it: take the nearest sample.
            window.assign(static_cast<std::size_t>(count), 0.0);
            window[static_cast<std::size_t>(
                std::clamp<std::int64_t>(std::llround(center - 0.5) - low, 0, count - 1))] = 1.0;
            sum = 1.0;
        }
        kernel.first[i - begin] = start;
        quantiseWindow(
            window, sum, kernel.weights.data() + (i - begin) * kernel.taps + (low - start));
    }
    return kernel;
}

std::int64_t kernelBytesPerTarget(const AxisGeometry& axis)
{
    return axis.taps() * static_cast<std::int64_t>(sizeof(std::int16_t))
           + static_cast<std::int64_t>(sizeof(std::int64_t));
}

std::int64_t sourceSpanOf(const AxisGeometry& axis, std::int64_t begin, std::int64_t end)
{
    const double span = static_cast<double>(end - begin) * axis.scale + axis.taps() + 2.0;
    return std::min(axis.sourceSize, static_cast<std::int64_t>(std::ceil(span)));
}

// Target samples per piece: as many as keep its tables within pieceBytes, at least one.
std::int64_t pieceTargets(const AxisGeometry& axis, bool transposed)
{
    std::int64_t targets = std::max<std::int64_t>(1, pieceBytes / kernelBytesPerTarget(axis));
    if (transposed) {
        // The strip of transposed columns holds stripBytes of each source column of the piece.
        const double columns = static_cast<double>(pieceBytes / stripBytes - axis.taps() - 2);
        targets = std::min<std::int64_t>(
            targets, std::max<std::int64_t>(1, static_cast<std::int64_t>(columns / axis.scale)));
    }
    return std::min(targets, axis.targetSize);
}

bool isOnePiece(const AxisGeometry& axis, bool transposed)
{
    return pieceTargets(axis, transposed) >= axis.targetSize;
}

} // namespace skervo::resampling
