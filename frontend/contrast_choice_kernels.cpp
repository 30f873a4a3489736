#include "contrast_choice_kernels.h"

#include <algorithm>
#include <cstddef>

#include "common/cpu_features.h"

namespace morvane::frontend {
namespace {

using contrast_bits::fromLeft;
using contrast_bits::fromRight;
using contrast_bits::kReach;
using contrast_bits::kWindow;

// The instruction where the build targets it; else the bit-slicing sum
// inline (a library call per word costs more than the sum).
inline int popcount(uint64_t v) {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__POPCNT__) || defined(__aarch64__))
    return __builtin_popcountll(v);
#else
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((v * 0x0101010101010101u) >> 56);
#endif
}

// By value, unlike std::min and std::max, so that loops of them vectorise.
inline uint8_t lesser(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t greater(uint8_t a, uint8_t b) { return a > b ? a : b; }

// Eight flag bytes (0 or 1) as one byte, the first flag in the most
// significant bit. The flags, as the bytes of a number (the first the
// lowest), times 0x8040201008040201 put flag i at bit 63 - i and nothing
// else in the top byte, with no carry into it: eight flags in one multiply.
inline uint8_t packEight(const uint8_t* f) {
    // Written as one expression, compilers read it as one load.
    const uint64_t v = uint64_t{f[0]} | uint64_t{f[1]} << 8 | uint64_t{f[2]} << 16 |
                       uint64_t{f[3]} << 24 | uint64_t{f[4]} << 32 | uint64_t{f[5]} << 40 |
                       uint64_t{f[6]} << 48 | uint64_t{f[7]} << 56;
    return static_cast<uint8_t>((v * 0x8040201008040201u) >> 56);
}
}  // namespace

// The masks of one row from its gray values g and the horizontal extremes
// of the rows its windows cover (rows lows[0 ... rows - 1], highs alike),
// 64 pixels at a time through local arrays (which nothing aliases, so that
// the loops run on vectors). Every pixel lies within its own window's
// range, so the light half (2 * gray > lo + hi) is gray - lo > hi - gray,
// in bytes. Bits past the row's end are clear.
void maskRowPlainFrom(const uint8_t* g, const uint8_t* const* lows, const uint8_t* const* highs,
                      int32_t rows, int32_t n, int32_t strongRange, int32_t otsuThreshold,
                      uint64_t* strong, uint64_t* light, uint64_t* ink, int32_t firstWord) {
    const uint8_t least = static_cast<uint8_t>(std::clamp(strongRange, 0, 255));
    const uint8_t t = static_cast<uint8_t>(std::clamp(otsuThreshold, 0, 255));
    const bool anyInk = otsuThreshold >= 0;
    for (int32_t k = firstWord; 64 * k < n; ++k) {
        const int32_t at = 64 * k;
        const int32_t count = std::min(64, n - at);
        // Past the row's end: a range of 0, not ink once masked below.
        uint8_t cg[64], clo[64], chi[64];
        if (count == 64) {
            std::copy(g + at, g + at + 64, cg);
            std::copy(lows[0] + at, lows[0] + at + 64, clo);
            std::copy(highs[0] + at, highs[0] + at + 64, chi);
            for (int32_t r = 1; r < rows; ++r) {
                const uint8_t* l = lows[r] + at;
                const uint8_t* u = highs[r] + at;
                for (int32_t i = 0; i < 64; ++i) clo[i] = lesser(clo[i], l[i]);
                for (int32_t i = 0; i < 64; ++i) chi[i] = greater(chi[i], u[i]);
            }
        } else {
            std::fill(cg, cg + 64, uint8_t{255});
            std::fill(clo, clo + 64, uint8_t{255});
            std::fill(chi, chi + 64, uint8_t{255});
            std::copy(g + at, g + at + count, cg);
            std::copy(lows[0] + at, lows[0] + at + count, clo);
            std::copy(highs[0] + at, highs[0] + at + count, chi);
            for (int32_t r = 1; r < rows; ++r) {
                for (int32_t i = 0; i < count; ++i) clo[i] = lesser(clo[i], lows[r][at + i]);
                for (int32_t i = 0; i < count; ++i) chi[i] = greater(chi[i], highs[r][at + i]);
            }
        }
        // Most of a page is paper far from ink: no strong range and nothing
        // as dark as T in the whole chunk, so nothing to set.
        uint8_t widest = 0;
        uint8_t darkest = 255;
        for (int32_t i = 0; i < 64; ++i) {
            widest = greater(widest, static_cast<uint8_t>(chi[i] - clo[i]));
            darkest = lesser(darkest, cg[i]);
        }
        if (widest < least && (!anyInk || darkest > t)) {
            strong[k] = light[k] = ink[k] = 0;
            continue;
        }
        uint8_t fs[64], fl[64], fi[64];
        for (int32_t i = 0; i < 64; ++i) {
            const uint8_t range = static_cast<uint8_t>(chi[i] - clo[i]);
            const uint8_t above = static_cast<uint8_t>(cg[i] - clo[i]);
            const uint8_t below = static_cast<uint8_t>(chi[i] - cg[i]);
            fs[i] = range >= least ? 1 : 0;
            fl[i] = static_cast<uint8_t>(fs[i] & (above > below ? 1 : 0));
            fi[i] = cg[i] <= t ? 1 : 0;
        }
        uint64_t ws = 0, wl = 0, wi = 0;
        for (int32_t i = 0; i < 8; ++i) {
            ws = ws << 8 | packEight(fs + 8 * i);
            wl = wl << 8 | packEight(fl + 8 * i);
            wi = wi << 8 | packEight(fi + 8 * i);
        }
        const uint64_t columns = count == 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - count);
        strong[k] = ws & columns;
        light[k] = wl & columns;
        ink[k] = anyInk ? wi & columns : 0;
    }
}

void horizontalRangeDirect(const uint8_t* row, int32_t width, int32_t first, int32_t end,
                           uint8_t* lo, uint8_t* hi) {
    for (int32_t x = first; x < end; ++x) {
        uint8_t l = 255, u = 0;
        for (int32_t i = std::max(0, x - kReach); i <= std::min(width - 1, x + kReach); ++i) {
            l = lesser(l, row[i]);
            u = greater(u, row[i]);
        }
        lo[x] = l;
        hi[x] = u;
    }
}

void countRowPlainFrom(const uint64_t* const* black, const uint64_t* const* white,
                       const uint64_t* strong, const uint64_t* light, const uint64_t* dilatedInk,
                       int32_t words, TrialCounts* t, int32_t firstWord) {
    const uint64_t* b = black[1];
    const uint64_t* wt = white[1];
    for (int32_t k = firstWord; k < words; ++k) {
        const uint64_t whiteBeside =
            fromLeft(wt, k) | fromRight(wt, k, words) | white[0][k] | white[2][k];
        const uint64_t blackBeside =
            fromLeft(b, k) | fromRight(b, k, words) | black[0][k] | black[2][k];
        const uint64_t blackEdge = b[k] & whiteBeside;
        const uint64_t whiteEdge = wt[k] & blackBeside & strong[k];
        t->black += popcount(b[k]);
        t->blackOutsideInk += popcount(b[k] & ~dilatedInk[k]);
        t->blackEdge += popcount(blackEdge);
        t->blackEdgeStrong += popcount(blackEdge & strong[k]);
        t->blackEdgeLight += popcount(blackEdge & light[k]);
        t->whiteEdgeStrong += popcount(whiteEdge);
        t->whiteEdgeDark += popcount(whiteEdge & ~light[k]);
    }
}

namespace {
// Horizontal 7-pixel minimum and maximum of one row, the window clipped to
// the row. Inside, pairwise extremes of 2, then 4 pixels, then two 4s
// overlapping by one cover 7; the three pixels at each end take their
// clipped windows directly. Scratch holds 2 * width bytes.
void horizontalRangePlain(const uint8_t* row, int32_t width, uint8_t* scratch, uint8_t* lo,
                          uint8_t* hi) {
    if (width < kWindow) {
        horizontalRangeDirect(row, width, 0, width, lo, hi);
        return;
    }
    uint8_t* a = scratch;  // a[i]: extremes of row[i ... i + 1], then of row[i ... i + 3]
    uint8_t* b = scratch + width;
    for (int32_t i = 0; i + 1 < width; ++i) {
        const uint8_t p = row[i];
        const uint8_t q = row[i + 1];
        a[i] = lesser(p, q);
        b[i] = greater(p, q);
    }
    for (int32_t i = 0; i + 3 < width; ++i) a[i] = lesser(a[i], a[i + 2]);
    for (int32_t i = 0; i + 3 < width; ++i) b[i] = greater(b[i], b[i + 2]);
    for (int32_t x = kReach; x + kReach < width; ++x) lo[x] = lesser(a[x - kReach], a[x]);
    for (int32_t x = kReach; x + kReach < width; ++x) hi[x] = greater(b[x - kReach], b[x]);
    horizontalRangeDirect(row, width, 0, kReach, lo, hi);
    horizontalRangeDirect(row, width, width - kReach, width, lo, hi);
}

void maskRowPlain(const uint8_t* g, const uint8_t* const* lows, const uint8_t* const* highs,
                  int32_t rows, int32_t n, int32_t strongRange, int32_t otsuThreshold,
                  uint64_t* strong, uint64_t* light, uint64_t* ink) {
    maskRowPlainFrom(g, lows, highs, rows, n, strongRange, otsuThreshold, strong, light, ink, 0);
}

void countRowPlain(const uint64_t* const* black, const uint64_t* const* white,
                   const uint64_t* strong, const uint64_t* light, const uint64_t* dilatedInk,
                   int32_t words, TrialCounts* t) {
    countRowPlainFrom(black, white, strong, light, dilatedInk, words, t, 0);
}

#if MORVANE_HAVE_AVX2
// The AVX2 form counts with POPCNT, which every AVX2 processor has but a
// hypervisor could hide.
bool avx2Runs() { return cpuHasAvx2() && __builtin_cpu_supports("popcnt"); }
#endif

constexpr ContrastKernels kPlain = {"plain", horizontalRangePlain, maskRowPlain, countRowPlain};

}  // namespace

const ContrastKernels& plainContrastKernels() { return kPlain; }

std::vector<const ContrastKernels*> availableContrastKernels() {
    std::vector<const ContrastKernels*> tiers = {&kPlain};
#if MORVANE_HAVE_SSE2
    tiers.push_back(&kContrastKernelsSse2);
#endif
#if MORVANE_HAVE_AVX2
    if (avx2Runs()) tiers.push_back(&kContrastKernelsAvx2);
#endif
    return tiers;
}

const ContrastKernels& bestContrastKernels() {
#if MORVANE_HAVE_AVX2
    if (avx2Runs()) return kContrastKernelsAvx2;
#endif
#if MORVANE_HAVE_SSE2
    return kContrastKernelsSse2;
#else
    return kPlain;
#endif
}

}  // namespace morvane::frontend
