#include "histogram/modes.h"

// PLACEHOLDER: replaced by the histogram work.
namespace morvane {
void findHistogramModes(const HistogramCount*, HistogramCount, int32_t, int32_t* modeCount,
                        ModeRecord*) {
    *modeCount = 0;
}
HistogramCount sumHistogramRange(int32_t low, int32_t high, const HistogramCount* histogram) {
    HistogramCount sum = 0;
    for (int32_t l = low; l <= high; ++l) sum += histogram[l];
    return sum;
}
}  // namespace morvane
