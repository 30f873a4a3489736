#ifndef MORVANE_HISTOGRAM_MODES_H
#define MORVANE_HISTOGRAM_MODES_H

#include "common/types.h"

namespace morvane {

// Finds the modes of a 256-level histogram into the caller's zero-filled
// 32-record table, in increasing order of peakLevel; at most 30.
void findHistogramModes(const HistogramCount* histogram, HistogramCount pixelCount,
                        int32_t histogramType, int32_t* modeCount, ModeRecord* modes);

// Sum of the counts of levels low .. high, both included; 0 when low > high.
HistogramCount sumHistogramRange(int32_t low, int32_t high, const HistogramCount* histogram);

}  // namespace morvane

#endif
