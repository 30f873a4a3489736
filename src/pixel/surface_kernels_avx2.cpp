#include "common/simd.h"

#if MORVANE_HAVE_AVX2

#include <immintrin.h>

#include <cstring>

#include "common/avx2_helpers.h"
#include "pixel/surface_kernels.h"

namespace morvane {

namespace {

using avx2::load128;
using avx2::load256;

constexpr int32_t kIntervalColumns = 32;
constexpr int32_t kHalfInterval = kIntervalColumns / 2;
// As in the SSE2 form: the gray rows of a strip are met in pieces of one
// interval far apart, so the piece four intervals on is asked for ahead.
constexpr int32_t kPrefetchColumns = 4 * kIntervalColumns;

// Reverses the eight bytes of each quadword: a byte per pixel in pixel order
// becomes one whose movemask bits follow the output's bit order, leftmost
// pixel in the most significant bit of its byte.
MORVANE_AVX2_FUNCTION __m256i bitOrder256() {
    return _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                            1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
}

MORVANE_AVX2_FUNCTION __m128i bitOrder128() {
    return _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
}

// The keep mask of 32 pixels in output order: bit 7 - (c mod 8) of byte
// c / 8 is set where pixel c stays as it was (gray above threshold).
MORVANE_AVX2_FUNCTION uint32_t keepMask32(const uint8_t* gray, const SurfaceValue* thresholds) {
    const __m256i first = _mm256_cvtepu8_epi16(load128(gray));        // pixels 0 ... 15
    const __m256i second = _mm256_cvtepu8_epi16(load128(gray + 16));  // pixels 16 ... 31
    // The pack works within 128-bit lanes: its quadwords hold pixels 0 ... 7,
    // 16 ... 23, 8 ... 15, 24 ... 31, put back in order by the permute.
    const __m256i above = _mm256_packs_epi16(_mm256_cmpgt_epi16(first, load256(thresholds)),
                                             _mm256_cmpgt_epi16(second, load256(thresholds + 16)));
    const __m256i ordered = _mm256_permute4x64_epi64(above, 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(ordered, bitOrder256())));
}

// The same for 16 pixels (two output bytes).
MORVANE_AVX2_FUNCTION uint32_t keepMask16(const uint8_t* gray, const SurfaceValue* thresholds) {
    const __m128i g = load128(gray);
    const __m128i above = _mm_packs_epi16(
        _mm_cmpgt_epi16(_mm_cvtepu8_epi16(g), load128(thresholds)),
        _mm_cmpgt_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(g, 8)), load128(thresholds + 8)));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(above, bitOrder128())));
}

// The same for 8 pixels (one output byte); reads 8 gray bytes only.
MORVANE_AVX2_FUNCTION uint32_t keepMask8(const uint8_t* gray, const SurfaceValue* thresholds) {
    const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gray));
    const __m128i above = _mm_packs_epi16(
        _mm_cmpgt_epi16(_mm_cvtepu8_epi16(g), load128(thresholds)), _mm_setzero_si128());
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi8(above, bitOrder128())));
}

MORVANE_AVX2_FUNCTION inline void thresholdRow(const uint8_t* gray, const SurfaceValue* thresholds,
                                               uint8_t* output, int32_t width) {
    int32_t remaining = width;
    for (; remaining >= 32; remaining -= 32, gray += 32, thresholds += 32, output += 4) {
        uint32_t bytes;
        std::memcpy(&bytes, output, sizeof bytes);
        bytes &= keepMask32(gray, thresholds);
        std::memcpy(output, &bytes, sizeof bytes);
    }
    if (remaining >= 16) {
        const uint32_t keep = keepMask16(gray, thresholds);
        output[0] = static_cast<uint8_t>(output[0] & keep);
        output[1] = static_cast<uint8_t>(output[1] & (keep >> 8));
        remaining -= 16;
        gray += 16;
        thresholds += 16;
        output += 2;
    }
    if (remaining >= 8) {
        output[0] = static_cast<uint8_t>(output[0] & keepMask8(gray, thresholds));
        remaining -= 8;
        gray += 8;
        thresholds += 8;
        ++output;
    }
    // The partial last byte: only the bits of its pixels may change.
    if (remaining > 0) thresholdRowScalar(gray, thresholds, output, remaining);
}

// Writes the first columns values of a row of 32 held in two vectors.
MORVANE_AVX2_FUNCTION void storeRow(SurfaceValue* target, __m256i left, __m256i right,
                                    int32_t columns) {
    if (columns == kIntervalColumns) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), left);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + kHalfInterval), right);
        return;
    }
    alignas(32) SurfaceValue row[kIntervalColumns];
    _mm256_store_si256(reinterpret_cast<__m256i*>(row), left);
    _mm256_store_si256(reinterpret_cast<__m256i*>(row + kHalfInterval), right);
    std::memcpy(target, row, static_cast<std::size_t>(columns) * sizeof(SurfaceValue));
}

// step(x, d) for the even columns x = 0, 2, ..., 30 of the lanes: x |d| / 32
// rounded half up, with the sign of d. This is the rounding tables' own
// rule, evaluated once per interval for all 16 column pairs in one multiply
// (outside the row loop, where 16 table lookups would cost more); x |d| + 16
// stays below 2^15 for |d| up to 511.
MORVANE_AVX2_FUNCTION __m256i pairSteps(int32_t difference) {
    const __m256i columns =
        _mm256_setr_epi16(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const int32_t magnitude = difference < 0 ? -difference : difference;
    const __m256i product =
        _mm256_mullo_epi16(columns, _mm256_set1_epi16(static_cast<int16_t>(magnitude)));
    const __m256i share = _mm256_srli_epi16(_mm256_add_epi16(product, _mm256_set1_epi16(16)), 5);
    const __m256i sign = _mm256_set1_epi16(static_cast<int16_t>(difference < 0 ? -1 : 0));
    return _mm256_sub_epi16(_mm256_xor_si256(share, sign), sign);
}

}  // namespace

MORVANE_AVX2_FUNCTION void fillBilinearAvx2(SurfaceValue* surface, std::ptrdiff_t rowPitch,
                                            int32_t columns, int32_t rows, int32_t a, int32_t b,
                                            int32_t c, int32_t d) {
    const int32_t dx = b - a;
    const int32_t dy = c - a;
    const int32_t cross = d - c - b + a;
    // One lane per column pair: the value on the upper block row, and the
    // magnitude and sign of the slope (a gray-level difference, so 16 bits
    // hold both). Lanes of pairs past the interval are computed and never
    // stored.
    __m256i top = _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(a)), pairSteps(dx));
    __m256i slope = _mm256_add_epi16(_mm256_set1_epi16(static_cast<int16_t>(dy)), pairSteps(cross));
    // The doubling unpacks below work within 128-bit lanes; with the pairs in
    // the quadword order 0-3, 8-11, 4-7, 12-15 they give columns 0 ... 15 and
    // 16 ... 31 in order.
    top = _mm256_permute4x64_epi64(top, 0xD8);
    slope = _mm256_permute4x64_epi64(slope, 0xD8);
    const __m256i negative = _mm256_srai_epi16(slope, 15);
    // Row y's share y x |slope| / 32, rounded half up, grows by 2 |slope| from
    // one row pair to the next: the rounding tables' values, by addition (at
    // most 30 x 255 + 16, within 16 bits).
    const __m256i grow = _mm256_slli_epi16(_mm256_abs_epi16(slope), 1);
    const __m256i half = _mm256_set1_epi16(16);
    __m256i product = _mm256_setzero_si256();
    SurfaceValue* row = surface;
    for (int32_t y = 0; y < rows; y += 2) {
        if (y != 0) row += 2 * rowPitch;
        const __m256i share = _mm256_srli_epi16(_mm256_add_epi16(product, half), 5);
        const __m256i value =
            _mm256_add_epi16(top, _mm256_sub_epi16(_mm256_xor_si256(share, negative), negative));
        product = _mm256_add_epi16(product, grow);
        // Each pair's value for both of its columns.
        const __m256i left = _mm256_unpacklo_epi16(value, value);
        const __m256i right = _mm256_unpackhi_epi16(value, value);
        storeRow(row, left, right, columns);
        if (y + 1 < rows) storeRow(row + rowPitch, left, right, columns);
    }
}

MORVANE_AVX2_FUNCTION void thresholdRowAvx2(const uint8_t* gray, const SurfaceValue* thresholds,
                                            uint8_t* output, int32_t width) {
    thresholdRow(gray, thresholds, output, width);
}

namespace {

// One interval of 32 columns whose thresholds are the same on every row
// (most of a page): the thresholds are turned into bytes once, and each row
// is then tested a byte per pixel. A threshold t below 0 keeps every pixel;
// one of 255 or more keeps none, as 255 does; in between, a pixel is black
// when min(gray, t) is gray. The bytes are put in output order first, so
// each row needs one shuffle of its result only.
MORVANE_AVX2_FUNCTION void thresholdSteadyInterval(const uint8_t* gray, uint8_t* out,
                                                   const SurfaceValue* thresholds,
                                                   std::ptrdiff_t grayStride,
                                                   std::ptrdiff_t outputStride, int32_t rows,
                                                   bool prefetch) {
    const __m256i first = load256(thresholds);
    const __m256i second = load256(thresholds + 16);
    // The packs work within 128-bit lanes; the permute puts pixels 0 ... 31
    // back in order.
    const __m256i levels = _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
    const __m256i minusOne = _mm256_set1_epi16(-1);
    const __m256i reachable =
        _mm256_permute4x64_epi64(_mm256_packs_epi16(_mm256_cmpgt_epi16(first, minusOne),
                                                    _mm256_cmpgt_epi16(second, minusOne)),
                                 0xD8);
    const __m256i order = bitOrder256();
    for (int32_t r = 0; r < rows; ++r) {
        if (r != 0) {
            gray -= grayStride;
            out -= outputStride;
        }
        if (prefetch) {
            _mm_prefetch(reinterpret_cast<const char*>(gray + kPrefetchColumns), _MM_HINT_T0);
        }
        const __m256i g = load256(gray);
        const __m256i black =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(g, levels), g), reachable);
        const auto blackBits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(black, order)));
        uint32_t bytes;
        std::memcpy(&bytes, out, sizeof bytes);
        bytes &= ~blackBits;
        std::memcpy(out, &bytes, sizeof bytes);
    }
}

}  // namespace

MORVANE_AVX2_FUNCTION void thresholdColumnsAvx2(RegionView strip, OutputBitmap output,
                                                const SurfaceValue* thresholds,
                                                std::ptrdiff_t rowPitch, int32_t first,
                                                int32_t columns, int32_t rows) {
    // Only columns of the strip's own rows are asked for.
    const bool prefetch = first + kPrefetchColumns < strip.width;
    // The rows are stepped to, never formed past the last one.
    const uint8_t* gray = regionRow(strip, 0) + first;
    uint8_t* out = outputRow(output, 0) + first / 8;
    if (rowPitch == 0 && columns == kIntervalColumns) {
        thresholdSteadyInterval(gray, out, thresholds, strip.stride, output.stride, rows, prefetch);
        return;
    }
    for (int32_t r = 0; r < rows; ++r) {
        if (r != 0) {
            thresholds += rowPitch;
            gray -= strip.stride;
            out -= output.stride;
        }
        if (prefetch) {
            _mm_prefetch(reinterpret_cast<const char*>(gray + kPrefetchColumns), _MM_HINT_T0);
        }
        if (columns == kIntervalColumns) {
            // A whole interval, the common case: one word of output.
            uint32_t bytes;
            std::memcpy(&bytes, out, sizeof bytes);
            bytes &= keepMask32(gray, thresholds);
            std::memcpy(out, &bytes, sizeof bytes);
            continue;
        }
        thresholdRow(gray, thresholds, out, columns);
    }
}

}  // namespace morvane

#endif
