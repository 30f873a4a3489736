#ifndef MORVANE_PIXEL_EDGE_MARKING_H
#define MORVANE_PIXEL_EDGE_MARKING_H

#include "common/types.h"

namespace morvane {

// Clears the bit of the darker neighbour of every strong Sobel step.
void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold);

// The marks of the examined centre rows among firstRow ... lastRow only, for
// a caller that marks a region in batches of rows; batches that cover every
// row give the marks of markEdges. useAvx2 only when cpuHasAvx2() holds.
void markEdgeRows(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold,
                  int32_t firstRow, int32_t lastRow, bool useAvx2);

}  // namespace morvane

#endif
