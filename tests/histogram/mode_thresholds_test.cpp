// The mode-based levels: the narrow-modes rule, the base threshold from cells
// or from the low end of the histogram, and the darkness limit.
#include "histogram/mode_thresholds.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "histograms.h"

namespace morvane {
namespace {

using testing::Histogram;
using testing::makeHistogram;
using testing::mode;

// Four narrow modes below a wide bright one: peaks 900 against a quarter of
// 2000, masses 1500 against a quarter of 50000.
std::vector<ModeRecord> narrowModes(HistogramCount secondPeak, HistogramCount scale = 1) {
    return {mode(20, 300 * scale, 15, 25, 500 * scale),
            mode(60, secondPeak * scale, 55, 65, 500 * scale),
            mode(100, 300 * scale, 95, 105, 500 * scale),
            mode(240, 2000 * scale, 200, 250, 50000 * scale)};
}

struct NarrowCase {
    std::string name;
    std::vector<ModeRecord> modes;
    bool applies;
    int32_t level;
};

void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class NarrowModes : public ::testing::TestWithParam<NarrowCase> {};

// The rule opens both the base threshold and the darkness limit; the darkness
// limit then skips its caps, so its result may lie above globalThreshold.
TEST_P(NarrowModes, DecidesBaseThresholdAndDarknessLimit) {
    const NarrowCase& c = GetParam();
    const auto table = testing::modeTable(c.modes);
    const int32_t modeCount = static_cast<int32_t>(c.modes.size());
    int32_t level = -1;
    ASSERT_EQ(narrowModesThreshold(modeCount, table.data(), &level), c.applies);
    if (!c.applies) return;
    EXPECT_EQ(level, c.level);

    const Histogram h = makeHistogram({{20, 300}, {240, 2000}});
    const CellRecord cells[1] = {{0, 0, 40, 40, 90}};
    EXPECT_EQ(computeBaseThreshold(1, cells, h.data(), 2300, modeCount, table.data()), c.level);
    EXPECT_EQ(computeDarknessLimit(modeCount, table.data(), 2300, 10, 1, 5), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowModes,
    ::testing::Values(
        // 0.8 x 300 = 240 < 300: the lower bound of mode 0.
        NarrowCase{"DarkestPeakHigher", narrowModes(300), true, 15},
        // 0.8 x 375 = 300 is not below 300: the upper bound.
        NarrowCase{"DarkestPeakNotHigher", narrowModes(375), true, 25},
        // 0.8 x 374 = 299.2 is below 300.
        NarrowCase{"DarkestPeakJustHigher", narrowModes(374), true, 15},
        NarrowCase{"LargePage", narrowModes(300, 10'000'000), true, 15},
        NarrowCase{"ThreeModes",
                   {mode(20, 300, 15, 25, 500), mode(60, 300, 55, 65, 500),
                    mode(240, 900, 200, 250, 50000)},
                   false,
                   0},
        // Peaks 500, a quarter of 2000 exactly.
        NarrowCase{"PeaksAtQuarter",
                   {mode(20, 200, 15, 25, 500), mode(60, 200, 55, 65, 500),
                    mode(100, 100, 95, 105, 500), mode(240, 2000, 200, 250, 50000)},
                   false,
                   0},
        NarrowCase{"PeaksJustAboveQuarter",
                   {mode(20, 201, 15, 25, 500), mode(60, 200, 55, 65, 500),
                    mode(100, 100, 95, 105, 500), mode(240, 2000, 200, 250, 50000)},
                   true,
                   15},
        // Masses 12500, a quarter of 50000 exactly, and 12499 just below it.
        NarrowCase{"MassesAtQuarter",
                   {mode(20, 300, 15, 25, 4500), mode(60, 300, 55, 65, 4000),
                    mode(100, 300, 95, 105, 4000), mode(240, 2000, 200, 250, 50000)},
                   false,
                   0},
        NarrowCase{"MassesJustBelowQuarter",
                   {mode(20, 300, 15, 25, 4499), mode(60, 300, 55, 65, 4000),
                    mode(100, 300, 95, 105, 4000), mode(240, 2000, 200, 250, 50000)},
                   true,
                   15}),
    [](const ::testing::TestParamInfo<NarrowCase>& tested) { return tested.param.name; });

struct BaseCase {
    std::string name;
    std::vector<CellRecord> cells;
    Histogram histogram;
    HistogramCount pixelCount;
    std::vector<ModeRecord> modes;
    int32_t threshold;
};

void PrintTo(const BaseCase& c, std::ostream* os) { *os << c.name; }

class BaseThreshold : public ::testing::TestWithParam<BaseCase> {};

TEST_P(BaseThreshold, Level) {
    const BaseCase& c = GetParam();
    const auto table = testing::modeTable(c.modes);
    EXPECT_EQ(
        computeBaseThreshold(static_cast<int32_t>(c.cells.size()),
                             c.cells.empty() ? nullptr : c.cells.data(), c.histogram.data(),
                             c.pixelCount, static_cast<int32_t>(c.modes.size()), table.data()),
        c.threshold);
}

CellRecord cell(int32_t threshold) { return {0, 0, 40, 20, threshold}; }

const std::vector<ModeRecord> kTwoModes = {mode(50, 49, 40, 90, 49),
                                           mode(200, 9951, 91, 250, 9951)};
// 0.5 % of 10000 pixels is 50: 49 dark pixels are fewer, 50 are not.
const Histogram kFewDark = makeHistogram({{50, 49}, {200, 9951}});
const Histogram kEnoughDark = makeHistogram({{50, 50}, {200, 9950}});

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseThreshold,
    ::testing::Values(
        BaseCase{"CellMeanWhenLittleInk", {cell(90), cell(150)}, kFewDark, 10000, kTwoModes, 120},
        BaseCase{"LowestCellWhenInk", {cell(150), cell(90)}, kEnoughDark, 10000, kTwoModes, 90},
        BaseCase{"CellMeanCappedAt128", {cell(200), cell(220)}, kFewDark, 10000, kTwoModes, 128},
        BaseCase{
            "LowestCellCappedAt128", {cell(200), cell(220)}, kEnoughDark, 10000, kTwoModes, 128},
        BaseCase{"OneCell", {cell(90)}, kEnoughDark, 10000, kTwoModes, 90},
        // Means of 128 and 129: the cap is 128.
        BaseCase{"CellMean128", {cell(100), cell(156)}, kFewDark, 10000, kTwoModes, 128},
        BaseCase{"CellMean129Capped", {cell(100), cell(158)}, kFewDark, 10000, kTwoModes, 128},
        // 5 % of the mass is 50; levels 50 and 51 hold 60.
        BaseCase{"SingleModeWalk",
                 {},
                 makeHistogram({{50, 30}, {51, 30}, {60, 900}, {61, 40}}),
                 1000,
                 {mode(60, 900, 50, 70, 1000)},
                 52},
        // 5 % of the mass, 50, reached exactly at level 50, or with one pixel
        // more at level 51.
        BaseCase{"SingleModeWalkReachesShareExactly",
                 {},
                 makeHistogram({{50, 50}, {60, 900}, {61, 50}}),
                 1000,
                 {mode(60, 900, 50, 70, 1000)},
                 51},
        BaseCase{"SingleModeWalkOnePixelShort",
                 {},
                 makeHistogram({{50, 49}, {51, 1}, {60, 900}, {61, 50}}),
                 1000,
                 {mode(60, 900, 50, 70, 1000)},
                 52},
        // The walk never passes the peak.
        BaseCase{"SingleModeWalkStopsAtPeak",
                 {},
                 makeHistogram({{50, 10}, {60, 990}}),
                 1000,
                 {mode(60, 990, 50, 70, 1000)},
                 60},
        BaseCase{"SingleModeLowerBoundAtPeak",
                 {},
                 makeHistogram({{100, 500}, {101, 500}, {102, 7}}),
                 1007,
                 {mode(101, 500, 101, 101, 500)},
                 101},
        // From level 0: levels 0 .. 20 hold 60 of 1000 pixels, 5 % is 50.
        BaseCase{"NoModesWalkFromZero",
                 {},
                 makeHistogram({{10, 30}, {20, 30}, {200, 940}}),
                 1000,
                 {},
                 21},
        // 5 % of the pixels, 50, reached exactly at level 10, or with one
        // pixel more at level 20.
        BaseCase{"NoModesWalkReachesShareExactly",
                 {},
                 makeHistogram({{10, 50}, {200, 950}}),
                 1000,
                 {},
                 11},
        BaseCase{"NoModesWalkOnePixelShort",
                 {},
                 makeHistogram({{10, 49}, {20, 1}, {200, 950}}),
                 1000,
                 {},
                 21},
        BaseCase{"TwoModesWalkCappedAt128", {}, makeHistogram({{200, 1000}}), 1000, kTwoModes, 128},
        BaseCase{"TwoModesLowerBoundAbove128",
                 {},
                 makeHistogram({{160, 500}, {200, 1000}}),
                 1500,
                 {mode(160, 500, 150, 180, 500), mode(200, 1000, 181, 250, 1000)},
                 150}),
    [](const ::testing::TestParamInfo<BaseCase>& tested) { return tested.param.name; });

struct DarknessCase {
    std::string name;
    std::vector<ModeRecord> modes;
    HistogramCount pixelCount;
    int32_t globalThreshold;
    int32_t backgroundFound;
    int32_t backgroundLower;
    int32_t limit;
};

void PrintTo(const DarknessCase& c, std::ostream* os) { *os << c.name; }

class DarknessLimit : public ::testing::TestWithParam<DarknessCase> {};

TEST_P(DarknessLimit, Level) {
    const DarknessCase& c = GetParam();
    const auto table = testing::modeTable(c.modes);
    EXPECT_EQ(computeDarknessLimit(static_cast<int32_t>(c.modes.size()), table.data(), c.pixelCount,
                                   c.globalThreshold, c.backgroundFound, c.backgroundLower),
              c.limit);
}

// Peaks 40, 120 and 230 holding 5 %, 30 % and 65 % of the pixels.
std::vector<ModeRecord> inkTintPaper(int32_t inkUpperBound, HistogramCount scale = 1) {
    return {mode(40, 100 * scale, 20, inkUpperBound, 500 * scale),
            mode(120, 400 * scale, 91, 180, 3000 * scale),
            mode(230, 900 * scale, 181, 250, 6500 * scale)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DarknessLimit,
    ::testing::Values(
        DarknessCase{"MidpointOfPeaks", inkTintPaper(90), 10000, 150, 0, 0, 80},
        // Peaks 41 and 120: the midpoint 80.5 is rounded down.
        DarknessCase{"MidpointOfPeaksRoundsDown",
                     {mode(41, 100, 20, 90, 500), mode(120, 400, 91, 180, 3000),
                      mode(230, 900, 181, 250, 6500)},
                     10000,
                     150,
                     0,
                     0,
                     80},
        DarknessCase{"MidpointCappedByUpperBound", inkTintPaper(70), 10000, 150, 0, 0, 70},
        DarknessCase{"CappedByGlobalThreshold", inkTintPaper(90), 10000, 60, 0, 0, 60},
        DarknessCase{"CappedByBackground", inkTintPaper(90), 10000, 150, 1, 50, 50},
        DarknessCase{"BackgroundIgnoredWhenNotFound", inkTintPaper(90), 10000, 150, 0, 50, 80},
        DarknessCase{"LargePage", inkTintPaper(90, 10'000'000), 100'000'000'000, 150, 0, 0, 80},
        // Mode 0 alone holds a fifth: its upper bound.
        DarknessCase{"DarkestModeHoldsFifth",
                     {mode(40, 100, 20, 90, 2000), mode(230, 900, 181, 250, 8000)},
                     10000,
                     150,
                     0,
                     0,
                     90},
        // With a wide darkest mode: exactly a fifth of the pixels keeps its
        // upper bound, one pixel less takes the midpoint of the peaks.
        DarknessCase{"WideDarkestModeHoldsFifth",
                     {mode(40, 100, 20, 200, 2000), mode(230, 900, 201, 250, 8000)},
                     10000,
                     250,
                     0,
                     0,
                     200},
        DarknessCase{"WideDarkestModeJustShortOfFifth",
                     {mode(40, 100, 20, 200, 1999), mode(230, 900, 201, 250, 8001)},
                     10000,
                     250,
                     0,
                     0,
                     135},
        // Most of the page at 254 and 255, outside every mode: the loop ends
        // at the last mode, between the two brightest peaks.
        DarknessCase{"MassesBelowFifth",
                     {mode(40, 100, 20, 90, 100), mode(120, 100, 91, 180, 100),
                      mode(230, 100, 181, 250, 100)},
                     10000,
                     200,
                     0,
                     0,
                     175}),
    [](const ::testing::TestParamInfo<DarknessCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace morvane
