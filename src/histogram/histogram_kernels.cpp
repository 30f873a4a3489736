/*
 * The plain loop adds to whatever counts already holds, as does the split form instantiated here
 * with 32-bit tables.
 */
#include "histogram/histogram_kernels.h"

namespace morvane {

void countLevelsScalar(RegionView region, HistogramCount* counts) {
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t c = 0; c < region.width; ++c) ++counts[row[c]];
    }
}

template void countLevelsSplit<uint32_t>(RegionView, HistogramCount*);

}  // namespace morvane
