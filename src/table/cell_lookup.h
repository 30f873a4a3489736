#ifndef MORVANE_TABLE_CELL_LOOKUP_H
#define MORVANE_TABLE_CELL_LOOKUP_H

#include "common/types.h"

namespace morvane {

// 1, with *threshold written, when the closed rectangle of a listed cell
// holds (x, y) (the first such cell in list order); 0 otherwise.
[[nodiscard]] int32_t lookupCellThreshold(const CellRecord* cells, int32_t cellCount, int32_t x,
                                          int32_t y, int32_t* threshold);

// Copies into room, in list order, the cells whose rows take in row y, and
// returns their number; -1 when more than roomSize cells do (room then holds
// no useful list). For every x, lookupCellThreshold over those cells finds
// what it finds over the whole list at (x, y): a caller that looks up many
// points of one row looks at one row of cells, not at the whole table.
[[nodiscard]] int32_t selectRowCells(const CellRecord* cells, int32_t cellCount, int32_t y,
                                     CellRecord* room, int32_t roomSize);

}  // namespace morvane

#endif
