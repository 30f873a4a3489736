#include "common/simd.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include "common/bit_order.h"
#include "pixel/edge_marking_kernels.h"

namespace morvane {

namespace {

constexpr int32_t kFirstColumn = 8;
constexpr int32_t kLanes = 16;

// Sobel differences lie in -1020 ... 1020, so a threshold beyond +-1021
// decides every test as +-1021 does; clamped, the threshold and the bounds
// derived from it fit 16-bit lanes.
constexpr int32_t kThresholdLimit = 1021;

// Sixteen source bytes as two vectors of 16-bit lanes: the bytes at even
// offsets and the bytes at odd offsets. Two loads one column apart then give
// every column of a 3-wide window without a byte shuffle.
struct Lanes {
    __m128i even, odd;
};

Lanes loadLanes(const uint8_t* p, __m128i lowByte) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return {_mm_and_si128(bytes, lowByte), _mm_srli_epi16(bytes, 8)};
}

// Bit i for column c + i, from the test results of columns c + 2k (even) and
// c + 2k + 1 (odd): the low byte of each lane carries the even column and the
// high byte the odd one, which puts the bytes in column order.
uint32_t columnMask(__m128i even, __m128i odd) {
    const __m128i bytes = _mm_or_si128(_mm_srli_epi16(even, 8), _mm_slli_epi16(odd, 8));
    return static_cast<uint32_t>(_mm_movemask_epi8(bytes));
}

// Clears the marks of columns c ... c + 15 (bit i for column c + i) in the two
// output bytes that begin at out, whose first pixel is column c.
void clearMarks(uint8_t* out, uint32_t marks) {
    out[0] = static_cast<uint8_t>(out[0] & ~kReversedBits[marks & 0xFFu]);
    out[1] = static_cast<uint8_t>(out[1] & ~kReversedBits[(marks >> 8) & 0xFFu]);
}

}  // namespace

void markEdgeRowSse2(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                     uint8_t* outAbove, uint8_t* outCentre, uint8_t* outBelow,
                     int32_t lastColumn, int32_t edgeThreshold) {
    const int32_t t = edgeThreshold < -kThresholdLimit ? -kThresholdLimit
                      : edgeThreshold > kThresholdLimit ? kThresholdLimit
                                                        : edgeThreshold;
    // g > t - 1 is g >= t, and 1 - t > g is -g >= t.
    const __m128i belowLow = _mm_set1_epi16(static_cast<int16_t>(t - 1));
    const __m128i aboveHigh = _mm_set1_epi16(static_cast<int16_t>(1 - t));
    const __m128i lowByte = _mm_set1_epi16(0x00FF);

    int32_t c = kFirstColumn;
    for (; c + kLanes - 1 <= lastColumn; c += kLanes) {
        // Loads from c - 1 hold columns c - 1 + 2k (even) and c + 2k (odd),
        // loads from c + 1 hold columns c + 1 + 2k and c + 2 + 2k. The even
        // results are those of columns c + 2k, the odd ones of c + 1 + 2k.
        const Lanes a0 = loadLanes(above + c - 1, lowByte);
        const Lanes a1 = loadLanes(above + c + 1, lowByte);
        const Lanes m0 = loadLanes(centre + c - 1, lowByte);
        const Lanes m1 = loadLanes(centre + c + 1, lowByte);
        const Lanes b0 = loadLanes(below + c - 1, lowByte);
        const Lanes b1 = loadLanes(below + c + 1, lowByte);

        // gx = (left column sum) - (right column sum).
        const __m128i centreEven = _mm_sub_epi16(m0.even, m1.even);
        const __m128i centreOdd = _mm_sub_epi16(m0.odd, m1.odd);
        const __m128i gxEven = _mm_add_epi16(
            _mm_sub_epi16(_mm_add_epi16(a0.even, b0.even), _mm_add_epi16(a1.even, b1.even)),
            _mm_add_epi16(centreEven, centreEven));
        const __m128i gxOdd = _mm_add_epi16(
            _mm_sub_epi16(_mm_add_epi16(a0.odd, b0.odd), _mm_add_epi16(a1.odd, b1.odd)),
            _mm_add_epi16(centreOdd, centreOdd));

        // gy = (upper row sum) - (lower row sum), from the column differences.
        const __m128i d0Even = _mm_sub_epi16(a0.even, b0.even);
        const __m128i d0Odd = _mm_sub_epi16(a0.odd, b0.odd);
        const __m128i d1Even = _mm_sub_epi16(a1.even, b1.even);
        const __m128i d1Odd = _mm_sub_epi16(a1.odd, b1.odd);
        const __m128i gyEven =
            _mm_add_epi16(_mm_add_epi16(d0Even, d1Even), _mm_add_epi16(d0Odd, d0Odd));
        const __m128i gyOdd =
            _mm_add_epi16(_mm_add_epi16(d0Odd, d1Odd), _mm_add_epi16(d1Even, d1Even));

        // Most of a page is flat: skip the bit work where nothing is marked.
        const __m128i highest =
            _mm_max_epi16(_mm_max_epi16(gxEven, gxOdd), _mm_max_epi16(gyEven, gyOdd));
        const __m128i lowest =
            _mm_min_epi16(_mm_min_epi16(gxEven, gxOdd), _mm_min_epi16(gyEven, gyOdd));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(highest, belowLow),
                                           _mm_cmpgt_epi16(aboveHigh, lowest))) == 0) {
            continue;
        }

        const __m128i rightEven = _mm_cmpgt_epi16(gxEven, belowLow);
        const __m128i rightOdd = _mm_cmpgt_epi16(gxOdd, belowLow);
        const __m128i leftEven = _mm_cmpgt_epi16(aboveHigh, gxEven);
        const __m128i leftOdd = _mm_cmpgt_epi16(aboveHigh, gxOdd);
        const __m128i downEven = _mm_cmpgt_epi16(gyEven, belowLow);
        const __m128i downOdd = _mm_cmpgt_epi16(gyOdd, belowLow);
        const __m128i upEven = _mm_cmpgt_epi16(aboveHigh, gyEven);
        const __m128i upOdd = _mm_cmpgt_epi16(aboveHigh, gyOdd);
        const uint32_t right = columnMask(rightEven, rightOdd);
        const uint32_t left = columnMask(leftEven, leftOdd);
        const uint32_t down = columnMask(downEven, downOdd);
        const uint32_t up = columnMask(upEven, upOdd);
        const int32_t byte = c >> 3;
        if (up) clearMarks(outAbove + byte, up);
        if (down) clearMarks(outBelow + byte, down);
        // Centre-row marks of columns c - 1 ... c + 16 as bits 0 ... 17; the
        // two outer ones fall into the neighbouring bytes.
        const uint32_t row = (right << 2) | left;
        if (row & 0x1FFFEu) clearMarks(outCentre + byte, row >> 1);
        if (row & 0x1u) outCentre[byte - 1] = static_cast<uint8_t>(outCentre[byte - 1] & ~0x01u);
        if (row & 0x20000u) {
            outCentre[byte + 2] = static_cast<uint8_t>(outCentre[byte + 2] & ~0x80u);
        }
    }
    if (c <= lastColumn) {
        markEdgeGroupsScalar(above, centre, below, outAbove, outCentre, outBelow, c, lastColumn,
                             edgeThreshold);
    }
}

}  // namespace morvane

#endif
