#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include <cstring>

#include "common/bit_order.h"
#include "pixel/rounding_tables.h"
#include "pixel/surface_kernels.h"

namespace morvane {

namespace {

__m128i loadThresholds(const int32_t* thresholds) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(thresholds));
}

// Thresholds saturated to 16 bits: a value below -32768 or above 32767 still
// lies below or above every gray level, so no comparison changes.
__m128i narrowThresholds(const int32_t* thresholds) {
    return _mm_packs_epi32(loadThresholds(thresholds), loadThresholds(thresholds + 4));
}

constexpr int32_t kIntervalColumns = 32;
constexpr int32_t kColumnPairs = kIntervalColumns / 2;

__m128i load16(const int16_t* values) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(values));
}

// The 32-bit form of eight 16-bit values.
void widen(__m128i values, __m128i* low, __m128i* high) {
    const __m128i sign = _mm_srai_epi16(values, 15);
    *low = _mm_unpacklo_epi16(values, sign);
    *high = _mm_unpackhi_epi16(values, sign);
}

// One row of an interval from the values of its 16 column pairs (eight in
// each half), each value repeated for the two columns of its pair.
void spreadPairs(__m128i firstPairs, __m128i lastPairs, __m128i* row) {
    widen(_mm_unpacklo_epi16(firstPairs, firstPairs), &row[0], &row[1]);
    widen(_mm_unpackhi_epi16(firstPairs, firstPairs), &row[2], &row[3]);
    widen(_mm_unpacklo_epi16(lastPairs, lastPairs), &row[4], &row[5]);
    widen(_mm_unpackhi_epi16(lastPairs, lastPairs), &row[6], &row[7]);
}

void storeRow(int32_t* target, const __m128i* row, int32_t columns) {
    if (columns == kIntervalColumns) {
        for (int32_t q = 0; q < kIntervalColumns / 4; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * q), row[q]);
        }
    } else {
        std::memcpy(target, row, static_cast<std::size_t>(columns) * sizeof(int32_t));
    }
}

}  // namespace

void fillBilinearSse2(int32_t* surface, std::ptrdiff_t rowPitch, int32_t columns,
                      int32_t rows, int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t dx = b - a;
    const int32_t dy = c - a;
    const int32_t cross = d - c - b + a;
    // Per column pair: the value on the upper block row, and the magnitude and
    // sign of the slope. Thresholds and slopes are gray-level differences, so
    // 16 bits hold them.
    alignas(16) int16_t top[kColumnPairs] = {};
    alignas(16) int16_t magnitude[kColumnPairs] = {};
    alignas(16) int16_t negative[kColumnPairs] = {};
    const int32_t pairs = (columns + 1) / 2;
    for (int32_t p = 0; p < pairs; ++p) {
        const int32_t slope = dy + roundedStep(2 * p, cross);
        top[p] = static_cast<int16_t>(a + roundedStep(2 * p, dx));
        magnitude[p] = static_cast<int16_t>(slope < 0 ? -slope : slope);
        negative[p] = static_cast<int16_t>(slope < 0 ? -1 : 0);
    }
    // Row y's share y x |slope| / 32, rounded half up, grows by 2 |slope| from
    // one row pair to the next: the same values as the rounding tables hold,
    // by addition (at most 30 x 255 + 16, within 16 bits).
    const __m128i half = _mm_set1_epi16(16);  // rounds the division by 32 half up
    const __m128i topFirst = load16(top), topLast = load16(top + 8);
    const __m128i signFirst = load16(negative), signLast = load16(negative + 8);
    const __m128i growFirst = _mm_slli_epi16(load16(magnitude), 1);
    const __m128i growLast = _mm_slli_epi16(load16(magnitude + 8), 1);
    __m128i productFirst = _mm_setzero_si128(), productLast = _mm_setzero_si128();
    int32_t* row = surface;
    for (int32_t y = 0; y < rows; y += 2) {
        if (y != 0) row += 2 * rowPitch;
        const __m128i shareFirst = _mm_srli_epi16(_mm_add_epi16(productFirst, half), 5);
        const __m128i shareLast = _mm_srli_epi16(_mm_add_epi16(productLast, half), 5);
        const __m128i valueFirst = _mm_add_epi16(
            topFirst, _mm_sub_epi16(_mm_xor_si128(shareFirst, signFirst), signFirst));
        const __m128i valueLast = _mm_add_epi16(
            topLast, _mm_sub_epi16(_mm_xor_si128(shareLast, signLast), signLast));
        productFirst = _mm_add_epi16(productFirst, growFirst);
        productLast = _mm_add_epi16(productLast, growLast);
        __m128i values[kIntervalColumns / 4];
        spreadPairs(valueFirst, valueLast, values);
        storeRow(row, values, columns);
        if (y + 1 < rows) storeRow(row + rowPitch, values, columns);
    }
}

void thresholdRowSse2(const uint8_t* gray, const int32_t* thresholds, uint8_t* output,
                      int32_t width) {
    const __m128i zero = _mm_setzero_si128();
    int32_t remaining = width;
    // Movemask puts the row's first pixel in the lowest bit; kReversedBits
    // turns each byte of the mask into output order. A lane is set where the
    // pixel stays as it was (gray above threshold).
    for (; remaining >= 16; remaining -= 16, gray += 16, thresholds += 16, output += 2) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray));
        const __m128i above = _mm_packs_epi16(
            _mm_cmpgt_epi16(_mm_unpacklo_epi8(g, zero), narrowThresholds(thresholds)),
            _mm_cmpgt_epi16(_mm_unpackhi_epi8(g, zero), narrowThresholds(thresholds + 8)));
        const uint32_t keep = static_cast<uint32_t>(_mm_movemask_epi8(above));
        output[0] = static_cast<uint8_t>(output[0] & kReversedBits[keep & 0xFF]);
        output[1] = static_cast<uint8_t>(output[1] & kReversedBits[keep >> 8]);
    }
    if (remaining >= 8) {
        const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gray));
        const __m128i above = _mm_cmpgt_epi16(_mm_unpacklo_epi8(g, zero),
                                              narrowThresholds(thresholds));
        const uint32_t keep =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above, zero)));
        output[0] = static_cast<uint8_t>(output[0] & kReversedBits[keep]);
        remaining -= 8;
        gray += 8;
        thresholds += 8;
        ++output;
    }
    // The partial last byte: only the bits of its pixels may change.
    if (remaining > 0) thresholdRowScalar(gray, thresholds, output, remaining);
}

}  // namespace morvane

#endif
