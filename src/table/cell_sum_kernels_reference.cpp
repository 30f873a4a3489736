// The plain count of a cell's levels (cell_sum_kernels.h), the reference of
// the split tables that estimateCellThreshold counts with: tests and
// benchmarks link it, the shipped library does not.
#include "table/cell_sum_kernels.h"

namespace morvane {

void countCellLevelsScalar(RegionView region, const CellRecord& cell, HistogramCount* histogram) {
    for (int32_t r = cell.top; r < cell.bottom; ++r) {
        const uint8_t* row = regionRow(region, r);
        for (int32_t c = cell.left; c < cell.right; ++c) ++histogram[row[c]];
    }
}

}  // namespace morvane
