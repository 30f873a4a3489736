#include "table/shaded_cells.h"

#include "platform/heap.h"

// PLACEHOLDER: replaced by the table work.
namespace morvane {
CellRecord* findShadedCells(int32_t, RegionView, HistogramCount, int32_t modeCount,
                            const ModeRecord*, int32_t, const int32_t*, int32_t rowCutCount,
                            int32_t colCutCount, int32_t, ModeRecord, int32_t* cellCount) {
    *cellCount = 0;
    if (modeCount < 2) return nullptr;
    HeapArray<CellRecord> list;
    if (!list.allocate(static_cast<std::size_t>(rowCutCount) * colCutCount)) {
        *cellCount = -1;
        return nullptr;
    }
    return list.release();
}
void estimateCellThreshold(CellRecord*, const uint8_t*, int32_t, int32_t, const ModeRecord*,
                           int32_t, int32_t) {}
}  // namespace morvane
