// The inner loops of the contrast choice's statistics, in tiers: the plain
// form (the reference, every target), SSE2 (every x86 target) and AVX2 with
// the popcount instruction (asked of the processor at run time). Every form
// gives the plain form's bits; ContrastStatistics takes the best the
// processor has unless it is handed a tier.
#ifndef MORVANE_FRONTEND_CONTRAST_CHOICE_KERNELS_H
#define MORVANE_FRONTEND_CONTRAST_CHOICE_KERNELS_H

#include <cstdint>
#include <vector>

#include "common/simd.h"
#include "contrast_choice.h"

namespace morvane::frontend {

// What the forms share.
namespace contrast_bits {

// The window of lmin and lmax reaches this far from its centre (7 x 7).
constexpr int32_t kReach = 3;
constexpr int32_t kWindow = 2 * kReach + 1;

// Pixels whose left (right) neighbour in the row is set in m.
inline uint64_t fromLeft(const uint64_t* m, int32_t k) {
    return m[k] >> 1 | (k > 0 ? m[k - 1] << 63 : 0);
}
inline uint64_t fromRight(const uint64_t* m, int32_t k, int32_t words) {
    return m[k] << 1 | (k + 1 < words ? m[k + 1] >> 63 : 0);
}

}  // namespace contrast_bits

struct ContrastKernels {
    const char* name;
    // Horizontal 7-pixel minimum and maximum of one row of width pixels,
    // the window clipped to the row, into lo and hi. Scratch holds 2 *
    // width bytes.
    void (*horizontalRange)(const uint8_t* row, int32_t width, uint8_t* scratch, uint8_t* lo,
                            uint8_t* hi);
    // The strong, light and ink masks of one row of n pixels (64 a word,
    // the leftmost column in the most significant bit, bits past n clear)
    // from its gray values g and the horizontal extremes of the rows its
    // windows cover (lows[0 ... rows - 1], highs alike).
    void (*maskRow)(const uint8_t* g, const uint8_t* const* lows, const uint8_t* const* highs,
                    int32_t rows, int32_t n, int32_t strongRange, int32_t otsuThreshold,
                    uint64_t* strong, uint64_t* light, uint64_t* ink);
    // Adds one row's counts to t: black[1] the row's black pixels (black[0]
    // the row above, black[2] below, all clear outside the region), white
    // alike, and the row's masks. The black and white rows have a clear
    // word before and after their words.
    void (*countRow)(const uint64_t* const* black, const uint64_t* const* white,
                     const uint64_t* strong, const uint64_t* light, const uint64_t* dilatedInk,
                     int32_t words, TrialCounts* t);
};

// The plain form.
const ContrastKernels& plainContrastKernels();
// Every form this build has that the processor runs, the plain form first.
std::vector<const ContrastKernels*> availableContrastKernels();
// The last of those: the fastest.
const ContrastKernels& bestContrastKernels();

// The plain mask row from word firstWord on: the vector forms leave the
// row's last, partial word to it.
void maskRowPlainFrom(const uint8_t* g, const uint8_t* const* lows, const uint8_t* const* highs,
                      int32_t rows, int32_t n, int32_t strongRange, int32_t otsuThreshold,
                      uint64_t* strong, uint64_t* light, uint64_t* ink, int32_t firstWord);
// The plain trial counts of a row from word firstWord on: the vector forms
// leave the row's odd last word to it.
void countRowPlainFrom(const uint64_t* const* black, const uint64_t* const* white,
                       const uint64_t* strong, const uint64_t* light, const uint64_t* dilatedInk,
                       int32_t words, TrialCounts* t, int32_t firstWord);
// The plain horizontal extremes of columns first ... end - 1 (windows
// clipped to the row): the vector forms leave the ends to it.
void horizontalRangeDirect(const uint8_t* row, int32_t width, int32_t first, int32_t end,
                           uint8_t* lo, uint8_t* hi);

#if MORVANE_HAVE_SSE2
extern const ContrastKernels kContrastKernelsSse2;
#endif
#if MORVANE_HAVE_AVX2
extern const ContrastKernels kContrastKernelsAvx2;
#endif

}  // namespace morvane::frontend

#endif
