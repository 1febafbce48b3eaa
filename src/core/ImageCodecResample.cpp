// Resampling: separable Lanczos-3 resampling of 8-bit images, its passes and its entry points.
//
// Along each axis, every target sample is a weighted mean of the source samples under the kernel;
// when reducing, the kernel is stretched by the reduction factor so that it covers every source
// sample the target sample stands for, which is what keeps fine detail from aliasing. Weights are
// 14-bit fixed point and each window's weights sum to exactly one, so a flat area stays exactly
// flat. A very large reduction averages boxes of source samples first (see boxFromScale). The
// kernel's tables are made in ImageCodecResampleKernel.cpp, the inner loops are in
// ImageCodecResampleLoops.cpp and the transposes in ImageCodecResampleTranspose.h.

#include "ImageCodecResample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ImageCodec.h"
#include "ImageCodecResampleTranspose.h"
#include "ImageCodecSamples.h"

namespace skervo
{

namespace
{

using resampling::AxisGeometry;
using resampling::AxisKernel;
using resampling::geometryOf;
using resampling::isOnePiece;
using resampling::kernelBytesPerTarget;
using resampling::makeKernel;
using resampling::pieceTargets;
using resampling::resampleRowsWith;
using resampling::sourceSpanOf;
using resampling::stripBytes;
using resampling::transposePixels;

// Resamples strips of rows along the horizontal axis, for one piece of its target columns. A
// strip's source columns under the piece are transposed so that each becomes a row, resampled
// with the vertical pass, which vectorises across the strip's rows, and transposed back; the
// sums are exactly those of resampling each row on its own.
class ColumnResampler
{
public:
    ColumnResampler(
        const AxisGeometry& axis, std::int64_t begin, std::int64_t end, std::int64_t components)
        : kernel_(makeKernel(axis, begin, end))
        , sourceWidth_(axis.sourceSize)
        , targetWidth_(axis.targetSize)
        , components_(components)
        , stripRows_(stripBytes / components)
        , spanBegin_(kernel_.firstOf(begin))
        , spanWidth_(kernel_.firstOf(end - 1) + kernel_.taps - spanBegin_)
        , columns_(std::make_unique_for_overwrite<std::uint8_t[]>(
              static_cast<std::size_t>(spanWidth_ * stripBytes)))
        , resampled_(std::make_unique_for_overwrite<std::uint8_t[]>(
              static_cast<std::size_t>((end - begin) * stripBytes)))
    {
        // The transposed strip starts at the piece's first source column.
        for (auto& first : kernel_.first) {
            first -= spanBegin_;
        }
    }

    std::int64_t stripRows() const
    {
        return stripRows_;
    }

    // Up to stripRows() whole rows, packed, from `source` into the piece's columns of `target`,
    // whose rows are whole target rows.
    void resampleStrip(const std::uint8_t* source, std::int64_t rows, std::uint8_t* target)
    {
        if (components_ == 3) {
            resampleStripOf<3>(source, rows, target);
        } else {
            resampleStripOf<1>(source, rows, target);
        }
    }

private:
    template <int Components>
    void resampleStripOf(const std::uint8_t* source, std::int64_t rows, std::uint8_t* target)
    {
        const std::int64_t columnBytes = rows * Components;
        transposePixels<Components>(
            source + spanBegin_ * Components,
            sourceWidth_ * Components,
            rows,
            spanWidth_,
            columns_.get(),
            columnBytes);
        resampleRowsWith(columns_.get(), columnBytes, kernel_, resampled_.get());
        transposePixels<Components>(
            resampled_.get(),
            columnBytes,
            kernel_.end() - kernel_.begin,
            rows,
            target + kernel_.begin * Components,
            targetWidth_ * Components);
    }

    AxisKernel kernel_;
    std::int64_t sourceWidth_;
    std::int64_t targetWidth_;
    std::int64_t components_;
    std::int64_t stripRows_;
    std::int64_t spanBegin_;
    std::int64_t spanWidth_;
    std::unique_ptr<std::uint8_t[]> columns_;
    std::unique_ptr<std::uint8_t[]> resampled_;
};

void resampleColumns(
    const std::uint8_t* source,
    std::int64_t rows,
    std::int64_t components,
    const AxisGeometry& across,
    std::uint8_t* target)
{
    const std::int64_t sourceRowBytes = across.sourceSize * components;
    const std::int64_t targetRowBytes = across.targetSize * components;
    const std::int64_t piece = pieceTargets(across, true);
    for (std::int64_t begin = 0; begin < across.targetSize; begin += piece) {
        ColumnResampler columns(
            across, begin, std::min(begin + piece, across.targetSize), components);
        for (std::int64_t first = 0; first < rows; first += columns.stripRows()) {
            columns.resampleStrip(
                source + first * sourceRowBytes,
                std::min(columns.stripRows(), rows - first),
                target + first * targetRowBytes);
        }
    }
}

// The vertical pass over whole rows, a piece of target rows at a time.
void resampleRows(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisGeometry& down,
    std::uint8_t* target)
{
    const std::int64_t piece = pieceTargets(down, false);
    for (std::int64_t begin = 0; begin < down.targetSize; begin += piece) {
        const AxisKernel kernel = makeKernel(down, begin, std::min(begin + piece, down.targetSize));
        resampleRowsWith(source, rowBytes, kernel, target + begin * rowBytes);
    }
}

// Both passes, vertical first, a strip of target rows at a time: each strip of the vertical
// pass's output is taken up by the horizontal pass while it is still in the cache. The
// horizontal axis must be one piece.
void resampleRowsThenColumns(
    const RasterImage& image,
    const AxisGeometry& down,
    const AxisGeometry& across,
    std::uint8_t* target)
{
    const std::int64_t components = componentsOf(image.space);
    const std::int64_t sourceRowBytes = image.width * components;
    const std::int64_t targetRowBytes = across.targetSize * components;
    ColumnResampler columns(across, 0, across.targetSize, components);
    auto between = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(columns.stripRows() * sourceRowBytes));
    for (std::int64_t first = 0; first < down.targetSize; first += columns.stripRows()) {
        const std::int64_t end = std::min(first + columns.stripRows(), down.targetSize);
        const AxisKernel strip = makeKernel(down, first, end);
        resampleRowsWith(image.samples.data(), sourceRowBytes, strip, between.get());
        columns.resampleStrip(between.get(), end - first, target + first * targetRowBytes);
    }
}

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

// The first source sample of box `box` of `boxes` over `sourceSize`; box `boxes` gives the end.
std::int64_t boxStart(std::int64_t box, std::int64_t boxes, std::int64_t sourceSize)
{
    return box * sourceSize / boxes; // both below 2^31
}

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

// Bytes the resampling holds beside its source and result, at most.
std::int64_t workingBytesOf(const ResizePlan& plan)
{
    const std::int64_t c = plan.components;
    std::int64_t bytes = 0;
    if (plan.boxesAcross()) {
        bytes += plan.height * plan.across.sourceSize * c;
    }
    if (plan.boxesDown()) {
        bytes += plan.down.sourceSize * plan.across.sourceSize * c;
    }
    if (plan.resamplesAcross()) {
        const std::int64_t piece = pieceTargets(plan.across, true);
        bytes += piece * kernelBytesPerTarget(plan.across)
                 + (sourceSpanOf(plan.across, 0, piece) + piece) * stripBytes;
    }
    if (plan.resamplesDown()) {
        bytes += pieceTargets(plan.down, false) * kernelBytesPerTarget(plan.down);
    }
    if (plan.resamplesAcross() && plan.resamplesDown()) {
        bytes += plan.rowsFirst ? stripBytes * plan.across.sourceSize
                                : plan.down.sourceSize * plan.across.targetSize * c;
    }
    return bytes;
}

// Gives `image` the size and space, reusing its sample buffer; every sample is overwritten next.
void shape(RasterImage& image, std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    image.width = width;
    image.height = height;
    image.space = space;
    makeRoom(image.samples, static_cast<std::size_t>(width * height * componentsOf(space)));
}

std::uint8_t boxMean(std::uint64_t sum, std::uint64_t count)
{
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// Each pixel the mean of the pixels of one of `boxes` boxes along the row.
RasterImage boxedAcross(const RasterImage& image, std::int64_t boxes)
{
    const std::int64_t c = componentsOf(image.space);
    RasterImage boxed;
    shape(boxed, boxes, image.height, image.space);
    std::uint8_t* out = boxed.samples.data();
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.samples.data() + y * image.width * c;
        for (std::int64_t box = 0; box < boxes; ++box) {
            const std::int64_t first = boxStart(box, boxes, image.width);
            const std::int64_t count = boxStart(box + 1, boxes, image.width) - first;
            for (std::int64_t k = 0; k < c; ++k) {
                std::uint64_t sum = 0;
                for (std::int64_t x = first; x < first + count; ++x) {
                    sum += row[x * c + k];
                }
                *out++ = boxMean(sum, static_cast<std::uint64_t>(count));
            }
        }
    }
    return boxed;
}

// Each row the mean of the rows of one of `boxes` boxes down the image. The sums are kept for
// a block of a row at a time.
RasterImage boxedDown(const RasterImage& image, std::int64_t boxes)
{
    constexpr std::int64_t blockBytes = 4096;
    const std::int64_t rowBytes = image.width * componentsOf(image.space);
    RasterImage boxed;
    shape(boxed, image.width, boxes, image.space);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(std::min(blockBytes, rowBytes)));
    for (std::int64_t box = 0; box < boxes; ++box) {
        const std::int64_t firstRow = boxStart(box, boxes, image.height);
        const std::int64_t endRow = boxStart(box + 1, boxes, image.height);
        for (std::int64_t block = 0; block < rowBytes; block += blockBytes) {
            const std::int64_t bytes = std::min(blockBytes, rowBytes - block);
            std::fill_n(sums.begin(), bytes, 0);
            for (std::int64_t r = firstRow; r < endRow; ++r) {
                const std::uint8_t* in = image.samples.data() + r * rowBytes + block;
                for (std::int64_t x = 0; x < bytes; ++x) {
                    sums[x] += in[x];
                }
            }
            std::uint8_t* out = boxed.samples.data() + box * rowBytes + block;
            for (std::int64_t x = 0; x < bytes; ++x) {
                out[x] = boxMean(sums[x], static_cast<std::uint64_t>(endRow - firstRow));
            }
        }
    }
    return boxed;
}

// Both kernel passes, over a source of the plan's boxed size.
void resample(const RasterImage& source, const ResizePlan& plan, std::uint8_t* target)
{
    const std::int64_t c = plan.components;
    if (!plan.resamplesAcross()) {
        resampleRows(source.samples.data(), source.width * c, plan.down, target);
    } else if (!plan.resamplesDown()) {
        resampleColumns(source.samples.data(), source.height, c, plan.across, target);
    } else if (plan.rowsFirst) {
        resampleRowsThenColumns(source, plan.down, plan.across, target);
    } else {
        auto between = std::make_unique_for_overwrite<std::uint8_t[]>(
            static_cast<std::size_t>(source.height * plan.across.targetSize * c));
        resampleColumns(source.samples.data(), source.height, c, plan.across, between.get());
        resampleRows(between.get(), plan.across.targetSize * c, plan.down, target);
    }
}

void resizeValid(
    const RasterImage& image, std::int64_t width, std::int64_t height, RasterImage& result)
{
    if (width == image.width && height == image.height) {
        result = image;
        return;
    }
    const ResizePlan plan = planOf(image.width, image.height, image.space, width, height);
    if (!plan.boxesAcross() && !plan.boxesDown()) {
        shape(result, width, height, image.space);
        resample(image, plan, result.samples.data());
        return;
    }
    RasterImage boxed =
        plan.boxesAcross() ? boxedAcross(image, plan.across.sourceSize) : RasterImage{};
    if (plan.boxesDown()) {
        boxed = boxedDown(plan.boxesAcross() ? boxed : image, plan.down.sourceSize);
    }
    shape(result, width, height, image.space);
    resample(boxed, plan, result.samples.data());
}

// Keeps the window positions within 32-bit range, far beyond any image a document holds.
constexpr std::int64_t maxSide = std::numeric_limits<std::int32_t>::max();

bool fitsIntermediates(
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

} // namespace

std::optional<std::int64_t> ImageCodec::resizeWorkingBytes(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    if (!fitsIntermediates(sourceWidth, sourceHeight, space, width, height)) {
        return std::nullopt;
    }
    if (width == sourceWidth && height == sourceHeight) {
        return 0;
    }
    return workingBytesOf(planOf(sourceWidth, sourceHeight, space, width, height));
}

bool ImageCodec::resize(
    const RasterImage& image, std::int64_t width, std::int64_t height, RasterImage& result)
{
    if (!holdsItsSamples(image)
        || !fitsIntermediates(image.width, image.height, image.space, width, height)) {
        return false;
    }
    try {
        if (&result == &image) {
            RasterImage separate;
            resizeValid(image, width, height, separate);
            result = std::move(separate);
        } else {
            resizeValid(image, width, height, result);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

} // namespace skervo
