#include "pixel/blocks.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "morvane.h"
#include "pixel/block_kernels.h"
#include "pixel/edge_marking.h"
#include "pixel/surface.h"
#include "platform/heap.h"
#include "table/cell_lookup.h"

namespace morvane {

namespace {

// The region's last four columns and rows are left to the edge marks: the
// block grid and the threshold surface cover the rest.
constexpr int32_t kUncovered = 4;

// A block with fewer marks than this has no threshold of its own; one with
// kTrustedMarks or more always has; in between only inside the grid, where
// neighbours on every side soften a poor estimate.
constexpr int32_t kFewestMarks = 8;
constexpr int32_t kTrustedMarks = 12;

// The background test: few marks (6 % of a full block, compared as a real),
// whose mean gray is close to the whole block's and not far below the
// background's peak, are taken for noise on the background.
constexpr double kBackgroundMarkLimit = 61.44;
constexpr int32_t kBackgroundMeanSpread = 20;
constexpr int32_t kBackgroundPeakMargin = 30;

// More than this many pixels at or below the marks' mean per mark: the marks
// lie inside a dark area rather than on strokes.
constexpr int32_t kDarkPerMark = 5;

int32_t absolute(int32_t a) { return a < 0 ? -a : a; }

struct BlockGrid {
    RegionView region;
    OutputBitmap output;
    int32_t globalThreshold;
    int32_t baseThreshold;
    const CellRecord* cells;
    int32_t cellCount;
    int32_t backgroundPeak;
    int32_t blockColumns;
    int32_t blockRows;
};

// The block centres of a block row look up only the cells of their row (see
// selectRowCells); a row with more such cells than this keeps the whole list.
constexpr int32_t kRowCellRoom = 256;

BlockGrid gridForBlockRow(const BlockGrid& grid, int32_t blockRow, CellRecord* rowCells) {
    const int32_t centreY = kBlockSize * blockRow + kBlockSize / 2;
    const int32_t count =
        selectRowCells(grid.cells, grid.cellCount, centreY, rowCells, kRowCellRoom);
    if (count < 0) return grid;
    BlockGrid row = grid;
    row.cells = rowCells;
    row.cellCount = count;
    return row;
}

// Sets back to white the output bytes of block (i, j) that hold region
// columns, removing its edge marks.
void eraseBlock(const BlockGrid& grid, int32_t i, int32_t j) {
    const int32_t rowBytes = static_cast<int32_t>((static_cast<int64_t>(grid.region.width) + 7) / 8);
    const int32_t firstByte = 4 * j;
    const int32_t endByte = std::min(firstByte + 4, rowBytes);
    const int32_t top = kBlockSize * i;
    const int32_t bottom = std::min(top + kBlockSize, grid.region.height);
    for (int32_t r = top; r < bottom; ++r) {
        std::memset(outputRow(grid.output, r) + firstByte, 0xFF,
                    static_cast<std::size_t>(endByte - firstByte));
    }
}

// Turns block (i, j)'s measurement into its final threshold.
void decideBlock(const BlockGrid& grid, BlockStats* block, int32_t i, int32_t j) {
    const int32_t marked = block->markedCount;
    const int32_t measured = block->blockThreshold;
    int32_t t = 0;  // 0: no threshold yet
    if (marked >= kTrustedMarks) {
        t = measured;
    } else if (marked >= kFewestMarks) {
        const bool inside = i != 0 && i != grid.blockRows - 1 && j != 0 &&
                            j != grid.blockColumns - 1;
        if (inside) t = measured;
    }

    const int32_t centreX = kBlockSize * j + kBlockSize / 2;
    const int32_t centreY = kBlockSize * i + kBlockSize / 2;
    const bool background = grid.backgroundPeak != 0 &&
                            static_cast<double>(marked) < kBackgroundMarkLimit &&
                            absolute(measured - block->meanGray) < kBackgroundMeanSpread &&
                            t >= grid.backgroundPeak - kBackgroundPeakMargin;
    if (background) {
        t = 0;
    } else if (t == 0) {
        int32_t cellThreshold = 0;
        if (lookupCellThreshold(grid.cells, grid.cellCount, centreX, centreY, &cellThreshold)) {
            t = cellThreshold;
        }
    } else {
        // t != 0 needs at least kFewestMarks marks, so the division is safe.
        if (block->darkCount / marked > kDarkPerMark && block->meanGray > grid.globalThreshold) {
            t = grid.baseThreshold;
        }
        int32_t cellThreshold = 0;
        if (lookupCellThreshold(grid.cells, grid.cellCount, centreX, centreY, &cellThreshold)) {
            t = (cellThreshold + t) / 2;
        }
    }

    if (t == 0 && marked != 0) eraseBlock(grid, i, j);
    int32_t stored = t > grid.baseThreshold ? t : grid.baseThreshold;
    // The surface's rounding tables hold differences of gray levels only; the
    // thresholds handed in are gray levels, and this keeps it so if one is not.
    if (stored < 0) stored = 0;
    if (stored > 255) stored = 255;
    block->blockThreshold = stored;
}

}  // namespace

void measureBlockScalar(BlockStats* stats, RegionView region, OutputBitmap output, int32_t left,
                        int32_t right, int32_t top, int32_t bottom) {
    int32_t histogram[kGrayLevels] = {};
    int64_t graySum = 0;
    int64_t markedSum = 0;
    int32_t marked = 0;
    for (int32_t r = top; r < bottom; ++r) {
        const uint8_t* gray = regionRow(region, r);
        const uint8_t* bits = outputRow(output, r);
        for (int32_t c = left; c < right; ++c) {
            const uint8_t g = gray[c];
            ++histogram[g];
            graySum += g;
            if ((bits[c >> 3] & (0x80u >> (c & 7))) == 0) {
                ++marked;
                markedSum += g;
            }
        }
    }
    const int64_t pixels = static_cast<int64_t>(right - left) * (bottom - top);
    setBlockMeans(stats, marked, markedSum, graySum, pixels);
    int32_t dark = 0;
    for (int32_t g = 0; g <= stats->blockThreshold; ++g) dark += histogram[g];
    stats->darkCount = dark;
}

void measureBlockRowScalar(BlockStats* stats, RegionView region, OutputBitmap output,
                           int32_t top, int32_t bottom, int32_t blockColumns) {
    for (int32_t j = 0; j < blockColumns; ++j) {
        const int32_t left = kBlockSize * j;
        const int32_t right = std::min(left + kBlockSize, region.width);
        measureBlockScalar(&stats[j], region, output, left, right, top, bottom);
    }
}

void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output,
                     int32_t blockRow, int32_t blockColumns, const KernelTable& kernels) {
    const int32_t top = kBlockSize * blockRow;
    const int32_t bottom = std::min(top + kBlockSize, region.height);
    kernels.measureBlockRow(stats, region, output, top, bottom, blockColumns);
}

void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output,
                     int32_t blockRow, int32_t blockColumns) {
    measureBlockRow(stats, region, output, blockRow, blockColumns, selectKernels());
}

namespace {

// Edge marking done by the block stage itself, in batches of centre rows
// just ahead of the block row that counts their marks: a page larger than
// the cache is then read from memory once for both, not once each. Marks and
// threshold decisions only ever clear bits, so the batches give the same
// output as marking the whole region first.
struct EdgeBatches {
    int32_t edgeThreshold;
    int32_t nextRow;  // the first centre row not yet marked
};

// Marks centre rows up to lastRow (clipped to the region), if not yet done.
void markThrough(EdgeBatches* edges, RegionView region, OutputBitmap output, int64_t lastRow,
                 const KernelTable& kernels) {
    if (!edges) return;
    const int32_t last = static_cast<int32_t>(lastRow < region.height - 1 ? lastRow
                                                                          : region.height - 1);
    if (last < edges->nextRow) return;
    markEdgeRows(region, output, edges->edgeThreshold, edges->nextRow, last, kernels);
    edges->nextRow = last + 1;
}

// Block row k counts the marks of rows 32 k ... 32 k + 31, which centre rows
// up to 32 (k + 1) make.
int64_t lastCentreRowFor(int32_t blockRow) {
    return static_cast<int64_t>(kBlockSize) * (static_cast<int64_t>(blockRow) + 1);
}

[[nodiscard]] int32_t runBlockStage(RegionView region, OutputBitmap output, int32_t globalThreshold,
                                    int32_t baseThreshold, int32_t blockTolerance,
                                    const CellRecord* cells, int32_t cellCount,
                                    int32_t backgroundPeak, const KernelTable& kernels,
                                    BlockRowObserver* observer, EdgeBatches* edges) {
    const int64_t allRows = region.height;
    if (region.width <= kUncovered || region.height <= kUncovered) {
        markThrough(edges, region, output, allRows, kernels);
        return RESULT_OK;
    }
    const int32_t innerWidth = region.width - kUncovered;
    const int32_t innerHeight = region.height - kUncovered;
    const BlockGrid grid = {region,
                            output,
                            globalThreshold,
                            baseThreshold,
                            cells,
                            cellCount,
                            backgroundPeak,
                            (innerWidth + kBlockSize - 1) / kBlockSize,
                            (innerHeight + kBlockSize - 1) / kBlockSize};
    const std::size_t columns = static_cast<std::size_t>(grid.blockColumns);

    HeapArray<BlockStats> prevRow, curRow, nextRow;
    HeapArray<SurfaceValue> surface;
    if (!prevRow.allocate(columns) || !curRow.allocate(columns) || !nextRow.allocate(columns) ||
        !surface.allocate(static_cast<std::size_t>(kBlockSize) *
                          static_cast<std::size_t>(region.width))) {
        // Without its buffers the stage leaves the edge marks alone.
        markThrough(edges, region, output, allRows, kernels);
        return RESULT_NO_MEMORY;
    }
    const std::size_t rowBytes = columns * sizeof(BlockStats);
    std::memset(prevRow.get(), 0, rowBytes);
    std::memset(curRow.get(), 0, rowBytes);
    std::memset(nextRow.get(), 0, rowBytes);

    // Block row i + 1 is always measured before strip i changes any pixel, and
    // no strip reaches it, so every block sees exactly the edge marks.
    markThrough(edges, region, output, lastCentreRowFor(0), kernels);
    measureBlockRow(curRow.get(), region, output, 0, grid.blockColumns, kernels);
    if (grid.blockRows > 1) {
        markThrough(edges, region, output, lastCentreRowFor(1), kernels);
        measureBlockRow(nextRow.get(), region, output, 1, grid.blockColumns, kernels);
    }
    std::memcpy(prevRow.get(), curRow.get(), rowBytes);

    CellRecord rowCells[kRowCellRoom];
    for (int32_t i = 0; i < grid.blockRows; ++i) {
        if (i > 0) {
            std::memcpy(prevRow.get(), curRow.get(), rowBytes);
            std::memcpy(curRow.get(), nextRow.get(), rowBytes);
        }
        if (i < grid.blockRows - 1) {
            markThrough(edges, region, output, lastCentreRowFor(i + 1), kernels);
            measureBlockRow(nextRow.get(), region, output, i + 1, grid.blockColumns, kernels);
        }
        const BlockGrid rowGrid = gridForBlockRow(grid, i, rowCells);
        for (int32_t j = 0; j < grid.blockColumns; ++j) {
            decideBlock(rowGrid, &curRow[static_cast<std::size_t>(j)], i, j);
        }
        if (observer) observer->onBlockRow(i, curRow.get(), grid.blockColumns);

        const int32_t lastStrip = i == grid.blockRows - 1 ? grid.blockRows : i;
        for (int32_t s = i; s <= lastStrip; ++s) {
            const int32_t firstRow = s == 0 ? 0 : kBlockSize * s - kBlockSize / 2;
            if (firstRow >= innerHeight) break;
            const RegionView stripRegion = {regionRow(region, firstRow), region.stride,
                                            innerWidth, innerHeight};
            const OutputBitmap stripOutput = {outputRow(output, firstRow), output.stride,
                                              innerWidth, innerHeight};
            thresholdStrip(surface.get(), stripRegion, stripOutput, s, blockTolerance,
                           prevRow.get(), curRow.get(), kernels);
        }
    }
    markThrough(edges, region, output, allRows, kernels);
    return RESULT_OK;
}

}  // namespace

int32_t binarizeByBlocks(RegionView region, OutputBitmap output, int32_t globalThreshold,
                         int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells,
                         int32_t cellCount, int32_t backgroundPeak, const KernelTable& kernels,
                         BlockRowObserver* observer) {
    return runBlockStage(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                         cellCount, backgroundPeak, kernels, observer, nullptr);
}

int32_t binarizeByBlocks(RegionView region, OutputBitmap output, int32_t globalThreshold,
                         int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells,
                         int32_t cellCount, int32_t backgroundPeak, BlockRowObserver* observer) {
    return binarizeByBlocks(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                            cellCount, backgroundPeak, selectKernels(), observer);
}

int32_t markEdgesAndBinarizeByBlocks(RegionView region, OutputBitmap output,
                                     int32_t edgeThreshold, int32_t globalThreshold,
                                     int32_t baseThreshold, int32_t blockTolerance,
                                     const CellRecord* cells, int32_t cellCount,
                                     int32_t backgroundPeak, const KernelTable& kernels,
                                     BlockRowObserver* observer) {
    EdgeBatches edges = {edgeThreshold, 0};
    return runBlockStage(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                         cellCount, backgroundPeak, kernels, observer, &edges);
}

int32_t markEdgesAndBinarizeByBlocks(RegionView region, OutputBitmap output,
                                     int32_t edgeThreshold, int32_t globalThreshold,
                                     int32_t baseThreshold, int32_t blockTolerance,
                                     const CellRecord* cells, int32_t cellCount,
                                     int32_t backgroundPeak, BlockRowObserver* observer) {
    return markEdgesAndBinarizeByBlocks(region, output, edgeThreshold, globalThreshold,
                                        baseThreshold, blockTolerance, cells, cellCount,
                                        backgroundPeak, selectKernels(), observer);
}

}  // namespace morvane
