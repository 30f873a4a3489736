#ifndef MORVANE_HISTOGRAM_EDGE_THRESHOLD_H
#define MORVANE_HISTOGRAM_EDGE_THRESHOLD_H

#include "common/types.h"

namespace morvane {

// Refines *globalThreshold in place when the histogram calls for it (the
// result may be negative) and writes the gradient threshold of edge marking.
void estimateEdgeThreshold(int32_t* globalThreshold, const HistogramCount* histogram,
                           int32_t* edgeThreshold, int32_t backgroundFound,
                           ModeRecord backgroundMode);

}  // namespace morvane

#endif
