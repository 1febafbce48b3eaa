#pragma once

// A bound on what an image's filter chain decodes to, found by streaming the stored bytes through
// the chain without keeping its output. qpdf decodes a stream in full whatever the image
// dictionary declares, so a few megabytes of crafted data could otherwise make it allocate
// gigabytes. Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace skervo
{

struct DecodeFilter
{
    std::string name;
    // For /LZWDecode: 1 when the code width grows one code early, 0 when it does not; any other
    // value is refused, as qpdf refuses it.
    std::int64_t earlyChange = 1;
};

// Real files never chain more filters than this; a longer chain is not followed at all.
inline constexpr std::size_t maxDecodeFilters = 8;
// How much of the decoded data is kept, for a trailing /DCTDecode's frame header; metadata
// segments of up to 64 KiB each may come before it.
inline constexpr std::size_t decodedHeadLength = 256 * 1024;

struct DecodedHead
{
    std::uint64_t length = 0;       // the bytes the filters before any trailing /DCTDecode give
    std::vector<std::uint8_t> head; // the first decodedHeadLength of them, or all when fewer
};

// What `filters` other than a trailing /DCTDecode make of `stored`. None when that exceeds
// `limit` (every stage but the last may give up to 4 × `limit`, room for text encodings), when
// there are more than maxDecodeFilters, when a filter is not one this bound can follow, when
// /DCTDecode is not last, or when memory runs out. Data a decoder rejects ends the chain where
// it stands: whoever decodes it next decides what it is worth.
std::optional<DecodedHead> decodedLengthWithin(
    std::span<const std::uint8_t> stored,
    const std::vector<DecodeFilter>& filters,
    std::uint64_t limit);

// Width × height × components as the frame header of a JPEG file declares them; none when no
// frame header comes before the image data or the end of `jpeg`.
std::optional<std::int64_t> jpegSampleLength(std::span<const std::uint8_t> jpeg);

// True when fully decoding `stored` through `filters` cannot take more memory than the
// `expectedLength` samples an image should have: the data before any /DCTDecode stays within
// twice that length plus 1 MiB (room for predictor bytes), and a JPEG's frame header declares
// exactly that length.
bool decodingStaysNear(
    std::span<const std::uint8_t> stored,
    const std::vector<DecodeFilter>& filters,
    std::int64_t expectedLength);

} // namespace skervo
