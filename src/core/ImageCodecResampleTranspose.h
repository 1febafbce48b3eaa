#pragma once

// The pixel transposes that let the resampler's horizontal pass run on the vertical pass's
// loops. Kept in a header, inline, so that they are compiled with the column resampler, their
// one caller, as the hot blocks they are.

#include <algorithm>
#include <bit>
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

// Loads of 3-byte pixels into the low bytes of a 64-bit word, the rest zero. The wide one reads
// the byte after the pixel too, so it serves every pixel of a row but the last.
struct WidePixelLoad
{
    std::uint64_t operator()(const std::uint8_t* pixel) const
    {
        std::uint32_t word;
        std::memcpy(&word, pixel, sizeof word);
        return word & 0xFFFFFFu;
    }
};

struct ExactPixelLoad
{
    std::uint64_t operator()(const std::uint8_t* pixel) const
    {
        return std::uint64_t{pixel[0]} | std::uint64_t{pixel[1]} << 8
               | std::uint64_t{pixel[2]} << 16;
    }
};

inline void storeWord(std::uint8_t* at, std::uint64_t word)
{
    std::memcpy(at, &word, sizeof word);
}

// The 3-byte pixels of column `column` in the eight rows from `in` on, as the 24 bytes at `out`:
// gathered into three 64-bit words, so that a pixel costs one load and a few register operations
// instead of two loads and two stores.
template <class Load>
void transposeEight(
    const std::uint8_t* in,
    std::int64_t inStride,
    std::int64_t column,
    std::uint8_t* out,
    Load load)
{
    const std::uint8_t* at = in + column * 3;
    const std::uint64_t p0 = load(at);
    const std::uint64_t p1 = load(at + inStride);
    const std::uint64_t p2 = load(at + 2 * inStride);
    const std::uint64_t p3 = load(at + 3 * inStride);
    const std::uint64_t p4 = load(at + 4 * inStride);
    const std::uint64_t p5 = load(at + 5 * inStride);
    const std::uint64_t p6 = load(at + 6 * inStride);
    const std::uint64_t p7 = load(at + 7 * inStride);
    // Little-endian: the word's low byte is the first one in memory.
    storeWord(out, p0 | p1 << 24 | p2 << 48);
    storeWord(out + 8, p2 >> 16 | p3 << 8 | p4 << 32 | p5 << 56);
    storeWord(out + 16, p5 >> 8 | p6 << 16 | p7 << 40);
}

// The RGB transpose: eight rows at a time make 24 bytes of each row of `out`, for a block of
// columns at a time so that the rows' pieces stay in the first-level cache. It writes exactly the
// pixels of `out` and reads exactly those of `in`, so neighbouring pieces of an image may be
// transposed by other threads at the same time.
inline void transposeRgb(
    const std::uint8_t* in,
    std::int64_t inStride,
    std::int64_t rows,
    std::int64_t columns,
    std::uint8_t* __restrict out,
    std::int64_t outStride)
{
    const std::int64_t wholeRows = rows / 8 * 8;
    for (std::int64_t block = 0; block < columns; block += transposeBlock) {
        const std::int64_t end = std::min(block + transposeBlock, columns);
        // The last column of a row has no byte after it to read.
        const std::int64_t wideEnd = std::min(end, columns - 1);
        for (std::int64_t r = 0; r < wholeRows; r += 8) {
            const std::uint8_t* rowsIn = in + r * inStride;
            std::uint8_t* columnsOut = out + r * 3;
            for (std::int64_t c = block; c < wideEnd; ++c) {
                transposeEight(rowsIn, inStride, c, columnsOut + c * outStride, WidePixelLoad{});
            }
            for (std::int64_t c = wideEnd; c < end; ++c) {
                transposeEight(rowsIn, inStride, c, columnsOut + c * outStride, ExactPixelLoad{});
            }
        }
    }
    transposeRest<3>(in, inStride, rows, columns, wholeRows, 0, out, outStride);
}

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
    if constexpr (Components == 3 && std::endian::native == std::endian::little) {
        transposeRgb(in, inStride, rows, columns, out, outStride);
        return;
    }
    transposeRest<Components>(in, inStride, rows, columns, 0, 0, out, outStride);
}

} // namespace skervo::resampling
