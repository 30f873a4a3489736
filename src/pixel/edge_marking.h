#ifndef MORVANE_PIXEL_EDGE_MARKING_H
#define MORVANE_PIXEL_EDGE_MARKING_H

#include "common/kernel_table.h"
#include "common/types.h"

namespace morvane {

// Clears the bit of the darker neighbour of every strong Sobel step.
//
// The reference form of edge marking (edge_marking_reference.cpp, which tests
// and benchmarks link and the shipped library does not): a call of the
// library does not run it but marks in bands from inside the block stage
// (markEdgesAndBinarizeByBlocks in pixel/blocks.h, through markEdgeRows). Tests pin the two to each
// other (tests/pixel/blocks_test.cpp, the allocation-failure table). The form without a table uses
// the processor's (selectKernels).
void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
               const KernelTable& kernels);
void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold);

// The marks of the examined centre rows among firstRow ... lastRow only, for
// a caller that marks a region in batches of rows; batches that cover every
// row give the marks of markEdges.
void markEdgeRows(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold, int32_t firstRow,
                  int32_t lastRow, const KernelTable& kernels);

// markEdgeRows for centre rows firstRow ... lastRow, with only the marks
// that fall in output rows keepFirst ... keepLast cleared: a centre row marks
// the rows either side of it too, and two callers that share a centre row
// but not an output row can each keep their own rows' marks. The marks are
// made in scratch first, room for (lastRow - firstRow + 3) x
// ((region.width + 7) / 8) bytes.
void markEdgeRowsKeeping(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
                         int32_t firstRow, int32_t lastRow, int32_t keepFirst, int32_t keepLast,
                         uint8_t* scratch, const KernelTable& kernels);

}  // namespace morvane

#endif
