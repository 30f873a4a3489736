#include "pixel/blocks.h"

#include "morvane.h"
#include "platform/heap.h"

// PLACEHOLDER: replaced by the pixel work. Takes the four work buffers so
// that the failure paths of the pipeline can be tested already.
namespace morvane {
int32_t binarizeByBlocks(RegionView region, OutputBitmap, int32_t, int32_t, int32_t,
                         const CellRecord*, int32_t, int32_t, BlockRowObserver*) {
    const std::size_t blockColumns = (static_cast<std::size_t>(region.width) - 4 + 31) / 32;
    HeapArray<BlockStats> prevRow, curRow, nextRow;
    HeapArray<int32_t> surface;
    if (!prevRow.allocate(blockColumns) || !curRow.allocate(blockColumns) ||
        !nextRow.allocate(blockColumns) ||
        !surface.allocate(32 * static_cast<std::size_t>(region.width))) {
        return RESULT_NO_MEMORY;
    }
    return RESULT_OK;
}
void measureBlockRow(BlockStats*, RegionView, OutputBitmap, int32_t, int32_t) {}
}  // namespace morvane
