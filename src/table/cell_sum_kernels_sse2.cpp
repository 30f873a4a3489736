#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include "common/sse2_helpers.h"
#include "table/cell_sum_kernels.h"

namespace morvane {
namespace {

constexpr int32_t kLanes = 16;

// Spans are summed in groups of this many, whose vector totals and tail
// masks live in the frame.
constexpr int32_t kSpansPerGroup = 64;

// Zeroes the first 16 - (width mod 16) bytes of the last 16 bytes of a span
// of width >= 16, which the whole groups before it have already counted;
// all ones when the width is a multiple of 16, whose last group is whole.
__m128i tailMask(int32_t width) {
    const int32_t tail = width % kLanes;
    if (tail == 0) return _mm_set1_epi8(-1);
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_cmpgt_epi8(index, _mm_set1_epi8(static_cast<char>(15 - tail)));
}

void sumGroup(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
              int32_t spanCount, int64_t* sums) {
    // _mm_sad_epu8 against zero leaves the sum of each 8-byte half, at most
    // 8 x 255, in its 64-bit lane; a lane gains at most 255 per byte read,
    // and the bytes are in memory, so the 64-bit lanes never need flushing.
    const __m128i zero = _mm_setzero_si128();
    __m128i totals[kSpansPerGroup];
    __m128i masks[kSpansPerGroup];
    for (int32_t i = 0; i < spanCount; ++i) {
        totals[i] = zero;
        masks[i] = tailMask(spans[i].width);
        sums[i] = 0;
    }
    for (int32_t r = top; r < bottom; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t i = 0; i < spanCount; ++i) {
            const uint8_t* part = row + spans[i].left;
            const int32_t width = spans[i].width;
            if (width < kLanes) {
                // Too narrow for one load inside the span.
                sums[i] += sumRowScalar(part, width);
                continue;
            }
            // Whole groups up to the last one, then the last 16 bytes of the
            // span masked to the bytes not yet counted: nothing before part
            // or at or after part + width is read.
            __m128i total = totals[i];
            const int32_t last = width - kLanes;
            for (int32_t c = 0; c < last; c += kLanes) {
                total = _mm_add_epi64(total, _mm_sad_epu8(sse2::load(part + c), zero));
            }
            const __m128i end = _mm_and_si128(sse2::load(part + last), masks[i]);
            totals[i] = _mm_add_epi64(total, _mm_sad_epu8(end, zero));
        }
    }
    for (int32_t i = 0; i < spanCount; ++i) sums[i] += sse2::sumHalves(totals[i]);
}

}  // namespace

void sumBandCellsSse2(RegionView region, int32_t top, int32_t bottom, const ColumnSpan* spans,
                      int32_t spanCount, int64_t* sums) {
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
