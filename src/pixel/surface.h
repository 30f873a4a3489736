#ifndef MORVANE_PIXEL_SURFACE_H
#define MORVANE_PIXEL_SURFACE_H

#include <cstdint>
#include <limits>

#include "common/types.h"
#include "pixel/rounding_tables.h"

namespace morvane {

// One per-pixel threshold. Every value is a gray level plus at most one
// rounded share of a gray-level difference: edges, ramps and the upper row of
// a bilinear interval stay between two block thresholds, a flat interval is
// their mean, and a bilinear value adds to its upper-row value (0 ... 255) a
// share of a slope that lies between two gray-level differences, so of
// magnitude at most 255. 16 bits hold that with room to spare, and halve the
// surface's memory traffic against 32.
using SurfaceValue = int16_t;

constexpr int32_t kLargestSurfaceShare = roundedShare(kRoundingPositions - 1, kGrayLevels - 1);
static_assert(kGrayLevels - 1 + kLargestSurfaceShare <= std::numeric_limits<SurfaceValue>::max(),
              "surface values overflow 16 bits");
static_assert(-kLargestSurfaceShare >= std::numeric_limits<SurfaceValue>::min(),
              "surface values overflow 16 bits");

// Builds the per-pixel thresholds of strip stripIndex and clears the output
// bit of every strip pixel at or below its threshold. surface is work memory
// for 32 x innerWidth values that this call fills with its strip's values
// (row r at r x innerWidth); nothing in it is read before this call writes it. stripRegion and stripOutput start at the
// strip's first row and carry innerWidth and innerHeight (the region's width
// and height less 4).
void thresholdStrip(SurfaceValue* surface, RegionView stripRegion, OutputBitmap stripOutput,
                    int32_t stripIndex, int32_t blockTolerance, const BlockStats* prevRow,
                    const BlockStats* curRow);

}  // namespace morvane

#endif
