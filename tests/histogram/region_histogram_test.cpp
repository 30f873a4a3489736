// The region histogram: what is counted, the clearing of levels 0 and 1, and
// the smooth / rough classification at its 0.8 boundary.
#include "histogram/region_histogram.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "histograms.h"
#include "support/pages.h"

namespace morvane {
namespace {

using testing::GrayPage;
using testing::LevelCount;

struct RegionCase {
    std::string name;
    int32_t width;
    int32_t height;
    std::vector<LevelCount> pixels;  // filled in raster order; the rest is level 0
    HistogramCount pixelCount;
    int32_t histogramType;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class RegionHistogram : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionHistogram, CountsClearsAndClassifies) {
    const RegionCase& c = GetParam();
    // The region sits inside a larger page whose other pixels are at level
    // 77: none of them may be counted.
    GrayPage page(c.width + 7, c.height + 4, 77);
    page.fillRect(3, 2, c.width, c.height, 0);
    int32_t next = 0;
    testing::Histogram expected{};
    for (const LevelCount& run : c.pixels) {
        for (HistogramCount i = 0; i < run.count; ++i, ++next) {
            page.at(3 + next % c.width, 2 + next / c.width) = static_cast<uint8_t>(run.level);
        }
        expected[testing::extent(run.level)] += run.count;
    }
    expected[0] = expected[1] = 0;

    const RegionView region = page.view(3, 2, c.width, c.height);
    HistogramCount histogram[kGrayLevels];
    for (HistogramCount& count : histogram) count = -1;
    HistogramCount pixelCount = -1;
    int32_t histogramType = -1;
    computeRegionHistogram(histogram, &pixelCount, &histogramType, region.topLeft, region.stride,
                           region.width, region.height);
    for (int32_t level = 0; level < kGrayLevels; ++level) {
        EXPECT_EQ(histogram[level], expected[testing::extent(level)]) << "level " << level;
    }
    EXPECT_EQ(pixelCount, c.pixelCount);
    EXPECT_EQ(histogramType, c.histogramType);
}

std::vector<LevelCount> everyLevelFrom2(HistogramCount n) {
    std::vector<LevelCount> runs;
    for (int32_t level = 2; level < kGrayLevels; ++level) runs.push_back({level, n});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionHistogram,
    ::testing::Values(
        // Roughness 2 x pixelCount: the jump up to 200 and back down.
        RegionCase{"Uniform200", 6, 5, {{200, 30}}, 30, 2},
        // Roughness only pixelCount: there is no term past level 255.
        RegionCase{"Uniform255", 6, 5, {{255, 30}}, 30, 2},
        RegionCase{"OnlyLevels0And1", 6, 5, {{1, 12}, {0, 18}}, 0, 1},
        // Roughness n against 254 n.
        RegionCase{"EveryLevelFrom2", 254, 5, everyLevelFrom2(5), 1270, 1},
        // Roughness 8, pixelCount 10: exactly 0.8 is still smooth.
        RegionCase{"RatioExactly08", 5, 5, {{255, 8}, {254, 2}, {1, 15}}, 10, 1},
        // Roughness 9, pixelCount 11.
        RegionCase{"RatioJustAbove08", 5, 5, {{255, 9}, {254, 2}, {1, 14}}, 11, 2},
        // Roughness 81, pixelCount 100: above 0.8 by less than a hundredth.
        RegionCase{"Ratio081", 10, 10, {{255, 81}, {254, 19}}, 100, 2},
        // A single counted pixel: roughness 2.
        RegionCase{"OnePixel", 5, 5, {{200, 1}}, 1, 2},
        // Levels 0 and 1 leave the type of the 0.8 case alone.
        RegionCase{"ClipLevelsIgnored", 7, 5, {{255, 8}, {254, 2}, {0, 20}, {1, 5}}, 10, 1}),
    [](const ::testing::TestParamInfo<RegionCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace morvane
