#include "table/cell_lookup.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

constexpr int32_t kUntouched = -777;

// Two cells side by side in the top row band and one below the left one; the
// rectangles are closed, so they share column 20 and row 20.
constexpr CellRecord kCells[] = {
    {0, 0, 20, 20, 50},
    {20, 0, 40, 20, 60},
    {0, 20, 20, 40, 70},
};

struct Probe {
    int32_t x;
    int32_t y;
    int32_t found;
    int32_t threshold;
};

TEST(CellLookup, ClosedRectanglesAndEarlierCellWins) {
    const Probe probes[] = {
        {10, 10, 1, 50},           {0, 0, 1, 50},    // inside, and on the top-left corner
        {20, 10, 1, 50},           {10, 20, 1, 50},  // shared column / row: the earlier cell
        {20, 20, 1, 50},           {40, 20, 1, 60},  // shared corner; far corner of the second
        {30, 5, 1, 60},            {5, 40, 1, 70},
        {41, 5, 0, kUntouched},    {25, 25, 0, kUntouched},  // outside every cell
        {-1, 0, 0, kUntouched},    {0, 41, 0, kUntouched},
    };
    for (const Probe& p : probes) {
        int32_t threshold = kUntouched;
        EXPECT_EQ(lookupCellThreshold(kCells, 3, p.x, p.y, &threshold), p.found)
            << p.x << "," << p.y;
        EXPECT_EQ(threshold, p.threshold) << p.x << "," << p.y;
    }
}

TEST(CellLookup, AbsentOrEmptyListFindsNothing) {
    int32_t threshold = kUntouched;
    EXPECT_EQ(lookupCellThreshold(nullptr, 0, 0, 0, &threshold), 0);
    // The failure count of the cell stage is never a list length.
    EXPECT_EQ(lookupCellThreshold(nullptr, -1, 0, 0, &threshold), 0);
    // Only the first cellCount records are listed.
    EXPECT_EQ(lookupCellThreshold(kCells, 1, 30, 5, &threshold), 0);
    EXPECT_EQ(threshold, kUntouched);
}

}  // namespace
}  // namespace morvane
