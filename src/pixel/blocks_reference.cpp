// The reference form of the block stage (blocks.h), over an output whose
// edges are marked already, and the stage's entries with the processor's
// kernels, for tests and benchmarks that run it outside a call of the
// library. The shipped library does not link them.
#include "pixel/blocks.h"

namespace morvane {

int32_t binarizeByBlocks(RegionView region, OutputBitmap output, int32_t globalThreshold,
                         int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells,
                         int32_t cellCount, int32_t backgroundPeak, const KernelTable& kernels,
                         BlockRowObserver* observer) {
    return blockStage(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                      cellCount, backgroundPeak, kernels, observer, nullptr, nullptr);
}

int32_t binarizeByBlocks(RegionView region, OutputBitmap output, int32_t globalThreshold,
                         int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells,
                         int32_t cellCount, int32_t backgroundPeak, BlockRowObserver* observer) {
    return binarizeByBlocks(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                            cellCount, backgroundPeak, selectKernels(), observer);
}

int32_t markEdgesAndBinarizeByBlocks(RegionView region, OutputBitmap output, int32_t edgeThreshold,
                                     int32_t globalThreshold, int32_t baseThreshold,
                                     int32_t blockTolerance, const CellRecord* cells,
                                     int32_t cellCount, int32_t backgroundPeak,
                                     BlockRowObserver* observer) {
    return markEdgesAndBinarizeByBlocks(region, output, edgeThreshold, globalThreshold,
                                        baseThreshold, blockTolerance, cells, cellCount,
                                        backgroundPeak, selectKernels(), observer);
}

void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output, int32_t blockRow,
                     int32_t blockColumns) {
    measureBlockRow(stats, region, output, blockRow, blockColumns, selectKernels());
}

}  // namespace morvane
