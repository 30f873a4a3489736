// The Otsu threshold: the lowest level of the lighter class of the best split,
// ties to the lowest level, weights against the caller's pixelCount.
#include "histogram/otsu.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "histograms.h"

namespace morvane {
namespace {

using testing::Histogram;
using testing::makeHistogram;

struct OtsuCase {
    std::string name;
    Histogram histogram;
    HistogramCount pixelCount;
    int32_t lowLevel;
    int32_t highLevel;
    int32_t threshold;
};

void PrintTo(const OtsuCase& c, std::ostream* os) { *os << c.name; }

class Otsu : public ::testing::TestWithParam<OtsuCase> {};

TEST_P(Otsu, Threshold) {
    const OtsuCase& c = GetParam();
    EXPECT_EQ(otsuThreshold(c.histogram.data(), c.pixelCount, c.lowLevel, c.highLevel),
              c.threshold);
}

const Histogram kTwoAdjacent = makeHistogram({{100, 5}, {101, 5}});
const Histogram kDarkPairAndOne = makeHistogram({{2, 7}, {3, 7}, {250, 3}});

INSTANTIATE_TEST_SUITE_P(
    Cases, Otsu,
    ::testing::Values(
        OtsuCase{"Empty", {}, 0, 0, 255, 0},
        // One candidate, and its variance 0 does not beat the start.
        OtsuCase{"SingleLevel", makeHistogram({{100, 5}}), 5, 0, 255, 0},
        OtsuCase{"TwoAdjacentLevels", kTwoAdjacent, 10, 0, 255, 101},
        // Every split from 11 to 200 has the same variance: the lowest wins.
        OtsuCase{"TieGoesToLowest", makeHistogram({{10, 1}, {200, 1}}), 2, 0, 255, 11},
        OtsuCase{"TieGoesToLowestLargePage",
                 makeHistogram({{10, 2'000'000'000}, {200, 2'000'000'000}}), 4'000'000'000, 0, 255,
                 11},
        OtsuCase{"DarkPairBelowSplit", kDarkPairAndOne, 17, 0, 255, 4},
        OtsuCase{"ReversedRange", kDarkPairAndOne, 17, 200, 100, 0},
        // Level 250 is outside the range; only levels 2 and 3 take part.
        OtsuCase{"RangeExcludesLevels", kDarkPairAndOne, 17, 0, 200, 3},
        OtsuCase{"RangeEndsInclusive", kDarkPairAndOne, 17, 3, 250, 4},
        // A range past level 255 ends at 255, which still takes part.
        OtsuCase{"RangePastLevel255", makeHistogram({{2, 7}, {3, 7}, {255, 3}}), 17, 0, 300, 4},
        // Level 0 can be the first occupied level: every split from 1 to 200
        // has the same variance, and 1 wins.
        OtsuCase{"FirstLevelZero", makeHistogram({{0, 100}, {200, 100}}), 200, 0, 255, 1}),
    [](const ::testing::TestParamInfo<OtsuCase>& tested) { return tested.param.name; });

// Counts outside the range matter only through pixelCount, which divides
// every probability.
TEST(Otsu, LevelsOutsideRangeOnlyCountThroughPixelCount) {
    const Histogram inside = makeHistogram({{40, 30}, {41, 10}, {90, 25}, {91, 35}});
    Histogram withOutside = inside;
    withOutside[200] = 500;
    withOutside[10] = 77;
    EXPECT_EQ(otsuThreshold(withOutside.data(), 100, 20, 150),
              otsuThreshold(inside.data(), 100, 20, 150));
    EXPECT_EQ(otsuThreshold(inside.data(), 100, 20, 150), 42);
}

}  // namespace
}  // namespace morvane
