// The SSE2 form of the contrast statistics' inner loops: 16 pixels a step
// for the gray range and the masks, two words a step for the counts (the
// bits summed in bytes, as x86 before POPCNT has no instruction for it).
#include "contrast_choice_kernels.h"

#if MORVANE_HAVE_SSE2

#include <emmintrin.h>

#include <algorithm>

#include "common/sse2_helpers.h"

namespace morvane::frontend {
namespace {

using contrast_bits::fromLeft;
using contrast_bits::fromRight;
using contrast_bits::kReach;
using contrast_bits::kWindow;
using sse2::load;
using sse2::store;

void horizontalRangeSse2(const uint8_t* row, int32_t width, uint8_t*, uint8_t* lo, uint8_t* hi) {
    if (width < kWindow) {
        horizontalRangeDirect(row, width, 0, width, lo, hi);
        return;
    }
    int32_t x = kReach;
    for (; x + 16 + kReach <= width; x += 16) {
        const uint8_t* p = row + x - kReach;
        const __m128i v0 = load(p), v1 = load(p + 1), v2 = load(p + 2), v3 = load(p + 3);
        const __m128i v4 = load(p + 4), v5 = load(p + 5), v6 = load(p + 6);
        store(lo + x, _mm_min_epu8(_mm_min_epu8(_mm_min_epu8(v0, v1), _mm_min_epu8(v2, v3)),
                                   _mm_min_epu8(_mm_min_epu8(v4, v5), v6)));
        store(hi + x, _mm_max_epu8(_mm_max_epu8(_mm_max_epu8(v0, v1), _mm_max_epu8(v2, v3)),
                                   _mm_max_epu8(_mm_max_epu8(v4, v5), v6)));
    }
    horizontalRangeDirect(row, width, x, width - kReach, lo, hi);
    horizontalRangeDirect(row, width, 0, kReach, lo, hi);
    horizontalRangeDirect(row, width, width - kReach, width, lo, hi);
}

// Bit i to bit 63 - i: movemask puts the leftmost pixel in the lowest bit,
// the masks keep it in the highest.
inline uint64_t reversed(uint64_t v) {
    v = (v >> 32) | (v << 32);
    v = ((v >> 16) & 0x0000FFFF0000FFFFu) | ((v & 0x0000FFFF0000FFFFu) << 16);
    v = ((v >> 8) & 0x00FF00FF00FF00FFu) | ((v & 0x00FF00FF00FF00FFu) << 8);
    v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    return ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
}

inline uint64_t bitsOf(__m128i flags) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(flags)));
}

void maskRowSse2(const uint8_t* g, const uint8_t* const* lows, const uint8_t* const* highs,
                 int32_t rows, int32_t n, int32_t strongRange, int32_t otsuThreshold,
                 uint64_t* strong, uint64_t* light, uint64_t* ink) {
    const __m128i least = _mm_set1_epi8(static_cast<char>(std::clamp(strongRange, 0, 255)));
    const __m128i t = _mm_set1_epi8(static_cast<char>(std::clamp(otsuThreshold, 0, 255)));
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const bool anyInk = otsuThreshold >= 0;
    const int32_t full = n / 64;
    for (int32_t k = 0; k < full; ++k) {
        uint64_t ms = 0, ml = 0, mi = 0;
        for (int32_t j = 0; j < 4; ++j) {
            const int32_t at = 64 * k + 16 * j;
            __m128i lo = load(lows[0] + at);
            __m128i hi = load(highs[0] + at);
            for (int32_t r = 1; r < rows; ++r) {
                lo = _mm_min_epu8(lo, load(lows[r] + at));
                hi = _mm_max_epu8(hi, load(highs[r] + at));
            }
            const __m128i gv = load(g + at);
            const __m128i range = _mm_subs_epu8(hi, lo);
            const __m128i s = _mm_cmpeq_epi8(_mm_max_epu8(range, least), range);
            // lo <= gray <= hi: both differences are bytes; compared signed
            // once shifted by 128.
            const __m128i above = _mm_xor_si128(_mm_sub_epi8(gv, lo), flip);
            const __m128i below = _mm_xor_si128(_mm_sub_epi8(hi, gv), flip);
            const __m128i l = _mm_and_si128(s, _mm_cmpgt_epi8(above, below));
            const __m128i i = _mm_cmpeq_epi8(_mm_min_epu8(gv, t), gv);
            ms |= bitsOf(s) << (16 * j);
            ml |= bitsOf(l) << (16 * j);
            mi |= bitsOf(i) << (16 * j);
        }
        strong[k] = reversed(ms);
        light[k] = reversed(ml);
        ink[k] = anyInk ? reversed(mi) : 0;
    }
    if (64 * full < n)
        maskRowPlainFrom(g, lows, highs, rows, n, strongRange, otsuThreshold, strong, light, ink,
                         full);
}

// Bits set in each byte of v (0 ... 8).
inline __m128i byteCounts(__m128i v) {
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m1));
    v = _mm_add_epi8(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi16(v, 2), m2));
    return _mm_and_si128(_mm_add_epi8(v, _mm_srli_epi16(v, 4)), m4);
}

// The bits set in v, for a word alone.
inline int64_t bits(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int64_t>((v * 0x0101010101010101u) >> 56);
}

// The row's words are in pairs: its scratch rows (black, white) carry a
// clear word before and after, so that the words beside a pair load as
// pairs too; the masks do not, so that an odd last word runs alone.
void countRowSse2(const uint64_t* const* black, const uint64_t* const* white,
                  const uint64_t* strong, const uint64_t* light, const uint64_t* dilatedInk,
                  int32_t words, TrialCounts* t) {
    const uint64_t* b = black[1];
    const uint64_t* wt = white[1];
    const __m128i zero = _mm_setzero_si128();
    constexpr int32_t kCounts = 7;
    __m128i total[kCounts];
    for (__m128i& v : total) v = zero;
    int32_t k = 0;
    while (k + 2 <= words) {
        // At most 31 pairs of 8-bit counts per byte before they are summed.
        __m128i bytes[kCounts];
        for (__m128i& v : bytes) v = zero;
        const int32_t stop = std::min(words, k + 2 * 31);
        for (; k + 2 <= stop; k += 2) {
            const __m128i bk = load(b + k), wk = load(wt + k);
            const __m128i whiteBeside = _mm_or_si128(
                _mm_or_si128(
                    _mm_or_si128(_mm_srli_epi64(wk, 1), _mm_slli_epi64(load(wt + k - 1), 63)),
                    _mm_or_si128(_mm_slli_epi64(wk, 1), _mm_srli_epi64(load(wt + k + 1), 63))),
                _mm_or_si128(load(white[0] + k), load(white[2] + k)));
            const __m128i blackBeside = _mm_or_si128(
                _mm_or_si128(
                    _mm_or_si128(_mm_srli_epi64(bk, 1), _mm_slli_epi64(load(b + k - 1), 63)),
                    _mm_or_si128(_mm_slli_epi64(bk, 1), _mm_srli_epi64(load(b + k + 1), 63))),
                _mm_or_si128(load(black[0] + k), load(black[2] + k)));
            const __m128i sk = load(strong + k), lk = load(light + k);
            const __m128i blackEdge = _mm_and_si128(bk, whiteBeside);
            const __m128i whiteEdge = _mm_and_si128(_mm_and_si128(wk, blackBeside), sk);
            bytes[0] = _mm_add_epi8(bytes[0], byteCounts(bk));
            bytes[1] =
                _mm_add_epi8(bytes[1], byteCounts(_mm_andnot_si128(load(dilatedInk + k), bk)));
            bytes[2] = _mm_add_epi8(bytes[2], byteCounts(blackEdge));
            bytes[3] = _mm_add_epi8(bytes[3], byteCounts(_mm_and_si128(blackEdge, sk)));
            bytes[4] = _mm_add_epi8(bytes[4], byteCounts(_mm_and_si128(blackEdge, lk)));
            bytes[5] = _mm_add_epi8(bytes[5], byteCounts(whiteEdge));
            bytes[6] = _mm_add_epi8(bytes[6], byteCounts(_mm_andnot_si128(lk, whiteEdge)));
        }
        for (int32_t i = 0; i < kCounts; ++i)
            total[i] = _mm_add_epi64(total[i], _mm_sad_epu8(bytes[i], zero));
    }
    t->black += sse2::sumHalves(total[0]);
    t->blackOutsideInk += sse2::sumHalves(total[1]);
    t->blackEdge += sse2::sumHalves(total[2]);
    t->blackEdgeStrong += sse2::sumHalves(total[3]);
    t->blackEdgeLight += sse2::sumHalves(total[4]);
    t->whiteEdgeStrong += sse2::sumHalves(total[5]);
    t->whiteEdgeDark += sse2::sumHalves(total[6]);
    // The odd last word on its own.
    if (k < words) countRowPlainFrom(black, white, strong, light, dilatedInk, words, t, k);
}
}  // namespace

const ContrastKernels kContrastKernelsSse2 = {"sse2", horizontalRangeSse2, maskRowSse2,
                                              countRowSse2};

}  // namespace morvane::frontend

#endif
