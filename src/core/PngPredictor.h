#pragma once

// Undoing the PNG row filters of predicted image data, in place or a row at a time. Plain code on a
// buffer the caller owns: it throws nothing and may run on any thread.

#include <cstddef>
#include <cstdint>

namespace skervo
{

// Undoes the PNG row filters of `rows` rows in `data`, each a filter type byte followed by
// `rowBytes` filtered bytes, the byte to the left being the one `pixelBytes` before (at least
// 1). The samples end up packed at the start of `data`, row k at k × `rowBytes`, so that the
// buffer of rows × (1 + `rowBytes`) bytes that inflating gives holds the image at its front.
// The first row is predicted from a row of zeros. False when a row names a filter type that
// PNG does not have; the bytes are then left half done.
bool unfilterPngRows(
    std::uint8_t* data, std::size_t rows, std::size_t rowBytes, std::size_t pixelBytes) noexcept;

// Undoes the PNG row filter of one row, a filter type byte followed by `rowBytes` bytes at
// `filtered`, into `out`, against `above`, the samples of the row above (null for the first
// row, which is predicted from zeros); `out` overlaps neither. The same code as
// unfilterPngRows, for rows that arrive one at a time. False for a filter type that PNG does
// not have.
bool unfilterPngRow(
    const std::uint8_t* filtered,
    const std::uint8_t* above,
    std::uint8_t* out,
    std::size_t rowBytes,
    std::size_t pixelBytes) noexcept;

} // namespace skervo
