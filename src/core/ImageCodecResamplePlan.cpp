// The plan of one resampling: which sizes are taken, how far each axis is box-averaged first,
// and which pass runs first; and the box average along a row.

#include <cstdint>
#include <limits>

#include "ImageCodecResample.h"
#include "ImageCodecSamples.h"

namespace skervo::resampling
{

namespace
{

// The tap counts are rounded to these multiples, which the order of the two passes depends on
// (see rowsFirstIsCheaper); the zero weights they add change no sample.
constexpr std::int64_t rgbTapMultiple = 2;
constexpr std::int64_t grayTapMultiple = 8;
constexpr std::int64_t verticalTapMultiple = 2;

// A reduction by this factor or more first averages boxes of source samples down to about
// three times the target: the kernel then needs a few taps for each target sample where it would
// need six for each source sample, which on a long axis costs far more time and table than the
// samples themselves. Every box spans a whole number of samples, the same number or one more,
// so that the boxes' centres stay within half a sample of an even grid. A box is a third of a
// target sample or less, where the kernel's own response is nearly flat too.
constexpr double boxFromScale = 24.0;
constexpr double boxedScale = 3.0;

// The number of boxes an axis is averaged into; its own size when it is not.
std::int64_t boxedSize(std::int64_t sourceSize, std::int64_t targetSize)
{
    const double scale = static_cast<double>(sourceSize) / static_cast<double>(targetSize);
    if (scale < boxFromScale) {
        return sourceSize;
    }
    return sourceSize / static_cast<std::int64_t>(scale / boxedScale);
}

// Multiply-adds of the two orders; the passes cost about the same per tap and byte.
bool rowsFirstIsCheaper(const ResizePlan& plan)
{
    const double width = static_cast<double>(plan.across.targetSize);
    const double height = static_cast<double>(plan.down.targetSize);
    const double horizontalCost = width * plan.across.taps();
    const double verticalCost = static_cast<double>(plan.down.taps());
    const double columnsFirst =
        horizontalCost * static_cast<double>(plan.down.sourceSize) + verticalCost * height * width;
    const double rowsFirst = verticalCost * height * static_cast<double>(plan.across.sourceSize)
                             + horizontalCost * height;
    return rowsFirst <= columnsFirst;
}

// Keeps the window positions within 32-bit range, far beyond any image a document holds.
constexpr std::int64_t maxSide = std::numeric_limits<std::int32_t>::max();

} // namespace

bool isResizable(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    const std::int64_t components = componentsOf(space);
    return width > 0 && height > 0 && sourceWidth > 0 && sourceHeight > 0 && width <= maxSide
           && height <= maxSide && sourceWidth <= maxSide && sourceHeight <= maxSide
           && checkedProduct(width, height, components)
           && checkedProduct(width, sourceHeight, components)
           && checkedProduct(sourceWidth, height, components)
           && checkedProduct(sourceWidth, sourceHeight, components);
}

ResizePlan planOf(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    ResizePlan plan;
    plan.components = componentsOf(space);
    plan.width = sourceWidth;
    plan.height = sourceHeight;
    plan.across = geometryOf(
        boxedSize(sourceWidth, width),
        width,
        plan.components == 3 ? rgbTapMultiple : grayTapMultiple);
    plan.down = geometryOf(boxedSize(sourceHeight, height), height, verticalTapMultiple);
    // Interleaving the passes needs the horizontal tables whole for every strip.
    plan.rowsFirst = plan.resamplesAcross() && plan.resamplesDown() && isOnePiece(plan.across, true)
                     && rowsFirstIsCheaper(plan);
    return plan;
}

void boxRow(
    const std::uint8_t* row,
    std::int64_t width,
    std::int64_t boxes,
    std::int64_t components,
    std::uint8_t* out)
{
    const std::int64_t c = components;
    for (std::int64_t box = 0; box < boxes; ++box) {
        const std::int64_t first = boxStart(box, boxes, width);
        const std::int64_t count = boxStart(box + 1, boxes, width) - first;
        for (std::int64_t k = 0; k < c; ++k) {
            std::uint64_t sum = 0;
            for (std::int64_t x = first; x < first + count; ++x) {
                sum += row[x * c + k];
            }
            *out++ = boxMean(sum, static_cast<std::uint64_t>(count));
        }
    }
}

} // namespace skervo::resampling
