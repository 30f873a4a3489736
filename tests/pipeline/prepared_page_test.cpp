// PreparedPage's contract beside the call it stands for: the result codes of
// refused arguments in the call's order, what an observer of prepare and of
// a render is told, and the values it shows a caller. Its output at every
// contrast is held to the export's in tests/end_to_end and tests/reliability.
#include "pipeline/prepared_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "morvane.h"
#include "reliability/random_pages.h"

namespace morvane::testing {
namespace {

// Every hook and what it was given, in order, as numbers.
struct Log : PipelineObserver {
    std::vector<int64_t> entries;
    void add(std::initializer_list<int64_t> values) {
        entries.insert(entries.end(), values.begin(), values.end());
    }
    void onHistogram(const HistogramCount* histogram, HistogramCount pixelCount,
                     int32_t histogramType) override {
        add({1, pixelCount, histogramType});
        entries.insert(entries.end(), histogram, histogram + kGrayLevels);
    }
    void onModes(const ModeRecord* modes, int32_t modeCount) override {
        add({2, modeCount});
        for (int32_t i = 0; i < modeCount; ++i)
            add({modes[i].peakLevel, modes[i].lowerBound, modes[i].upperBound, modes[i].mass});
    }
    void onRules(const int32_t* rules, int32_t rowCuts, int32_t colCuts) override {
        add({3, rowCuts, colCuts});
        entries.insert(entries.end(), rules, rules + kRulePositionCount);
    }
    void onBackground(int32_t found, const ModeRecord& mode, int32_t modeCount) override {
        add({4, found, mode.peakLevel, mode.lowerBound, modeCount});
    }
    void onCells(const CellRecord* cells, int32_t count) override {
        add({5, count});
        for (int32_t i = 0; i < count; ++i)
            add({cells[i].left, cells[i].top, cells[i].right, cells[i].bottom, cells[i].threshold});
    }
    void onThresholds(const ThresholdTrace& t) override {
        add({6, t.otsuThreshold, t.baseThreshold, t.baseReplaced, t.refinedGlobal, t.edgeThreshold,
             t.contrast, t.finalEdgeThreshold, t.finalBaseThreshold, t.finalGlobalThreshold,
             t.blockTolerance});
    }
    void onBlockRow(int32_t blockRow, const BlockStats* row, int32_t blockColumns) override {
        add({7, blockRow, blockColumns});
        for (int32_t j = 0; j < blockColumns; ++j) add({row[j].blockThreshold, row[j].markedCount});
    }
};

// An observer of prepare and then of each render is told what an observer of
// the call at that contrast is told, in the same order: the analysis once
// from prepare, the thresholds and block rows from each render. The values a
// contrast-choosing caller reads are the call's.
TEST(PreparedPage, ObserversAndValuesAreTheCalls) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 3; ++trial) {
        const int32_t w = uniformInt(rng, 120, 260), h = uniformInt(rng, 100, 200);
        const GrayPage page = randomForm(rng, w, h);
        const int32_t stride = (w + 31) / 32 * 4;
        std::vector<uint8_t> out(extent(int64_t{stride} * h));
        const auto size = static_cast<uint32_t>(out.size());

        PreparedPage prepared;
        Log analysis;
        ASSERT_EQ(prepared.prepare(page.pixels.data(), page.stride, h, 0, 0, w, h, out.data(), size,
                                   stride, selectKernels(), &analysis),
                  RESULT_OK);
        for (const int32_t c : {-50, 13, 0, -7, 50}) {
            SCOPED_TRACE(::testing::Message() << "trial " << trial << ", contrast " << c);
            Log call;
            ASSERT_EQ(binarizeTraced(page.pixels.data(), page.stride, h, 0, 0, w, h, out.data(),
                                     size, stride, c, &call),
                      RESULT_OK);
            Log render;
            ASSERT_EQ(prepared.render(c, out.data(), size, &render), RESULT_OK);
            // The call's log: prepare's, then the render's.
            const auto split = static_cast<std::ptrdiff_t>(analysis.entries.size());
            ASSERT_GT(call.entries.size(), analysis.entries.size());
            EXPECT_EQ(std::vector<int64_t>(call.entries.begin(), call.entries.begin() + split),
                      analysis.entries);
            EXPECT_EQ(std::vector<int64_t>(call.entries.begin() + split, call.entries.end()),
                      render.entries);

            // The threshold record starts the render's log: its first entry
            // after the tag is the Otsu threshold.
            const ThresholdTrace t = prepared.thresholds(c);
            const std::vector<int64_t> expected = {6,
                                                   t.otsuThreshold,
                                                   t.baseThreshold,
                                                   t.baseReplaced,
                                                   t.refinedGlobal,
                                                   t.edgeThreshold,
                                                   t.contrast,
                                                   t.finalEdgeThreshold,
                                                   t.finalBaseThreshold,
                                                   t.finalGlobalThreshold,
                                                   t.blockTolerance};
            EXPECT_EQ(std::vector<int64_t>(render.entries.begin(), render.entries.begin() + 11),
                      expected);
            EXPECT_EQ(prepared.otsuThreshold(), render.entries[1]);
        }
        // The histogram, as the call's observer saw it (entries 3 ... 258).
        EXPECT_EQ(prepared.pixelCount(), analysis.entries[1]);
        EXPECT_EQ(std::vector<int64_t>(prepared.histogram(), prepared.histogram() + kGrayLevels),
                  std::vector<int64_t>(analysis.entries.begin() + 3,
                                       analysis.entries.begin() + 3 + kGrayLevels));
    }
}

// Refused arguments: prepare with the call's other arguments and then a
// render at the contrast give the call's result code, the output untouched,
// the contrast checked before the output as the call checks it.
TEST(PreparedPage, RefusesWhatTheCallRefusesInItsOrder) {
    std::mt19937 rng(32);
    const GrayPage page = randomForm(rng, 64, 48);
    struct Case {
        const char* what;
        int32_t x, w, outputStride, sizeChange, contrast;
        bool nullOutput;
    };
    const Case cases[] = {
        {"region one column too wide", 1, 64, 8, 0, 0, false},
        {"region too narrow", 0, 4, 4, 0, 0, false},
        {"contrast 51", 0, 64, 8, 0, 51, false},
        {"contrast -51", 0, 64, 8, 0, -51, false},
        {"contrast 51 and a short output", 0, 64, 8, -1, 51, false},
        {"output one byte short", 0, 64, 8, -1, 0, false},
        {"output one byte long", 0, 64, 8, 1, -50, false},
        {"output stride too small", 0, 64, 4, 0, 50, false},
        {"no output", 0, 64, 8, 0, 0, true},
        {"contrast 50", 0, 64, 8, 0, 50, false},
        {"contrast -50", 0, 64, 8, 0, -50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t bytes = extent(int64_t{c.outputStride} * 48 + c.sizeChange);
        std::vector<uint8_t> expected(bytes, 0x3C), got(bytes, 0x3C);
        uint8_t* const callOutput = c.nullOutput ? nullptr : expected.data();
        uint8_t* const renderOutput = c.nullOutput ? nullptr : got.data();
        const auto size = static_cast<uint32_t>(bytes);
        const int32_t code = Table_Bina_Ex(page.pixels.data(), page.stride, page.height, c.x, 0,
                                           c.w, 48, callOutput, size, c.outputStride, c.contrast);
        PreparedPage prepared;
        (void)prepared.prepare(page.pixels.data(), page.stride, page.height, c.x, 0, c.w, 48,
                               renderOutput, size, c.outputStride, selectKernels());
        EXPECT_EQ(prepared.render(c.contrast, renderOutput, size), code);
        EXPECT_EQ(got, expected);
    }
}

// A render's output must be of the size prepare checked; a page never
// prepared, or moved from, renders nothing; the page moved to renders the
// call's bytes.
TEST(PreparedPage, RendersOnlyWhenPreparedAndIntoTheCheckedSize) {
    std::mt19937 rng(33);
    const GrayPage page = randomForm(rng, 64, 48);
    std::vector<uint8_t> out(8 * 48, 0x3C);
    const std::vector<uint8_t> untouched = out;
    PreparedPage never;
    EXPECT_EQ(never.render(0, out.data(), 8 * 48), RESULT_BAD_ARGUMENT);
    PreparedPage prepared;
    ASSERT_EQ(prepared.prepare(page.pixels.data(), page.stride, page.height, 0, 0, 64, 48,
                               out.data(), 8 * 48, 8, selectKernels()),
              RESULT_OK);
    EXPECT_EQ(prepared.render(0, out.data(), 8 * 48 - 1), RESULT_BAD_OUTPUT);
    EXPECT_EQ(prepared.render(0, out.data(), 8 * 48 + 1), RESULT_BAD_OUTPUT);
    EXPECT_EQ(prepared.renderAlone(0, nullptr, 8 * 48), RESULT_BAD_OUTPUT);

    PreparedPage moved = std::move(prepared);
    EXPECT_EQ(prepared.render(-3, out.data(), 8 * 48), RESULT_BAD_ARGUMENT);
    EXPECT_EQ(out, untouched);
    ASSERT_EQ(moved.renderAlone(-3, out.data(), 8 * 48), RESULT_OK);
    EXPECT_EQ(out, runRegion(page, 0, 0, 64, 48, -3).output);
}

}  // namespace
}  // namespace morvane::testing
