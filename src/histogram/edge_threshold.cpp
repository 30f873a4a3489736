#include "histogram/edge_threshold.h"

// PLACEHOLDER: replaced by the histogram work.
namespace morvane {
void estimateEdgeThreshold(int32_t*, const HistogramCount*, int32_t* edgeThreshold, int32_t,
                           ModeRecord) {
    *edgeThreshold = 2000;
}
}  // namespace morvane
