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

    // The image resampled to exactly width × height; none for a target of 0 or less or
    // when a byte count would overflow.
    static std::optional<RasterImage>
    resize(const RasterImage& image, std::int64_t width, std::int64_t height);
    // A complete baseline JPEG file of the image; none on any encoder failure.
    static std::optional<std::vector<std::uint8_t>>
    jpegData(const RasterImage& image, double quality);
};

} // namespace skervo
