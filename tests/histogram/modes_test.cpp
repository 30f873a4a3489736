// Histogram modes: coarse peaks and valleys, their descent to single levels,
// and the bounds and masses of the records.
#include "histogram/modes.h"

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

struct ModesCase {
    std::string name;
    Histogram histogram;
    int32_t histogramType;
    std::vector<ModeRecord> modes;
};

void PrintTo(const ModesCase& c, std::ostream* os) { *os << c.name; }

class HistogramModes : public ::testing::TestWithParam<ModesCase> {};

TEST_P(HistogramModes, FindsRecords) {
    const ModesCase& c = GetParam();
    // Records past modeCount must keep what the caller put there; a marker
    // instead of zeros shows any stray write.
    ModeRecord table[kModeTableSize];
    for (ModeRecord& record : table) record = mode(-7, -7, -7, -7, -7);
    int32_t modeCount = -1;
    findHistogramModes(c.histogram.data(), testing::total(c.histogram), c.histogramType, &modeCount,
                       table);
    ASSERT_EQ(modeCount, static_cast<int32_t>(c.modes.size()));
    std::vector<ModeRecord> expected = c.modes;
    EXPECT_EQ(fields(table, modeCount), fields(expected.data(), modeCount));
    for (int32_t i = modeCount; i < kModeTableSize; ++i) {
        EXPECT_EQ(fields(table[i]), fields(mode(-7, -7, -7, -7, -7))) << "record " << i;
    }
}

Histogram flat(HistogramCount perLevel) {
    Histogram h{};
    for (std::size_t level = 2; level <= 253; ++level) h[level] = perLevel;
    return h;
}

// One mode per inner coarse bin, each at the top level of its bin; the end
// bins are valleys that descend to levels 1 and 255.
std::vector<ModeRecord> flatModes(int32_t binWidth, int32_t count, HistogramCount perLevel) {
    std::vector<ModeRecord> modes;
    for (int32_t i = 1; i <= count; ++i) {
        modes.push_back(mode(i * binWidth + binWidth - 1, perLevel, 1, 255, 252 * perLevel));
    }
    return modes;
}

const Histogram kFiveLevels =
    makeHistogram({{2, 5000}, {3, 5000}, {128, 100}, {252, 4000}, {253, 5000}});

// The same with paper at 254 and 255: it sets no peak, valley or noise level
// and enters no mass, since no bound reaches it.
const Histogram kFiveLevelsOnPaper = makeHistogram(
    {{2, 5000}, {3, 5000}, {128, 100}, {252, 4000}, {253, 5000}, {254, 90000}, {255, 90000}});

INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramModes,
    ::testing::Values(
        ModesCase{"Empty", {}, 1, {}},
        // The only level is both the first and the last and is cleared.
        ModesCase{"SingleLevel", makeHistogram({{100, 500}}), 1, {}},
        ModesCase{"TwoLevels", makeHistogram({{40, 500}, {200, 800}}), 2, {}},
        ModesCase{"OnlyClipAndPaper", makeHistogram({{0, 9}, {1, 9}, {254, 9}, {255, 9}}), 1, {}},
        ModesCase{"ThreeLevelsSmooth",
                  makeHistogram({{100, 500}, {101, 500}, {102, 7}}),
                  1,
                  {mode(101, 500, 101, 101, 500)}},
        ModesCase{"ThreeLevelsRough",
                  makeHistogram({{100, 500}, {101, 500}, {102, 7}}),
                  2,
                  {mode(101, 500, 101, 101, 500)}},
        // No valley at all: every mode spans lowLimit .. highLimit, 3 .. 252.
        ModesCase{"FiveLevelsSmooth",
                  kFiveLevels,
                  1,
                  {mode(3, 5000, 3, 252, 9100), mode(128, 100, 3, 252, 9100),
                   mode(252, 4000, 3, 252, 9100)}},
        // The bin of level 128 stays below 2 x noiseLevel and, beside empty
        // bins, is a valley; it descends to 143.
        ModesCase{"FiveLevelsRough",
                  kFiveLevels,
                  2,
                  {mode(3, 5000, 3, 143, 5100), mode(252, 4000, 143, 252, 4000)}},
        ModesCase{"FiveLevelsOnPaper",
                  kFiveLevelsOnPaper,
                  1,
                  {mode(3, 5000, 3, 252, 9100), mode(128, 100, 3, 252, 9100),
                   mode(252, 4000, 3, 252, 9100)}},
        // Levels 2 .. 253 hold 22000 pixels: a noise level of 100, which a
        // coarse bin of 100 does not pass; beside empty bins it is a valley.
        ModesCase{"BinAtNoiseLevel",
                  makeHistogram({{2, 5000}, {3, 5000}, {128, 100}, {252, 4000}, {253, 7900}}),
                  1,
                  {mode(3, 5000, 3, 135, 5100), mode(252, 4000, 135, 252, 4000)}},
        // 22200 pixels still give 100 (22200 / 220 = 100.9), and a bin of 101
        // is a peak.
        ModesCase{"BinJustAboveNoiseLevel",
                  makeHistogram({{2, 5000}, {3, 5000}, {128, 101}, {252, 4000}, {253, 8099}}),
                  1,
                  {mode(3, 5000, 3, 252, 9101), mode(128, 101, 3, 252, 9101),
                   mode(252, 4000, 3, 252, 9101)}},
        // Rough: the peak floor is twice the noise level, 200. A bin of 200
        // becomes a valley beside empty bins; one of 201 is a peak.
        ModesCase{"RoughBinAtTwiceNoiseLevel",
                  makeHistogram({{2, 5000}, {3, 5000}, {128, 200}, {252, 4000}, {253, 7800}}),
                  2,
                  {mode(3, 5000, 3, 143, 5200), mode(252, 4000, 143, 252, 4000)}},
        ModesCase{"RoughBinJustAboveTwiceNoiseLevel",
                  makeHistogram({{2, 5000}, {3, 5000}, {128, 201}, {252, 4000}, {253, 7799}}),
                  2,
                  {mode(3, 5000, 3, 252, 9201), mode(128, 201, 3, 252, 9201),
                   mode(252, 4000, 3, 252, 9201)}},
        // Bin 0 no higher than bin 1 is neither a peak nor a valley; bin 1,
        // as high as both neighbours, is the peak.
        ModesCase{"FirstBinEqualToSecond",
                  makeHistogram({{2, 1}, {3, 1000}, {12, 1000}, {200, 1000}, {253, 1}}),
                  1,
                  {mode(12, 1000, 3, 252, 3000), mode(200, 1000, 3, 252, 3000)}},
        // Bin 0 above bin 1 but only at the noise level, 100: no peak.
        ModesCase{"FirstBinAtNoiseLevel",
                  makeHistogram({{2, 1}, {4, 100}, {100, 21898}, {253, 1}}),
                  1,
                  {mode(100, 21898, 3, 252, 21998)}},
        // The last bin, 248 .. 255: no higher than the bin before it, it is
        // neither a peak nor a valley (and an empty one never a valley); a
        // non-peak beside an empty bin is no valley there either.
        ModesCase{"LastBinEqualToPrevious",
                  makeHistogram({{2, 1}, {50, 1000}, {244, 1000}, {250, 1000}, {253, 1}}),
                  1,
                  {mode(50, 1000, 3, 252, 3000), mode(244, 1000, 3, 252, 3000)}},
        ModesCase{"LastBinAtNoiseLevel",
                  makeHistogram({{2, 1}, {100, 21898}, {250, 100}, {253, 1}}),
                  1,
                  {mode(100, 21898, 3, 252, 21998)}},
        ModesCase{"EmptyLastBinIsNoValley",
                  makeHistogram({{2, 1}, {244, 1000}, {247, 1}, {255, 500}}),
                  1,
                  {mode(244, 1000, 3, 246, 1000)}},
        ModesCase{"LastBinBesideAnEmptyBin",
                  makeHistogram({{2, 1}, {236, 1000}, {250, 3}, {252, 1}}),
                  1,
                  {mode(236, 1000, 3, 251, 1003)}},
        // Inner bins: a non-peak no higher than both neighbours is a valley,
        // equality included (bins 11 and 12), and so is the foot of a cluster
        // beside an empty bin (bin 11 before the empty bin 12).
        ModesCase{"ValleysBetweenEqualBins",
                  makeHistogram({{2, 1}, {82, 500}, {90, 100}, {98, 100}, {106, 500}, {253, 1}}),
                  1,
                  {mode(82, 500, 3, 95, 600), mode(106, 500, 103, 252, 500)}},
        ModesCase{"FootOfAClusterBeforeAnEmptyBin",
                  makeHistogram({{2, 1}, {82, 1000}, {90, 50}, {200, 1000}, {253, 1}}),
                  1,
                  {mode(82, 1000, 3, 95, 1050), mode(200, 1000, 95, 252, 1000)}},
        // A valley descends to the emptier half at each step: 92 .. 95 (50)
        // below 88 .. 91 (100), then 92 .. 93, then 93.
        ModesCase{"ValleyDescendsToTheEmptierHalf",
                  makeHistogram({{2, 1}, {82, 1000}, {90, 100}, {94, 50}, {200, 1000}, {253, 1}}),
                  1,
                  {mode(82, 1000, 3, 93, 1100), mode(200, 1000, 93, 252, 1050)}},
        ModesCase{"FlatSmooth", flat(100), 1, flatModes(8, 30, 100)},
        ModesCase{"FlatRough", flat(100), 2, flatModes(16, 14, 100)},
        // Masses of 25.2e9 pixels.
        ModesCase{"FlatSmoothLargePage", flat(100'000'000), 1, flatModes(8, 30, 100'000'000)}),
    [](const ::testing::TestParamInfo<ModesCase>& tested) { return tested.param.name; });

TEST(SumHistogramRange, BothEndsIncludedAndEmptyWhenReversed) {
    const Histogram h = makeHistogram({{0, 1}, {10, 2}, {11, 4}, {255, 8}});
    EXPECT_EQ(sumHistogramRange(0, 255, h.data()), 15);
    EXPECT_EQ(sumHistogramRange(10, 11, h.data()), 6);
    EXPECT_EQ(sumHistogramRange(11, 11, h.data()), 4);
    EXPECT_EQ(sumHistogramRange(12, 11, h.data()), 0);
    EXPECT_EQ(sumHistogramRange(255, 0, h.data()), 0);
}

}  // namespace
}  // namespace morvane
