#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include <cstring>

#include "common/sse2_helpers.h"
#include "pixel/rounding_tables.h"
#include "pixel/surface_kernels.h"

namespace morvane {

namespace {

constexpr int32_t kIntervalColumns = 32;
constexpr int32_t kColumnPairs = kIntervalColumns / 2;
constexpr int32_t kLanes = 8;  // 16-bit lanes of a vector
// A strip is decided one interval of 32 columns at a time down its rows, so
// each gray row is met in short pieces far apart, which the hardware does
// not fetch ahead on its own: ask for the piece four intervals on.
constexpr int32_t kPrefetchColumns = 4 * kIntervalColumns;

void storeRow(SurfaceValue* target, const __m128i* row, int32_t columns) {
    if (columns == kIntervalColumns) {
        for (int32_t q = 0; q < kIntervalColumns / kLanes; ++q) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + kLanes * q), row[q]);
        }
    } else {
        std::memcpy(target, row, static_cast<std::size_t>(columns) * sizeof(SurfaceValue));
    }
}

// Lanes of pixels 0 ... 7 become pixels 3, 2, 1, 0, 7, 6, 5, 4: with the
// dword swap after packing below, each output byte's pixels end up in the
// order of its bits, leftmost pixel in the most significant one.
__m128i reverseQuads(__m128i lanes) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0x1B), 0x1B);
}

// The keep mask of 16 pixels in output order: bit 7 - (c mod 8) of byte
// c / 8 is set where pixel c stays as it was (gray above threshold).
uint32_t keepMask16(const uint8_t* gray, const SurfaceValue* thresholds) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray));
    const __m128i above = _mm_packs_epi16(
        reverseQuads(_mm_cmpgt_epi16(_mm_unpacklo_epi8(g, zero), sse2::load(thresholds))),
        reverseQuads(_mm_cmpgt_epi16(_mm_unpackhi_epi8(g, zero), sse2::load(thresholds + 8))));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi32(above, 0xB1)));
}

inline void thresholdRow(const uint8_t* gray, const SurfaceValue* thresholds, uint8_t* output,
                         int32_t width) {
    int32_t remaining = width;
    for (; remaining >= 16; remaining -= 16, gray += 16, thresholds += 16, output += 2) {
        const uint32_t keep = keepMask16(gray, thresholds);
        output[0] = static_cast<uint8_t>(output[0] & keep);
        output[1] = static_cast<uint8_t>(output[1] & (keep >> 8));
    }
    if (remaining >= 8) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i g = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gray));
        const __m128i above = _mm_packs_epi16(
            reverseQuads(_mm_cmpgt_epi16(_mm_unpacklo_epi8(g, zero), sse2::load(thresholds))),
            zero);
        const uint32_t keep =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_shuffle_epi32(above, 0xB1)));
        output[0] = static_cast<uint8_t>(output[0] & keep);
        remaining -= 8;
        gray += 8;
        thresholds += 8;
        ++output;
    }
    // The partial last byte: only the bits of its pixels may change.
    if (remaining > 0) thresholdRowScalar(gray, thresholds, output, remaining);
}

}  // namespace

void fillBilinearSse2(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t columns, int32_t rows,
                      int32_t a, int32_t b, int32_t c, int32_t d) {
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
    const __m128i topFirst = sse2::load(top), topLast = sse2::load(top + 8);
    const __m128i signFirst = sse2::load(negative), signLast = sse2::load(negative + 8);
    const __m128i growFirst = _mm_slli_epi16(sse2::load(magnitude), 1);
    const __m128i growLast = _mm_slli_epi16(sse2::load(magnitude + 8), 1);
    __m128i productFirst = _mm_setzero_si128(), productLast = _mm_setzero_si128();
    SurfaceValue* row = surface;
    for (int32_t y = 0; y < rows; y += 2) {
        if (y != 0) row += 2 * rowPitch;
        const __m128i shareFirst = _mm_srli_epi16(_mm_add_epi16(productFirst, half), 5);
        const __m128i shareLast = _mm_srli_epi16(_mm_add_epi16(productLast, half), 5);
        const __m128i valueFirst =
            _mm_add_epi16(topFirst, _mm_sub_epi16(_mm_xor_si128(shareFirst, signFirst), signFirst));
        const __m128i valueLast =
            _mm_add_epi16(topLast, _mm_sub_epi16(_mm_xor_si128(shareLast, signLast), signLast));
        productFirst = _mm_add_epi16(productFirst, growFirst);
        productLast = _mm_add_epi16(productLast, growLast);
        // Each pair's value for both of its columns.
        const __m128i values[kIntervalColumns / kLanes] = {
            _mm_unpacklo_epi16(valueFirst, valueFirst), _mm_unpackhi_epi16(valueFirst, valueFirst),
            _mm_unpacklo_epi16(valueLast, valueLast), _mm_unpackhi_epi16(valueLast, valueLast)};
        storeRow(row, values, columns);
        if (y + 1 < rows) storeRow(row + rowPitch, values, columns);
    }
}

void thresholdRowSse2(const uint8_t* gray, const SurfaceValue* thresholds, uint8_t* output,
                      int32_t width) {
    thresholdRow(gray, thresholds, output, width);
}

void thresholdColumnsSse2(RegionView strip, OutputBitmap output, const SurfaceValue* thresholds,
                          std::ptrdiff_t rowPitch, int32_t first, int32_t columns, int32_t rows) {
    // Only columns of the strip's own rows are asked for.
    const int32_t ahead = first + kPrefetchColumns;
    for (int32_t r = 0; r < rows; ++r) {
        if (r != 0) thresholds += rowPitch;
        const uint8_t* gray = regionRow(strip, r);
        if (ahead < strip.width) {
            _mm_prefetch(reinterpret_cast<const char*>(gray + ahead), _MM_HINT_T0);
        }
        thresholdRow(gray + first, thresholds, outputRow(output, r) + first / 8, columns);
    }
}

}  // namespace morvane

#endif
