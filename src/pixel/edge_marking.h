#ifndef MORVANE_PIXEL_EDGE_MARKING_H
#define MORVANE_PIXEL_EDGE_MARKING_H

#include "common/types.h"
#include "kernels/kernel_table.h"

namespace morvane {

// Clears the bit of the darker neighbour of every strong Sobel step.
//
// The reference form of edge marking: a call of the library does not run it
// but marks in bands from inside the block stage (markEdgesAndBinarizeByBlocks
// in pixel/blocks.h, through markEdgeRows). Tests pin the two to each other
// (tests/pixel/blocks_test.cpp, the allocation-failure table). The form
// without a table uses the processor's (selectKernels).
void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
               const KernelTable& kernels);
void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold);

// The marks of the examined centre rows among firstRow ... lastRow only, for
// a caller that marks a region in batches of rows; batches that cover every
// row give the marks of markEdges.
void markEdgeRows(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
                  int32_t firstRow, int32_t lastRow, const KernelTable& kernels);

}  // namespace morvane

#endif
