// The resampler's inner loops: the vertical pass over whole rows, in SSE2 and, where the
// processor has them, AVX2 vectors, with a scalar tail. The horizontal pass runs on them too,
// over transposed strips (ImageCodecResampleTranspose.h).

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ImageCodecResample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define SKERVO_WIDE_VECTORS 1
#endif

namespace skervo::resampling
{

namespace
{

std::uint8_t toSample(std::int32_t accumulated)
{
    return static_cast<std::uint8_t>(std::clamp(accumulated >> weightBits, 0, 255));
}

#if defined(__SSE2__)
std::int32_t load32(const void* from)
{
    std::int32_t value = 0;
    std::memcpy(&value, from, sizeof value);
    return value;
}

// Both weights of a tap pair in every 32-bit lane, the layout _mm_madd_epi16 pairs them with.
__m128i weightPair(const std::int16_t* weights)
{
    return _mm_set1_epi32(load32(weights));
}

__m128i weightPair(std::int16_t first, std::int16_t second)
{
    return _mm_set1_epi32(static_cast<std::int32_t>(
        static_cast<std::uint16_t>(first)
        | static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
}

// Sixteen target bytes of one target row: sum over taps of weight × source byte, taps in pairs
// so that one multiply-add handles two source rows.
void resampleRowBlock(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const std::int16_t* weights,
    std::int32_t taps,
    std::uint8_t* target)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sums[4];
    std::fill_n(sums, 4, _mm_set1_epi32(roundingHalf));
    for (std::int32_t tap = 0; tap < taps; tap += 2) {
        const std::uint8_t* rowA = source + tap * rowBytes;
        const bool paired = tap + 1 < taps;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA));
        const __m128i b =
            paired ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA + rowBytes)) : zero;
        const __m128i pair = paired ? weightPair(weights + tap) : weightPair(weights[tap], 0);
        const __m128i low = _mm_unpacklo_epi8(a, b);
        const __m128i high = _mm_unpackhi_epi8(a, b);
        sums[0] = _mm_add_epi32(sums[0], _mm_madd_epi16(_mm_unpacklo_epi8(low, zero), pair));
        sums[1] = _mm_add_epi32(sums[1], _mm_madd_epi16(_mm_unpackhi_epi8(low, zero), pair));
        sums[2] = _mm_add_epi32(sums[2], _mm_madd_epi16(_mm_unpacklo_epi8(high, zero), pair));
        sums[3] = _mm_add_epi32(sums[3], _mm_madd_epi16(_mm_unpackhi_epi8(high, zero), pair));
    }
    for (__m128i& sum : sums) {
        sum = _mm_srai_epi32(sum, weightBits);
    }
    // The saturating packs clamp to 0–255.
    const __m128i packed =
        _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), packed);
}

#endif

#if defined(SKERVO_WIDE_VECTORS)
// Thirty-two target bytes of one target row, as resampleRowBlock gives sixteen, for processors
// with 256-bit integer vectors; the build itself targets plain x86-64. Each source byte widens
// to 16 bits on loading, so that a tap pair needs one interleave per multiply-add.
__attribute__((target("avx2"))) void resampleRowBlockWide(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const std::int16_t* weights,
    std::int32_t taps,
    std::uint8_t* target)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums[4];
    std::fill_n(sums, 4, _mm256_set1_epi32(roundingHalf));
    for (std::int32_t tap = 0; tap < taps; tap += 2) {
        const std::uint8_t* rowA = source + tap * rowBytes;
        const bool paired = tap + 1 < taps;
        const std::int32_t pairBits =
            paired ? load32(weights + tap) : static_cast<std::uint16_t>(weights[tap]);
        const __m256i pair = _mm256_set1_epi32(pairBits);
        for (int half = 0; half < 2; ++half) {
            const __m256i a = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(rowA + 16 * half)));
            const __m256i b = paired ? _mm256_cvtepu8_epi16(_mm_loadu_si128(
                                  reinterpret_cast<const __m128i*>(rowA + rowBytes + 16 * half)))
                                     : zero;
            sums[2 * half] = _mm256_add_epi32(
                sums[2 * half], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pair));
            sums[2 * half + 1] = _mm256_add_epi32(
                sums[2 * half + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pair));
        }
    }
    // Within each 128-bit lane the low interleave holds samples 0–3 and the high one 4–7, so the
    // packs restore the order lane by lane; the final permute puts the lanes' halves in place.
    __m256i halves[2];
    for (int half = 0; half < 2; ++half) {
        halves[half] = _mm256_packs_epi32(
            _mm256_srai_epi32(sums[2 * half], weightBits),
            _mm256_srai_epi32(sums[2 * half + 1], weightBits));
    }
    const __m256i packed = _mm256_permute4x64_epi64(
        _mm256_packus_epi16(halves[0], halves[1]), _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), packed);
}
#endif

} // namespace

void resampleRowRange(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::int64_t firstTarget,
    std::int64_t endTarget,
    std::uint8_t* target,
    std::int64_t sourceOrigin)
{
#if defined(SKERVO_WIDE_VECTORS)
    const bool wide = __builtin_cpu_supports("avx2");
#endif
    for (std::int64_t row = firstTarget; row < endTarget; ++row) {
        const std::int16_t* weights = kernel.weightsOf(row);
        const std::uint8_t* firstRow = source + (kernel.firstOf(row) - sourceOrigin) * rowBytes;
        std::uint8_t* out = target + (row - firstTarget) * rowBytes;
        std::int64_t x = 0;
#if defined(SKERVO_WIDE_VECTORS)
        if (wide) {
            for (; x + 32 <= rowBytes; x += 32) {
                resampleRowBlockWide(firstRow + x, rowBytes, weights, kernel.taps, out + x);
            }
        }
#endif
#if defined(__SSE2__)
        for (; x + 16 <= rowBytes; x += 16) {
            resampleRowBlock(firstRow + x, rowBytes, weights, kernel.taps, out + x);
        }
#endif
        for (; x < rowBytes; ++x) {
            std::int32_t sum = roundingHalf;
            for (std::int32_t tap = 0; tap < kernel.taps; ++tap) {
                sum += firstRow[tap * rowBytes + x] * weights[tap];
            }
            out[x] = toSample(sum);
        }
    }
}

} // namespace skervo::resampling
