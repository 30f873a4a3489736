// The inner loop of edge marking, a separate function so that a vectorised
// form can sit beside it and be tested against it.
#ifndef MORVANE_PIXEL_EDGE_MARKING_KERNELS_H
#define MORVANE_PIXEL_EDGE_MARKING_KERNELS_H

#include <cstdint>

#include "common/simd.h"
#include "common/types.h"

namespace morvane {

// Examines columns 8 ... lastColumn of the source row centre, with the rows
// above and below it, and clears the bits of the darker neighbours of every
// step of at least edgeThreshold in the three output rows.
void markEdgeRowScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                       uint8_t* outAbove, uint8_t* outCentre, uint8_t* outBelow, int32_t lastColumn,
                       int32_t edgeThreshold);

// markEdgeRowScalar for every centre row firstRow ... lastRow (firstRow at
// least 1, rows firstRow - 1 ... lastRow + 1 in the region and the bitmap):
// the plain entry of the kernel table, the reference of the vector forms.
void markEdgeRegionScalar(RegionView region, OutputBitmap bitmap, int32_t firstRow, int32_t lastRow,
                          int32_t lastColumn, int32_t edgeThreshold);

// The same walk from column firstColumn on, a multiple of 8 and at least 8,
// so that a vector form can hand its last few columns over to it.
void markEdgeGroupsScalar(const uint8_t* above, const uint8_t* centre, const uint8_t* below,
                          uint8_t* outAbove, uint8_t* outCentre, uint8_t* outBelow,
                          int32_t firstColumn, int32_t lastColumn, int32_t edgeThreshold);

// The vector walk cuts the region into bands of this many centre rows and
// takes each band strip by strip, left to right, before the next: a band of
// a wide page (64 rows of 5000 bytes, with its output rows) stays in the
// second-level cache while its strips take it in, so memory is swept in row
// order rather than down the whole page once per strip, one 4 KB page per
// row. Each strip of a band starts its running terms afresh from the two rows
// above the band, two rows' terms more in every band.
constexpr int32_t kEdgeMarkingBandRows = 64;

#if MORVANE_HAVE_SSE2
// The marks of markEdgeRowScalar for every centre row firstRow ... lastRow
// (firstRow at least 1, rows firstRow - 1 ... lastRow + 1 in the region and
// the bitmap) and columns 8 ... lastColumn. Within a band each source row is
// read once per strip, 16 columns at a time, and its terms are kept for the
// three windows it belongs to; reads and writes stay within what the row walk
// touches.
void markEdgeRegionSse2(RegionView region, OutputBitmap bitmap, int32_t firstRow, int32_t lastRow,
                        int32_t lastColumn, int32_t edgeThreshold);
#endif

#if MORVANE_HAVE_AVX2
// The same marks as markEdgeRegionSse2, 32 columns at a time, for processors
// with AVX2 (see cpuHasAvx2); reads and writes stay within what the row
// walk touches.
MORVANE_AVX2_FUNCTION void markEdgeRegionAvx2(RegionView region, OutputBitmap bitmap,
                                              int32_t firstRow, int32_t lastRow, int32_t lastColumn,
                                              int32_t edgeThreshold);
#endif

}  // namespace morvane

#endif
