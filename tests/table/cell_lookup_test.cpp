#include "table/cell_lookup.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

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
        {10, 10, 1, 50},        {0, 0, 1, 50},    // inside, and on the top-left corner
        {20, 10, 1, 50},        {10, 20, 1, 50},  // shared column / row: the earlier cell
        {20, 20, 1, 50},        {40, 20, 1, 60},  // shared corner; far corner of the second
        {30, 5, 1, 60},         {5, 40, 1, 70},
        {41, 5, 0, kUntouched}, {25, 25, 0, kUntouched},  // outside every cell
        {-1, 0, 0, kUntouched}, {0, 41, 0, kUntouched},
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

// The cells of one row find, at every point of the row, what the whole list
// finds: random overlapping cells (so that list order decides), rows on
// cell edges, and rows with more cells than the room.
TEST(CellLookup, RowCellsFindWhatTheWholeListFinds) {
    std::mt19937 random(41);
    std::uniform_int_distribution<int32_t> coordinate(0, 60), length(0, 25), level(0, 255);
    for (int32_t trial = 0; trial < 200; ++trial) {
        std::vector<CellRecord> cells(std::uniform_int_distribution<std::size_t>(0, 40)(random));
        for (CellRecord& cell : cells) {
            cell.left = coordinate(random);
            cell.top = coordinate(random);
            cell.right = cell.left + length(random);
            cell.bottom = cell.top + length(random);
            cell.threshold = level(random);
        }
        const int32_t count = static_cast<int32_t>(cells.size());
        const int32_t roomSize = trial % 2 == 0 ? 40 : 6;
        std::vector<CellRecord> room(static_cast<std::size_t>(roomSize));
        for (int32_t y = -1; y <= 90; ++y) {
            const int32_t selected = selectRowCells(cells.data(), count, y, room.data(), roomSize);
            int32_t inRow = 0;
            for (const CellRecord& cell : cells) inRow += cell.top <= y && y <= cell.bottom;
            ASSERT_EQ(selected, inRow > roomSize ? -1 : inRow) << "trial " << trial << " y " << y;
            if (selected < 0) continue;
            for (int32_t x = -1; x <= 90; ++x) {
                int32_t whole = kUntouched, row = kUntouched;
                ASSERT_EQ(lookupCellThreshold(room.data(), selected, x, y, &row),
                          lookupCellThreshold(cells.data(), count, x, y, &whole));
                ASSERT_EQ(row, whole) << "trial " << trial << " at " << x << ", " << y;
            }
        }
    }
}

}  // namespace
}  // namespace morvane
