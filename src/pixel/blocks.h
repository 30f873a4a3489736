#ifndef MORVANE_PIXEL_BLOCKS_H
#define MORVANE_PIXEL_BLOCKS_H

#include "common/types.h"
#include "kernels/kernel_table.h"
#include "pixel/block_observer.h"

namespace morvane {

// Decides one threshold per 32 x 32 block and thresholds the region strip by
// strip. RESULT_OK, or RESULT_NO_MEMORY with the output as edge marking left it.
// The forms without a table use the processor's (selectKernels).
//
// The reference form of the block stage: a call of the library runs it as
// markEdgesAndBinarizeByBlocks, below, which tests/pixel/blocks_test.cpp
// (MarkEdgesAndBinarizeByBlocks.EqualsMarkingFirst) holds to markEdges
// followed by this function, refused buffers included.
[[nodiscard]] int32_t binarizeByBlocks(RegionView region, OutputBitmap output,
                                       int32_t globalThreshold, int32_t baseThreshold,
                                       int32_t blockTolerance, const CellRecord* cells,
                                       int32_t cellCount, int32_t backgroundPeak,
                                       const KernelTable& kernels,
                                       BlockRowObserver* observer = nullptr);
[[nodiscard]] int32_t binarizeByBlocks(RegionView region, OutputBitmap output,
                                       int32_t globalThreshold, int32_t baseThreshold,
                                       int32_t blockTolerance, const CellRecord* cells,
                                       int32_t cellCount, int32_t backgroundPeak,
                                       BlockRowObserver* observer = nullptr);

// markEdges with edgeThreshold followed by binarizeByBlocks, with the same
// output and result, the edges marked band by band just ahead of the block
// rows that count them; on RESULT_NO_MEMORY the output holds the edge marks.
// What a call of the library runs for edge marking and the block stage.
[[nodiscard]] int32_t markEdgesAndBinarizeByBlocks(
    RegionView region, OutputBitmap output, int32_t edgeThreshold, int32_t globalThreshold,
    int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells, int32_t cellCount,
    int32_t backgroundPeak, const KernelTable& kernels, BlockRowObserver* observer = nullptr);
[[nodiscard]] int32_t markEdgesAndBinarizeByBlocks(
    RegionView region, OutputBitmap output, int32_t edgeThreshold, int32_t globalThreshold,
    int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells, int32_t cellCount,
    int32_t backgroundPeak, BlockRowObserver* observer = nullptr);

// Measures the blockColumns blocks of block row blockRow into stats.
void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output,
                     int32_t blockRow, int32_t blockColumns, const KernelTable& kernels);
void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output,
                     int32_t blockRow, int32_t blockColumns);

}  // namespace morvane

#endif
