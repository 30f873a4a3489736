#ifndef MORVANE_PIXEL_SURFACE_H
#define MORVANE_PIXEL_SURFACE_H

#include "common/types.h"

namespace morvane {

// Builds the per-pixel thresholds of strip stripIndex into surface and clears
// the output bit of every strip pixel at or below its threshold. stripRegion
// and stripOutput start at the strip's first row and carry innerWidth and
// innerHeight (the region's width and height less 4).
void thresholdStrip(int32_t* surface, RegionView stripRegion, OutputBitmap stripOutput,
                    int32_t stripIndex, int32_t blockTolerance, const BlockStats* prevRow,
                    const BlockStats* curRow);

}  // namespace morvane

#endif
