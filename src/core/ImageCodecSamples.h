#pragma once

// The sample arithmetic that both halves of the codec share: how many bytes an image holds,
// overflow-checked, and how a sample buffer is made room in.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "ImageCodec.h"

namespace skervo
{

inline std::int64_t componentsOf(RasterImage::Space space)
{
    return space == RasterImage::Space::rgb ? 3 : 1;
}

// a × b × c when it fits in a signed 64-bit integer.
inline std::optional<std::int64_t> checkedProduct(std::int64_t a, std::int64_t b, std::int64_t c)
{
    std::int64_t ab = 0;
    std::int64_t abc = 0;
    if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) {
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(abc) > std::numeric_limits<std::size_t>::max()) {
        return std::nullopt;
    }
    return abc;
}

// Makes room for `length` samples whose old values do not matter; they are not initialised. A
// buffer too small is given back first: growing it in place would hold the old and the new one
// at once, and copy the old.
inline void makeRoom(SampleBytes& samples, std::size_t length)
{
    if (samples.capacity() < length) {
        SampleBytes().swap(samples);
    }
    samples.resize(length);
}

inline bool holdsItsSamples(const RasterImage& image)
{
    if (image.width <= 0 || image.height <= 0) {
        return false;
    }
    const auto bytes = checkedProduct(image.width, image.height, componentsOf(image.space));
    return bytes && static_cast<std::uint64_t>(*bytes) == image.samples.size();
}

} // namespace skervo
