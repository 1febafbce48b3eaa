// Resampling: separable Lanczos-3 resampling of 8-bit images.
//
// Along each axis, every target sample is a weighted mean of the source samples under the kernel;
// when reducing, the kernel is stretched by the reduction factor so that it covers every source
// sample the target sample stands for, which is what keeps fine detail from aliasing. Weights are
// 14-bit fixed point and each window's weights sum to exactly one, so a flat area stays exactly
// flat. A very large reduction averages boxes of source samples first (see boxFromScale).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "ImageCodec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define SKERVO_WIDE_VECTORS 1
#endif

#include "ImageCodecSamples.h"

namespace skervo
{

namespace
{

constexpr int weightBits = 14;
constexpr std::int32_t weightOne = 1 << weightBits;
constexpr std::int32_t roundingHalf = 1 << (weightBits - 1);
constexpr double lanczosLobes = 3.0;

double sinc(double x)
{
    if (x == 0.0) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x)
{
    if (x <= -lanczosLobes || x >= lanczosLobes) {
        return 0.0;
    }
    return sinc(x) * sinc(x / lanczosLobes);
}

// Where the target samples of one axis sit on its source: target sample i is centred on source
// position (i + 0.5) × scale, in units of source samples. The scale is the sizes' ratio, unless
// the source is a box reduction of the image (see boxFactor). The tap count is rounded up to a
// multiple of tapMultiple, the width of the vector loops, where the source allows.
struct AxisGeometry
{
    std::int64_t sourceSize = 0;
    std::int64_t targetSize = 0;
    double scale = 1.0;
    std::int64_t tapMultiple = 1;

    double stretch() const
    {
        return std::max(scale, 1.0);
    }

    std::int32_t taps() const
    {
        const double support = lanczosLobes * stretch();
        const auto span = static_cast<std::int64_t>(std::floor(2.0 * support)) + 2;
        const std::int64_t rounded = (span + tapMultiple - 1) / tapMultiple * tapMultiple;
        return static_cast<std::int32_t>(std::min(rounded, sourceSize));
    }
};

AxisGeometry geometryOf(std::int64_t sourceSize, std::int64_t targetSize, std::int64_t tapMultiple)
{
    return {
        sourceSize,
        targetSize,
        static_cast<double>(sourceSize) / static_cast<double>(targetSize),
        tapMultiple};
}

// The weights of target samples begin to begin + first.size() of one axis: target sample i
// reads `taps` consecutive source samples starting at firstOf(i), with weightsOf(i). Every
// window has the same number of taps so the inner loops have one shape; windows near the edges
// are shifted inwards and padded with zero weights. A long axis has its weights made a piece
// at a time, so that they never cost more than a few megabytes.
struct AxisKernel
{
    std::int32_t taps = 0;
    std::int64_t begin = 0;
    std::vector<std::int64_t> first;
    std::vector<std::int16_t> weights;

    std::int64_t end() const
    {
        return begin + static_cast<std::int64_t>(first.size());
    }
    std::int64_t firstOf(std::int64_t target) const
    {
        return first[static_cast<std::size_t>(target - begin)];
    }
    const std::int16_t* weightsOf(std::int64_t target) const
    {
        return weights.data() + (target - begin) * taps;
    }
};

// Quantises one window's weights so that they sum to exactly weightOne. Rounding the running sum
// rather than each weight keeps every weight within one unit of its exact value, even in the long
// windows of a strong reduction.
void quantiseWindow(const std::vector<double>& window, double sum, std::int16_t* out)
{
    double running = 0.0;
    std::int32_t roundedBefore = 0;
    for (std::size_t j = 0; j < window.size(); ++j) {
        running += window[j];
        const auto roundedNow = static_cast<std::int32_t>(std::lround(running / sum * weightOne));
        out[j] = static_cast<std::int16_t>(roundedNow - roundedBefore);
        roundedBefore = roundedNow;
    }
}

// The weights of target samples begin to end (excluded) of the axis.
AxisKernel makeKernel(const AxisGeometry& axis, std::int64_t begin, std::int64_t end)
{
    const double scale = axis.scale;
    const double stretch = axis.stretch();
    const double support = lanczosLobes * stretch;
    const std::int64_t sourceSize = axis.sourceSize;

    AxisKernel kernel;
    kernel.taps = axis.taps();
    kernel.begin = begin;
    kernel.first.resize(static_cast<std::size_t>(end - begin));
    kernel.weights.assign(static_cast<std::size_t>((end - begin) * kernel.taps), 0);

    std::vector<double> window;
    for (std::int64_t i = begin; i < end; ++i) {
        const double center = (static_cast<double>(i) + 0.5) * scale;
        const auto low = std::max<std::int64_t>(
            static_cast<std::int64_t>(std::floor(center - support + 0.5)), 0);
        const auto high = std::min<std::int64_t>(
            static_cast<std::int64_t>(std::floor(center + support + 0.5)), sourceSize);
        const std::int64_t count = std::clamp<std::int64_t>(high - low, 1, kernel.taps);
        const std::int64_t start = std::min(low, sourceSize - kernel.taps);

        window.assign(static_cast<std::size_t>(count), 0.0);
        double sum = 0.0;
        for (std::int64_t j = 0; j < count; ++j) {
            window[j] = lanczos((static_cast<double>(low + j) + 0.5 - center) / stretch);
            sum += window[j];
        }
        if (sum <= 0.0) {
            // Cannot happen for Lanczos-3 windows, but never divide by it: take the nearest sample.
            window.assign(static_cast<std::size_t>(count), 0.0);
            window[static_cast<std::size_t>(
                std::clamp<std::int64_t>(std::llround(center - 0.5) - low, 0, count - 1))] = 1.0;
            sum = 1.0;
        }
        kernel.first[i - begin] = start;
        quantiseWindow(
            window, sum, kernel.weights.data() + (i - begin) * kernel.taps + (low - start));
    }
    return kernel;
}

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

// Resamples along the vertical axis: each target row is a weighted sum of whole source rows.
// Target rows firstTarget to endTarget (excluded) only; target holds the first of them.
void resampleRowRange(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::int64_t firstTarget,
    std::int64_t endTarget,
    std::uint8_t* target)
{
#if defined(SKERVO_WIDE_VECTORS)
    const bool wide = __builtin_cpu_supports("avx2");
#endif
    for (std::int64_t row = firstTarget; row < endTarget; ++row) {
        const std::int16_t* weights = kernel.weightsOf(row);
        const std::uint8_t* firstRow = source + kernel.firstOf(row) * rowBytes;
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

// All the target rows a kernel covers; target holds the first of them.
void resampleRowsWith(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisKernel& kernel,
    std::uint8_t* target)
{
    resampleRowRange(source, rowBytes, kernel, kernel.begin, kernel.end(), target);
}

// Source rows the horizontal pass takes at a time, about 96 bytes of each source column: the
// strip's columns then stay in the processor's second-level cache for page-wide images.
constexpr std::int64_t stripBytes = 96;
// Columns per block of the transposes.
constexpr std::int64_t transposeBlock = 16;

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
void transposeBytes16(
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

// The tables of one piece of an axis may hold this many bytes: its weights and window starts,
// and for the horizontal pass its strip of transposed columns. An axis whose tables would exceed
// it is resampled a piece of target samples at a time. Page images of up to about 40,000 pixels
// a side take one piece.
constexpr std::int64_t pieceBytes = std::int64_t{4} << 20;

std::int64_t kernelBytesPerTarget(const AxisGeometry& axis)
{
    return axis.taps() * static_cast<std::int64_t>(sizeof(std::int16_t))
           + static_cast<std::int64_t>(sizeof(std::int64_t));
}

// The source samples that target samples begin to end read, at most; the windows of later
// targets start no earlier.
std::int64_t sourceSpanOf(const AxisGeometry& axis, std::int64_t begin, std::int64_t end)
{
    const double span = static_cast<double>(end - begin) * axis.scale + axis.taps() + 2.0;
    return std::min(axis.sourceSize, static_cast<std::int64_t>(std::ceil(span)));
}

// Target samples per piece: as many as keep its tables within pieceBytes, at least one.
std::int64_t pieceTargets(const AxisGeometry& axis, bool transposed)
{
    std::int64_t targets = std::max<std::int64_t>(1, pieceBytes / kernelBytesPerTarget(axis));
    if (transposed) {
        // The strip of transposed columns holds stripBytes of each source column of the piece.
        const double columns = static_cast<double>(pieceBytes / stripBytes - axis.taps() - 2);
        targets = std::min<std::int64_t>(
            targets, std::max<std::int64_t>(1, static_cast<std::int64_t>(columns / axis.scale)));
    }
    return std::min(targets, axis.targetSize);
}

bool isOnePiece(const AxisGeometry& axis, bool transposed)
{
    return pieceTargets(axis, transposed) >= axis.targetSize;
}

// Resamples strips of rows along the horizontal axis, for one piece of its target columns. A
// strip's source columns under the piece are transposed so that each becomes a row, resampled
// with the vertical pass, which vectorises across the strip's rows, and transposed back; the
// sums are exactly those of resampling each row on its own.
class ColumnResampler
{
public:
    ColumnResampler(
        const AxisGeometry& axis, std::int64_t begin, std::int64_t end, std::int64_t components)
        : kernel_(makeKernel(axis, begin, end))
        , sourceWidth_(axis.sourceSize)
        , targetWidth_(axis.targetSize)
        , components_(components)
        , stripRows_(stripBytes / components)
        , spanBegin_(kernel_.firstOf(begin))
        , spanWidth_(kernel_.firstOf(end - 1) + kernel_.taps - spanBegin_)
        , columns_(std::make_unique_for_overwrite<std::uint8_t[]>(
              static_cast<std::size_t>(spanWidth_ * stripBytes)))
        , resampled_(std::make_unique_for_overwrite<std::uint8_t[]>(
              static_cast<std::size_t>((end - begin) * stripBytes)))
    {
        // The transposed strip starts at the piece's first source column.
        for (auto& first : kernel_.first) {
            first -= spanBegin_;
        }
    }

    std::int64_t stripRows() const
    {
        return stripRows_;
    }

    // Up to stripRows() whole rows, packed, from `source` into the piece's columns of `target`,
    // whose rows are whole target rows.
    void resampleStrip(const std::uint8_t* source, std::int64_t rows, std::uint8_t* target)
    {
        if (components_ == 3) {
            resampleStripOf<3>(source, rows, target);
        } else {
            resampleStripOf<1>(source, rows, target);
        }
    }

private:
    template <int Components>
    void resampleStripOf(const std::uint8_t* source, std::int64_t rows, std::uint8_t* target)
    {
        const std::int64_t columnBytes = rows * Components;
        transposePixels<Components>(
            source + spanBegin_ * Components,
            sourceWidth_ * Components,
            rows,
            spanWidth_,
            columns_.get(),
            columnBytes);
        resampleRowsWith(columns_.get(), columnBytes, kernel_, resampled_.get());
        transposePixels<Components>(
            resampled_.get(),
            columnBytes,
            kernel_.end() - kernel_.begin,
            rows,
            target + kernel_.begin * Components,
            targetWidth_ * Components);
    }

    AxisKernel kernel_;
    std::int64_t sourceWidth_;
    std::int64_t targetWidth_;
    std::int64_t components_;
    std::int64_t stripRows_;
    std::int64_t spanBegin_;
    std::int64_t spanWidth_;
    std::unique_ptr<std::uint8_t[]> columns_;
    std::unique_ptr<std::uint8_t[]> resampled_;
};

void resampleColumns(
    const std::uint8_t* source,
    std::int64_t rows,
    std::int64_t components,
    const AxisGeometry& across,
    std::uint8_t* target)
{
    const std::int64_t sourceRowBytes = across.sourceSize * components;
    const std::int64_t targetRowBytes = across.targetSize * components;
    const std::int64_t piece = pieceTargets(across, true);
    for (std::int64_t begin = 0; begin < across.targetSize; begin += piece) {
        ColumnResampler columns(
            across, begin, std::min(begin + piece, across.targetSize), components);
        for (std::int64_t first = 0; first < rows; first += columns.stripRows()) {
            columns.resampleStrip(
                source + first * sourceRowBytes,
                std::min(columns.stripRows(), rows - first),
                target + first * targetRowBytes);
        }
    }
}

// The vertical pass over whole rows, a piece of target rows at a time.
void resampleRows(
    const std::uint8_t* source,
    std::int64_t rowBytes,
    const AxisGeometry& down,
    std::uint8_t* target)
{
    const std::int64_t piece = pieceTargets(down, false);
    for (std::int64_t begin = 0; begin < down.targetSize; begin += piece) {
        const AxisKernel kernel = makeKernel(down, begin, std::min(begin + piece, down.targetSize));
        resampleRowsWith(source, rowBytes, kernel, target + begin * rowBytes);
    }
}

// Both passes, vertical first, a strip of target rows at a time: each strip of the vertical
// pass's output is taken up by the horizontal pass while it is still in the cache. The
// horizontal axis must be one piece.
void resampleRowsThenColumns(
    const RasterImage& image,
    const AxisGeometry& down,
    const AxisGeometry& across,
    std::uint8_t* target)
{
    const std::int64_t components = componentsOf(image.space);
    const std::int64_t sourceRowBytes = image.width * components;
    const std::int64_t targetRowBytes = across.targetSize * components;
    ColumnResampler columns(across, 0, across.targetSize, components);
    auto between = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(columns.stripRows() * sourceRowBytes));
    for (std::int64_t first = 0; first < down.targetSize; first += columns.stripRows()) {
        const std::int64_t end = std::min(first + columns.stripRows(), down.targetSize);
        const AxisKernel strip = makeKernel(down, first, end);
        resampleRowsWith(image.samples.data(), sourceRowBytes, strip, between.get());
        columns.resampleStrip(between.get(), end - first, target + first * targetRowBytes);
    }
}

// The tap counts are rounded to these multiples, which the order of the two passes depends on
// (see rowsFirstIsCheaper); the zero weights they add change no sample.
constexpr std::int64_t rgbTapMultiple = 2;
constexpr std::int64_t grayTapMultiple = 8;
constexpr std::int64_t verticalTapMultiple = 2;

// A reduction by this factor or more first averages boxes of source samples down to about
// three times the target: the kernel then needs a few taps for each target sample where it would
// need six for each source sample, which on a long axis costs far more time and table than the
// samples themselves. Every box spans a whole number of samples, the same number or one more,
// so that the boxes' centres stay within half a sample of an even grid. A box is a third of a
// target sample or less, where the kernel's own response is nearly flat too.
constexpr double boxFromScale = 24.0;
constexpr double boxedScale = 3.0;

// The number of boxes an axis is averaged into; its own size when it is not.
std::int64_t boxedSize(std::int64_t sourceSize, std::int64_t targetSize)
{
    const double scale = static_cast<double>(sourceSize) / static_cast<double>(targetSize);
    if (scale < boxFromScale) {
        return sourceSize;
    }
    return sourceSize / static_cast<std::int64_t>(scale / boxedScale);
}

// The first source sample of box `box` of `boxes` over `sourceSize`; box `boxes` gives the end.
std::int64_t boxStart(std::int64_t box, std::int64_t boxes, std::int64_t sourceSize)
{
    return box * sourceSize / boxes; // both below 2^31
}

// The resampling of one image: the boxes each axis is averaged into, the kernel's geometry over
// them, and the order of the passes.
struct ResizePlan
{
    std::int64_t components = 1;
    std::int64_t width = 0; // the source's
    std::int64_t height = 0;
    AxisGeometry across; // over the boxes
    AxisGeometry down;
    bool rowsFirst = false;

    bool boxesAcross() const
    {
        return across.sourceSize != width;
    }
    bool boxesDown() const
    {
        return down.sourceSize != height;
    }
    bool resamplesAcross() const
    {
        return across.sourceSize != across.targetSize;
    }
    bool resamplesDown() const
    {
        return down.sourceSize != down.targetSize;
    }
};

// Multiply-adds of the two orders; the passes cost about the same per tap and byte.
bool rowsFirstIsCheaper(const ResizePlan& plan)
{
    const double width = static_cast<double>(plan.across.targetSize);
    const double height = static_cast<double>(plan.down.targetSize);
    const double horizontalCost = width * plan.across.taps();
    const double verticalCost = static_cast<double>(plan.down.taps());
    const double columnsFirst =
        horizontalCost * static_cast<double>(plan.down.sourceSize) + verticalCost * height * width;
    const double rowsFirst = verticalCost * height * static_cast<double>(plan.across.sourceSize)
                             + horizontalCost * height;
    return rowsFirst <= columnsFirst;
}

ResizePlan planOf(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    ResizePlan plan;
    plan.components = componentsOf(space);
    plan.width = sourceWidth;
    plan.height = sourceHeight;
    plan.across = geometryOf(
        boxedSize(sourceWidth, width),
        width,
        plan.components == 3 ? rgbTapMultiple : grayTapMultiple);
    plan.down = geometryOf(boxedSize(sourceHeight, height), height, verticalTapMultiple);
    // Interleaving the passes needs the horizontal tables whole for every strip.
    plan.rowsFirst = plan.resamplesAcross() && plan.resamplesDown() && isOnePiece(plan.across, true)
                     && rowsFirstIsCheaper(plan);
    return plan;
}

// Bytes the resampling holds beside its source and result, at most.
std::int64_t workingBytesOf(const ResizePlan& plan)
{
    const std::int64_t c = plan.components;
    std::int64_t bytes = 0;
    if (plan.boxesAcross()) {
        bytes += plan.height * plan.across.sourceSize * c;
    }
    if (plan.boxesDown()) {
        bytes += plan.down.sourceSize * plan.across.sourceSize * c;
    }
    if (plan.resamplesAcross()) {
        const std::int64_t piece = pieceTargets(plan.across, true);
        bytes += piece * kernelBytesPerTarget(plan.across)
                 + (sourceSpanOf(plan.across, 0, piece) + piece) * stripBytes;
    }
    if (plan.resamplesDown()) {
        bytes += pieceTargets(plan.down, false) * kernelBytesPerTarget(plan.down);
    }
    if (plan.resamplesAcross() && plan.resamplesDown()) {
        bytes += plan.rowsFirst ? stripBytes * plan.across.sourceSize
                                : plan.down.sourceSize * plan.across.targetSize * c;
    }
    return bytes;
}

// Gives `image` the size and space, reusing its sample buffer; every sample is overwritten next.
void shape(RasterImage& image, std::int64_t width, std::int64_t height, RasterImage::Space space)
{
    image.width = width;
    image.height = height;
    image.space = space;
    makeRoom(image.samples, static_cast<std::size_t>(width * height * componentsOf(space)));
}

std::uint8_t boxMean(std::uint64_t sum, std::uint64_t count)
{
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

// Each pixel the mean of the pixels of one of `boxes` boxes along the row.
RasterImage boxedAcross(const RasterImage& image, std::int64_t boxes)
{
    const std::int64_t c = componentsOf(image.space);
    RasterImage boxed;
    shape(boxed, boxes, image.height, image.space);
    std::uint8_t* out = boxed.samples.data();
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.samples.data() + y * image.width * c;
        for (std::int64_t box = 0; box < boxes; ++box) {
            const std::int64_t first = boxStart(box, boxes, image.width);
            const std::int64_t count = boxStart(box + 1, boxes, image.width) - first;
            for (std::int64_t k = 0; k < c; ++k) {
                std::uint64_t sum = 0;
                for (std::int64_t x = first; x < first + count; ++x) {
                    sum += row[x * c + k];
                }
                *out++ = boxMean(sum, static_cast<std::uint64_t>(count));
            }
        }
    }
    return boxed;
}

// Each row the mean of the rows of one of `boxes` boxes down the image. The sums are kept for
// a block of a row at a time.
RasterImage boxedDown(const RasterImage& image, std::int64_t boxes)
{
    constexpr std::int64_t blockBytes = 4096;
    const std::int64_t rowBytes = image.width * componentsOf(image.space);
    RasterImage boxed;
    shape(boxed, image.width, boxes, image.space);
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(std::min(blockBytes, rowBytes)));
    for (std::int64_t box = 0; box < boxes; ++box) {
        const std::int64_t firstRow = boxStart(box, boxes, image.height);
        const std::int64_t endRow = boxStart(box + 1, boxes, image.height);
        for (std::int64_t block = 0; block < rowBytes; block += blockBytes) {
            const std::int64_t bytes = std::min(blockBytes, rowBytes - block);
            std::fill_n(sums.begin(), bytes, 0);
            for (std::int64_t r = firstRow; r < endRow; ++r) {
                const std::uint8_t* in = image.samples.data() + r * rowBytes + block;
                for (std::int64_t x = 0; x < bytes; ++x) {
                    sums[x] += in[x];
                }
            }
            std::uint8_t* out = boxed.samples.data() + box * rowBytes + block;
            for (std::int64_t x = 0; x < bytes; ++x) {
                out[x] = boxMean(sums[x], static_cast<std::uint64_t>(endRow - firstRow));
            }
        }
    }
    return boxed;
}

// Both kernel passes, over a source of the plan's boxed size.
void resample(const RasterImage& source, const ResizePlan& plan, std::uint8_t* target)
{
    const std::int64_t c = plan.components;
    if (!plan.resamplesAcross()) {
        resampleRows(source.samples.data(), source.width * c, plan.down, target);
    } else if (!plan.resamplesDown()) {
        resampleColumns(source.samples.data(), source.height, c, plan.across, target);
    } else if (plan.rowsFirst) {
        resampleRowsThenColumns(source, plan.down, plan.across, target);
    } else {
        auto between = std::make_unique_for_overwrite<std::uint8_t[]>(
            static_cast<std::size_t>(source.height * plan.across.targetSize * c));
        resampleColumns(source.samples.data(), source.height, c, plan.across, between.get());
        resampleRows(between.get(), plan.across.targetSize * c, plan.down, target);
    }
}

void resizeValid(
    const RasterImage& image, std::int64_t width, std::int64_t height, RasterImage& result)
{
    if (width == image.width && height == image.height) {
        result = image;
        return;
    }
    const ResizePlan plan = planOf(image.width, image.height, image.space, width, height);
    if (!plan.boxesAcross() && !plan.boxesDown()) {
        shape(result, width, height, image.space);
        resample(image, plan, result.samples.data());
        return;
    }
    RasterImage boxed =
        plan.boxesAcross() ? boxedAcross(image, plan.across.sourceSize) : RasterImage{};
    if (plan.boxesDown()) {
        boxed = boxedDown(plan.boxesAcross() ? boxed : image, plan.down.sourceSize);
    }
    shape(result, width, height, image.space);
    resample(boxed, plan, result.samples.data());
}

// Keeps the window positions within 32-bit range, far beyond any image a document holds.
constexpr std::int64_t maxSide = std::numeric_limits<std::int32_t>::max();

bool fitsIntermediates(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    const std::int64_t components = componentsOf(space);
    return width > 0 && height > 0 && sourceWidth > 0 && sourceHeight > 0 && width <= maxSide
           && height <= maxSide && sourceWidth <= maxSide && sourceHeight <= maxSide
           && checkedProduct(width, height, components)
           && checkedProduct(width, sourceHeight, components)
           && checkedProduct(sourceWidth, height, components)
           && checkedProduct(sourceWidth, sourceHeight, components);
}

} // namespace

std::optional<std::int64_t> ImageCodec::resizeWorkingBytes(
    std::int64_t sourceWidth,
    std::int64_t sourceHeight,
    RasterImage::Space space,
    std::int64_t width,
    std::int64_t height)
{
    if (!fitsIntermediates(sourceWidth, sourceHeight, space, width, height)) {
        return std::nullopt;
    }
    if (width == sourceWidth && height == sourceHeight) {
        return 0;
    }
    return workingBytesOf(planOf(sourceWidth, sourceHeight, space, width, height));
}

bool ImageCodec::resize(
    const RasterImage& image, std::int64_t width, std::int64_t height, RasterImage& result)
{
    if (!holdsItsSamples(image)
        || !fitsIntermediates(image.width, image.height, image.space, width, height)) {
        return false;
    }
    try {
        if (&result == &image) {
            RasterImage separate;
            resizeValid(image, width, height, separate);
            result = std::move(separate);
        } else {
            resizeValid(image, width, height, result);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

} // namespace skervo
