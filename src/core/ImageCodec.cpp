/*
 * Both functions ignore their arguments and always give none.
 */
#include "ImageCodec.h"

namespace skervo
{

std::optional<RasterImage> ImageCodec::resize(const RasterImage&, std::int64_t, std::int64_t)
{
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ImageCodec::jpegData(const RasterImage&, double)
{
    return std::nullopt;
}

} // namespace skervo
