#include "histogram/otsu.h"

// PLACEHOLDER: replaced by the histogram work.
namespace morvane {
int32_t otsuThreshold(const HistogramCount*, HistogramCount, int32_t, int32_t) { return 0; }
}  // namespace morvane
