#include "common/simd.h"

#if MORVANE_HAVE_AVX2

#include <immintrin.h>

#include "common/avx2_helpers.h"
#include "table/cell_sum_kernels.h"

namespace morvane {
namespace {

constexpr int32_t kWide = 32;
constexpr int32_t kNarrow = 16;

// Spans are summed in groups of this many, whose vector totals and tail
// masks live in the frame.
constexpr int32_t kSpansPerGroup = 64;

// Keeps the last (width mod lanes) bytes of the last `lanes` bytes of a span
// whose earlier whole groups are already counted; all of them when the width
// is a multiple of lanes, whose last group is whole.
MORVANE_AVX2_FUNCTION __m256i tailMask(int32_t width) {
    const int32_t lanes = width < kWide ? kNarrow : kWide;
    const int32_t tail = width % lanes;
    if (tail == 0) return _mm256_set1_epi8(-1);
    const __m256i index =
        _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                         21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
    return _mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(lanes - 1 - tail)));
}

// The sum of one span's row of width >= 16 bytes: whole groups, then the
// last group masked to the bytes not yet counted, so that nothing before
// part or at or after part + width is read. Spans narrower than 32 bytes go
// 16 at a time.
MORVANE_AVX2_FUNCTION __m256i addSpanRow(__m256i total, const uint8_t* part, int32_t width,
                                         __m256i mask) {
    const __m256i zero = _mm256_setzero_si256();
    if (width < kWide) {
        const int32_t last = width - kNarrow;
        __m128i narrow = _mm_setzero_si128();
        if (last > 0) narrow = _mm_sad_epu8(avx2::load128(part), _mm_setzero_si128());
        const __m128i end = _mm_and_si128(avx2::load128(part + last), _mm256_castsi256_si128(mask));
        narrow = _mm_add_epi64(narrow, _mm_sad_epu8(end, _mm_setzero_si128()));
        return _mm256_add_epi64(total, _mm256_inserti128_si256(zero, narrow, 0));
    }
    const int32_t last = width - kWide;
    for (int32_t c = 0; c < last; c += kWide) {
        total = _mm256_add_epi64(total, _mm256_sad_epu8(avx2::load256(part + c), zero));
    }
    const __m256i end = _mm256_and_si256(avx2::load256(part + last), mask);
    return _mm256_add_epi64(total, _mm256_sad_epu8(end, zero));
}

MORVANE_AVX2_FUNCTION void sumGroup(RegionView region, int32_t top, int32_t bottom,
                                    const ColumnSpan* spans, int32_t spanCount, int64_t* sums) {
    // Each 64-bit lane gains at most 8 x 255 per load of bytes in memory, so
    // the lanes never need flushing.
    __m256i totals[kSpansPerGroup];
    __m256i masks[kSpansPerGroup];
    for (int32_t i = 0; i < spanCount; ++i) {
        totals[i] = _mm256_setzero_si256();
        masks[i] = tailMask(spans[i].width);
        sums[i] = 0;
    }
    for (int32_t r = top; r < bottom; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t i = 0; i < spanCount; ++i) {
            const int32_t width = spans[i].width;
            if (width < kNarrow) {
                // Too narrow for one load inside the span.
                sums[i] += sumRowScalar(row + spans[i].left, width);
                continue;
            }
            totals[i] = addSpanRow(totals[i], row + spans[i].left, width, masks[i]);
        }
    }
    for (int32_t i = 0; i < spanCount; ++i) sums[i] += avx2::sumQuarters(totals[i]);
}

}  // namespace

MORVANE_AVX2_FUNCTION void sumBandCellsAvx2(RegionView region, int32_t top, int32_t bottom,
                                            const ColumnSpan* spans, int32_t spanCount,
                                            int64_t* sums) {
    while (spanCount > 0) {
        const int32_t count = spanCount < kSpansPerGroup ? spanCount : kSpansPerGroup;
        sumGroup(region, top, bottom, spans, count, sums);
        spans += count;
        sums += count;
        spanCount -= count;
    }
}

}  // namespace morvane

#endif
