// The inner loops of the threshold surface, each a separate function so that
// a vectorised form can sit beside it and be tested against it.
#ifndef MORVANE_PIXEL_SURFACE_KERNELS_H
#define MORVANE_PIXEL_SURFACE_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "common/simd.h"
#include "common/types.h"
#include "pixel/surface.h"

namespace morvane {

// The bilinear evaluation of one interval between two block centres, on a
// grid of 2 x 2 pixels: a, b are the upper thresholds (left, right), c, d the
// lower ones. Writes rows 0 ... rows - 1 and columns 0 ... columns - 1 of the
// interval at surface, one row every rowPitch values. rows <= 32,
// columns <= 32, thresholds are gray levels.
void fillBilinearScalar(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t columns,
                        int32_t rows, int32_t a, int32_t b, int32_t c, int32_t d);

// Clears the bit of every pixel of one row whose gray level is at or below
// its threshold; the other bits of the row's ceil(width / 8) bytes are kept.
void thresholdRowScalar(const uint8_t* gray, const SurfaceValue* thresholds, uint8_t* output,
                        int32_t width);

// The same decision for columns first ... first + columns - 1 of rows
// 0 ... rows - 1 of a strip, right after those surface values were built and
// while they are still in the nearest cache. thresholds holds the values of
// column first, one row every rowPitch values (0: one row for all rows);
// first is a multiple of 8, so that the columns own whole output bytes up to
// the row's last one.
void thresholdColumnsScalar(RegionView strip, OutputBitmap output, const SurfaceValue* thresholds,
                            std::ptrdiff_t rowPitch, int32_t first, int32_t columns, int32_t rows);

#if MORVANE_HAVE_SSE2
// The same surface values as fillBilinearScalar, in the same cells, a row
// pair of all 16 column pairs at a time.
void fillBilinearSse2(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t columns, int32_t rows,
                      int32_t a, int32_t b, int32_t c, int32_t d);

// The same decision, with the same bits, sixteen pixels at a time; reads and
// writes exactly the bytes that thresholdRowScalar does.
void thresholdRowSse2(const uint8_t* gray, const SurfaceValue* thresholds, uint8_t* output,
                      int32_t width);

// thresholdColumnsScalar with the rows of thresholdRowSse2.
void thresholdColumnsSse2(RegionView strip, OutputBitmap output, const SurfaceValue* thresholds,
                          std::ptrdiff_t rowPitch, int32_t first, int32_t columns, int32_t rows);
#endif

#if MORVANE_HAVE_AVX2
// The AVX2 forms, for processors where cpuHasAvx2() holds: the same values
// and bits as the plain forms, reading and writing the same bytes.
// fillBilinearAvx2 takes all 16 column pairs of a row pair at a time, the
// decisions 32 pixels at a time.
void fillBilinearAvx2(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t columns, int32_t rows,
                      int32_t a, int32_t b, int32_t c, int32_t d);
void thresholdRowAvx2(const uint8_t* gray, const SurfaceValue* thresholds, uint8_t* output,
                      int32_t width);
void thresholdColumnsAvx2(RegionView strip, OutputBitmap output, const SurfaceValue* thresholds,
                          std::ptrdiff_t rowPitch, int32_t first, int32_t columns, int32_t rows);
#endif

}  // namespace morvane

#endif
