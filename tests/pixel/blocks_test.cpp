// The block stage: measurement against a direct count, the decision of one
// block as a table of small fixtures, and the stage as a whole.
#include "pixel/blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/executor.h"
#include "common/kernel_table.h"
#include "morvane.h"
#include "pixel/edge_marking.h"
#include "support/counting_heap.h"
#include "support/pages.h"

namespace morvane {
namespace {

// A vector index from the int32_t coordinates and counts the library takes.
std::size_t idx(int32_t i) { return static_cast<std::size_t>(i); }

using testing::Bilevel;
using testing::GrayPage;

int32_t roundHalfUp(int64_t sum, int64_t count) {
    return static_cast<int32_t>((2 * sum + count) / (2 * count));
}

TEST(MeasureBlockRow, MatchesDirectCount) {
    // 45 x 70: block columns of 32 and 13 pixels, block rows of 32, 32 and 6.
    const int32_t w = 45, h = 70;
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> level(0, 255), coin(0, 99);
    GrayPage page(w + 6, h + 2, 0);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(level(random));
    Bilevel out(w, h);
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
            if (coin(random) < (r < 32 ? 3 : 40)) out.setBlack(c, r);
    const RegionView region = page.view(4, 1, w, h);

    for (int32_t blockRow = 0; blockRow < 3; ++blockRow) {
        BlockStats stats[2];
        for (BlockStats& s : stats) s = {-1, -1, -1, -9, -1, -9, -9};
        measureBlockRow(stats, region, out.bitmap(), blockRow, 2);
        for (int32_t j = 0; j < 2; ++j) {
            int64_t hist[256] = {}, sum = 0, markedSum = 0, pixels = 0, marked = 0;
            for (int32_t r = 32 * blockRow; r < std::min(32 * blockRow + 32, h); ++r) {
                for (int32_t c = 32 * j; c < std::min(32 * j + 32, w); ++c) {
                    const uint8_t g = page.at(c + 4, r + 1);
                    ++hist[g];
                    sum += g;
                    ++pixels;
                    if (!out.white(c, r)) {
                        ++marked;
                        markedSum += g;
                    }
                }
            }
            const int32_t threshold = marked ? roundHalfUp(markedSum, marked) : 0;
            int64_t dark = 0;
            for (int32_t g = 0; g <= threshold; ++g) dark += hist[g];
            const BlockStats& s = stats[j];
            EXPECT_EQ(s.markedCount, marked) << blockRow << " " << j;
            EXPECT_EQ(s.blockThreshold, threshold) << blockRow << " " << j;
            EXPECT_EQ(s.meanGray, roundHalfUp(sum, pixels)) << blockRow << " " << j;
            EXPECT_EQ(s.darkCount, dark) << blockRow << " " << j;
            EXPECT_EQ(s.reserved1, -9);
            EXPECT_EQ(s.reserved2, -9);
            EXPECT_EQ(s.reserved3, -9);
        }
    }
}

TEST(MeasureBlockRow, RoundsMarkedMeanHalfUp) {
    GrayPage page(40, 40, 200);
    page.at(3, 3) = 100;
    page.at(4, 3) = 101;
    Bilevel out(40, 40);
    out.setBlack(3, 3);
    out.setBlack(4, 3);
    BlockStats stats[1] = {};
    measureBlockRow(stats, page.view(), out.bitmap(), 0, 1);
    EXPECT_EQ(stats[0].markedCount, 2);
    EXPECT_EQ(stats[0].blockThreshold, 101);
    EXPECT_EQ(stats[0].darkCount, 2);
}

// Records every block row as it is decided, with the output as it stands
// then: the rows of the block row just decided are not yet thresholded.
struct Recorder : BlockRowObserver {
    const Bilevel* out = nullptr;
    std::vector<std::vector<BlockStats>> rows;
    std::vector<Bilevel> snapshots;
    void onBlockRow(int32_t blockRow, const BlockStats* row, int32_t blockColumns) override {
        EXPECT_EQ(blockRow, static_cast<int32_t>(rows.size()));
        rows.emplace_back(row, row + blockColumns);
        snapshots.push_back(*out);
    }
};

struct Decision {
    const char* name;
    int32_t blockRow, blockColumn;  // the block under test, in a 3 x 3 grid
    int32_t marks;                  // marked pixels in the block, all at markGray
    int32_t markGray;
    int32_t blockGray;  // every other pixel of the block
    int32_t extraDark;  // unmarked pixels at level 90
    int32_t backgroundPeak, baseThreshold, globalThreshold;
    std::vector<CellRecord> cells;
    int32_t expectedThreshold;
    bool expectErased;
};

// A cell containing the centre (48, 48) of block (1, 1).
CellRecord centreCell(int32_t threshold) { return {40, 40, 60, 60, threshold}; }

// A failure names the case and its block, not the bytes of the record.
void PrintTo(const Decision& d, std::ostream* os) {
    *os << d.name << " (block " << d.blockRow << ", " << d.blockColumn << "; " << d.marks
        << " marks at " << d.markGray << ")";
}

class BlockDecision : public ::testing::TestWithParam<Decision> {};

TEST_P(BlockDecision, DecidesThresholdAndErasure) {
    const Decision& d = GetParam();
    const int32_t size = 100;  // 3 x 3 blocks; columns and rows 96 ... 99 lie outside
    GrayPage page(size, size, 200);
    Bilevel out(size, size);
    const int32_t left = 32 * d.blockColumn, top = 32 * d.blockRow;
    page.fillRect(left, top, 32, 32, static_cast<uint8_t>(d.blockGray));
    for (int32_t k = 0; k < d.marks; ++k) {
        const int32_t c = left + 2 + (k % 28), r = top + 2 + 2 * (k / 28);
        page.at(c, r) = static_cast<uint8_t>(d.markGray);
        out.setBlack(c, r);
    }
    for (int32_t k = 0; k < d.extraDark; ++k) page.at(left + 2 + (k % 28), top + 17 + k / 28) = 90;

    Recorder recorder;
    recorder.out = &out;
    ASSERT_EQ(binarizeByBlocks(page.view(), out.bitmap(), d.globalThreshold, d.baseThreshold, 32,
                               d.cells.data(), static_cast<int32_t>(d.cells.size()),
                               d.backgroundPeak, &recorder),
              RESULT_OK);
    ASSERT_EQ(recorder.rows.size(), 3u);
    const BlockStats& block = recorder.rows[idx(d.blockRow)][idx(d.blockColumn)];
    EXPECT_EQ(block.markedCount, d.marks);
    EXPECT_EQ(block.blockThreshold, d.expectedThreshold);
    // Every other block is empty and takes the base threshold.
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            if (i != d.blockRow || j != d.blockColumn) {
                EXPECT_EQ(recorder.rows[idx(i)][idx(j)].blockThreshold, d.baseThreshold) << i << j;
            }
    if (d.marks > 0) {
        const Bilevel& seen = recorder.snapshots[idx(d.blockRow)];
        for (int32_t k = 0; k < d.marks; ++k) {
            const int32_t c = left + 2 + (k % 28), r = top + 2 + 2 * (k / 28);
            EXPECT_EQ(seen.white(c, r), d.expectErased) << "mark " << k;
        }
    }
}

Decision inner(const char* name, int32_t marks, int32_t markGray, int32_t expected, bool erased) {
    return {name, 1, 1, marks, markGray, 200, 0, 0, 50, 150, {}, expected, erased};
}
Decision with(Decision d, const char* name, int32_t expected, bool erased) {
    d.name = name;
    d.expectedThreshold = expected;
    d.expectErased = erased;
    return d;
}

// A block of level 100 with 20 marks at 100 looks like marked background.
Decision backgroundBlock(int32_t peak, int32_t marks, int32_t markGray, int32_t expected,
                         bool erased, const char* name) {
    return {name, 1, 1, marks, markGray, 100, 0, peak, 50, 150, {}, expected, erased};
}

Decision darkArea(const char* name, int32_t extraDark, int32_t base, int32_t global,
                  int32_t expected, bool erased) {
    return {name, 1, 1, 12, 100, 200, extraDark, 0, base, global, {}, expected, erased};
}

INSTANTIATE_TEST_SUITE_P(
    MarkCounts, BlockDecision,
    ::testing::Values(inner("SevenMarksAreTooFew", 7, 100, 50, true),
                      inner("EightMarksInside", 8, 100, 100, false),
                      inner("ElevenMarksInside", 11, 100, 100, false),
                      with({"", 0, 0, 11, 100, 200, 0, 0, 50, 150, {}, 0, false},
                           "ElevenMarksTopLeftBorder", 50, true),
                      with({"", 1, 2, 11, 100, 200, 0, 0, 50, 150, {}, 0, false},
                           "ElevenMarksRightBorder", 50, true),
                      with({"", 2, 1, 11, 100, 200, 0, 0, 50, 150, {}, 0, false},
                           "ElevenMarksBottomBorder", 50, true),
                      with({"", 0, 0, 12, 100, 200, 0, 0, 50, 150, {}, 0, false},
                           "TwelveMarksOnBorder", 100, false),
                      inner("MarksAtLevelZeroGiveNoCandidate", 20, 0, 50, true),
                      inner("BaseThresholdIsTheFloor", 12, 40, 50, false)),
    [](const ::testing::TestParamInfo<Decision>& tested) {
        return std::string(tested.param.name);
    });

INSTANTIATE_TEST_SUITE_P(
    Background, BlockDecision,
    ::testing::Values(backgroundBlock(0, 20, 100, 100, false, "PeakZeroNeverApplies"),
                      backgroundBlock(120, 20, 100, 50, true, "MarksNearPeakAreBackground"),
                      backgroundBlock(131, 20, 100, 100, false, "CandidateFarBelowPeak"),
                      backgroundBlock(120, 61, 100, 50, true, "SixtyOneMarksStillFew"),
                      backgroundBlock(120, 62, 100, 100, false, "SixtyTwoMarksAreEnough"),
                      backgroundBlock(130, 20, 100, 50, true, "CandidateThirtyBelowPeak"),
                      backgroundBlock(100, 20, 81, 50, true, "MarksWithin19OfMean"),
                      backgroundBlock(100, 20, 80, 80, false, "MarksTwentyBelowMean"),
                      Decision{"LowPeakEmptiesShadedBlock",
                               1,
                               1,
                               0,
                               0,
                               10,
                               0,
                               30,
                               50,
                               150,
                               {centreCell(150)},
                               50,
                               false},
                      Decision{"PeakZeroKeepsShadedBlock",
                               1,
                               1,
                               0,
                               0,
                               10,
                               0,
                               0,
                               50,
                               150,
                               {centreCell(150)},
                               150,
                               false}),
    [](const ::testing::TestParamInfo<Decision>& tested) {
        return std::string(tested.param.name);
    });

INSTANTIATE_TEST_SUITE_P(
    CellsAndDarkAreas, BlockDecision,
    ::testing::Values(Decision{"CandidateAveragedWithCell",
                               1,
                               1,
                               12,
                               101,
                               200,
                               0,
                               0,
                               50,
                               150,
                               {centreCell(150)},
                               125,
                               false},
                      Decision{"NoMarksTakeCellThreshold",
                               1,
                               1,
                               0,
                               0,
                               200,
                               0,
                               0,
                               50,
                               150,
                               {centreCell(150)},
                               150,
                               false},
                      Decision{"CellBelowBaseGivesBase",
                               1,
                               1,
                               0,
                               0,
                               200,
                               0,
                               0,
                               50,
                               150,
                               {{0, 0, 10, 10, 77}, centreCell(30)},
                               50,
                               false},
                      // The cell is looked up at the block's centre row, 48: a cell from
                      // row 45 down holds it.
                      Decision{"CellFromJustAboveTheCentreRow",
                               1,
                               1,
                               0,
                               0,
                               200,
                               0,
                               0,
                               50,
                               150,
                               {{40, 45, 60, 60, 150}},
                               150,
                               false},
                      Decision{"CellMissingTheCentreIsIgnored",
                               1,
                               1,
                               7,
                               100,
                               200,
                               0,
                               0,
                               50,
                               150,
                               {{32, 32, 47, 63, 150}, {49, 32, 63, 63, 150}},
                               50,
                               true},
                      Decision{"CellAverageOfZeroEmptiesBlock",
                               1,
                               1,
                               12,
                               1,
                               200,
                               0,
                               0,
                               0,
                               150,
                               {centreCell(0)},
                               0,
                               true},
                      darkArea("SixDarkPerMarkTakesBase", 60, 60, 150, 60, false),
                      darkArea("FiveDarkPerMarkKeepsCandidate", 59, 60, 150, 100, false),
                      darkArea("DarkAreaWithMeanAtGlobalKeepsCandidate", 60, 60, 192, 100, false),
                      darkArea("DarkAreaRuleToZeroEmptiesBlock", 60, 0, 150, 0, true)),
    [](const ::testing::TestParamInfo<Decision>& tested) {
        return std::string(tested.param.name);
    });

// The whole stage on one page: erased marks above the surface stay white and
// those at or below it turn black again, the columns and rows outside the
// grid are neither erased nor thresholded, and each block row is measured
// before any strip has reached it.
TEST(BinarizeByBlocks, ErasesThresholdsAndLeavesTheMarginAlone) {
    const int32_t size = 100;
    GrayPage page(size, size, 200);
    Bilevel out(size, size);
    page.fillRect(96, 0, 4, 100, 0);  // outside the grid: dark but never thresholded
    page.fillRect(0, 96, 100, 4, 0);
    out.setBlack(97, 40);   // an edge mark outside the grid stays
    page.at(10, 40) = 150;  // erased, above the base threshold: white
    out.setBlack(10, 40);
    page.at(11, 40) = 40;  // erased, at or below it: black again
    out.setBlack(11, 40);
    page.at(12, 40) = 45;               // unmarked, below it: black
    page.fillRect(40, 34, 20, 12, 30);  // unmarked dark pixels inside strip 1's rows

    Recorder recorder;
    recorder.out = &out;
    ASSERT_EQ(binarizeByBlocks(page.view(), out.bitmap(), 150, 45, 32, nullptr, 0, 0, &recorder),
              RESULT_OK);
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            EXPECT_EQ(recorder.rows[idx(i)][idx(j)].markedCount, i == 1 && j == 0 ? 2 : 0)
                << i << j;
    EXPECT_TRUE(out.white(10, 40));
    EXPECT_FALSE(out.white(11, 40));
    EXPECT_FALSE(out.white(12, 40));
    EXPECT_FALSE(out.white(97, 40));
    EXPECT_FALSE(out.white(45, 40));
    for (int32_t k = 0; k < 100; ++k) {
        if (k != 40) {
            EXPECT_TRUE(out.white(97, k)) << k;
        }
        EXPECT_TRUE(out.white(k, 98)) << k;
    }
}

TEST(BinarizeByBlocks, RefusedBufferLeavesEdgeMarks) {
    GrayPage page(70, 50, 180);
    page.fillRect(20, 10, 30, 20, 40);
    Bilevel marks(70, 50);
    for (int32_t c = 5; c < 60; c += 3) marks.setBlack(c, 12);
    for (int64_t k = 1; k <= 5; ++k) {
        testing::resetHeap();
        testing::refuseRequest(k);
        Bilevel out = marks;
        const int32_t result =
            binarizeByBlocks(page.view(), out.bitmap(), 100, 90, 32, nullptr, 0, 0);
        const testing::HeapCounters counters = testing::heapCounters();
        EXPECT_EQ(counters.liveBlocks, 0);
        if (k <= 4) {
            EXPECT_EQ(result, RESULT_NO_MEMORY) << k;
            EXPECT_EQ(counters.requests, k);
            EXPECT_EQ(out.bytes, marks.bytes) << k;
        } else {
            EXPECT_EQ(result, RESULT_OK);
            EXPECT_EQ(counters.requests, 4);
            EXPECT_NE(out.bytes, marks.bytes);
        }
    }
    testing::resetHeap();
}

// Light noise with a rule every 7 rows and a 2-pixel rule every 11 columns,
// around a w x h region at (2, 1): edges in every row and column.
GrayPage ruledNoisePage(int32_t w, int32_t h, std::mt19937& random) {
    std::uniform_int_distribution<int32_t> level(0, 255);
    GrayPage page(w + 3, h + 2, 0);
    for (uint8_t& p : page.pixels) p = static_cast<uint8_t>(180 + level(random) % 40);
    for (int32_t y = 0; y < h + 2; y += 7) page.fillRect(0, y, w + 3, 1, 20);
    for (int32_t x = 0; x < w + 3; x += 11) page.fillRect(x, 0, std::min(2, w + 3 - x), h + 2, 30);
    return page;
}

// Marking the edges in batches inside the block stage gives what marking them
// all first gives: on random ruled pages of sizes around the block rows and
// the edge margins, with refused buffers (the marks alone), and with regions
// too small for the grid or for edge marking.
TEST(MarkEdgesAndBinarizeByBlocks, EqualsMarkingFirst) {
    std::mt19937 random(97);
    std::uniform_int_distribution<int32_t> threshold(0, 400);
    const int32_t sizes[][2] = {{3, 40},  {40, 3},  {5, 5},   {12, 9},   {13, 9},   {40, 8},
                                {37, 33}, {70, 64}, {65, 97}, {130, 95}, {33, 161}, {301, 258}};
    for (const auto& size : sizes) {
        const int32_t w = size[0], h = size[1];
        GrayPage page = ruledNoisePage(w, h, random);
        const RegionView region = page.view(2, 1, w, h);
        for (int64_t refused : {int64_t{0}, int64_t{1}, int64_t{4}}) {
            const int32_t edge = threshold(random);
            SCOPED_TRACE(::testing::Message() << w << " x " << h << ", edge threshold " << edge
                                              << ", refused request " << refused);
            Bilevel first(w, h), batched(w, h);
            testing::resetHeap();
            testing::refuseRequest(refused);
            markEdges(region, first.bitmap(), edge);
            const int32_t expected =
                binarizeByBlocks(region, first.bitmap(), 140, 120, 10, nullptr, 0, 190);
            testing::resetHeap();
            testing::refuseRequest(refused);
            EXPECT_EQ(markEdgesAndBinarizeByBlocks(region, batched.bitmap(), edge, 140, 120, 10,
                                                   nullptr, 0, 190),
                      expected);
            EXPECT_EQ(batched.bytes, first.bytes);
        }
    }
    testing::resetHeap();
}

// Runs the tasks of each run as threads running at once would leave memory:
// every task starts from the bytes the run began with, and the run ends with
// each byte some task changed. A byte that two tasks of one run both change
// is one that concurrent bands would race on; those are counted. Watches the
// buffers it is given (the output, the block grid, the band surfaces).
struct ApartExecutor final : Executor {
    struct Span {
        uint8_t* data;
        std::size_t size;
    };
    std::vector<Span> watched;
    int64_t bytesTwoTasksChanged = 0;

    int32_t threads() const override { return 4; }
    void run(int32_t count, Task task, void* context) override {
        std::vector<std::vector<uint8_t>> before, after;
        std::vector<std::vector<int32_t>> changedBy;
        for (const Span& w : watched) {
            before.emplace_back(w.data, w.data + w.size);
            changedBy.emplace_back(w.size, -1);
        }
        after = before;
        for (int32_t i = count - 1; i >= 0; --i) {
            for (std::size_t n = 0; n < watched.size(); ++n) {
                std::copy(before[n].begin(), before[n].end(), watched[n].data);
            }
            task(context, i);
            for (std::size_t n = 0; n < watched.size(); ++n) {
                for (std::size_t b = 0; b < watched[n].size; ++b) {
                    if (watched[n].data[b] == before[n][b]) continue;
                    if (changedBy[n][b] >= 0) ++bytesTwoTasksChanged;
                    changedBy[n][b] = i;
                    after[n][b] = watched[n].data[b];
                }
            }
        }
        for (std::size_t n = 0; n < watched.size(); ++n) {
            std::copy(after[n].begin(), after[n].end(), watched[n].data);
        }
    }
};

template <typename T>
ApartExecutor::Span bytesOf(std::vector<T>& v) {
    return {reinterpret_cast<uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// Spread over 2, 3 or 4 bands, the stage gives the bytes of one band: the
// bands meet at the right rows and cover the region. Run as concurrent bands
// would run, no two bands change one byte: the edge marks, strips and block
// rows of neighbouring bands do not overlap. Vertical rules put edges in
// every row, so an overlap of one row shows. Grids of 2 to 12 block rows:
// bands of a single block row (2 rows in 2, 3 or 4 bands; 5 rows in 4), a
// last band whose first row is the last one marked (69 rows in 3 bands), and
// never a write past the band buffers it is given.
TEST(MarkEdgesAndBinarizeByBlocks, BandsGiveTheSameBytes) {
    std::mt19937 random(31);
    const int32_t sizes[][2] = {{70, 64},  {70, 69},  {65, 133}, {130, 165},
                                {65, 197}, {97, 261}, {70, 357}};
    for (const auto& size : sizes) {
        const int32_t w = size[0], h = size[1];
        GrayPage page = ruledNoisePage(w, h, random);
        const RegionView region = page.view(2, 1, w, h);
        const CellRecord cells[] = {{10, 20, 40, 50, 150}};
        Bilevel alone(w, h);
        ASSERT_EQ(
            markEdgesAndBinarizeByBlocks(region, alone.bitmap(), 60, 140, 120, 10, cells, 1, 190),
            RESULT_OK);
        const BlockGridSize grid = blockGridSize(w, h);
        for (int32_t count = 2; count <= 4; ++count) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << " in " << count << " bands");
            std::vector<BlockStats> stats(
                testing::extent(int64_t{grid.blockColumns} * grid.blockRows));
            std::vector<SurfaceValue> surfaces(testing::extent(int64_t{count - 1} * 32 * w));
            Bilevel banded(w, h);
            ApartExecutor executor;
            executor.watched = {bytesOf(banded.bytes), bytesOf(stats), bytesOf(surfaces)};
            const BlockBands bands = {&executor, count, stats.data(), surfaces.data()};
            ASSERT_EQ(markEdgesAndBinarizeByBlocks(region, banded.bitmap(), 60, 140, 120, 10, cells,
                                                   1, 190, selectKernels(), nullptr, &bands),
                      RESULT_OK);
            EXPECT_EQ(banded.bytes, alone.bytes);
            EXPECT_EQ(executor.bytesTwoTasksChanged, 0);
        }
    }
}

}  // namespace
}  // namespace morvane
