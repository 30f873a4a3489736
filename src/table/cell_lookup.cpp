/*
 * Both functions scan the list front to back and count all four cell edges as inside, so filtering
 * by row first keeps the same winner where cells overlap.
 */
#include "table/cell_lookup.h"

namespace morvane {

int32_t lookupCellThreshold(const CellRecord* cells, int32_t cellCount, int32_t x, int32_t y,
                            int32_t* threshold) {
    for (int32_t i = 0; i < cellCount; ++i) {
        const CellRecord& cell = cells[i];
        if (x < cell.left || x > cell.right || y < cell.top || y > cell.bottom) continue;
        *threshold = cell.threshold;
        return 1;
    }
    return 0;
}

int32_t selectRowCells(const CellRecord* cells, int32_t cellCount, int32_t y, CellRecord* room,
                       int32_t roomSize) {
    int32_t count = 0;
    for (int32_t i = 0; i < cellCount; ++i) {
        const CellRecord& cell = cells[i];
        if (y < cell.top || y > cell.bottom) continue;
        // Checked before the write, so exactly roomSize matches still succeed; with roomSize 2, a
        // third match returns -1.
        if (count == roomSize) return -1;
        room[count++] = cell;
    }
    return count;
}

}  // namespace morvane
