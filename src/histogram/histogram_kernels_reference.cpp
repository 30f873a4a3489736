// The split count with 8-bit tables (histogram_kernels.h), whose flush bound
// a test reaches with a small region: tests and benchmarks link it, the
// shipped library does not.
#include "histogram/histogram_kernels.h"

namespace morvane {

template void countLevelsSplit<uint8_t>(RegionView, HistogramCount*);

}  // namespace morvane
