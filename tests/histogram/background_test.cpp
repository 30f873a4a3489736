// The background mode: removal of a small last mode, the two-mode rule with
// its downward lower-bound scan, and the four tests of three or more modes.
#include "histogram/background.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "histograms.h"

namespace morvane {
namespace {

using testing::fields;
using testing::Histogram;
using testing::makeHistogram;
using testing::mode;

struct BackgroundCase {
    std::string name;
    Histogram histogram;
    HistogramCount pixelCount;
    std::vector<ModeRecord> modes;
    int32_t modeCountAfter;
    ModeRecord background;  // all zeros: none found
};

void PrintTo(const BackgroundCase& c, std::ostream* os) { *os << c.name; }

class Background : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(Background, Selects) {
    const BackgroundCase& c = GetParam();
    auto table = testing::modeTable(c.modes);
    const auto original = table;
    int32_t modeCount = static_cast<int32_t>(c.modes.size());
    ModeRecord background = mode(-7, -7, -7, -7, -7);
    const int32_t found = selectBackgroundMode(c.histogram.data(), &modeCount, table.data(),
                                               c.pixelCount, &background);
    EXPECT_EQ(modeCount, c.modeCountAfter);
    EXPECT_EQ(found, c.background.peakCount != 0 ? 1 : 0);
    EXPECT_EQ(fields(background), fields(c.background));
    // A removed mode stays in the table, past the new count.
    EXPECT_EQ(fields(table.data(), kModeTableSize), fields(original.data(), kModeTableSize));
}

const ModeRecord kNone = {};

// Two modes: ink near 40 and a bright mode above.
const Histogram kInkAndPaper = makeHistogram({{40, 900}, {60, 500}, {70, 100}, {200, 50}});
const ModeRecord kInk = mode(60, 500, 40, 80, 9000);

// Lower-bound scan from a peak at 100 holding 400: 99 holds 150 (not below a
// quarter), 98 is empty and passed over, 97 holds 90 and stops the scan.
const Histogram kScan =
    makeHistogram({{90, 5}, {97, 90}, {99, 150}, {100, 400}, {110, 4355}, {200, 10000}});
const ModeRecord kScanDark = mode(100, 400, 90, 120, 5000);
const ModeRecord kScanDarkLight = mode(100, 400, 90, 120, 4000);
const ModeRecord kScanBright = mode(200, 10000, 121, 250, 10000);

// Three modes: ink, a tint and paper, with pixelCount 100000.
const Histogram kThree =
    makeHistogram({{30, 3000}, {150, 4000}, {160, 2000}, {230, 60000}, {240, 31000}});
ModeRecord tint(int32_t upperBound) { return mode(160, 2000, 140, upperBound, 6000); }
const ModeRecord kThreeInk = mode(30, 3000, 20, 40, 3000);
const ModeRecord kThreePaper = mode(230, 60000, 200, 250, 91000);

// Overlapping ranges on a page of 3e9 pixels: the masses of the darker modes
// add up to 3e9, which wraps in 32 bits.
const Histogram kLarge =
    makeHistogram({{100, 1'000'000'000}, {180, 1'000'000'000}, {230, 1'000'000'000}});
const std::vector<ModeRecord> kLargeModes = {mode(90, 700'000'000, 50, 160, 1'500'000'000),
                                             mode(100, 1'000'000'000, 50, 160, 1'500'000'000),
                                             mode(180, 1'000'000'000, 161, 200, 1'000'000'000),
                                             mode(230, 1'000'000'000, 201, 250, 2'000'000'000)};

INSTANTIATE_TEST_SUITE_P(
    Cases, Background,
    ::testing::Values(
        BackgroundCase{"NoModes", {}, 0, {}, 0, kNone},
        BackgroundCase{"OneMode", kInkAndPaper, 1550, {kInk}, 1, kNone},
        BackgroundCase{"SmallLastModeRemoved",
                       kInkAndPaper,
                       1550,
                       {kInk, mode(200, 50, 190, 210, 1500)},
                       1,
                       kNone},
        // Only a last mode above another is removed.
        BackgroundCase{
            "SmallOnlyModeStays", kInkAndPaper, 1550, {mode(200, 50, 190, 210, 1500)}, 1, kNone},
        // A peak of 99 is low, one of 100 is not.
        BackgroundCase{"LastModePeak99Removed",
                       kInkAndPaper,
                       1550,
                       {kInk, mode(200, 99, 190, 210, 1500)},
                       1,
                       kNone},
        BackgroundCase{"LastModePeak100Stays",
                       kInkAndPaper,
                       1550,
                       {kInk, mode(200, 100, 190, 210, 1500)},
                       2,
                       mode(60, 500, 60, 80, 600)},
        // Peak level 60 is below the scan's floor of 64: the bound is the peak.
        BackgroundCase{"TallLastModeStays",
                       kInkAndPaper,
                       1550,
                       {kInk, mode(200, 300, 190, 210, 1500)},
                       2,
                       mode(60, 500, 60, 80, 600)},
        BackgroundCase{"LastModeMass1999Removed",
                       kInkAndPaper,
                       1550,
                       {kInk, mode(200, 50, 190, 210, 1999)},
                       1,
                       kNone},
        BackgroundCase{"HeavyLastModeStays",
                       kInkAndPaper,
                       1550,
                       {kInk, mode(200, 50, 190, 210, 2000)},
                       2,
                       mode(60, 500, 60, 80, 600)},
        // 0.45 x 10000 = 4500 is not below 4000.
        BackgroundCase{
            "TwoModesDarkTooLight", kScan, 15000, {kScanDarkLight, kScanBright}, 2, kNone},
        BackgroundCase{"TwoModesScanStopsAt97",
                       kScan,
                       15000,
                       {kScanDark, kScanBright},
                       2,
                       mode(100, 400, 97, 120, 4995)},
        // The dark mode's mass against 0.45 of the bright mode's 10000: 4500
        // is not more, 4501 is.
        BackgroundCase{"TwoModesDarkAtFortyFivePercent",
                       kScan,
                       15000,
                       {mode(100, 400, 90, 120, 4500), kScanBright},
                       2,
                       kNone},
        BackgroundCase{"TwoModesDarkJustAboveFortyFivePercent",
                       kScan,
                       15000,
                       {mode(100, 400, 90, 120, 4501), kScanBright},
                       2,
                       mode(100, 400, 97, 120, 4995)},
        // Level 99 holds exactly a quarter of the peak (100) and does not stop
        // the scan; 97 holds 99 and does.
        BackgroundCase{"TwoModesScanQuarterOfPeak",
                       makeHistogram({{90, 5}, {97, 99}, {99, 100}, {100, 400}, {200, 10000}}),
                       10604,
                       {kScanDark, kScanBright},
                       2,
                       mode(100, 400, 97, 120, 599)},
        // Level 64 is empty, 63 would stop the scan: it ends at 64 all the
        // same.
        BackgroundCase{"TwoModesScanNotBelow64",
                       makeHistogram({{63, 1}, {70, 100}, {80, 400}, {200, 600}}),
                       1101,
                       {mode(80, 400, 60, 90, 501), mode(200, 600, 91, 250, 600)},
                       2,
                       mode(80, 400, 64, 90, 500)},
        // Every level from the peak down to 65 is empty or at least a quarter
        // of the peak: the scan ends at 64.
        BackgroundCase{"TwoModesScanFloor64",
                       makeHistogram({{64, 1}, {70, 100}, {80, 400}, {200, 600}}),
                       1101,
                       {mode(80, 400, 60, 90, 501), mode(200, 600, 91, 250, 600)},
                       2,
                       mode(80, 400, 64, 90, 501)},
        BackgroundCase{"ThreeModesTint",
                       kThree,
                       100000,
                       {kThreeInk, tint(200), kThreePaper},
                       3,
                       mode(160, 2000, 140, 200, 6000)},
        BackgroundCase{"ThreeModesTintUpperBound129",
                       kThree,
                       100000,
                       {kThreeInk, mode(128, 2000, 125, 129, 6000), kThreePaper},
                       3,
                       mode(128, 2000, 125, 129, 0)},
        BackgroundCase{"ThreeModesUpperBound128",
                       kThree,
                       100000,
                       {kThreeInk, mode(120, 2000, 100, 128, 6000), kThreePaper},
                       3,
                       kNone},
        // 10000 is not above 0.1 x 100000.
        BackgroundCase{"ThreeModesBrightestTenPercent",
                       kThree,
                       100000,
                       {kThreeInk, tint(200), mode(230, 60000, 200, 250, 10000)},
                       3,
                       kNone},
        // 0.035 x 91000 = 3185 is not below 3185.
        BackgroundCase{"ThreeModesSecondTooSmall",
                       kThree,
                       100000,
                       {kThreeInk, mode(160, 2000, 140, 200, 3185), kThreePaper},
                       3,
                       kNone},
        // 10001 is.
        BackgroundCase{"ThreeModesBrightestJustAboveTenPercent",
                       kThree,
                       100000,
                       {kThreeInk, tint(200), mode(230, 60000, 200, 250, 10001)},
                       3,
                       mode(160, 2000, 140, 200, 6000)},
        // On a page of 5000 pixels 0.035 x 1000 is exactly 35: a second mode
        // of 35 is not above it, one of 36 is.
        BackgroundCase{"ThreeModesSecondAtLimit",
                       kThree,
                       5000,
                       {mode(30, 100, 20, 40, 100), mode(160, 2000, 140, 200, 35),
                        mode(230, 1000, 200, 250, 1000)},
                       3,
                       kNone},
        BackgroundCase{"ThreeModesSecondJustAboveLimit",
                       kThree,
                       5000,
                       {mode(30, 100, 20, 40, 100), mode(160, 2000, 140, 200, 36),
                        mode(230, 1000, 200, 250, 1000)},
                       3,
                       mode(160, 2000, 140, 200, 6000)},
        // 1000 is not above 0.01 x 100000.
        BackgroundCase{"ThreeModesDarkOnePercent",
                       kThree,
                       100000,
                       {mode(30, 1000, 20, 40, 1000), tint(200), kThreePaper},
                       3,
                       kNone},
        BackgroundCase{"ThreeModesDarkJustAboveOnePercent",
                       kThree,
                       100000,
                       {mode(30, 1001, 20, 40, 1001), tint(200), kThreePaper},
                       3,
                       mode(160, 2000, 140, 200, 6000)},
        // A small fourth mode goes first; the tint is then the second brightest.
        BackgroundCase{"FourModesLastRemoved",
                       kThree,
                       100000,
                       {kThreeInk, tint(200), kThreePaper, mode(252, 80, 251, 253, 100)},
                       3,
                       mode(160, 2000, 140, 200, 6000)},
        BackgroundCase{"LargePageMassSums", kLarge, 3'000'000'000, kLargeModes, 4,
                       mode(180, 1'000'000'000, 161, 200, 1'000'000'000)}),
    [](const ::testing::TestParamInfo<BackgroundCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace morvane
