#ifndef MORVANE_HISTOGRAM_MODE_THRESHOLDS_H
#define MORVANE_HISTOGRAM_MODE_THRESHOLDS_H

#include "common/types.h"

namespace morvane {

// The narrow-modes rule shared by the base threshold and the darkness limit:
// true, with *level set, when the darker modes are narrow beside the last.
bool narrowModesThreshold(int32_t modeCount, const ModeRecord* modes, int32_t* level);

int32_t computeBaseThreshold(int32_t cellCount, const CellRecord* cells,
                             const HistogramCount* histogram, HistogramCount pixelCount,
                             int32_t modeCount, const ModeRecord* modes);

int32_t computeDarknessLimit(int32_t modeCount, const ModeRecord* modes, HistogramCount pixelCount,
                             int32_t globalThreshold, int32_t backgroundFound,
                             int32_t backgroundLower);

}  // namespace morvane

#endif
