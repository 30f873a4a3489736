#ifndef MORVANE_PIPELINE_ADJUSTMENTS_H
#define MORVANE_PIPELINE_ADJUSTMENTS_H

#include "common/types.h"

namespace morvane {

// The base threshold falls back to the global one when a single-mode page
// without shaded cells gave a base far above it (more than 1.45 x).
int32_t replaceBaseThreshold(int32_t baseThreshold, int32_t globalThreshold, int32_t modeCount,
                             int32_t cellCount);

// Shifts the thresholds by 2 % per unit of contrast (-50 .. 50).
void applyContrast(int32_t contrast, int32_t* edgeThreshold, int32_t* baseThreshold,
                   int32_t* globalThreshold);

// The smallest half-width of a mode, never more than 32.
int32_t computeBlockTolerance(int32_t modeCount, const ModeRecord* modes);

}  // namespace morvane

#endif
