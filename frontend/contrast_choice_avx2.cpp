// The AVX2 form of the contrast statistics' inner loops: 32 pixels a step
// for the gray range and the masks, and the counts with the POPCNT
// instruction, which every processor with AVX2 has.
#include "contrast_choice_kernels.h"

#if MORVANE_HAVE_AVX2

#include <immintrin.h>

#include <algorithm>

namespace morvane::frontend {
namespace {

using contrast_bits::fromLeft;
using contrast_bits::fromRight;
using contrast_bits::kReach;
using contrast_bits::kWindow;

// The attribute turns AVX2 and POPCNT on function by function, so code outside these functions
// gains no such instructions. The small helpers carry it too, because the intrinsics they use can
// be inlined only into a function with the same target.
#define MORVANE_AVX2_POPCNT_FUNCTION __attribute__((target("avx2,popcnt")))

MORVANE_AVX2_POPCNT_FUNCTION inline __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
MORVANE_AVX2_POPCNT_FUNCTION inline void store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Each output byte is the extreme of seven unaligned loads starting at x - 3 ... x + 3, so no
// intermediate rows are needed and the scratch argument stays unnamed.
MORVANE_AVX2_POPCNT_FUNCTION void horizontalRangeAvx2(const uint8_t* row, int32_t width, uint8_t*,
                                                      uint8_t* lo, uint8_t* hi) {
    if (width < kWindow) {
        horizontalRangeDirect(row, width, 0, width, lo, hi);
        return;
    }
    int32_t x = kReach;
    // The last load ends at row[x + 34], hence the bound. With width 100 the vectors take x = 3
    // and 35, covering columns 3 to 66; at 67 the test 102 <= 100 fails.
    for (; x + 32 + kReach <= width; x += 32) {
        const uint8_t* p = row + x - kReach;
        const __m256i v0 = load(p), v1 = load(p + 1), v2 = load(p + 2), v3 = load(p + 3);
        const __m256i v4 = load(p + 4), v5 = load(p + 5), v6 = load(p + 6);
        store(lo + x,
              _mm256_min_epu8(_mm256_min_epu8(_mm256_min_epu8(v0, v1), _mm256_min_epu8(v2, v3)),
                              _mm256_min_epu8(_mm256_min_epu8(v4, v5), v6)));
        store(hi + x,
              _mm256_max_epu8(_mm256_max_epu8(_mm256_max_epu8(v0, v1), _mm256_max_epu8(v2, v3)),
                              _mm256_max_epu8(_mm256_max_epu8(v4, v5), v6)));
    }
    // Takes the interior columns the vectors left, 67 to 96 for width 100, or the whole interior
    // when the row is too short for one step. The two calls after it do the clipped windows at the
    // ends.
    horizontalRangeDirect(row, width, x, width - kReach, lo, hi);
    horizontalRangeDirect(row, width, 0, kReach, lo, hi);
    horizontalRangeDirect(row, width, width - kReach, width, lo, hi);
}

// Bit i to bit 63 - i: movemask puts the leftmost pixel in the lowest bit,
// the masks keep it in the highest.
MORVANE_AVX2_POPCNT_FUNCTION inline uint64_t reversed(uint64_t v) {
    // Swaps bytes, then nibbles, pairs and single bits: bit 0 moves to 56, 60, 62 and finally 63.
    v = __builtin_bswap64(v);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    return ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
}

MORVANE_AVX2_POPCNT_FUNCTION inline uint64_t bitsOf(__m256i flags) {
    // The cast through uint32_t prevents sign extension: with the 32nd flag set, movemask's int is
    // negative and would otherwise fill the upper half, which belongs to the next 32 pixels.
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(flags)));
}

MORVANE_AVX2_POPCNT_FUNCTION void maskRowAvx2(const uint8_t* g, const uint8_t* const* lows,
                                              const uint8_t* const* highs, int32_t rows, int32_t n,
                                              int32_t strongRange, int32_t otsuThreshold,
                                              uint64_t* strong, uint64_t* light, uint64_t* ink) {
    const __m256i least = _mm256_set1_epi8(static_cast<char>(std::clamp(strongRange, 0, 255)));
    const __m256i t = _mm256_set1_epi8(static_cast<char>(std::clamp(otsuThreshold, 0, 255)));
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    // A negative threshold clamps to 0, which would still mark gray 0 as ink, so the ink word is
    // cleared separately.
    const bool anyInk = otsuThreshold >= 0;
    const int32_t full = n / 64;
    for (int32_t k = 0; k < full; ++k) {
        uint64_t ms = 0, ml = 0, mi = 0;
        for (int32_t j = 0; j < 2; ++j) {
            const int32_t at = 64 * k + 32 * j;
            __m256i lo = load(lows[0] + at);
            __m256i hi = load(highs[0] + at);
            // The row extremes are already horizontal, so taking them over the rows completes the
            // two-dimensional window. Row 0 seeds the result, so rows must be at least 1.
            for (int32_t r = 1; r < rows; ++r) {
                lo = _mm256_min_epu8(lo, load(lows[r] + at));
                hi = _mm256_max_epu8(hi, load(highs[r] + at));
            }
            const __m256i gv = load(g + at);
            const __m256i range = _mm256_subs_epu8(hi, lo);
            // AVX2 has no unsigned byte >=, so equality with the maximum stands in: for least 40,
            // a range of 40 passes and 39 does not.
            const __m256i s = _mm256_cmpeq_epi8(_mm256_max_epu8(range, least), range);
            // lo <= gray <= hi: both differences are bytes; compared signed
            // once shifted by 128.
            const __m256i above = _mm256_xor_si256(_mm256_sub_epi8(gv, lo), flip);
            const __m256i below = _mm256_xor_si256(_mm256_sub_epi8(hi, gv), flip);
            // The comparison is strict, so the exact middle is not light: with lo 100 and hi 160,
            // gray 131 gives 31 > 29 and is light, gray 130 gives 30 against 30 and is not.
            const __m256i l = _mm256_and_si256(s, _mm256_cmpgt_epi8(above, below));
            const __m256i i = _mm256_cmpeq_epi8(_mm256_min_epu8(gv, t), gv);
            ms |= bitsOf(s) << (32 * j);
            ml |= bitsOf(l) << (32 * j);
            mi |= bitsOf(i) << (32 * j);
        }
        strong[k] = reversed(ms);
        light[k] = reversed(ml);
        ink[k] = anyInk ? reversed(mi) : 0;
    }
    // A partial last word goes to the plain form, which also clears the bits past the row's end;
    // vector loads here would read beyond column n - 1.
    if (64 * full < n)
        maskRowPlainFrom(g, lows, highs, rows, n, strongRange, otsuThreshold, strong, light, ink,
                         full);
}

MORVANE_AVX2_POPCNT_FUNCTION inline int64_t bits(uint64_t v) {
    return static_cast<int64_t>(__builtin_popcountll(v));
}

MORVANE_AVX2_POPCNT_FUNCTION void countRowAvx2(const uint64_t* const* black,
                                               const uint64_t* const* white, const uint64_t* strong,
                                               const uint64_t* light, const uint64_t* dilatedInk,
                                               int32_t words, TrialCounts* t) {
    const uint64_t* b = black[1];
    const uint64_t* wt = white[1];
    // Local sums avoid a write through t for each word; they are added to t at the end, so counts
    // accumulate over successive rows.
    int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0, c6 = 0;
    for (int32_t k = 0; k < words; ++k) {
        const uint64_t whiteBeside =
            fromLeft(wt, k) | fromRight(wt, k, words) | white[0][k] | white[2][k];
        const uint64_t blackBeside =
            fromLeft(b, k) | fromRight(b, k, words) | black[0][k] | black[2][k];
        const uint64_t blackEdge = b[k] & whiteBeside;
        // Strong is applied here already because ~light also holds for weak pixels, which
        // whiteEdgeDark must not count. The black edge stays unfiltered, since its full count is
        // needed; light is a subset of strong, so masking with light alone suffices there.
        const uint64_t whiteEdge = wt[k] & blackBeside & strong[k];
        c0 += bits(b[k]);
        c1 += bits(b[k] & ~dilatedInk[k]);
        c2 += bits(blackEdge);
        c3 += bits(blackEdge & strong[k]);
        c4 += bits(blackEdge & light[k]);
        c5 += bits(whiteEdge);
        c6 += bits(whiteEdge & ~light[k]);
    }
    t->black += c0;
    t->blackOutsideInk += c1;
    t->blackEdge += c2;
    t->blackEdgeStrong += c3;
    t->blackEdgeLight += c4;
    t->whiteEdgeStrong += c5;
    t->whiteEdgeDark += c6;
}

}  // namespace

// Entered in the tier list and chosen as best only after the processor check for both AVX2 and
// POPCNT; calling these functions without it could hit an illegal instruction.
const ContrastKernels kContrastKernelsAvx2 = {"avx2", horizontalRangeAvx2, maskRowAvx2,
                                              countRowAvx2};

}  // namespace morvane::frontend

#endif
