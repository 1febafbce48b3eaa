// Each row is unfiltered from its place in the inflated data to its place among the samples,
// k + 1 bytes earlier for row k. Every byte is read before a byte at or after its place is
// written, so the move and the unfiltering are one pass. The filters whose prediction depends
// on the byte just made (Sub, Average, Paeth) run a pixel at a time in 16-byte registers for
// 3 and 4 bytes per pixel, as a photo's RGB rows are; Up runs 16 bytes at a time.

#include "PngPredictor.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skervo
{

namespace
{

enum class Filter : std::uint8_t
{
    none = 0,
    sub = 1,
    up = 2,
    average = 3,
    paeth = 4
};

struct Row
{
    std::uint8_t* out;         // where the samples go
    const std::uint8_t* in;    // the filtered bytes, at or after `out`
    const std::uint8_t* above; // the samples of the row above; null for the first row
    std::size_t bytes;
    std::size_t pixelBytes;
};

std::uint8_t paethPredictor(int left, int up, int upLeft) noexcept
{
    const int toLeft = std::abs(up - upLeft);
    const int toUp = std::abs(left - upLeft);
    const int toUpLeft = std::abs(left + up - 2 * upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Byte by byte, for any pixel size; `above` may be null.
void unfilterScalar(const Row& row, Filter filter) noexcept
{
    const std::size_t bpp = row.pixelBytes;
    std::uint8_t* out = row.out;
    for (std::size_t i = 0; i < row.bytes; ++i) {
        const int left = i >= bpp ? out[i - bpp] : 0;
        const int up = row.above ? row.above[i] : 0;
        int predicted = 0;
        switch (filter) {
        case Filter::none:
            break;
        case Filter::sub:
            predicted = left;
            break;
        case Filter::up:
            predicted = up;
            break;
        case Filter::average:
            predicted = (left + up) / 2;
            break;
        case Filter::paeth:
            predicted = paethPredictor(left, up, row.above && i >= bpp ? row.above[i - bpp] : 0);
            break;
        }
        out[i] = static_cast<std::uint8_t>(row.in[i] + predicted);
    }
}

// One byte a pixel, as gray rows are: the byte to the left stays in a register rather than
// being read back from the row just written, which would wait on each store.
template <Filter F>
void unfilterBytes(const Row& row) noexcept
{
    unsigned left = 0;
    unsigned upLeft = 0;
    for (std::size_t i = 0; i < row.bytes; ++i) {
        const unsigned up = row.above ? row.above[i] : 0;
        unsigned predicted = left;
        if constexpr (F == Filter::average) {
            predicted = (left + up) / 2;
        } else if constexpr (F == Filter::paeth) {
            // Without branches, which the noise of a photo's rows would mispredict.
            const int a = static_cast<int>(left);
            const int b = static_cast<int>(up);
            const int c = static_cast<int>(upLeft);
            const int toLeft = std::abs(b - c);
            const int toUp = std::abs(a - c);
            const int toUpLeft = std::abs(a + b - 2 * c);
            const unsigned upOrUpLeft = toUp <= toUpLeft ? up : upLeft;
            predicted = ((toLeft <= toUp) & (toLeft <= toUpLeft)) ? left : upOrUpLeft;
        }
        left = (row.in[i] + predicted) & 0xffu;
        row.out[i] = static_cast<std::uint8_t>(left);
        upLeft = up;
    }
}

void unfilterUp(const Row& row) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= row.bytes; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.in + i));
        const __m128i above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row.out + i), _mm_add_epi8(in, above));
    }
#endif
    for (; i < row.bytes; ++i) {
        row.out[i] = static_cast<std::uint8_t>(row.in[i] + row.above[i]);
    }
}

#if defined(__SSE2__)

// A pixel's bytes to and from the low lane, without a round trip through memory: a 3-byte copy
// through a 4-byte variable would stall on each pixel when the stores are read back whole.
template <std::size_t Bpp>
__m128i loadPixel(const std::uint8_t* at) noexcept
{
    std::uint32_t value = 0;
    if constexpr (Bpp == 3) {
        std::uint16_t low = 0;
        std::memcpy(&low, at, 2);
        value = low | static_cast<std::uint32_t>(at[2]) << 16;
    } else {
        std::memcpy(&value, at, Bpp);
    }
    return _mm_cvtsi32_si128(static_cast<int>(value));
}

template <std::size_t Bpp>
void storePixel(std::uint8_t* at, __m128i pixel) noexcept
{
    const auto value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(pixel));
    if constexpr (Bpp == 3) {
        const auto low = static_cast<std::uint16_t>(value);
        std::memcpy(at, &low, 2);
        at[2] = static_cast<std::uint8_t>(value >> 16);
    } else {
        std::memcpy(at, &value, Bpp);
    }
}

template <std::size_t Bpp>
void unfilterSubPixels(const Row& row) noexcept
{
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < row.bytes; i += Bpp) {
        left = _mm_add_epi8(loadPixel<Bpp>(row.in + i), left);
        storePixel<Bpp>(row.out + i, left);
    }
}

// (left + up) / 2 rounded down: the rounded-up average less the odd bit it added.
template <std::size_t Bpp>
void unfilterAveragePixels(const Row& row) noexcept
{
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (std::size_t i = 0; i < row.bytes; i += Bpp) {
        const __m128i up = loadPixel<Bpp>(row.above + i);
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(left, up), _mm_and_si128(_mm_xor_si128(left, up), one));
        left = _mm_add_epi8(loadPixel<Bpp>(row.in + i), mean);
        storePixel<Bpp>(row.out + i, left);
    }
}

__m128i absolute16(__m128i value) noexcept
{
    return _mm_max_epi16(value, _mm_sub_epi16(_mm_setzero_si128(), value));
}

// Chooses from 16-bit lanes: where `mask` is set `whenSet`, else `otherwise`.
__m128i select16(__m128i mask, __m128i whenSet, __m128i otherwise) noexcept
{
    return _mm_or_si128(_mm_and_si128(mask, whenSet), _mm_andnot_si128(mask, otherwise));
}

// The predictor in 16-bit lanes: the distances of left + up − upLeft to left, up and upLeft are
// |up − upLeft|, |left − upLeft| and their sum's magnitude, and the first nearest wins.
template <std::size_t Bpp>
void unfilterPaethPixels(const Row& row) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    __m128i left = zero;
    __m128i upLeft = zero;
    for (std::size_t i = 0; i < row.bytes; i += Bpp) {
        const __m128i up = _mm_unpacklo_epi8(loadPixel<Bpp>(row.above + i), zero);
        const __m128i fromUp = _mm_sub_epi16(up, upLeft);
        const __m128i fromLeft = _mm_sub_epi16(left, upLeft);
        const __m128i toLeft = absolute16(fromUp);
        const __m128i toUp = absolute16(fromLeft);
        const __m128i toUpLeft = absolute16(_mm_add_epi16(fromUp, fromLeft));
        const __m128i nearest = _mm_min_epi16(toUpLeft, _mm_min_epi16(toLeft, toUp));
        const __m128i predicted = select16(
            _mm_cmpeq_epi16(toLeft, nearest),
            left,
            select16(_mm_cmpeq_epi16(toUp, nearest), up, upLeft));
        const __m128i in = loadPixel<Bpp>(row.in + i);
        const __m128i pixel = _mm_add_epi8(in, _mm_packus_epi16(predicted, zero));
        storePixel<Bpp>(row.out + i, pixel);
        left = _mm_unpacklo_epi8(pixel, zero);
        upLeft = up;
    }
}

template <std::size_t Bpp>
bool unfilterPixels(const Row& row, Filter filter) noexcept
{
    if (row.bytes % Bpp != 0) {
        return false;
    }
    switch (filter) {
    case Filter::sub:
        unfilterSubPixels<Bpp>(row);
        return true;
    case Filter::average:
        unfilterAveragePixels<Bpp>(row);
        return true;
    case Filter::paeth:
        unfilterPaethPixels<Bpp>(row);
        return true;
    default:
        return false;
    }
}

#endif

// Sub, Average and Paeth; Average of a first row too when pixels are one byte.
void unfilterAgainstLeft(const Row& row, Filter filter) noexcept
{
    if (row.pixelBytes == 1) {
        if (filter == Filter::sub) {
            unfilterBytes<Filter::sub>(row);
        } else if (filter == Filter::average) {
            unfilterBytes<Filter::average>(row);
        } else {
            unfilterBytes<Filter::paeth>(row);
        }
        return;
    }
#if defined(__SSE2__)
    if ((row.pixelBytes == 3 && unfilterPixels<3>(row, filter))
        || (row.pixelBytes == 4 && unfilterPixels<4>(row, filter))) {
        return;
    }
#endif
    unfilterScalar(row, filter);
}

void unfilterRow(const Row& row, Filter filter) noexcept
{
    // Against a row of zeros, Up is None and Paeth is Sub.
    if (!row.above && (filter == Filter::up || filter == Filter::paeth)) {
        filter = filter == Filter::up ? Filter::none : Filter::sub;
    }
    if (filter == Filter::none) {
        std::memmove(row.out, row.in, row.bytes);
    } else if (filter == Filter::up) {
        unfilterUp(row);
    } else if (row.above || filter == Filter::sub || row.pixelBytes == 1) {
        unfilterAgainstLeft(row, filter);
    } else {
        unfilterScalar(row, filter);
    }
}

} // namespace

bool unfilterPngRows(
    std::uint8_t* data, std::size_t rows, std::size_t rowBytes, std::size_t pixelBytes) noexcept
{
    const std::size_t bpp = pixelBytes > 0 ? pixelBytes : 1;
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint8_t* filtered = data + k * (rowBytes + 1);
        const std::uint8_t type = filtered[0];
        if (type > static_cast<std::uint8_t>(Filter::paeth)) {
            return false;
        }
        std::uint8_t* out = data + k * rowBytes;
        unfilterRow(
            {out, filtered + 1, k > 0 ? out - rowBytes : nullptr, rowBytes, bpp},
            static_cast<Filter>(type));
    }
    return true;
}

bool unfilterPngRow(
    const std::uint8_t* filtered,
    const std::uint8_t* above,
    std::uint8_t* out,
    std::size_t rowBytes,
    std::size_t pixelBytes) noexcept
{
    const std::uint8_t type = filtered[0];
    if (type > static_cast<std::uint8_t>(Filter::paeth)) {
        return false;
    }
    unfilterRow(
        {out, filtered + 1, above, rowBytes, pixelBytes > 0 ? pixelBytes : 1},
        static_cast<Filter>(type));
    return true;
}

} // namespace skervo
