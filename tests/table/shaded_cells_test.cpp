#include "table/shaded_cells.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/executor.h"
#include "common/kernel_table.h"
#include "histogram/mode_thresholds.h"
#include "histogram/modes.h"
#include "platform/heap.h"
#include "support/counting_heap.h"
#include "support/pages.h"

namespace morvane {
namespace {

using testing::GrayPage;

// Gray levels with their pixel counts, laid out in raster order over a cell.
using Levels = std::vector<std::pair<uint8_t, int32_t>>;

void fillLevels(GrayPage* page, int32_t x, int32_t y, int32_t w, int32_t h, const Levels& levels) {
    int32_t i = 0;
    for (const auto& [level, count] : levels) {
        for (int32_t k = 0; k < count; ++k, ++i) page->at(x + i % w, y + i / w) = level;
    }
    EXPECT_EQ(i, w * h) << "the levels must cover the cell";
}

// Cell histograms with obvious modes (1600 pixels, a 40 x 40 cell). A few
// pixels at 120 make a valley at 127 between the two clusters; the outermost
// levels 58 and 182 are dropped by the mode analysis and 58 counts in no mass.
//   single:      one mode, peak 101, bounds 99 .. 101 (singleLow: 13, singleHigh: 197)
//   darkMostly:  modes (60, 59 .. 127, mass 1054) and (181, 127 .. 181, mass 346)
//   brightMostly: modes (61, 59 .. 127, mass 354) and (180, 127 .. 181, mass 1046)
const Levels kSingle = {{98, 320}, {99, 320}, {100, 320}, {101, 320}, {102, 320}};
const Levels kDarkMostly = {{58, 150}, {59, 250},  {60, 400}, {61, 250},  {62, 150}, {120, 4},
                            {178, 50}, {179, 100}, {180, 96}, {181, 100}, {182, 50}};
const Levels kBrightMostly = {{58, 50},   {59, 100},  {60, 100},  {61, 100},  {62, 50},  {120, 4},
                              {178, 150}, {179, 250}, {180, 396}, {181, 250}, {182, 150}};
const Levels kSingleHigh = {{194, 320}, {195, 320}, {196, 320}, {197, 320}, {198, 320}};
const Levels kSingleLow = {{10, 320}, {11, 320}, {12, 320}, {13, 320}, {14, 320}};
const Levels kFlat = {{100, 1600}};  // one level: no mode at all
//   threeModes:  modes (60, 58 .. 95, mass 445), (122, 95 .. 147, mass 700) and
//                (179, 147 .. 181, mass 445), split by 4 pixels at 90 and at 150
const Levels kThreeModes = {{57, 5},    {58, 50},   {59, 100}, {60, 150},  {61, 100},
                            {62, 41},   {90, 4},    {120, 50}, {121, 150}, {122, 300},
                            {123, 150}, {124, 50},  {150, 4},  {177, 41},  {178, 100},
                            {179, 150}, {180, 100}, {181, 50}, {182, 5}};
//   darkApart:   modes (60, 59 .. 124, mass 1054) and (181, 151 .. 181, mass 346):
//                two valleys apart, at 124 (the emptier half of 120 .. 127
//                down to 124) and at 151
const Levels kDarkApart = {{58, 150}, {59, 250},  {60, 400}, {61, 250},  {62, 150},
                           {120, 4},  {125, 1},   {126, 1},  {127, 1},   {145, 4},
                           {178, 50}, {179, 100}, {180, 96}, {181, 100}, {182, 43}};
//   evenModes:   modes (60, 59 .. 127, mass 700) and (180, 127 .. 181, mass 700)
const Levels kEvenModes = {{58, 100}, {59, 150},  {60, 300},  {61, 150},  {62, 96},  {120, 4},
                           {178, 96}, {179, 150}, {180, 304}, {181, 150}, {182, 100}};

struct RegionModes {
    ModeRecord modes[kModeTableSize] = {};
    int32_t count = 0;
};

// Three region modes: ink, tint, paper. Masses 1000 + tintMass + 19000.
RegionModes regionModes(int32_t inkUpper, HistogramCount inkMass, HistogramCount tintMass,
                        int32_t tintLower = 80) {
    RegionModes r;
    r.modes[0] = {40, 300, 20, inkUpper, inkMass};
    r.modes[1] = {110, 300, tintLower, 150, tintMass};
    r.modes[2] = {230, 3000, 160, 250, 19000};
    r.count = 3;
    return r;
}

// The same with a heavy record just past the count, as the background stage
// leaves a removed mode: it takes part in nothing.
RegionModes withRemovedMode(RegionModes r) {
    r.modes[r.count] = {240, 5000, 200, 250, 10000};
    return r;
}

struct EstimateCase {
    std::string name;
    Levels cell;
    RegionModes region;
    int32_t darknessLimit;
    int32_t expected;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class CellThreshold : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(CellThreshold, FollowsTheCellModes) {
    const EstimateCase& c = GetParam();
    // The cell sits inside a larger bottom-up page, away from its origin.
    GrayPage page(60, 60, 0);
    fillLevels(&page, 12, 7, 40, 40, c.cell);
    CellRecord cell = {12, 7, 52, 47, -1};
    estimateCellThreshold(&cell, page.view().topLeft, page.stride, c.darknessLimit, c.region.modes,
                          c.region.count, 1);
    EXPECT_EQ(cell.threshold, c.expected);
    EXPECT_EQ(cell.left, 12);
    EXPECT_EQ(cell.bottom, 47);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CellThreshold,
    ::testing::Values(
        // One cell mode at 101: the region modes' lowerBounds 20, 80, 160 put
        // it in region mode 1; massSum 26000 (or 25000).
        EstimateCase{"OneModeHeavyRegionModeGivesLowerBound", kSingle, regionModes(70, 1000, 6000),
                     255, 80},
        EstimateCase{"RecordPastTheCountIsIgnored", kSingle,
                     withRemovedMode(regionModes(70, 1000, 6000)), 255, 80},
        // 5001 is above 0.2 x 25001 = 5000.2.
        EstimateCase{"OneModeJustHeavierThanFifth", kSingle, regionModes(70, 1000, 5001), 255, 80},
        // 0.2 x 25000 is exactly 5000: not heavier.
        EstimateCase{"OneModeAtExactFifthGivesUpperBound", kSingle, regionModes(70, 1000, 5000),
                     255, 150},
        // A region mode whose lowerBound is the cell's peak, 101, is past it:
        // region mode 0, whose upperBound is taken.
        EstimateCase{"OneModeAtRegionLowerBound", kSingle, regionModes(70, 1000, 6000, 101), 255,
                     70},
        // Peak 13 lies below every lowerBound: region mode 0, whose
        // upperBound is taken however heavy it is.
        EstimateCase{"OneModeBelowAllRegionModes", kSingleLow, regionModes(70, 90000, 5000), 255,
                     70},
        // Peak 197 lies above every lowerBound: the last region mode.
        EstimateCase{"OneModeAboveAllRegionModes", kSingleHigh, regionModes(70, 1000, 5000), 255,
                     160},
        EstimateCase{"NoCellModeGivesInkUpperBound", kFlat, regionModes(70, 1000, 5000), 255, 70},
        // Dark dominant: (127 + 127) / 2, capped by the darkness limit,
        // unless the tint peak 181 is inside the region's ink mode.
        EstimateCase{"DarkDominantSplitsBetweenModes", kDarkMostly, regionModes(70, 1000, 5000),
                     255, 127},
        EstimateCase{"DarkDominantCappedByDarknessLimit", kDarkMostly, regionModes(70, 1000, 5000),
                     100, 100},
        // (124 + 151) / 2 = 137.5 is rounded down.
        EstimateCase{"DarkDominantSplitRoundsDown", kDarkApart, regionModes(70, 1000, 5000), 255,
                     137},
        EstimateCase{"DarkDominantTintInsideInk", kDarkMostly, regionModes(182, 1000, 5000), 255,
                     182},
        EstimateCase{"DarkDominantTintAtInkUpper", kDarkMostly, regionModes(181, 1000, 5000), 255,
                     127},
        // Equal masses: the darker mode is the heavier, and the split is
        // capped by the darkness limit.
        EstimateCase{"EqualMassesDarkerDominates", kEvenModes, regionModes(70, 1000, 5000), 100,
                     100},
        // The middle mode is the heaviest; of the two others, equal, the
        // darker is the second: A above B, A's lowerBound.
        EstimateCase{"SecondHeaviestTieGoesToTheDarker", kThreeModes, regionModes(70, 1000, 5000),
                     255, 95},
        // Bright dominant: its lowerBound when its peak 180 reaches the ink
        // mode's upperBound (equality included), else that upperBound.
        EstimateCase{"BrightDominantGivesItsLowerBound", kBrightMostly, regionModes(70, 1000, 5000),
                     255, 127},
        EstimateCase{"BrightDominantPeakEqualsInkUpper", kBrightMostly,
                     regionModes(180, 1000, 5000), 255, 127},
        EstimateCase{"BrightDominantBelowInkUpper", kBrightMostly, regionModes(181, 1000, 5000),
                     255, 181}),
    [](const ::testing::TestParamInfo<EstimateCase>& tested) { return tested.param.name; });

// The fixtures above mean what their comments say.
TEST(CellThreshold, FixturesHaveTheModesTheyClaim) {
    struct Expected {
        const Levels* levels;
        std::vector<std::pair<int32_t, HistogramCount>> peaksAndMasses;
    };
    const Expected expected[] = {
        {&kSingle, {{101, 960}}},
        {&kSingleLow, {{13, 960}}},
        {&kSingleHigh, {{197, 960}}},
        {&kDarkMostly, {{60, 1054}, {181, 346}}},
        {&kDarkApart, {{60, 1054}, {181, 346}}},
        {&kBrightMostly, {{61, 354}, {180, 1046}}},
        {&kFlat, {}},
        {&kEvenModes, {{60, 700}, {180, 700}}},
        {&kThreeModes, {{60, 445}, {122, 700}, {179, 445}}},
    };
    for (const Expected& e : expected) {
        HistogramCount histogram[kGrayLevels] = {};
        for (const auto& [level, count] : *e.levels) histogram[level] += count;
        ModeRecord modes[kModeTableSize] = {};
        int32_t count = 0;
        findHistogramModes(histogram, 1600, 1, &count, modes);
        ASSERT_EQ(count, static_cast<int32_t>(e.peaksAndMasses.size()));
        for (int32_t i = 0; i < count; ++i) {
            EXPECT_EQ(modes[i].peakLevel, e.peaksAndMasses[static_cast<std::size_t>(i)].first);
            EXPECT_EQ(modes[i].mass, e.peaksAndMasses[static_cast<std::size_t>(i)].second);
        }
    }
}

struct Cells {
    bool listPresent = false;
    int32_t count = -99;
    std::vector<CellRecord> cells;
};

// The cell stage's inputs besides the region.
struct StageInput {
    int32_t globalThreshold = 200;
    HistogramCount pixelCount = 1000;
    RegionModes region = regionModes(130, 1000, 5000);
    std::vector<int32_t> rowCuts;
    std::vector<int32_t> colCuts;
    int32_t backgroundFound = 0;
    ModeRecord background = {};
};

// Runs every task in turn on the caller's thread, as a pool of two would
// run them in some order: enough for the stage to search its bands apart.
struct InTurnExecutor final : Executor {
    int32_t threads() const override { return 2; }
    void run(int32_t count, Task task, void* context) override {
        for (int32_t i = count - 1; i >= 0; --i) task(context, i);
    }
};

// Runs the cell stage and copies the list out before releasing it.
Cells findCells(RegionView view, const StageInput& s, Executor* executor = nullptr) {
    std::vector<int32_t> rules(kRulePositionCount, 0);
    std::copy(s.rowCuts.begin(), s.rowCuts.end(), rules.begin());
    std::copy(s.colCuts.begin(), s.colCuts.end(), rules.begin() + kRuleHalf);
    Cells out;
    CellRecord* list = findShadedCells(
        s.globalThreshold, view, s.pixelCount, s.region.count, s.region.modes, 1, rules.data(),
        static_cast<int32_t>(s.rowCuts.size()), static_cast<int32_t>(s.colCuts.size()),
        s.backgroundFound, s.background, &out.count, selectKernels(), executor);
    out.listPresent = list != nullptr;
    if (list) out.cells.assign(list, list + (out.count > 0 ? out.count : 0));
    heapRelease(list);
    return out;
}

// left, top, right, bottom, threshold
using CellFields = std::array<int32_t, 5>;

std::vector<CellFields> fields(const std::vector<CellRecord>& cells) {
    std::vector<CellFields> out;
    for (const CellRecord& c : cells)
        out.push_back({c.left, c.top, c.right, c.bottom, c.threshold});
    return out;
}

// With the default setup the darkness limit is the ink mode's upperBound 130
// (mode 0 alone holds a fifth of the pixels; Otsu 200 does not cap it).
TEST(ShadedCells, DefaultDarknessLimitIs130) {
    const StageInput s;
    EXPECT_EQ(
        computeDarknessLimit(s.region.count, s.region.modes, s.pixelCount, s.globalThreshold, 0, 0),
        130);
}

// Black but for the white column band of 15: every band at least 16 high
// and wide is a cell, bands of 15 are not, and the column band of 15 takes
// no part in the sums; trailing-edge cuts count by their absolute value.
// Visit order: row bands top down, column bands left to right, with the row
// bands searched one after another or apart. Flat cells have no mode and
// take the ink mode's upperBound 130.
TEST(ShadedCells, AcceptsBandsOfSixteenAndMore) {
    GrayPage page(51, 51, 0);
    page.fillRect(0, 0, 15, 51, 255);
    StageInput s;
    s.rowCuts = {0, 15, -31, 50};
    s.colCuts = {0, 15, 31, -50};
    InTurnExecutor apart;
    for (Executor* executor : {static_cast<Executor*>(nullptr), static_cast<Executor*>(&apart)}) {
        const Cells found = findCells(page.view(0, 0, 51, 51), s, executor);
        ASSERT_TRUE(found.listPresent);
        ASSERT_EQ(found.count, 4);
        const std::vector<CellFields> expected = {{15, 15, 31, 31, 130},
                                                  {31, 15, 50, 31, 130},
                                                  {15, 31, 31, 50, 130},
                                                  {31, 31, 50, 50, 130}};
        EXPECT_EQ(fields(found.cells), expected);
    }
}

// Darkness test at the limit 130 x 0.9 = 117 mean gray, for a 20 x 20 cell
// (area x limit x 0.9 = 46800 exactly). The cut rows and columns (20, 40)
// are white and the region's last row and column too; the cell's pixels stop
// short of its bottom and right cuts, so they do not count.
TEST(ShadedCells, DarknessSumIsStrictAndExcludesFarCuts) {
    struct Case {
        int32_t oneLighterPixel;  // the cell is all 117 but one pixel of this level
        int32_t accepted;
    };
    for (const Case c : {Case{117, 0}, Case{116, 1}}) {
        GrayPage page(41, 41, 255);
        page.fillRect(0, 0, 20, 20, 117);
        page.at(5, 5) = static_cast<uint8_t>(c.oneLighterPixel);
        StageInput s;
        s.rowCuts = {0, 20, 40};
        s.colCuts = {0, 20, 40};
        const Cells found = findCells(page.view(0, 0, 41, 41), s);
        ASSERT_EQ(found.count, c.accepted) << c.oneLighterPixel;
        if (c.accepted) {
            EXPECT_EQ(found.cells[0].right, 20);
            EXPECT_EQ(found.cells[0].bottom, 20);
        }
    }
}

// With the Otsu threshold 125 capping the darkness limit, a 21 x 21 cell has
// the limit 441 x 125 x 0.9 = 49612.5: a gray sum of 49612 is below it, one
// more is not.
TEST(ShadedCells, DarknessSumAgainstFractionalLimit) {
    for (const auto& [lighter, accepted] : {std::pair{220, 1}, std::pair{221, 0}}) {
        GrayPage page(42, 42, 255);
        fillLevels(&page, 0, 0, 21, 21, {{113, lighter}, {112, 441 - lighter}});
        StageInput s;
        s.globalThreshold = 125;
        s.rowCuts = {0, 21, 41};
        s.colCuts = {0, 21, 41};
        EXPECT_EQ(findCells(page.view(0, 0, 42, 42), s).count, accepted) << lighter;
    }
}

TEST(ShadedCells, NoCellsWithoutTwoRegionModes) {
    GrayPage page(51, 51, 0);
    for (int32_t modeCount : {0, 1}) {
        StageInput s;
        s.region.count = modeCount;
        s.rowCuts = {0, 25, 50};
        s.colCuts = {0, 25, 50};
        testing::resetHeap();
        const Cells found = findCells(page.view(0, 0, 51, 51), s);
        EXPECT_FALSE(found.listPresent);
        EXPECT_EQ(found.count, 0);
        EXPECT_EQ(testing::heapCounters().requests, 0);
    }
}

// Cuts in only one direction: the list exists but holds nothing.
TEST(ShadedCells, EmptyListWhenOneDirectionHasNoCut) {
    GrayPage page(51, 51, 0);
    for (const auto& [rows, cols] :
         {std::pair<std::vector<int32_t>, std::vector<int32_t>>{{0, 50}, {0, 25, 50}},
          {{0, 25, 50}, {0, 50}},
          {{0, 50}, {0, 50}}}) {
        StageInput s;
        s.rowCuts = rows;
        s.colCuts = cols;
        const Cells found = findCells(page.view(0, 0, 51, 51), s);
        EXPECT_TRUE(found.listPresent);
        EXPECT_EQ(found.count, 0);
    }
}

TEST(ShadedCells, RefusedListGivesMinusOne) {
    GrayPage page(51, 51, 0);
    StageInput s;
    s.rowCuts = {0, 25, 50};
    s.colCuts = {0, 25, 50};
    testing::resetHeap();
    testing::refuseRequest(1);
    const Cells found = findCells(page.view(0, 0, 51, 51), s);
    EXPECT_FALSE(found.listPresent);
    EXPECT_EQ(found.count, -1);
    EXPECT_EQ(testing::heapCounters().liveBlocks, 0);
}

// One cell of mode 101 in a white region; region modes ink (upper 130),
// tint (80 .. 150, not heavy: its threshold is 150) and paper. Only the
// clamp differs between the cases.
TEST(ShadedCells, ThresholdClampedByBackgroundOrBrightestMode) {
    GrayPage page(41, 41, 255);
    fillLevels(&page, 0, 0, 20, 20, {{98, 80}, {99, 80}, {100, 80}, {101, 80}, {102, 80}});
    struct Case {
        std::string name;
        int32_t brightestPeak;
        int32_t backgroundFound;
        ModeRecord background;
        int32_t expected;
    };
    const Case cases[] = {
        {"NoClamp", 230, 0, {}, 150},
        {"AboveBrightestPeak", 145, 0, {}, 125},
        {"AboveBackgroundPeak", 230, 1, {140, 300, 120, 160, 5000}, 120},
        // Not above the background peak: the brightest mode still applies.
        {"AtBackgroundPeakThenBrightest", 145, 1, {150, 300, 120, 160, 5000}, 125},
        {"AtBrightestPeak", 150, 0, {}, 150},
    };
    for (const Case& c : cases) {
        StageInput s;
        s.region.modes[2].peakLevel = c.brightestPeak;
        s.region.modes[2].lowerBound = 125;
        s.rowCuts = {0, 20, 40};
        s.colCuts = {0, 20, 40};
        s.backgroundFound = c.backgroundFound;
        s.background = c.background;
        const Cells found = findCells(page.view(0, 0, 41, 41), s);
        ASSERT_EQ(found.count, 1) << c.name;
        EXPECT_EQ(found.cells[0].threshold, c.expected) << c.name;
    }
}

// A cell of 4700 x 4700 pixels: area x limit (130) and the gray sum both pass
// 2^31. Mean 100 is below 117 and accepted, mean 120 is not; 32-bit sums or
// products would wrap and decide either case the other way.
TEST(ShadedCells, LargeCellDoesNotWrap) {
    const int32_t side = 4700;
    for (const auto& [level, accepted] : {std::pair<uint8_t, int32_t>{100, 1}, {120, 0}}) {
        GrayPage page(side + 1, side + 1, level);
        StageInput s;
        s.rowCuts = {0, side - 1, side};
        s.colCuts = {0, side - 1, side};
        const Cells found = findCells(page.view(0, 0, side + 1, side + 1), s);
        ASSERT_EQ(found.count, accepted) << int(level);
        if (accepted) {
            EXPECT_EQ(found.cells[0].right, side - 1);
            EXPECT_EQ(found.cells[0].threshold, 130);
        }
    }
}

}  // namespace
}  // namespace morvane
