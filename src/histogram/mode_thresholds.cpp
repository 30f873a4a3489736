#include "histogram/mode_thresholds.h"

// PLACEHOLDER: replaced by the histogram work.
namespace morvane {
bool narrowModesThreshold(int32_t, const ModeRecord*, int32_t*) { return false; }
int32_t computeBaseThreshold(int32_t, const CellRecord*, const HistogramCount*, HistogramCount,
                             int32_t, const ModeRecord*) {
    return 0;
}
int32_t computeDarknessLimit(int32_t, const ModeRecord*, HistogramCount, int32_t, int32_t,
                             int32_t) {
    return 0;
}
}  // namespace morvane
