#ifndef MORVANE_TABLE_CELL_LOOKUP_H
#define MORVANE_TABLE_CELL_LOOKUP_H

#include "common/types.h"

namespace morvane {

// 1, with *threshold written, when the closed rectangle of a listed cell
// holds (x, y) (the first such cell in list order); 0 otherwise.
int32_t lookupCellThreshold(const CellRecord* cells, int32_t cellCount, int32_t x, int32_t y,
                            int32_t* threshold);

}  // namespace morvane

#endif
