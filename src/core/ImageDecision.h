#pragma once

// What becomes of one image: whether it is considered at all, the size it is resampled to, and
// the new data that decoding, resampling and encoding it gives. Examining an image reads only
// its own object, the profile and the context, so any reader of the same file gives the same
// answer. Only applyImage changes a document. A failed allocation leaves the image as it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ImageCodec.h"
#include "ImageRows.h"

namespace skervo
{

class MemoryBudget;
class QPDFDocument;
struct CompressionProfile;

struct PixelSize
{
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The byte count of the samples of a width × height image in `space`. None when a side is not
// positive or when the product does not fit in 64 bits.
std::optional<std::int64_t>
sampleLength(std::int64_t width, std::int64_t height, RasterImage::Space space);

// The size the image is resampled to, its own when it needs no resampling. None when a target
// does not fit in 64 bits.
std::optional<PixelSize> targetSize(
    const CompressionProfile& profile, PixelSize size, std::optional<double> displaySizePoints);

enum class ImageOutcome
{
    unchanged,
    recompressed,
    downsampled
};

// What is to replace an image's data: the bytes, encoded for `filter`, of an image of `size`.
struct NewImage
{
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> filter;
    PixelSize size;
    ImageOutcome outcome = ImageOutcome::unchanged;
};

// What examining one image comes to. Only a worker without a reader of its own leaves an image
// to the calling thread. That is also the default, which a worker that fails gives, so that the
// calling thread then examines the image itself.
struct PreparedImage
{
    enum class Kind
    {
        leftToCallingThread,
        unchanged,
        replaced
    };

    Kind kind = Kind::leftToCallingThread;
    NewImage data; // when replaced

    static PreparedImage unchanged()
    {
        return {Kind::unchanged, {}};
    }
    static PreparedImage replacedBy(NewImage data)
    {
        return {Kind::replaced, std::move(data)};
    }
};

// How one image is examined: the image's entries in the document's ImageUsage, and the budget.
struct ImageContext
{
    std::optional<double> displaySizePoints;
    bool isSoftMask = false;
    // On a worker, the budget that the samples of all workers share.
    MemoryBudget* budget = nullptr;
};

// Decides what becomes of the image of `document` numbered `id` and makes its new data, reading
// the document only. The image's handle ends with the call. An image that cannot be had in
// memory is left as it is.
PreparedImage prepareImage(
    const QPDFDocument& document,
    int id,
    const CompressionProfile& profile,
    const ImageContext& context,
    ImageBuffers& buffers);

// Puts new data into the image of `document` numbered `id`; anything but new data leaves it as
// it is.
ImageOutcome applyImage(QPDFDocument& document, int id, const PreparedImage& prepared);

} // namespace skervo
