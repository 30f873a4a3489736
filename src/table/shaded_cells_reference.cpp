// The shaded-cell search with the processor's kernels (shaded_cells.h), for
// tests and benchmarks that run the stage outside a call of the library; the
// shipped library does not link it.
#include "table/shaded_cells.h"

namespace morvane {

CellRecord* findShadedCells(int32_t globalThreshold, RegionView region, HistogramCount pixelCount,
                            int32_t modeCount, const ModeRecord* modes, int32_t histogramType,
                            const int32_t* rules, int32_t rowCutCount, int32_t colCutCount,
                            int32_t backgroundFound, ModeRecord backgroundMode,
                            int32_t* cellCount) {
    return findShadedCells(globalThreshold, region, pixelCount, modeCount, modes, histogramType,
                           rules, rowCutCount, colCutCount, backgroundFound, backgroundMode,
                           cellCount, selectKernels());
}

}  // namespace morvane
