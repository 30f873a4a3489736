#ifndef MORVANE_PIXEL_EDGE_MARKING_H
#define MORVANE_PIXEL_EDGE_MARKING_H

#include "common/types.h"

namespace morvane {

// Clears the bit of the darker neighbour of every strong Sobel step.
void markEdges(RegionView region, OutputBitmap bitmap, int32_t edgeThreshold);

}  // namespace morvane

#endif
