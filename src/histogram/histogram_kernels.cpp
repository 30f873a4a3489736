#include "histogram/histogram_kernels.h"

#include <limits>

namespace morvane {

void countLevelsScalar(RegionView region, HistogramCount* counts) {
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t c = 0; c < region.width; ++c) ++counts[row[c]];
    }
}

template <typename Counter>
void countLevelsSplit(RegionView region, HistogramCount* counts) {
    LevelTables<Counter> tables;
    // No entry can grow by more than the number of pixels counted since the
    // last flush. A row can be longer than that, so rows are cut into runs.
    constexpr int64_t kFlushPixels = std::numeric_limits<Counter>::max();
    int64_t pending = 0;
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        int64_t done = 0;
        while (done < region.width) {
            if (pending == kFlushPixels) {
                tables.flushInto(counts);
                pending = 0;
            }
            int64_t run = region.width - done;
            if (run > kFlushPixels - pending) run = kFlushPixels - pending;
            tables.countRunByGroups(row + done, run);
            pending += run;
            done += run;
        }
    }
    tables.flushInto(counts);
}

template void countLevelsSplit<uint8_t>(RegionView, HistogramCount*);
template void countLevelsSplit<uint32_t>(RegionView, HistogramCount*);

}  // namespace morvane
