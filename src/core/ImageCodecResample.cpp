// Resampling: separable Lanczos-3 resampling of 8-bit images, the whole-image passes and their
// entry points.
//
// Along each axis, every target sample is a weighted mean of the source samples under the kernel;
// when reducing, the kernel is stretched by the reduction factor so that it covers every source
// sample the target sample stands for, which is what keeps fine detail from aliasing. Weights are
// 14-bit fixed point and each window's weights sum to exactly one, so a flat area stays exactly
// flat. A very large reduction averages boxes of source samples first (see boxFromScale). The
// kernel's tables are made in ImageCodecResampleKernel.cpp, the inner loops are in
// ImageCodecResampleLoops.cpp, the horizontal pass in ImageCodecResampleColumns.cpp and the plan
// in ImageCodecResamplePlan.cpp; ImageCodecResampleStream.cpp resamples an image row by row.

#include "ImageCodecResample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ImageCodec.h"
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
using resampling::isResizable;
using resampling::kernelBytesPerTarget;
using resampling::makeKernel;
using resampling::pieceTargets;
using resampling::planOf;
using resampling::resampleRowsWith;
using resampling::ResizePlan;
using resampling::stripBytes;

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
    ColumnScratch scratch;
    for (std::int64_t begin = 0; begin < across.targetSize; begin += piece) {
        const ColumnResampler columns(
            across, begin, std::min(begin + piece, across.targetSize), components);
        for (std::int64_t first = 0; first < rows; first += columns.stripRows()) {
            columns.resampleStrip(
                source + first * sourceRowBytes,
                std::min(columns.stripRows(), rows - first),
                target + first * targetRowBytes,
                scratch);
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
    const ColumnResampler columns(across, 0, across.targetSize, components);
    ColumnScratch scratch;
    auto between = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(columns.stripRows() * sourceRowBytes));
    for (std::int64_t first = 0; first < down.targetSize; first += columns.stripRows()) {
        const std::int64_t end = std::min(first + columns.stripRows(), down.targetSize);
        const AxisKernel strip = makeKernel(down, first, end);
        resampleRowsWith(image.samples.data(), sourceRowBytes, strip, between.get());
        columns.resampleStrip(between.get(), end - first, target + first * targetRowBytes, scratch);
    }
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
                 + ColumnResampler::scratchBytes(plan.across, piece);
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

// Each pixel the mean of the pixels of one of `boxes` boxes along the row.
RasterImage boxedAcross(const RasterImage& image, std::int64_t boxes)
{
    const std::int64_t c = componentsOf(image.space);
    RasterImage boxed;
    shape(boxed, boxes, image.height, image.space);
    for (std::int64_t y = 0; y < image.height; ++y) {
        boxRow(
            image.samples.data() + y * image.width * c,
            image.width,
            boxes,
            c,
            boxed.samples.data() + y * boxes * c);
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

} // namespace

std::optional<std::int64_t> ImageCodec::resizeWorkingBytes(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    if (!isResizable(sourceWidth, sourceHeight, space, width, height)) {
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
        || !isResizable(image.width, image.height, image.space, width, height)) {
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
