#include "histogram/background.h"

// PLACEHOLDER: replaced by the histogram work.
namespace morvane {
int32_t selectBackgroundMode(const HistogramCount*, int32_t*, const ModeRecord*, HistogramCount,
                             ModeRecord* backgroundMode) {
    *backgroundMode = ModeRecord{};
    return 0;
}
}  // namespace morvane
