#ifndef MORVANE_TABLE_SHADED_CELLS_H
#define MORVANE_TABLE_SHADED_CELLS_H

#include "common/executor.h"
#include "common/kernel_table.h"
#include "common/types.h"

namespace morvane {

// Visits the grid of cuts and returns the heap list of accepted shaded cells
// (release it with heapRelease), with *cellCount set. Null with *cellCount 0
// when modeCount < 2; null with *cellCount -1 when the heap refused the list.
// The form without a table uses the processor's kernels (selectKernels); it
// is for tests and benchmarks, in shaded_cells_reference.cpp, which the
// shipped library does not link.
// With an executor the row bands of the grid are searched at the same time;
// the list is the same.
[[nodiscard]] CellRecord* findShadedCells(int32_t globalThreshold, RegionView region,
                                          HistogramCount pixelCount, int32_t modeCount,
                                          const ModeRecord* modes, int32_t histogramType,
                                          const int32_t* rules, int32_t rowCutCount,
                                          int32_t colCutCount, int32_t backgroundFound,
                                          ModeRecord backgroundMode, int32_t* cellCount,
                                          const KernelTable& kernels, Executor* executor = nullptr);
[[nodiscard]] CellRecord* findShadedCells(int32_t globalThreshold, RegionView region,
                                          HistogramCount pixelCount, int32_t modeCount,
                                          const ModeRecord* modes, int32_t histogramType,
                                          const int32_t* rules, int32_t rowCutCount,
                                          int32_t colCutCount, int32_t backgroundFound,
                                          ModeRecord backgroundMode, int32_t* cellCount);

// Writes cell->threshold from the modes of the cell's own histogram.
void estimateCellThreshold(CellRecord* cell, const uint8_t* regionTopLeft, int32_t stride,
                           int32_t darknessLimit, const ModeRecord* modes, int32_t modeCount,
                           int32_t histogramType);

}  // namespace morvane

#endif
