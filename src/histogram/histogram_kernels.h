// The counting loop of the region histogram, a separate function so that the
// fast form can sit beside the plain one and be tested against it.
#ifndef MORVANE_HISTOGRAM_HISTOGRAM_KERNELS_H
#define MORVANE_HISTOGRAM_HISTOGRAM_KERNELS_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "common/types.h"

namespace morvane {

// Adds one to counts[level] (256 entries) for every pixel of the region.
void countLevelsScalar(RegionView region, HistogramCount* counts);

// Level counts spread over eight tables: neighbouring pixels go to separate
// tables, so that a page of one paper level does not make every increment
// wait for the one before it. A run of n pixels raises no entry by more than
// n; the owner adds the tables into 64-bit counts (flushInto) before any
// entry could pass the Counter's maximum. A loop that reads the pixels for
// another purpose can count them on the way.
template <typename Counter>
struct LevelTables {
    static constexpr int32_t kTables = 8;
    Counter tables[kTables][kGrayLevels] = {};

    void countRun(const uint8_t* p, int64_t n) {
        int64_t i = 0;
        // Which table takes a pixel does not matter to the sum, so the byte
        // order of the 32-bit words is of no concern.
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

    // countRun, but a group of 16 pixels of one level is counted with one
    // add: tinted cells of clean pages are long runs of one level.
    void countRunByGroups(const uint8_t* p, int64_t n) {
        constexpr uint64_t kEveryByte = 0x0101010101010101u;
        int64_t i = 0;
        for (; i + 16 <= n; i += 16) {
            uint64_t low;
            uint64_t high;
            std::memcpy(&low, p + i, 8);
            std::memcpy(&high, p + i + 8, 8);
            if (low == high && low == p[i] * kEveryByte) {
                addRun(0, p[i], Counter{16});
            } else {
                countRun(p + i, 16);
            }
        }
        countRun(p + i, n - i);
    }

    // n pixels of one level, counted with one add to one table.
    void addRun(int32_t table, uint8_t level, Counter n) {
        tables[table][level] = static_cast<Counter>(tables[table][level] + n);
    }

    // Adds every table into counts and clears them.
    void flushInto(HistogramCount* counts) {
        for (int32_t level = 0; level < kGrayLevels; ++level) {
            HistogramCount sum = 0;
            for (int32_t t = 0; t < kTables; ++t) {
                sum += tables[t][level];
                tables[t][level] = 0;
            }
            counts[level] += sum;
        }
    }
};

// The same counts as countLevelsScalar through LevelTables<Counter>. The
// library counts with uint32_t (histogram_kernels.cpp); uint8_t lets a test
// reach the flush bound with a small region (histogram_kernels_reference.cpp,
// which the shipped library does not link).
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

extern template void countLevelsSplit<uint8_t>(RegionView, HistogramCount*);
extern template void countLevelsSplit<uint32_t>(RegionView, HistogramCount*);

}  // namespace morvane

#endif
