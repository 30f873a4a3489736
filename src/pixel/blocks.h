#ifndef MORVANE_PIXEL_BLOCKS_H
#define MORVANE_PIXEL_BLOCKS_H

#include "common/executor.h"
#include "common/kernel_table.h"
#include "common/types.h"
#include "pixel/block_observer.h"

namespace morvane {

// The block grid of a region: blockColumns x blockRows blocks of 32 x 32
// pixels over all but its last four columns and rows (none when it has four
// or fewer).
struct BlockGridSize {
    int32_t blockColumns;
    int32_t blockRows;
};
[[nodiscard]] BlockGridSize blockGridSize(int32_t width, int32_t height);

// markEdgesAndBinarizeByBlocks spread over count bands that executor runs
// at the same time: each band of block rows marks, measures, decides and
// thresholds its own rows, and the strips across the bands' edges are
// thresholded after the bands, at the same time. A band holds at least one
// block row: a grid of fewer rows than count takes as many bands as it has
// rows. Work memory: stats, room for the whole grid's blocks
// (blockGridSize), and surfaces, (count - 1) x 32 x width values.
struct BlockBands {
    Executor* executor;
    int32_t count;
    BlockStats* stats;
    SurfaceValue* surfaces;
};

// Decides one threshold per 32 x 32 block and thresholds the region strip by
// strip. RESULT_OK, or RESULT_NO_MEMORY with the output as edge marking left it.
// The forms without a table use the processor's (selectKernels).
//
// The reference form of the block stage (blocks_reference.cpp, which tests
// and benchmarks link and the shipped library does not): a call of the
// library runs it as markEdgesAndBinarizeByBlocks, below, which
// tests/pixel/blocks_test.cpp (MarkEdgesAndBinarizeByBlocks.EqualsMarkingFirst)
// holds to markEdges followed by this function, refused buffers included.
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
// With bands (and no observer) the work is spread over them; the output and
// result are the same, the request for work memory as well. The form without
// a table is in blocks_reference.cpp, for tests and benchmarks only.
[[nodiscard]] int32_t markEdgesAndBinarizeByBlocks(
    RegionView region, OutputBitmap output, int32_t edgeThreshold, int32_t globalThreshold,
    int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells, int32_t cellCount,
    int32_t backgroundPeak, const KernelTable& kernels, BlockRowObserver* observer = nullptr,
    const BlockBands* bands = nullptr);
[[nodiscard]] int32_t markEdgesAndBinarizeByBlocks(RegionView region, OutputBitmap output,
                                                   int32_t edgeThreshold, int32_t globalThreshold,
                                                   int32_t baseThreshold, int32_t blockTolerance,
                                                   const CellRecord* cells, int32_t cellCount,
                                                   int32_t backgroundPeak,
                                                   BlockRowObserver* observer = nullptr);

// The stage both of the above run: with edgeThreshold the edges are marked
// band by band (markEdgesAndBinarizeByBlocks); with it null the output's
// bits are taken as they are (binarizeByBlocks, after markEdges).
[[nodiscard]] int32_t blockStage(RegionView region, OutputBitmap output, int32_t globalThreshold,
                                 int32_t baseThreshold, int32_t blockTolerance,
                                 const CellRecord* cells, int32_t cellCount, int32_t backgroundPeak,
                                 const KernelTable& kernels, BlockRowObserver* observer,
                                 const int32_t* edgeThreshold, const BlockBands* bands);

// Measures the blockColumns blocks of block row blockRow into stats. The form
// without a table is in blocks_reference.cpp, for tests and benchmarks only.
void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output, int32_t blockRow,
                     int32_t blockColumns, const KernelTable& kernels);
void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output, int32_t blockRow,
                     int32_t blockColumns);

}  // namespace morvane

#endif
