#ifndef MORVANE_PIXEL_SURFACE_H
#define MORVANE_PIXEL_SURFACE_H

#include <cstdint>
#include <limits>

#include "common/kernel_table.h"
#include "common/types.h"
#include "pixel/rounding_tables.h"

namespace morvane {

// The bound on surface values that SurfaceValue (common/types.h) must hold.
constexpr int32_t kLargestSurfaceShare = roundedShare(kRoundingPositions - 1, kGrayLevels - 1);
static_assert(kGrayLevels - 1 + kLargestSurfaceShare <= std::numeric_limits<SurfaceValue>::max(),
              "surface values overflow 16 bits");
static_assert(-kLargestSurfaceShare >= std::numeric_limits<SurfaceValue>::min(),
              "surface values overflow 16 bits");

// Builds the per-pixel thresholds of strip stripIndex and clears the output
// bit of every strip pixel at or below its threshold. surface is work memory
// for 32 x innerWidth values that this call fills with its strip's values
// (row r at r x innerWidth); nothing in it is read before this call writes
// it. stripRegion and stripOutput start at the strip's first row and carry
// innerWidth and innerHeight (the region's width and height less 4).
// The inner loops are those of kernels; the form without a table takes the
// processor's (selectKernels), for tests and benchmarks outside a call of the
// library (surface_reference.cpp, which the shipped library does not link).
void thresholdStrip(SurfaceValue* surface, RegionView stripRegion, OutputBitmap stripOutput,
                    int32_t stripIndex, int32_t blockTolerance, const BlockStats* prevRow,
                    const BlockStats* curRow, const KernelTable& kernels);
void thresholdStrip(SurfaceValue* surface, RegionView stripRegion, OutputBitmap stripOutput,
                    int32_t stripIndex, int32_t blockTolerance, const BlockStats* prevRow,
                    const BlockStats* curRow);

}  // namespace morvane

#endif
