// The inner loops of the threshold surface, each a separate function so that
// a vectorised form can sit beside it and be tested against it.
#ifndef MORVANE_PIXEL_SURFACE_KERNELS_H
#define MORVANE_PIXEL_SURFACE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "common/simd.h"

namespace morvane {

// The bilinear evaluation of one interval between two block centres, on a
// grid of 2 x 2 pixels: a, b are the upper thresholds (left, right), c, d the
// lower ones. Writes rows 0 ... rows - 1 and columns 0 ... columns - 1 of the
// interval at surface, one row every rowPitch values. rows <= 32,
// columns <= 32, thresholds are gray levels.
void fillBilinearScalar(int32_t* surface, std::ptrdiff_t rowPitch, int32_t columns,
                        int32_t rows, int32_t a, int32_t b, int32_t c, int32_t d);

// Clears the bit of every pixel of one row whose gray level is at or below
// its threshold; the other bits of the row's ceil(width / 8) bytes are kept.
void thresholdRowScalar(const uint8_t* gray, const int32_t* thresholds, uint8_t* output,
                        int32_t width);

#if MORVANE_HAVE_SSE2
// The same surface values as fillBilinearScalar, in the same cells, a row
// pair of all 16 column pairs at a time.
void fillBilinearSse2(int32_t* surface, std::ptrdiff_t rowPitch, int32_t columns,
                      int32_t rows, int32_t a, int32_t b, int32_t c, int32_t d);

// The same decision, with the same bits, sixteen pixels at a time; reads and
// writes exactly the bytes that thresholdRowScalar does.
void thresholdRowSse2(const uint8_t* gray, const int32_t* thresholds, uint8_t* output,
                      int32_t width);
#endif

}  // namespace morvane

#endif
