#include "histogram/histogram_kernels.h"

#include <cstring>
#include <limits>

namespace morvane {

void countLevelsScalar(RegionView region, HistogramCount* counts) {
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t c = 0; c < region.width; ++c) ++counts[row[c]];
    }
}

namespace {

// Eight tables take a chain of equal pixels eight increments apart, enough
// to hide the store-to-load latency of one increment.
constexpr int32_t kLevelTables = 8;

template <typename Counter>
using LevelTables = Counter[kLevelTables][kGrayLevels];

// Counts n pixels from p into the tables. Which table takes a pixel does not
// matter to the sum, so the byte order of the 32-bit words is of no concern.
template <typename Counter>
void countRun(const uint8_t* p, int64_t n, LevelTables<Counter>& tables) {
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint32_t a;
        uint32_t b;
        std::memcpy(&a, p + i, 4);
        std::memcpy(&b, p + i + 4, 4);
        ++tables[0][a & 0xFF];
        ++tables[1][(a >> 8) & 0xFF];
        ++tables[2][b & 0xFF];
        ++tables[3][(b >> 8) & 0xFF];
        ++tables[4][(a >> 16) & 0xFF];
        ++tables[5][a >> 24];
        ++tables[6][(b >> 16) & 0xFF];
        ++tables[7][b >> 24];
    }
    for (; i < n; ++i) ++tables[0][p[i]];
}

template <typename Counter>
void flushTables(LevelTables<Counter>& tables, HistogramCount* counts) {
    for (int32_t level = 0; level < kGrayLevels; ++level) {
        HistogramCount sum = 0;
        for (int32_t t = 0; t < kLevelTables; ++t) {
            sum += tables[t][level];
            tables[t][level] = 0;
        }
        counts[level] += sum;
    }
}

}  // namespace

template <typename Counter>
void countLevelsSplit(RegionView region, HistogramCount* counts) {
    LevelTables<Counter> tables = {};
    // No entry can grow by more than the number of pixels counted since the
    // last flush. A row can be longer than that, so rows are cut into runs.
    constexpr int64_t kFlushPixels = std::numeric_limits<Counter>::max();
    int64_t pending = 0;
    for (int32_t r = 0; r < region.height; ++r) {
        const uint8_t* row = regionRow(region, r);
        int64_t done = 0;
        while (done < region.width) {
            if (pending == kFlushPixels) {
                flushTables(tables, counts);
                pending = 0;
            }
            int64_t run = region.width - done;
            if (run > kFlushPixels - pending) run = kFlushPixels - pending;
            countRun(row + done, run, tables);
            pending += run;
            done += run;
        }
    }
    flushTables(tables, counts);
}

template void countLevelsSplit<uint8_t>(RegionView, HistogramCount*);
template void countLevelsSplit<uint32_t>(RegionView, HistogramCount*);

}  // namespace morvane
