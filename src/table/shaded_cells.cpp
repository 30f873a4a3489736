#include "table/shaded_cells.h"

#include <cstdlib>

#include "histogram/histogram_kernels.h"
#include "histogram/mode_thresholds.h"
#include "histogram/modes.h"
#include "platform/heap.h"
#include "table/cell_sum_kernels.h"

namespace morvane {
namespace {

// Exact value of the comparison count < limit, where count is an integer and
// limit a double: converting count to double would round it once it passes
// 2^53.
bool lessThan(int64_t count, double limit) {
    constexpr double kTwoPow63 = 9223372036854775808.0;
    if (limit >= kTwoPow63) return true;
    if (limit < -kTwoPow63) return false;
    // |limit| < 2^63 here, so its integer part is an int64_t.
    const int64_t whole = static_cast<int64_t>(limit);
    const double fraction = limit - static_cast<double>(whole);
    if (fraction > 0) return count <= whole;
    return count < whole;
}

// count > limit, exactly; count is never negative.
bool greaterThan(int64_t count, double limit) { return lessThan(-count, -limit); }

}  // namespace

void estimateCellThreshold(CellRecord* cell, const uint8_t* regionTopLeft, int32_t stride,
                           int32_t darknessLimit, const ModeRecord* modes, int32_t modeCount,
                           int32_t histogramType) {
    // Every level counts here, 0 and 1 included, unlike the region histogram.
    HistogramCount histogram[kGrayLevels] = {};
    // Only the address and stride of the region are read here.
    const RegionView region = {regionTopLeft, stride, 0, 0};
    // A tinted cell repeats a few levels: the split tables keep the counts
    // from waiting on each other.
    countLevelsSplit<uint32_t>(cellView(region, *cell), histogram);
    const HistogramCount cellPixels =
        static_cast<HistogramCount>(cell->bottom - cell->top) * (cell->right - cell->left);

    HistogramCount massSum = 0;
    for (int32_t i = 0; i < modeCount; ++i) massSum += modes[i].mass;

    ModeRecord cellModes[kModeTableSize] = {};
    int32_t cellModeCount = 0;
    findHistogramModes(histogram, cellPixels, histogramType, &cellModeCount, cellModes);

    // A: the heaviest cell mode; B: the heaviest of the others. Ties go to
    // the darker mode. With fewer than two modes both are mode 0, which the
    // zero-filled table also provides when there is none.
    int32_t a = 0;
    for (int32_t i = 1; i < cellModeCount; ++i) {
        if (cellModes[i].mass > cellModes[a].mass) a = i;
    }
    int32_t b = -1;
    for (int32_t i = 0; i < cellModeCount; ++i) {
        if (i == a) continue;
        if (b < 0 || cellModes[i].mass > cellModes[b].mass) b = i;
    }
    if (b < 0) b = a;

    const ModeRecord& first = modes[0];
    int32_t threshold;
    if (a == b) {
        // The region mode the cell's single mode falls into: the last whose
        // lowerBound lies below the cell's peak.
        const int32_t peak = cellModes[a].peakLevel;
        int32_t j = modeCount > 0 ? modeCount - 1 : 0;
        for (int32_t i = 0; i < modeCount; ++i) {
            if (modes[i].lowerBound >= peak) {
                j = i > 0 ? i - 1 : 0;
                break;
            }
        }
        const bool heavy = greaterThan(modes[j].mass, 0.2 * static_cast<double>(massSum));
        threshold = heavy && j > 0 ? modes[j].lowerBound : modes[j].upperBound;
    } else if (a < b) {
        // Dark ink dominates the cell: split between it and the tint above,
        // unless the tint itself lies within the region's darkest mode.
        if (cellModes[b].peakLevel < first.upperBound) {
            threshold = first.upperBound;
        } else {
            threshold = (cellModes[a].upperBound + cellModes[b].lowerBound) / 2;
            if (darknessLimit < threshold) threshold = darknessLimit;
        }
    } else {
        threshold =
            cellModes[a].peakLevel >= first.upperBound ? cellModes[a].lowerBound : first.upperBound;
    }
    cell->threshold = threshold;
}

namespace {

// What the search of one row band of the grid reads; none of it changes.
struct CellSearch {
    RegionView region;
    const int32_t* rowCuts;
    const int32_t* colCuts;
    int32_t colCutCount;
    // The column bands wide enough to hold a cell, the same in every row
    // band.
    ColumnSpan spans[kRuleHalf];
    int32_t spanCount;
    int32_t darknessLimit;
    const ModeRecord* modes;
    int32_t modeCount;
    int32_t histogramType;
    int32_t backgroundFound;
    ModeRecord backgroundMode;
    const KernelTable* kernels;
};

// The accepted cells of the row band between cuts r and r + 1 into cells
// (room for colCutCount - 1), left to right; returns their number.
int32_t searchBand(const CellSearch& search, int32_t r, CellRecord* cells) {
    const int32_t top = std::abs(search.rowCuts[r]);
    const int32_t bottom = std::abs(search.rowCuts[r + 1]);
    if (bottom - top <= 15) return 0;
    // The gray sums of the band's cells. They are exact, so reading a band
    // row by row across its cells gives the same totals as reading cell by
    // cell.
    int64_t sums[kRuleHalf];
    search.kernels->sumBandCells(search.region, top, bottom, search.spans, search.spanCount, sums);
    const ModeRecord& brightest = search.modes[search.modeCount - 1];
    int32_t span = 0;
    int32_t accepted = 0;
    for (int32_t c = 0; c + 1 < search.colCutCount; ++c) {
        CellRecord cell = {};
        cell.top = top;
        cell.bottom = bottom;
        cell.left = std::abs(search.colCuts[c]);
        cell.right = std::abs(search.colCuts[c + 1]);
        const int32_t height = cell.bottom - cell.top;
        const int32_t width = cell.right - cell.left;
        if (width <= 15) continue;
        const int64_t sum = sums[span++];
        // The cell's pixels are in memory, so area x 255 stays far below
        // 2^63; the product is exact before the 0.9 scaling.
        const int64_t area = static_cast<int64_t>(height) * width;
        if (!lessThan(sum, static_cast<double>(area * search.darknessLimit) * 0.9)) continue;

        estimateCellThreshold(&cell, search.region.topLeft, search.region.stride,
                              search.darknessLimit, search.modes, search.modeCount,
                              search.histogramType);
        // A cell threshold above the paper or tint would blacken it.
        if (search.backgroundFound && cell.threshold > search.backgroundMode.peakLevel) {
            cell.threshold = search.backgroundMode.lowerBound;
        } else if (cell.threshold > brightest.peakLevel) {
            cell.threshold = brightest.lowerBound;
        }
        cells[accepted++] = cell;
    }
    return accepted;
}

// The list keeps the cells in reading order, top band first, which the cell
// lookup depends on.
int32_t searchBandsInOrder(const CellSearch& search, int32_t rowCutCount, CellRecord* list,
                           std::size_t capacity) {
    // The row bands are taken from the bottom of the table up. The profile
    // sweep has just read the region from the top down, so on a page larger
    // than the cache the rows still cached are the lowest ones; and the
    // block stage, which goes from the top down, then finds the top rows
    // cached. Each band's cells go in front of those of the bands below it,
    // from the end of the list's room, and all move to its start at the end.
    CellRecord bandCells[kRuleHalf];
    std::size_t placed = capacity;
    int32_t accepted = 0;
    for (int32_t r = rowCutCount - 2; r >= 0; --r) {
        const int32_t bandAccepted = searchBand(search, r, bandCells);
        // A band holds at most colCutCount - 1 cells and all bands at most
        // the list's room, so placed never passes below 0.
        placed -= static_cast<std::size_t>(bandAccepted);
        for (int32_t k = 0; k < bandAccepted; ++k) {
            list[placed + static_cast<std::size_t>(k)] = bandCells[k];
        }
        accepted += bandAccepted;
    }
    const std::size_t count = static_cast<std::size_t>(accepted);
    if (placed > 0) {
        for (std::size_t k = 0; k < count; ++k) list[k] = list[placed + k];
        // The room past the list is cleared, as all of it was before the
        // bands were placed.
        for (std::size_t i = placed > count ? placed : count; i < placed + count; ++i) {
            list[i] = CellRecord{};
        }
    }
    return accepted;
}

// The same list with the row bands searched at the same time: band r's
// cells are first put at r x colCutCount in the list's room (a band has
// fewer than colCutCount), then moved down to their place in band order.
int32_t searchBandsAtOnce(const CellSearch& search, int32_t rowCutCount, CellRecord* list,
                          std::size_t capacity, Executor& executor) {
    const std::size_t room = static_cast<std::size_t>(search.colCutCount);
    int32_t found[kRuleHalf];
    auto searchOne = [&](int32_t r) {
        found[r] = searchBand(search, r, list + static_cast<std::size_t>(r) * room);
    };
    runEach(executor, rowCutCount - 1, searchOne);
    std::size_t count = 0;
    for (int32_t r = 0; r + 1 < rowCutCount; ++r) {
        const CellRecord* const from = list + static_cast<std::size_t>(r) * room;
        for (int32_t k = 0; k < found[r]; ++k) list[count++] = from[k];
    }
    for (std::size_t i = count; i < capacity; ++i) list[i] = CellRecord{};
    return static_cast<int32_t>(count);
}

}  // namespace

CellRecord* findShadedCells(int32_t globalThreshold, RegionView region, HistogramCount pixelCount,
                            int32_t modeCount, const ModeRecord* modes, int32_t histogramType,
                            const int32_t* rules, int32_t rowCutCount, int32_t colCutCount,
                            int32_t backgroundFound, ModeRecord backgroundMode, int32_t* cellCount,
                            const KernelTable& kernels, Executor* executor) {
    if (modeCount < 2) {
        *cellCount = 0;
        return nullptr;
    }
    const int32_t darknessLimit = computeDarknessLimit(
        modeCount, modes, pixelCount, globalThreshold, backgroundFound, backgroundMode.lowerBound);

    // Both counts are at most kRuleHalf, so the product cannot wrap.
    const std::size_t capacity =
        rowCutCount > 0 && colCutCount > 0
            ? static_cast<std::size_t>(rowCutCount) * static_cast<std::size_t>(colCutCount)
            : 1;
    HeapArray<CellRecord> list;
    if (!list.allocate(capacity)) {
        *cellCount = -1;
        return nullptr;
    }
    for (std::size_t i = 0; i < capacity; ++i) list[i] = CellRecord{};

    int32_t accepted = 0;
    if (rowCutCount > 2 && colCutCount > 2) {
        CellSearch search = {};
        search.region = region;
        search.rowCuts = rules;
        search.colCuts = rules + kRuleHalf;
        search.colCutCount = colCutCount;
        for (int32_t c = 0; c + 1 < colCutCount; ++c) {
            const int32_t left = std::abs(search.colCuts[c]);
            const int32_t width = std::abs(search.colCuts[c + 1]) - left;
            if (width > 15) search.spans[search.spanCount++] = {left, width};
        }
        search.darknessLimit = darknessLimit;
        search.modes = modes;
        search.modeCount = modeCount;
        search.histogramType = histogramType;
        search.backgroundFound = backgroundFound;
        search.backgroundMode = backgroundMode;
        search.kernels = &kernels;
        accepted = executor != nullptr
                       ? searchBandsAtOnce(search, rowCutCount, list.get(), capacity, *executor)
                       : searchBandsInOrder(search, rowCutCount, list.get(), capacity);
    }
    *cellCount = accepted;
    return list.release();
}

}  // namespace morvane
