#include "table/rules.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "histogram/histogram_kernels.h"
#include "morvane.h"
#include "support/counting_heap.h"
#include "support/pages.h"
#include "table/profile_kernels.h"
#include "thread_pool.h"

namespace morvane {
namespace {

using testing::GrayPage;

constexpr int32_t kUntouched = 0x5A5A5A5A;

struct Cuts {
    int32_t result = 0;
    int32_t rowCount = kUntouched;
    int32_t colCount = kUntouched;
    std::vector<int32_t> rows;
    std::vector<int32_t> cols;
    std::vector<int32_t> rules;  // all 1024 entries, kUntouched where nothing was written
};

Cuts detect(RegionView region) {
    Cuts out;
    out.rules.assign(kRulePositionCount, kUntouched);
    out.result = detectRules(region, out.rules.data(), &out.rowCount, &out.colCount);
    if (out.result != RESULT_OK) return out;
    out.rows.assign(out.rules.begin(), out.rules.begin() + out.rowCount);
    out.cols.assign(out.rules.begin() + kRuleHalf, out.rules.begin() + kRuleHalf + out.colCount);
    return out;
}

// Whole rows (or, transposed, whole columns) set to one gray level.
struct Line {
    int32_t position;
    uint8_t level;
};

std::vector<Line> band(int32_t first, int32_t last, uint8_t level) {
    std::vector<Line> lines;
    for (int32_t p = first; p <= last; ++p) lines.push_back({p, level});
    return lines;
}

std::vector<Line> operator+(std::vector<Line> a, const std::vector<Line>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ProfileCase {
    std::string name;
    int32_t length;  // rows of the region, or columns when transposed
    std::vector<Line> lines;
    std::vector<int32_t> expected;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class RuleProfiles : public ::testing::TestWithParam<ProfileCase> {};

// A white page 100 wide across the lines; the lines run down the rows.
TEST_P(RuleProfiles, RowsAndTransposedColumns) {
    const ProfileCase& c = GetParam();
    GrayPage down(100, c.length, 255);
    GrayPage across(c.length, 100, 255);
    for (const Line& line : c.lines) {
        down.fillRect(0, line.position, 100, 1, line.level);
        across.fillRect(line.position, 0, 1, 100, line.level);
    }

    const Cuts rows = detect(down.view(0, 0, 100, c.length));
    ASSERT_EQ(rows.result, RESULT_OK);
    EXPECT_EQ(rows.rows, c.expected);
    EXPECT_EQ(rows.cols, (std::vector<int32_t>{0, 99}));
    // Entries behind the counts are left as they were.
    EXPECT_EQ(rows.rules[rows.rows.size()], kUntouched);
    EXPECT_EQ(rows.rules[kRuleHalf + 2], kUntouched);

    const Cuts cols = detect(across.view(0, 0, c.length, 100));
    ASSERT_EQ(cols.result, RESULT_OK);
    EXPECT_EQ(cols.cols, c.expected);
    EXPECT_EQ(cols.rows, (std::vector<int32_t>{0, 99}));
}

INSTANTIATE_TEST_SUITE_P(
    Bands, RuleProfiles,
    ::testing::Values(
        ProfileCase{"Uniform", 100, {}, {0, 99}},
        // Leading edge at 49, trailing at 53: one thin rule at its centre.
        ProfileCase{"ThreeBlackRowsMergeIntoCentre", 100, band(50, 52, 0), {0, 51, 99}},
        ProfileCase{"SingleBlackRow", 100, band(40, 40, 0), {0, 40, 99}},
        ProfileCase{"TwoSingleRows", 100, band(40, 40, 0) + band(48, 48, 0), {0, 40, 48, 99}},
        // Equal responses side by side at a clean step are no peak.
        ProfileCase{"WideSharpBandGivesNoCut", 100, band(30, 59, 0), {0, 99}},
        ProfileCase{"WideBandWithGrayEdges",
                    100,
                    band(30, 30, 128) + band(31, 58, 0) + band(59, 59, 128),
                    {0, 30, -59, 99}},
        // Row 20, a levels below paper, spans the profile's range, 100 a, and
        // sets the peak limit to 0.4 x 100 a; a row b levels below paper has
        // the edge responses +-5 x 100 b. At a = 25, b = 2 both are 1000,
        // not beyond the limit; at a = 37, b = 3 the responses, 1500, pass
        // the limit of 1480 by less than a 0.01 step of its ratio would.
        ProfileCase{"ResponseAtPeakLimit", 100, band(20, 20, 230) + band(60, 60, 253), {0, 20, 99}},
        ProfileCase{"ResponseJustAbovePeakLimit",
                    100,
                    band(20, 20, 218) + band(60, 60, 252),
                    {0, 20, 60, 99}},
        // The range is taken over positions 2 .. n - 4. A black row there
        // raises the peak limit above the edges of row 60, two levels below
        // paper (responses +-1000); a black row at n - 3 = 97 does not, and
        // row 60 is cut.
        ProfileCase{"RangeFromPosition2", 100, band(2, 2, 0) + band(60, 60, 253), {0, 99}},
        ProfileCase{
            "RangeToPositionNMinus4", 100, band(96, 96, 0) + band(60, 60, 253), {0, 95, 99}},
        ProfileCase{"RangeLeavesOutNMinus3", 100, band(97, 97, 0) + band(60, 60, 253), {0, 60, 99}},
        ProfileCase{"EdgesNineApartMerge",
                    100,
                    band(39, 39, 128) + band(40, 47, 0) + band(48, 48, 128),
                    {0, 43, 99}},
        ProfileCase{"EdgesTenApartStaySeparate",
                    100,
                    band(39, 39, 128) + band(40, 48, 0) + band(49, 49, 128),
                    {0, 39, -49, 99}},
        // The leading edge at 18 and the trailing one at 23 merge into 20,
        // which then absorbs the trailing edge at 23 as well: a merged entry
        // stays positive.
        ProfileCase{"MergedEntryAbsorbsAgain",
                    40,
                    band(9, 9, 128) + band(18, 18, 0) + band(20, 20, 64) + band(22, 22, 128),
                    {0, 9, 21, 39}}),
    [](const ::testing::TestParamInfo<ProfileCase>& tested) { return tested.param.name; });

// Sizes 5 to 8 leave no position to scan: only the fixed entries, whatever
// the pixels.
TEST(RuleDetection, SmallSizesGiveOnlyFixedEntries) {
    std::mt19937 random(7);
    for (int32_t n = 5; n <= 8; ++n) {
        GrayPage page(n, n, 0);
        for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(random() % 256);
        const Cuts cuts = detect(page.view(0, 0, n, n));
        ASSERT_EQ(cuts.result, RESULT_OK);
        EXPECT_EQ(cuts.rows, (std::vector<int32_t>{0, n - 1})) << n;
        EXPECT_EQ(cuts.cols, (std::vector<int32_t>{0, n - 1})) << n;
    }
}

// The response is a rounded double sum, truncated. Row sums 0, 3, 2, 0, 1, 0,
// 0, 3, 0, 0: at 4 the window (3, 2, 0, ., 0, 0, 3) is exactly 2 but sums to
// 1.9999999999999998, so 1; the response 2.2 at 5 then beats both
// neighbours (1 and -14) and R = 2 gives a peak limit of 0. Exact arithmetic
// would tie 2 with 2 and give no cut.
TEST(RuleDetection, ResponseIsTruncatedDoubleSum) {
    const uint8_t sums[10] = {0, 3, 2, 0, 1, 0, 0, 3, 0, 0};
    GrayPage down(5, 10, 0);
    GrayPage across(10, 5, 0);
    for (int32_t i = 0; i < 10; ++i) {
        down.at(2, i) = sums[i];
        across.at(i, 2) = sums[i];
    }
    EXPECT_EQ(detect(down.view(0, 0, 5, 10)).rows, (std::vector<int32_t>{0, 5, 9}));
    EXPECT_EQ(detect(across.view(0, 0, 10, 5)).cols, (std::vector<int32_t>{0, 5, 9}));
}

// On a flat profile the peak limit is 0, and a response of exactly 1 is a
// cut: paper at 200, row 17 two levels darker and row 18 ten lighter in all
// give the response 1 at row 15, between two of 0.
TEST(RuleDetection, ResponseOfOneAboveALimitOf0) {
    GrayPage down(100, 20, 200);
    down.fillRect(0, 17, 2, 1, 199);
    down.fillRect(0, 18, 10, 1, 201);
    EXPECT_EQ(detect(down.view(0, 0, 100, 20)).rows, (std::vector<int32_t>{0, 15, 19}));
}

// Only the region is read: dark rows and columns just outside it, in a
// bottom-up page, change nothing.
TEST(RuleDetection, ReadsOnlyTheRegion) {
    GrayPage page(140, 130, 255);
    page.fillRect(0, 9, 140, 1, 0);    // above the region
    page.fillRect(0, 120, 140, 1, 0);  // below it
    page.fillRect(19, 0, 1, 130, 0);   // left of it
    page.fillRect(0, 50, 140, 1, 0);   // region row 40
    page.fillRect(80, 0, 1, 130, 0);   // region column 60
    const Cuts cuts = detect(page.view(20, 10, 100, 100));
    ASSERT_EQ(cuts.result, RESULT_OK);
    EXPECT_EQ(cuts.rows, (std::vector<int32_t>{0, 40, 99}));
    EXPECT_EQ(cuts.cols, (std::vector<int32_t>{0, 60, 99}));
}

// Every third line black gives a thin rule every three positions, more than
// a half can hold: the scan stops with one place left, and the far edge is
// kept.
TEST(RuleDetection, DenseProfileStopsAtHalfCapacity) {
    const int32_t n = 2000;
    GrayPage down(8, n, 255);
    GrayPage across(n, 8, 255);
    for (int32_t p = 0; p < n; p += 3) {
        down.fillRect(0, p, 8, 1, 0);
        across.fillRect(p, 0, 1, 8, 0);
    }
    const Cuts rows = detect(down.view(0, 0, 8, n));
    const Cuts cols = detect(across.view(0, 0, n, 8));
    for (const std::vector<int32_t>* list : {&rows.rows, &cols.cols}) {
        ASSERT_EQ(list->size(), static_cast<std::size_t>(kRuleHalf));
        EXPECT_EQ((*list)[1], -4);
        EXPECT_EQ((*list)[2], 6);
        EXPECT_EQ((*list)[kRuleHalf - 3], 3 * (kRuleHalf - 3));
        // The leading edge of the next rule takes the last free place; the
        // scan stops before its trailing edge could pull it to 1530.
        EXPECT_EQ((*list)[kRuleHalf - 2], 1529);
        EXPECT_EQ((*list)[kRuleHalf - 1], n - 1);
        for (std::size_t i = 1; i < list->size(); ++i) {
            EXPECT_LT(std::abs((*list)[i - 1]), std::abs((*list)[i])) << i;
        }
    }
    EXPECT_EQ(rows.cols, (std::vector<int32_t>{0, 7}));
    EXPECT_EQ(cols.rows, (std::vector<int32_t>{0, 7}));
}

TEST(RuleDetection, RefusedBufferLeavesEverythingUntouched) {
    GrayPage page(100, 100, 255);
    page.fillRect(0, 40, 100, 1, 0);
    for (int64_t refused = 1; refused <= 4; ++refused) {
        testing::resetHeap();
        testing::refuseRequest(refused);
        const Cuts cuts = detect(page.view(0, 0, 100, 100));
        EXPECT_EQ(cuts.result, RESULT_NO_MEMORY) << refused;
        EXPECT_EQ(cuts.rules, std::vector<int32_t>(kRulePositionCount, kUntouched)) << refused;
        EXPECT_EQ(cuts.rowCount, kUntouched) << refused;
        EXPECT_EQ(cuts.colCount, kUntouched) << refused;
        EXPECT_EQ(testing::heapCounters().liveBlocks, 0) << refused;
    }

    testing::resetHeap();
    ASSERT_EQ(detect(page.view(0, 0, 100, 100)).result, RESULT_OK);
    EXPECT_EQ(testing::heapCounters().requests, 4);
    EXPECT_EQ(testing::heapCounters().liveBlocks, 0);
}

// The sweep in bands on a pool of threads counts what the sweep of the whole
// region counts, when some bands are just large enough for a table of pair
// counts and the others just too small (bands of 255 and 256 rows of 1024
// pixels around 2^18): every band that has a table has its own, and the
// others count their own pixels.
TEST(RuleDetection, BandsWithAndWithoutPairTablesCountTheWholeRegion) {
    static_assert(kPairTablePixels == 256 * 1024, "the bands straddle the size of a table");
    constexpr int32_t kWidth = 1024;
    constexpr int32_t kBands = 3;
    frontend::ThreadPool pool(kBands);
    std::mt19937 rng(20);
    // 765 rows: no band has a table; 766: the last one; 767: the last two.
    for (int32_t height : {765, 766, 767, 768}) {
        SCOPED_TRACE(::testing::Message() << "height " << height);
        GrayPage page(kWidth, height, 0);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                page.at(x, y) = static_cast<uint8_t>(200 + rng() % 9 - (x % 97 == 0 ? 150 : 0));
            }
        }
        const RegionView region = page.view(0, 0, kWidth, height);
        const std::size_t width = kWidth;
        std::vector<int64_t> columns(std::size_t{kBands - 1} * width),
            scratch(std::size_t{kBands - 1} * width);
        std::vector<HistogramCount> bandLevels(kBands * kGrayLevels);
        const SweepBands bands = {&pool, kBands, columns.data(), scratch.data(), bandLevels.data()};

        std::vector<HistogramCount> expected(kGrayLevels, 0), whole(kGrayLevels, 0),
            inBands(kGrayLevels, 0);
        countLevelsScalar(region, expected.data());
        std::vector<int32_t> wholeRules(kRulePositionCount, 0), bandRules(kRulePositionCount, 0);
        int32_t wholeRows = 0, wholeCols = 0, bandRows = 0, bandCols = 0;
        ASSERT_EQ(detectRulesCountingLevels(region, wholeRules.data(), &wholeRows, &wholeCols,
                                            whole.data(), selectKernels()),
                  RESULT_OK);
        ASSERT_EQ(detectRulesCountingLevels(region, bandRules.data(), &bandRows, &bandCols,
                                            inBands.data(), selectKernels(), &bands),
                  RESULT_OK);
        EXPECT_EQ(whole, expected);
        EXPECT_EQ(inBands, expected);
        EXPECT_EQ(bandRules, wholeRules);
        EXPECT_EQ(bandRows, wholeRows);
        EXPECT_EQ(bandCols, wholeCols);
    }
}

}  // namespace
}  // namespace morvane
