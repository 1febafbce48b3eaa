#pragma once

// Uncompressed 8-bit images, high-quality resampling and JPEG encoding.
// Nothing here throws, logs or keeps state; any thread may call at any time.

#include <cstdint>
#include <optional>
#include <vector>

namespace skervo
{

struct RasterImage
{
    enum class Space
    {
        gray,
        rgb
    };

    std::int64_t width = 0;
    std::int64_t height = 0;
    Space space = Space::gray;
    // Rows top to bottom, packed; 1 byte per pixel for gray, R G B for rgb.
    std::vector<std::uint8_t> samples;

    friend bool operator==(const RasterImage&, const RasterImage&) = default;
};

class ImageCodec
{
public:
    ImageCodec() = delete;

    // The image resampled to exactly width × height with a Lanczos-3 filter; none for a target
    // of 0 or less, when a byte count would overflow, when a buffer cannot be allocated, or
    // when the image's samples do not match its size.
    static std::optional<RasterImage>
    resize(const RasterImage& image, std::int64_t width, std::int64_t height);
    // A complete baseline JPEG file of the image (quality 0–1, clamped; 4:2:0 for rgb); none on
    // any encoder failure, for a quality that is not a number, or for an image that does not
    // match its size or exceeds JPEG's 65,500 pixels a side.
    static std::optional<std::vector<std::uint8_t>>
    jpegData(const RasterImage& image, double quality);
};

} // namespace skervo
