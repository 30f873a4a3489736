// The inner loop of the block statistics, a separate function so that a
// vectorised form can sit beside it and be tested against it.
#ifndef MORVANE_PIXEL_BLOCK_KERNELS_H
#define MORVANE_PIXEL_BLOCK_KERNELS_H

#include "common/simd.h"
#include "common/types.h"

namespace morvane {

// Measures the block of region columns [left, right) and rows [top, bottom)
// into stats: markedCount, blockThreshold, meanGray and darkCount, nothing
// else. The block holds at least one pixel.
void measureBlockScalar(BlockStats* stats, RegionView region, OutputBitmap output, int32_t left,
                        int32_t right, int32_t top, int32_t bottom);

#if MORVANE_HAVE_SSE2
// The same measurement, with the same bits in stats, for a block of at most
// 32 x 32 pixels; reads exactly the region and output bytes that
// measureBlockScalar reads.
void measureBlockSse2(BlockStats* stats, RegionView region, OutputBitmap output, int32_t left,
                      int32_t right, int32_t top, int32_t bottom);
#endif

}  // namespace morvane

#endif
