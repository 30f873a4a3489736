/*
 * Checks three small integer adjustments of the pipeline against hand-worked values: when the
 * global threshold takes the place of the base one, how a contrast setting shifts the thresholds,
 * and how wide a tolerance the histogram modes allow. Each test calls its function directly, so no
 * page or histogram is needed.
 */
#include "pipeline/adjustments.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(ReplaceBaseThreshold, OnlyAboveTruncatedProductWithOneModeAndNoCells) {
    struct Case {
        int32_t base, global, modeCount, cellCount, expected;
    };
    // The replacement value is the global threshold itself, not the product: base 146 against 145
    // yields 100.
    const Case cases[] = {
        {146, 100, 1, 0, 100},                      // 146 > 145
        {145, 100, 1, 0, 145},                      // equality does not suffice
        {146, 100, 2, 0, 146},                      // needs a single mode
        {146, 100, 1, 1, 146},                      // needs no cells
        {146, 100, 0, 0, 146}, {15, 10, 1, 0, 10},  // 10 x 1.45 = 14.5 truncates to 14
        {14, 10, 1, 0, 14},    {1, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replaceBaseThreshold(c.base, c.global, c.modeCount, c.cellCount), c.expected)
            << c.base << " " << c.global << " " << c.modeCount << " " << c.cellCount;
    }
}

TEST(ApplyContrast, WorkedValues) {
    struct Case {
        int32_t contrast, edge, base, global;
        int32_t edgeAfter, baseAfter, globalAfter;
    };
    // A negative contrast moves the edge threshold toward 255 by a share of the remaining
    // distance: at -10, 155 x 0.2 = 31 gives 131. The other two shrink by the same share, 120 to
    // 96 and 150 to 120.
    const Case cases[] = {
        {0, 100, 120, 150, 100, 120, 150},
        {10, 100, 120, 150, 80, 120, 150},  // positive: only the edge threshold moves
        {-10, 100, 120, 150, 131, 96, 120},
        {1, 49, 7, 7, 49, 7, 7},   // -0.98 truncates to 0
        {1, 100, 7, 7, 98, 7, 7},  // the smallest positive contrast moves it
        {50, 731, 120, 150, 0, 120, 150},
        {50, 1, 120, 150, 0, 120, 150},
        {-50, 17, 120, 150, 255, 0, 0},
        {-50, 255, 255, 254, 255, 0, 0},
        {-10, 100, 120, -100, 131, 96, -80},  // a negative refined threshold moves toward 0
    };
    for (const Case& c : cases) {
        // applyContrast changes its arguments in place, so it gets copies and the case stays
        // intact for the failure messages.
        int32_t edge = c.edge, base = c.base, global = c.global;
        applyContrast(c.contrast, &edge, &base, &global);
        EXPECT_EQ(edge, c.edgeAfter) << "contrast " << c.contrast << " edge " << c.edge;
        EXPECT_EQ(base, c.baseAfter) << "contrast " << c.contrast;
        EXPECT_EQ(global, c.globalAfter) << "contrast " << c.contrast;
    }
}

TEST(BlockTolerance, SmallestHalfWidthCappedAt32) {
    ModeRecord modes[kModeTableSize] = {};
    // With no modes nothing narrows the tolerance, and the cap itself comes back.
    EXPECT_EQ(computeBlockTolerance(0, modes), 32);
    modes[0] = {50, 1, 40, 50, 1};
    EXPECT_EQ(computeBlockTolerance(1, modes), 5);
    modes[0] = {50, 1, 0, 65, 1};
    EXPECT_EQ(computeBlockTolerance(1, modes), 32);
    modes[0] = {50, 1, 50, 51, 1};
    // Bounds 50 and 51 are one level apart, and the integer half of 1 is 0.
    EXPECT_EQ(computeBlockTolerance(1, modes), 0);
    modes[0] = {50, 1, 0, 100, 1};
    modes[1] = {150, 1, 140, 160, 1};
    modes[2] = {200, 1, 190, 230, 1};  // only the first modeCount entries count
    // Mode 0 has half-width 50, capped to 32; the 10 of mode 1 enters only with modeCount 2.
    EXPECT_EQ(computeBlockTolerance(1, modes), 32);
    EXPECT_EQ(computeBlockTolerance(2, modes), 10);
}

}  // namespace
}  // namespace morvane
