#pragma once

// The pixel transposes that let the resampler's horizontal pass run on the vertical pass's
// loops. Kept in a header, inline, so that they are compiled with the column resampler, their
// one caller, as the hot blocks they are.

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skervo::resampling
{

// Columns per block of the transposes.
inline constexpr std::int64_t transposeBlock = 16;

// out[c × outStride + r × Components] takes the pixel in[r × inStride + c × Components], for
// the rows and columns of `in` from the given ones on. It goes a block of columns at a time, so
// that the block's piece of each row and its rows of `out` stay in the first-level cache.
template <int Components>
void transposeRest(
    const std::uint8_t* in,
    std::int64_t inStride,
    std::int64_t rows,
    std::int64_t columns,
    std::int64_t firstRow,
    std::int64_t firstColumn,
    std::uint8_t* __restrict out,
    std::int64_t outStride)
{
    for (std::int64_t block = firstColumn; block < columns; block += transposeBlock) {
        const std::int64_t end = std::min(block + transposeBlock, columns);
        for (std::int64_t r = firstRow; r < rows; ++r) {
            for (std::int64_t c = block; c < end; ++c) {
                std::memcpy(
                    out + c * outStride + r * Components,
                    in + r * inStride + c * Components,
                    Components);
            }
        }
    }
}

#if defined(__SSE2__)
// A 16 × 16 block of bytes in four rounds of interleaves, which leave column j in register
// j with its four index bits reversed.
inline void transposeBytes16(
    const std::uint8_t* in, std::int64_t inStride, std::uint8_t* out, std::int64_t outStride)
{
    __m128i a[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * inStride));
    }
    auto interleave = [&a](int distance, auto low, auto high) {
        for (int i = 0; i < 16; ++i) {
            if ((i / distance) % 2 == 0) {
                const __m128i first = a[i];
                a[i] = low(first, a[i + distance]);
                a[i + distance] = high(first, a[i + distance]);
            }
        }
    };
    interleave(
        1,
        [](__m128i x, __m128i y) { return _mm_unpacklo_epi8(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi8(x, y); });
    interleave(
        2,
        [](__m128i x, __m128i y) { return _mm_unpacklo_epi16(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi16(x, y); });
    interleave(
        4,
        [](__m128i x, __m128i y) { return _mm_unpacklo_epi32(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi32(x, y); });
    interleave(
        8,
        [](__m128i x, __m128i y) { return _mm_unpacklo_epi64(x, y); },
        [](__m128i x, __m128i y) { return _mm_unpackhi_epi64(x, y); });
    constexpr int bitsReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int j = 0; j < 16; ++j) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * outStride), a[bitsReversed[j]]);
    }
}
#endif

// Transposes `rows` × `columns` pixels of `in` into `out`: column c of `in` becomes row c of
// `out`, rows of `outStride` bytes.
template <int Components>
void transposePixels(
    const std::uint8_t* in,
    std::int64_t inStride,
    std::int64_t rows,
    std::int64_t columns,
    std::uint8_t* __restrict out,
    std::int64_t outStride)
{
#if defined(__SSE2__)
    if constexpr (Components == 1) {
        const std::int64_t wholeRows = rows / 16 * 16;
        const std::int64_t wholeColumns = columns / 16 * 16;
        for (std::int64_t r = 0; r < wholeRows; r += 16) {
            for (std::int64_t c = 0; c < wholeColumns; c += 16) {
                transposeBytes16(
                    in + r * inStride + c, inStride, out + c * outStride + r, outStride);
            }
        }
        transposeRest<1>(in, inStride, rows, wholeColumns, wholeRows, 0, out, outStride);
        transposeRest<1>(in, inStride, rows, columns, 0, wholeColumns, out, outStride);
        return;
    }
#endif
    transposeRest<Components>(in, inStride, rows, columns, 0, 0, out, outStride);
}

} // namespace skervo::resampling
