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
    const int32_t rowBytes =
        static_cast<int32_t>((static_cast<int64_t>(grid.region.width) + 7) / 8);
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
        const bool inside =
            i != 0 && i != grid.blockRows - 1 && j != 0 && j != grid.blockColumns - 1;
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

BlockGridSize blockGridSize(int32_t width, int32_t height) {
    if (width <= kUncovered || height <= kUncovered) return {0, 0};
    return {(width - kUncovered + kBlockSize - 1) / kBlockSize,
            (height - kUncovered + kBlockSize - 1) / kBlockSize};
}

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

void measureBlockRowScalar(BlockStats* stats, RegionView region, OutputBitmap output, int32_t top,
                           int32_t bottom, int32_t blockColumns) {
    for (int32_t j = 0; j < blockColumns; ++j) {
        const int32_t left = kBlockSize * j;
        const int32_t right = std::min(left + kBlockSize, region.width);
        measureBlockScalar(&stats[j], region, output, left, right, top, bottom);
    }
}

void measureBlockRow(BlockStats* stats, RegionView region, OutputBitmap output, int32_t blockRow,
                     int32_t blockColumns, const KernelTable& kernels) {
    const int32_t top = kBlockSize * blockRow;
    const int32_t bottom = std::min(top + kBlockSize, region.height);
    kernels.measureBlockRow(stats, region, output, top, bottom, blockColumns);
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
    const int32_t last =
        static_cast<int32_t>(lastRow < region.height - 1 ? lastRow : region.height - 1);
    if (last < edges->nextRow) return;
    markEdgeRows(region, output, edges->edgeThreshold, edges->nextRow, last, kernels);
    edges->nextRow = last + 1;
}

// Block row k counts the marks of rows 32 k ... 32 k + 31, which centre rows
// up to 32 (k + 1) make.
int64_t lastCentreRowFor(int32_t blockRow) {
    return static_cast<int64_t>(kBlockSize) * (static_cast<int64_t>(blockRow) + 1);
}

// The strip of rows from firstRow down, as thresholdStrip takes it.
void thresholdStripAt(SurfaceValue* surface, const BlockGrid& grid, int32_t innerWidth,
                      int32_t innerHeight, int32_t firstRow, int32_t strip, int32_t blockTolerance,
                      const BlockStats* prevRow, const BlockStats* curRow,
                      const KernelTable& kernels) {
    const RegionView stripRegion = {regionRow(grid.region, firstRow), grid.region.stride,
                                    innerWidth, innerHeight};
    const OutputBitmap stripOutput = {outputRow(grid.output, firstRow), grid.output.stride,
                                      innerWidth, innerHeight};
    thresholdStrip(surface, stripRegion, stripOutput, strip, blockTolerance, prevRow, curRow,
                   kernels);
}

int32_t stripFirstRow(int32_t strip) {
    return strip == 0 ? 0 : kBlockSize * strip - kBlockSize / 2;
}

// The block stage over bands (see BlockBands), after its buffers were
// granted; surface is band 0's. Band k owns block rows b0 ... b1 - 1, output
// rows 32 b0 ... 32 b1 - 1, and writes no other row: the two centre rows on
// either side of a band's edge mark rows of both bands, so each band makes
// their marks apart and keeps those of its own rows (the neighbour makes
// them again for its rows). Within its rows a band goes as the one-band
// stage goes: marks just ahead of the block row that counts them, the block
// row's measurement and decisions, and each strip once its two block rows
// are decided. The strip across a band's lower edge needs both bands'
// blocks: those are thresholded after the bands, at the same time. Every
// block is measured after all of its marks are made, and decided before any
// strip changes its pixels; marks and strips only clear bits, so the order
// between them changes nothing and the output equals the one-band stage's.
// A decision touches only its own block and stats.
void runBlockStageInBands(const BlockGrid& grid, int32_t blockTolerance, SurfaceValue* surface,
                          const KernelTable& kernels, EdgeBatches* edges, int32_t count,
                          const BlockBands& bands) {
    const RegionView region = grid.region;
    const OutputBitmap output = grid.output;
    const int32_t innerWidth = region.width - kUncovered;
    const int32_t innerHeight = region.height - kUncovered;
    const std::size_t columns = static_cast<std::size_t>(grid.blockColumns);
    const std::size_t surfaceValues =
        static_cast<std::size_t>(kBlockSize) * static_cast<std::size_t>(region.width);
    const auto statsRow = [&](int32_t i) {
        return bands.stats + static_cast<std::size_t>(i) * columns;
    };
    const auto bandSurface = [&](int32_t k) {
        return k == 0 ? surface : bands.surfaces + static_cast<std::size_t>(k - 1) * surfaceValues;
    };
    // Strip s lies between block rows s - 1 and s; the first and the one
    // past the last block row use one row of blocks.
    const auto strip = [&](SurfaceValue* stripSurface, int32_t s) {
        const int32_t firstRow = stripFirstRow(s);
        if (firstRow >= innerHeight) return;
        const int32_t cur = s < grid.blockRows ? s : grid.blockRows - 1;
        const int32_t prev = cur > 0 ? cur - 1 : 0;
        thresholdStripAt(stripSurface, grid, innerWidth, innerHeight, firstRow, s, blockTolerance,
                         statsRow(prev), statsRow(cur), kernels);
    };

    auto runBand = [&](int32_t k) {
        const int32_t b0 = bandStart(grid.blockRows, count, k);
        const int32_t b1 = bandStart(grid.blockRows, count, k + 1);
        const bool first = k == 0;
        const bool last = k + 1 == count;
        const int32_t top = kBlockSize * b0;
        const int32_t end = kBlockSize * b1;
        SurfaceValue* const ownSurface = bandSurface(k);
        // The surface is free until the band's first strip and after its
        // last but one: room for the marks of the edge rows.
        uint8_t* const scratch = reinterpret_cast<uint8_t*>(ownSurface);
        // The centre rows whose marks all fall in the band's rows.
        EdgeBatches own = {edges ? edges->edgeThreshold : 0, first ? 0 : top + 1};
        EdgeBatches* const ownMarks = edges ? &own : nullptr;
        const int64_t lastOwn = last ? int64_t{region.height} : int64_t{end} - 2;
        if (edges && !first) {
            markEdgeRowsKeeping(region, output, edges->edgeThreshold, top - 1, top, top, top + 1,
                                scratch, kernels);
        }
        CellRecord rowCells[kRowCellRoom];
        for (int32_t i = b0; i < b1; ++i) {
            markThrough(ownMarks, region, output, std::min(lastCentreRowFor(i), lastOwn), kernels);
            if (edges && !last && i == b1 - 1) {
                markEdgeRowsKeeping(region, output, edges->edgeThreshold, end - 1, end, end - 2,
                                    end - 1, scratch, kernels);
            }
            BlockStats* const row = statsRow(i);
            std::memset(row, 0, columns * sizeof(BlockStats));
            measureBlockRow(row, region, output, i, grid.blockColumns, kernels);
            const BlockGrid rowGrid = gridForBlockRow(grid, i, rowCells);
            for (int32_t j = 0; j < grid.blockColumns; ++j) {
                decideBlock(rowGrid, &row[static_cast<std::size_t>(j)], i, j);
            }
            // Strip i needs block rows i - 1 and i; strip 0 needs row 0 only.
            if (first || i > b0) strip(ownSurface, i);
        }
        markThrough(ownMarks, region, output, lastOwn, kernels);
        if (last) strip(ownSurface, grid.blockRows);
    };
    runEach(*bands.executor, count, runBand);

    auto stripBetween = [&](int32_t k) {
        strip(bandSurface(k), bandStart(grid.blockRows, count, k + 1));
    };
    runEach(*bands.executor, count - 1, stripBetween);
    if (edges) edges->nextRow = region.height;
}

[[nodiscard]] int32_t runBlockStage(RegionView region, OutputBitmap output, int32_t globalThreshold,
                                    int32_t baseThreshold, int32_t blockTolerance,
                                    const CellRecord* cells, int32_t cellCount,
                                    int32_t backgroundPeak, const KernelTable& kernels,
                                    BlockRowObserver* observer, EdgeBatches* edges,
                                    const BlockBands* bands) {
    const int64_t allRows = region.height;
    if (region.width <= kUncovered || region.height <= kUncovered) {
        markThrough(edges, region, output, allRows, kernels);
        return RESULT_OK;
    }
    const int32_t innerWidth = region.width - kUncovered;
    const int32_t innerHeight = region.height - kUncovered;
    const BlockGridSize size = blockGridSize(region.width, region.height);
    const BlockGrid grid = {region,    output,         globalThreshold,   baseThreshold, cells,
                            cellCount, backgroundPeak, size.blockColumns, size.blockRows};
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
    // A band holds one block row or more: a grid of fewer block rows than
    // bands takes as many bands as it has rows.
    const int32_t bandCount = bands ? std::min(bands->count, grid.blockRows) : 1;
    if (bandCount >= 2 && !observer) {
        runBlockStageInBands(grid, blockTolerance, surface.get(), kernels, edges, bandCount,
                             *bands);
        return RESULT_OK;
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
            const int32_t firstRow = stripFirstRow(s);
            if (firstRow >= innerHeight) break;
            thresholdStripAt(surface.get(), grid, innerWidth, innerHeight, firstRow, s,
                             blockTolerance, prevRow.get(), curRow.get(), kernels);
        }
    }
    markThrough(edges, region, output, allRows, kernels);
    return RESULT_OK;
}

}  // namespace

int32_t blockStage(RegionView region, OutputBitmap output, int32_t globalThreshold,
                   int32_t baseThreshold, int32_t blockTolerance, const CellRecord* cells,
                   int32_t cellCount, int32_t backgroundPeak, const KernelTable& kernels,
                   BlockRowObserver* observer, const int32_t* edgeThreshold,
                   const BlockBands* bands) {
    EdgeBatches edges = {edgeThreshold ? *edgeThreshold : 0, 0};
    return runBlockStage(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                         cellCount, backgroundPeak, kernels, observer,
                         edgeThreshold ? &edges : nullptr, bands);
}

int32_t markEdgesAndBinarizeByBlocks(RegionView region, OutputBitmap output, int32_t edgeThreshold,
                                     int32_t globalThreshold, int32_t baseThreshold,
                                     int32_t blockTolerance, const CellRecord* cells,
                                     int32_t cellCount, int32_t backgroundPeak,
                                     const KernelTable& kernels, BlockRowObserver* observer,
                                     const BlockBands* bands) {
    return blockStage(region, output, globalThreshold, baseThreshold, blockTolerance, cells,
                      cellCount, backgroundPeak, kernels, observer, &edgeThreshold, bands);
}

}  // namespace morvane
