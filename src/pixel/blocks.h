#ifndef MORVANE_PIXEL_BLOCKS_H
#define MORVANE_PIXEL_BLOCKS_H

#include "common/types.h"
#include "pixel/block_observer.h"

namespace morvane {

// Decides one threshold per 32 x 32 block and thresholds the region strip by
// strip. RESULT_OK, or RESULT_NO_MEMORY with the output as edge marking left it.
int32_t binarizeByBlocks(RegionView region, OutputBitmap output, int32_t globalThreshold,
                         int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells,
                         int32_t cellCount, int32_t backgroundPeak,
                         BlockRowObserver* observer = nullptr);

// markEdges with edgeThreshold followed by binarizeByBlocks, with the same
// output and result, the edges marked band by band just ahead of the block
// rows that count them; on RESULT_NO_MEMORY the output holds the edge marks.
int32_t markEdgesAndBinarizeByBlocks(RegionView region, OutputBitmap output,
                                     int32_t edgeThreshold, int32_t globalThreshold,
                                     int32_t baseThreshold, int32_t blockTolerance,
                                     const CellRecord* cells, int32_t cellCount,
                                     int32_t backgroundPeak,
                                     BlockRowObserver* observer = nullptr);

// Measures the blockColumns blocks of block row blockRow into stats.
void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output,
                     int32_t blockRow, int32_t blockColumns);

// measureBlockRow with the kernel chosen by the caller, who asks cpuHasAvx2()
// once for many rows: useAvx2 only when it holds.
void measureBlockRowWith(BlockStats* stats, RegionView region, OutputBitmap output,
                         int32_t blockRow, int32_t blockColumns, bool useAvx2);

}  // namespace morvane

#endif
