// The inner loop of the block statistics, a separate function so that a
// vectorised form can sit beside it and be tested against it.
#ifndef MORVANE_PIXEL_BLOCK_KERNELS_H
#define MORVANE_PIXEL_BLOCK_KERNELS_H

#include "common/simd.h"
#include "common/types.h"

namespace morvane {

// Sets markedCount, blockThreshold (the rounded mean gray of the marked
// pixels, 0 when none is marked) and meanGray (the rounded mean of all the
// block's pixels) from a block's counts and sums, for every form of the
// measurement alike.
inline void setBlockMeans(BlockStats* stats, int32_t marked, int64_t markedSum, int64_t graySum,
                          int64_t pixels) {
    stats->markedCount = marked;
    stats->blockThreshold =
        marked == 0 ? 0 : static_cast<int32_t>(static_cast<double>(markedSum) / marked + 0.5);
    stats->meanGray =
        static_cast<int32_t>(static_cast<double>(graySum) / static_cast<double>(pixels) + 0.5);
}

// Measures the block of region columns [left, right) and rows [top, bottom)
// into stats: markedCount, blockThreshold, meanGray and darkCount, nothing
// else. The block holds at least one pixel.
void measureBlockScalar(BlockStats* stats, RegionView region, OutputBitmap output, int32_t left,
                        int32_t right, int32_t top, int32_t bottom);

// Measures blocks 0 ... blockColumns - 1 of one block row into stats[0 ...
// blockColumns - 1] with measureBlockScalar, block by block: block j holds
// region columns [32 j, min(32 j + 32, region.width)) and rows [top, bottom).
// The plain entry of the kernel table and the reference of the row forms.
void measureBlockRowScalar(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                           int32_t bottom, int32_t blockColumns);

#if MORVANE_HAVE_SSE2
// The same measurement, with the same bits in stats, for a block of at most
// 32 x 32 pixels; reads exactly the region and output bytes that
// measureBlockScalar reads.
void measureBlockSse2(BlockStats* stats, RegionView region, OutputBitmap output, int32_t left,
                      int32_t right, int32_t top, int32_t bottom);

// measureBlockRowScalar with the same bits, for rows [top, bottom), at most
// 32 of them. The region is swept row by row across the blocks rather
// than block by block, so that a page far larger than the caches streams in
// from memory in address order. Reads exactly the bytes the per-block forms
// read.
void measureBlockRowSse2(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                         int32_t bottom, int32_t blockColumns);
#endif

#if MORVANE_HAVE_AVX2
// measureBlockRowSse2 for processors where cpuHasAvx2() holds: the same bits,
// the same bytes read, a row of a full block (32 pixels) per step.
void measureBlockRowAvx2(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                         int32_t bottom, int32_t blockColumns);
#endif

}  // namespace morvane

#endif
