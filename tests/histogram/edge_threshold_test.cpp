// The edge threshold: the choice of refinement, the bounded passes of mean
// minus spread, the zero-denominator rule, the clipped gap that can restore
// the Otsu value, and the 1.2 scaling below 150.
#include "histogram/edge_threshold.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <string>

#include "histograms.h"

namespace morvane {
namespace {

using testing::Histogram;
using testing::makeHistogram;
using testing::scaled;

struct EdgeCase {
    std::string name;
    Histogram histogram;
    int32_t entryThreshold;
    int32_t backgroundFound;
    HistogramCount backgroundMass;
    int32_t globalThreshold;
    int32_t edgeThreshold;
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class EdgeThreshold : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeThreshold, RefinesAndScales) {
    const EdgeCase& c = GetParam();
    int32_t globalThreshold = c.entryThreshold;
    int32_t edgeThreshold = -1;
    ModeRecord background = {};
    background.mass = c.backgroundMass;
    estimateEdgeThreshold(&globalThreshold, c.histogram.data(), &edgeThreshold, c.backgroundFound,
                          background);
    EXPECT_EQ(globalThreshold, c.globalThreshold);
    EXPECT_EQ(edgeThreshold, c.edgeThreshold);
}

const Histogram kPaperAndInk = makeHistogram({{200, 8000}, {50, 2000}});
const Histogram kInkAndTint = makeHistogram({{60, 6000}, {160, 4000}});
const Histogram kClipInkAndPaper = makeHistogram({{2, 9000}, {120, 1000}, {200, 3000}});

// Every level from 2 up holds perLevel pixels: with 120 the floor is 130 and
// every level holding more than 140 is lowered by it in the clipped histogram.
Histogram flatFloorWithInk() {
    Histogram h{};
    for (std::size_t level = 2; level < h.size(); ++level) h[level] = 120;
    h[14] += 100000;
    h[111] += 10000;
    return h;
}

// Ink, a tint and paper over a flat floor of perLevel pixels from level 2
// up: 95 makes the floor 100, the least that clips, and 85 makes it 90.
Histogram flatFloorInkTintPaper(HistogramCount perLevel) {
    Histogram h{};
    for (std::size_t level = 2; level < h.size(); ++level) h[level] = perLevel;
    h[19] += 135193;
    h[130] += 3611;
    h[213] += 29764;
    return h;
}

// The floor comes from the four smallest counts: with levels 0 and 1 empty,
// the larger of the two smallest from level 2 up. Here levels 2 and 3 hold
// the given counts and every other level from 4 up perLevel, with the same
// ink, tint and paper.
Histogram floorFromLevels2And3(HistogramCount perLevel, HistogramCount level2,
                               HistogramCount level3) {
    Histogram h = flatFloorInkTintPaper(perLevel);
    h[2] = level2;
    h[3] = level3;
    return h;
}

Histogram thinTail() {
    Histogram h = makeHistogram({{50, 2000}, {200, 8000}, {255, 2}});
    for (std::size_t level = 204; level <= 254; ++level) h[level] = 1;
    return h;
}

Histogram withLevel(Histogram h, int32_t level, HistogramCount count) {
    h[static_cast<std::size_t>(level)] = count;
    return h;
}

Histogram withLevels(Histogram h, std::initializer_list<testing::LevelCount> levels) {
    for (const testing::LevelCount& l : levels) h = withLevel(h, l.level, l.count);
    return h;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeThreshold,
    ::testing::Values(
        EdgeCase{"Empty", {}, 0, 0, 0, 0, 0},
        // No refinement; both gaps 150, and 1.2 x 150 is not below 150.
        EdgeCase{"NoRefinement", kPaperAndInk, 125, 0, 0, 125, 150},
        // The background holds 80 %: one bright-class pass gives 200, and
        // 8000 / 10000 = 0.8 ends the passes.
        EdgeCase{"BrightClassFromBackground", kPaperAndInk, 125, 1, 8000, 200, 150},
        // At 30 % exactly the background still picks the bright class; one
        // pixel less leaves it out.
        EdgeCase{"BackgroundAt30Percent", kPaperAndInk, 125, 1, 3000, 200, 150},
        EdgeCase{"BackgroundBelow30Percent", kPaperAndInk, 125, 1, 2999, 125, 150},
        // Dark class: one pass over [57, 110) gives 60; the plain gap is
        // taken over an empty lower class.
        EdgeCase{"DarkClass", kInkAndTint, 110, 0, 0, 60, 120},
        // Dark class: t = 13 - 35 = -22 holds no pixels below it (9000 / 0 is
        // above every bound) and its dark share 0 ends the passes; the clipped
        // gap 186 against the plain gap 56 restores 150.
        EdgeCase{"NegativeThresholdRestored", kClipInkAndPaper, 150, 0, 0, 150, 186},
        // The same pages a million times larger: count x d x d passes 2^31.
        EdgeCase{"BrightClassLargePage", scaled(kPaperAndInk, 1'000'000), 125, 1, 8'000'000'000,
                 200, 150},
        EdgeCase{"DarkClassLargePage", scaled(kInkAndTint, 1'000'000), 110, 0, 0, 60, 120},
        EdgeCase{"NegativeThresholdRestoredLargePage", scaled(kClipInkAndPaper, 1'000'000), 150, 0,
                 0, 150, 186},
        // A blank page has Otsu threshold 0 and no pixel at or below it:
        // 10000 / 0 is above 3.5 and picks the bright class.
        EdgeCase{"BlankPageZeroDarkCount", makeHistogram({{200, 10000}}), 0, 0, 0, 200, 200},
        // 0 / 0 is below every bound: with no pixels both gaps are 0, the
        // entry threshold is not restored, and the passes leave 0.
        EdgeCase{"EmptyWithBackgroundZeroOverZero", {}, 100, 1, 0, 0, 0},
        // Bright class: the first pass gives 100 (balance 0.5), the second
        // range [61, 100) is empty and gives 0, and so do the last two.
        EdgeCase{"BrightClassFourPasses", makeHistogram({{60, 1000}, {100, 1000}}), 61, 1, 1000, 0,
                 96},
        // The clipped gap is 112 where the plain histogram's would be 111.
        EdgeCase{"ClippedFloor", flatFloorWithInk(), 84, 1, 70240, 84, 134},
        // The clipped gap decides: 178 with the floor of 100, where the
        // unclipped histogram would give 177.
        EdgeCase{"FloorOf100Clips", flatFloorInkTintPaper(95), 127, 1, 180423, 127, 178},
        EdgeCase{"FloorOf90DoesNotClip", flatFloorInkTintPaper(85), 127, 1, 180423, 127, 178},
        // Levels 2 and 3 among the smallest counts, in either order.
        EdgeCase{"FloorFromLevel3", floorFromLevels2And3(120, 150, 95), 127, 1, 180423, 127, 176},
        EdgeCase{"FloorFromLevel2", floorFromLevels2And3(120, 95, 150), 127, 1, 180423, 127, 176},
        EdgeCase{"FloorFromLevel2AboveLevel3", floorFromLevels2And3(130, 105, 85), 127, 1, 180423,
                 127, 183},
        EdgeCase{"FloorFromLevel2BelowLevel3", floorFromLevels2And3(130, 95, 150), 127, 1, 180423,
                 127, 175},
        EdgeCase{"FloorOf90FromLevels2And3", floorFromLevels2And3(120, 85, 85), 127, 1, 180423, 127,
                 176},
        // The four smallest counts gathered in an order that moves them
        // about: the floor is the larger of the two smallest from level 2.
        EdgeCase{"FloorOfCountsInScanOrder",
                 withLevels(flatFloorInkTintPaper(127),
                            {{2, 172}, {5, 152}, {9, 95}, {77, 95}, {101, 153}}),
                 129, 1, 180423, 129, 182},
        EdgeCase{"FloorOfCountsInsertedBelow",
                 withLevels(flatFloorInkTintPaper(161), {{8, 160}, {39, 132}}), 126, 1, 180423, 126,
                 174},
        EdgeCase{"FloorOfCountsShiftedUp",
                 withLevels(flatFloorInkTintPaper(162),
                            {{4, 129}, {8, 172}, {9, 143}, {123, 109}, {154, 130}}),
                 118, 1, 180423, 118, 181},
        // Only levels holding more than the floor + 10 are lowered: level
        // 127 with 110 pixels stays (gap 177), with 111 it is lowered (178).
        EdgeCase{"LevelAtFloorPlus10Stays", withLevel(flatFloorInkTintPaper(95), 127, 110), 127, 1,
                 180423, 127, 177},
        EdgeCase{"LevelAtFloorPlus11Lowered", withLevel(flatFloorInkTintPaper(95), 127, 111), 127,
                 1, 180423, 127, 178},
        // Mean level 105: the between ratio 7000 / 2000 = 3.5 is not above
        // 3.5, no refinement, gap 69. With 7001 at level 101 the bright
        // class is refined: [100, 253) gives 119 - 49 = 70, still out of
        // balance, and the passes over the then empty range end at 0; the
        // plain gap at 0 is 105.
        EdgeCase{"BetweenRatioAtLimit", makeHistogram({{50, 2000}, {101, 7000}, {250, 1000}}), 100,
                 0, 0, 100, 82},
        EdgeCase{"BetweenRatioJustAboveLimit",
                 makeHistogram({{50, 2000}, {101, 7001}, {250, 1000}}), 100, 0, 0, 0, 126},
        // 1.2 x 124 = 148.8 truncates to 148; 1.2 x 125 is 150, not below.
        // The smallest pages found to reach each comparison of the ratios
        // at its bound, or an end of a range of levels.
        // One pixel above the entry threshold: B / D = 1 / 0 is above every
        // bound, and D / N = 0 / 1 is 0, not a zero denominator.
        EdgeCase{"OnePixelAboveEntry", makeHistogram({{152, 1}}), 137, 0, 0, 152, 152},
        // A ratio equal to its bound is neither above nor below it.
        EdgeCase{"RatioAtBoundNotAbove", makeHistogram({{131, 14}, {189, 14}, {230, 12}}), 132, 0,
                 0, 132, 91},
        EdgeCase{"RatioAtBoundNotBelow", makeHistogram({{86, 7}, {121, 5}, {145, 28}}), 146, 0, 0,
                 146, -157},
        // Just past each bound the dark class is refined: a between ratio
        // of 9 / 13 (0.692) is below 0.7, and a dark share of 5 / 14
        // (0.357) above 0.35.
        EdgeCase{"BetweenRatioJustBelow07", makeHistogram({{79, 4}, {100, 9}}), 111, 0, 0, 84, 25},
        EdgeCase{"DarkShareJustAbove035", makeHistogram({{79, 5}, {142, 9}}), 101, 0, 0, 79, 142},
        // A bright-class split below every pixel has the balance n / 0, above
        // every bound: the passes go on, to 0.
        EdgeCase{"BrightClassSplitBelowEveryPixel", makeHistogram({{100, 30}, {200, 10}}), 100, 1,
                 40, 0, 125},
        // A balance of exactly 0.7 or exactly 3.5 ends the passes.
        EdgeCase{"BalanceAtLowerBoundStops", makeHistogram({{133, 6}, {215, 14}}), 134, 1, 6, 215,
                 98},
        EdgeCase{"BalanceAtUpperBoundStops", makeHistogram({{138, 4}, {151, 14}, {250, 22}}), 99, 0,
                 0, 99, 204},
        // A balance of 9 / 13 (0.692), just below 0.7, does not: the
        // bright-class passes go on from 224 down to 0.
        EdgeCase{"BalanceJustBelowLowerBoundGoesOn", makeHistogram({{64, 4}, {224, 9}}), 109, 1, 8,
                 0, 174},
        // A dark-class pass ends the passes once the pixels at or below it
        // are 0.35 of the page or fewer: 7 of 20 (exactly 0.35) stops at
        // 62; 5 of 14 (0.357) goes on to a second pass, at 73.
        EdgeCase{"DarkPassShareAt035Stops", makeHistogram({{57, 7}, {85, 13}}), 151, 0, 0, 62, 33},
        EdgeCase{"DarkPassShareJustAbove035GoesOn", makeHistogram({{56, 5}, {73, 9}}), 114, 0, 0,
                 73, 20},
        // The between count runs from the mean up to the entry threshold,
        // both included, when the mean lies below it.
        EdgeCase{"BetweenCountMeanBelowEntry", makeHistogram({{121, 2}, {232, 2}}), 231, 0, 0, 121,
                 176},
        // The dark count includes the threshold's own level.
        EdgeCase{"DarkCountIncludesThresholdLevel", makeHistogram({{192, 10}, {216, 8}}), 174, 1, 0,
                 0, 202},
        // A pass over a range without pixels gives 0.
        EdgeCase{"EmptyPassRangeGivesZero", makeHistogram({{125, 2}, {146, 8}, {232, 13}}), 31, 0,
                 0, 0, 192},
        // A pass's range [a, b) leaves out level b.
        EdgeCase{"PassRangeLeavesOutItsEnd", makeHistogram({{228, 1}, {238, 1}}), 238, 0, 0, 228,
                 233},
        // The share at or below the mean includes the mean's own level.
        EdgeCase{"ShareIncludesTheMeanLevel", makeHistogram({{249, 5}, {251, 1}, {255, 4}}), 156, 0,
                 0, 249, 251},
        // The noise level q = trunc(0.02 x sqrt(N)): 1 for N = 2500.
        EdgeCase{"NoiseLevelOfOne", makeHistogram({{41, 2306}, {163, 194}}), 104, 0, 0, 41, 60},
        // The lower end L: the first window of four levels holding more than
        // 4q pixels (not as many).
        EdgeCase{"LowerEndWindowAtLevel2", makeHistogram({{2, 1418}, {202, 1082}}), 143, 0, 0, 143,
                 200},
        EdgeCase{"LowerEndWindowOfFour", makeHistogram({{32, 3}, {107, 1286}, {231, 1211}}), 108, 0,
                 0, 107, 135},
        EdgeCase{"LowerEndWindowEndsThreeAbove", makeHistogram({{54, 1}, {110, 1}}), 111, 1, 0, 54,
                 98},
        EdgeCase{"LowerEndNeedsMoreThanFourNoise", makeHistogram({{137, 1}, {187, 1}}), 138, 0, 0,
                 137, 162},
        EdgeCase{"LowerEndAgainstFourTimesNoise", makeHistogram({{53, 9}, {86, 9678}, {119, 313}}),
                 97, 0, 0, 84, 40},
        EdgeCase{"LowerEndWindowOfSeven", makeHistogram({{34, 7}, {154, 4890}, {234, 5103}}), 180,
                 1, 0, 154, 160},
        // The upper end U: the same window from the top, which gives up at a
        // level below it holding q pixels or more.
        EdgeCase{"UpperEndWindowOfFour", makeHistogram({{32, 5}, {107, 1285}, {231, 1210}}), 108, 0,
                 0, 108, 148},
        EdgeCase{"UpperEndWindowStartsThreeBelow", makeHistogram({{52, 2146}, {250, 354}}), 103, 0,
                 0, 52, 96},
        EdgeCase{"UpperEndWindowLevels", makeHistogram({{53, 567}, {132, 527}, {253, 1406}}), 177,
                 0, 0, 177, 161},
        EdgeCase{"UpperEndGivesUpAtNoiseLevel",
                 makeHistogram({{31, 5}, {81, 1881}, {198, 613}, {201, 1}}), 82, 0, 0, 82, 140},
        EdgeCase{"UpperEndAgainstFourTimesNoise",
                 makeHistogram({{15, 39664}, {131, 319}, {196, 17}}), 208, 0, 0, 6, 19},
        EdgeCase{"UpperEndWindowOfFourAtQ", makeHistogram({{39, 1701}, {131, 795}, {194, 4}}), 40,
                 0, 0, 40, 110},
        EdgeCase{"UpperEndWindowOfThree",
                 makeHistogram({{52, 5}, {115, 2066}, {127, 424}, {187, 3}, {189, 2}}), 116, 0, 0,
                 111, 78},
        // The noise level just below a step of trunc(0.02 x sqrt(N)).
        EdgeCase{"NoiseLevelJustBelowAStep",
                 makeHistogram({{105, 11},
                                {106, 11},
                                {107, 11},
                                {108, 12},
                                {110, 189159},
                                {136, 3},
                                {170, 120529},
                                {227, 16795}}),
                 137, 0, 0, 108, 38},
        // The bright class needs the share at or below the mean outside
        // [0.46, 0.55]: 41 of 90 (0.456) lies below, 41 of 88 (0.466) inside.
        EdgeCase{"ShareJustBelow046", makeHistogram({{187, 41}, {225, 49}}), 140, 0, 0, 187, 207},
        EdgeCase{"ShareOf41In88", makeHistogram({{254, 41}, {255, 47}}), 156, 0, 0, 156, 254},
        // Shares of exactly 0.55 (11 of 20) and 0.46 (23 of 50) are inside.
        EdgeCase{"ShareExactly055", makeHistogram({{50, 2}, {101, 9}, {250, 9}}), 100, 0, 0, 100,
                 125},
        EdgeCase{"ShareExactly046", makeHistogram({{50, 4}, {101, 19}, {250, 27}}), 100, 0, 0, 100,
                 138},
        // Level 255 holding exactly q = 2 pixels keeps U at 255 without a
        // scan, which would end at 203: the bright class takes in the one
        // pixel of each level from 204 to 254.
        EdgeCase{"Level255AtNoiseLevel", thinTail(), 125, 1, 8000, 0, 170},
        // The dark class needs (U - L) / 256 below 0.8.
        EdgeCase{"DarkClassSpanBelowLimit", makeHistogram({{28, 5}, {139, 1335}, {220, 1160}}), 223,
                 0, 0, 136, 148},
        EdgeCase{"DarkClassNarrowSpan", makeHistogram({{52, 1}, {98, 1}}), 99, 0, 0, 99, -90},
        // Four passes at most.
        EdgeCase{"FourPassesAtMost",
                 makeHistogram({{155, 1}, {159, 3}, {196, 5}, {202, 540}, {251, 5}}), 122, 1, 0,
                 155, 202},
        EdgeCase{"Gap124", makeHistogram({{60, 2000}, {184, 8000}}), 122, 0, 0, 122, 148},
        EdgeCase{"Gap125", makeHistogram({{60, 2000}, {185, 8000}}), 122, 0, 0, 122, 125}),
    [](const ::testing::TestParamInfo<EdgeCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace morvane
