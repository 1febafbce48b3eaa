#pragma once

// Encoders for the PDF filters other than Flate and DCT, so that tests can store data the way
// older or text-safe files do, and the PNG row filters that files made from PNG images keep
// under Flate (/Predictor 10 to 15).

#include <cstddef>
#include <cstdint>
#include <string>

namespace skervo::testing
{

// Hex digits ending in ">", a line break after every 32 bytes.
std::string hexEncode(const std::string& data);
// ASCII85 groups ending in "~>", "z" for a group of four zero bytes.
std::string ascii85Encode(const std::string& data);
// LZW codes, most significant bit first, widening one code early when `earlyChange` is 1.
std::string lzwEncode(const std::string& data, int earlyChange = 1);
// Literal runs of at most 128 bytes, ending in the end-of-data byte.
std::string runLengthEncode(const std::string& data);

enum class PngFilter : std::uint8_t
{
    none = 0,
    sub = 1,
    up = 2,
    average = 3,
    paeth = 4
};

// The PNG Paeth predictor: of the bytes to the left, above and above-left, the one nearest to
// left + up - upLeft, ties going in that order.
std::uint8_t paethPredictor(int left, int up, int upLeft);

// Appends one PNG row to `out`: the filter's type byte, then `row` filtered against the byte
// `bytesPerPixel` to its left and the byte above it in `above` (null for the first row).
void appendPngRow(
    std::string& out,
    const std::uint8_t* row,
    const std::uint8_t* above,
    std::size_t rowBytes,
    std::size_t bytesPerPixel,
    PngFilter filter);
// Rows of `rowBytes` bytes each, every one filtered with `filter`; `data` must hold whole rows.
std::string pngRowsEncode(
    const std::string& data, std::size_t rowBytes, std::size_t bytesPerPixel, PngFilter filter);

} // namespace skervo::testing
