// One page spread over several threads (binarizeShared): the same result
// code and output as the export for every page, thread count and refused
// heap request, and one thread below its size limits. Also built into the
// ThreadSanitizer binary (scripts/test.d/20-tsan.sh). The same for a page
// prepared once over the pool and rendered at several contrasts, and for
// renders of one prepared page on several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <vector>

#include "reliability/prepared_pages.h"
#include "reliability/random_pages.h"
#include "support/counting_heap.h"
#include "thread_pool.h"

namespace morvane::testing {
namespace {

// Claims `threads` threads but runs each run's tasks one after the other on
// the caller's thread, last first, counting the runs.
class CountingExecutor final : public Executor {
public:
    explicit CountingExecutor(int32_t threads) : threads_(threads) {}
    int32_t threads() const override { return threads_; }
    void run(int32_t count, Task task, void* context) override {
        ++runs;
        for (int32_t i = count - 1; i >= 0; --i) task(context, i);
    }
    int32_t runs = 0;

private:
    int32_t threads_;
};

frontend::ThreadPool& pool(int32_t threads) {
    static frontend::ThreadPool pools[] = {frontend::ThreadPool(1), frontend::ThreadPool(2),
                                           frontend::ThreadPool(3), frontend::ThreadPool(8)};
    for (frontend::ThreadPool& p : pools) {
        if (p.threads() == threads) return p;
    }
    ADD_FAILURE() << "no pool of " << threads << " threads";
    return pools[0];
}

constexpr int32_t kThreadCounts[] = {1, 2, 3, 8};

// A band holds 64 rows or more, and a page of fewer pixels than the limit
// stays on the caller's thread: both limits on either side, and one thread.
TEST(SharedPage, SpreadsOnlyPagesAboveItsLimits) {
    struct Case {
        int32_t w, h;
        int64_t smallest;
        int32_t threads;
        bool spread;
    };
    const Case cases[] = {
        {90, 127, 0, 8, false},  // one band of 127 rows
        {90, 128, 0, 8, true},   // two bands of 64
        {90, 200, 0, 1, false},  // one thread
        {1024, 1023, kSmallestSharedPage, 2, false},
        {1024, 1024, kSmallestSharedPage, 2, true},
    };
    std::mt19937 rng(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << " x " << c.h << ", " << c.threads << " threads");
        const GrayPage page = randomForm(rng, c.w, c.h);
        CountingExecutor executor(c.threads);
        const CallResult got = runShared(page, 0, 0, c.w, c.h, 0, 0x00, executor, c.smallest);
        EXPECT_EQ(executor.runs > 0, c.spread);
        EXPECT_EQ(got, runRegion(page, 0, 0, c.w, c.h, 0));
    }
}

// Refused arguments: the export's result code, the output untouched.
TEST(SharedPage, RefusesWhatTheExportRefuses) {
    std::mt19937 rng(21);
    const GrayPage page = randomForm(rng, 200, 300);
    struct Case {
        int32_t x, y, w, h, contrast;
    };
    const Case cases[] = {{0, 0, 200, 300, 51}, {0, 1, 200, 300, 0}, {0, 0, 0, 300, 0}};
    for (const Case& c : cases) {
        const CallResult got = runShared(page, c.x, c.y, c.w, c.h, c.contrast, 0x3C, pool(8));
        EXPECT_NE(got.code, RESULT_OK);
        EXPECT_EQ(got, runRegion(page, c.x, c.y, c.w, c.h, c.contrast, 0x3C));
    }
}

class SharedPageThreads : public ::testing::TestWithParam<int32_t> {};

// Plain paper over the first or last half of the rows of page: each band's
// column sums and level counts differ, so that all must be added.
GrayPage paperOverHalf(GrayPage page, bool firstRows) {
    const int32_t height = page.height;
    const int32_t paperRows = height / 2;
    for (int32_t y = 0; y < paperRows; ++y) {
        for (int32_t x = 0; x < page.stride; ++x) {
            page.at(x, firstRows ? y : height - 1 - y) = static_cast<uint8_t>(210 + (x + y) % 3);
        }
    }
    return page;
}

// Random forms and noise, whole pages and regions inside larger ones, tall
// enough for up to eight bands, on the pool. The first pages are noise of
// heights that put the two rows between bands of 64 rows or more just
// above, at and just below the edges of block rows.
TEST_P(SharedPageThreads, OutputEqualsTheExport) {
    std::mt19937 rng(static_cast<uint32_t>(GetParam()));
    constexpr int32_t kEdgeHeights[] = {128, 192, 256, 130, 132};
    for (int trial = 0; trial < 13; ++trial) {
        const int32_t w = uniformInt(rng, 5, 400);
        const int32_t h = trial < 5 ? kEdgeHeights[trial] : uniformInt(rng, 100, 900);
        const int32_t x = trial % 2 ? uniformInt(rng, 0, 20) : 0;
        const int32_t y = trial % 2 ? uniformInt(rng, 0, 20) : 0;
        const int32_t contrast = trial % 3 == 0 ? 0 : uniformInt(rng, -50, 50);
        const GrayPage page = trial < 5 || trial == 7 ? randomNoise(rng, x + w, y + h)
                              : trial >= 11
                                  ? paperOverHalf(randomForm(rng, x + w, y + h), trial == 11)
                                  : randomForm(rng, x + w, y + h);
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": " << w << " x " << h << " at " << x << "," << y);
        EXPECT_EQ(runShared(page, x, y, w, h, contrast, 0x5A, pool(GetParam())),
                  runRegion(page, x, y, w, h, contrast, 0x5A));
    }
}

// Refusing each heap request in turn. With two bands or more the call makes
// one request ahead of the export's, for the bands' work memory: refused, the
// call runs on one thread and succeeds; every later request is the export's
// and its refusal leaves what the export's leaves.
TEST_P(SharedPageThreads, EachRefusedRequestLeavesWhatTheExportLeaves) {
    const int32_t threads = GetParam();
    const KernelTable& kernels = selectKernels();
    std::mt19937 rng(4243);
    for (int trial = 0; trial < 8; ++trial) {
        const int32_t w = uniformInt(rng, 5, 170), h = uniformInt(rng, 60, 600);
        const RegionCase region = randomRegionCase(rng, trial, w, h);
        const GrayPage& page = region.page;
        const int32_t x = region.x, y = region.y, contrast = region.contrast;
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": " << w << " x " << h << " at " << x << "," << y);
        const uint8_t fill = static_cast<uint8_t>(uniformInt(rng, 0, 255));

        resetHeap();
        const CallResult finished = runRegion(page, x, y, w, h, contrast, fill, &kernels);
        const int64_t exportRequests = heapCounters().requests;
        resetHeap();
        ASSERT_EQ(runShared(page, x, y, w, h, contrast, fill, pool(threads)), finished);
        const int64_t requests = heapCounters().requests;
        const int64_t extra = std::min(threads, h / 64) >= 2 ? 1 : 0;
        ASSERT_EQ(requests, exportRequests + extra);

        for (int64_t k = 1; k <= requests; ++k) {
            resetHeap();
            refuseRequest(k);
            const CallResult got = runShared(page, x, y, w, h, contrast, fill, pool(threads));
            EXPECT_EQ(heapCounters().liveBlocks, 0) << "request " << k;
            if (k <= extra) {
                EXPECT_EQ(got, finished) << "request " << k << " (the bands' memory)";
                continue;
            }
            resetHeap();
            refuseRequest(k - extra);
            EXPECT_EQ(got, runRegion(page, x, y, w, h, contrast, fill, &kernels))
                << "request " << k;
        }
    }
    resetHeap();
}

// The pages of the test above prepared once over the pool and rendered at
// three contrasts, with each heap request of the whole sequence refused in
// turn: every render leaves what the shared call refused the same request
// leaves.
TEST_P(SharedPageThreads, PreparedPageLeavesWhatTheCallLeaves) {
    std::mt19937 rng(4243);
    std::mt19937 others(4245);
    for (int trial = 0; trial < 8; ++trial) {
        const int32_t w = uniformInt(rng, 5, 170), h = uniformInt(rng, 60, 600);
        const RegionCase region = randomRegionCase(rng, trial, w, h);
        const uint8_t fill = static_cast<uint8_t>(uniformInt(rng, 0, 255));
        const std::vector<int32_t> contrasts = {uniformInt(others, -50, 50), region.contrast,
                                                uniformInt(others, -50, 50)};
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << w << " x " << h << " at "
                                          << region.x << "," << region.y);
        expectEachRefusalLeavesWhatTheCallLeaves(region, contrasts, fill,
                                                 {nullptr, &pool(GetParam())});
    }
}

// What the stages found: the region histogram, the rule cuts, the cells.
struct Findings : PipelineObserver {
    std::vector<HistogramCount> histogram;
    std::vector<int32_t> rules;
    std::vector<std::array<int32_t, 5>> cells;
    void onHistogram(const HistogramCount* counts, HistogramCount, int32_t) override {
        histogram.assign(counts, counts + kGrayLevels);
    }
    void onRules(const int32_t* cuts, int32_t rowCuts, int32_t colCuts) override {
        rules.assign(cuts, cuts + rowCuts);
        rules.insert(rules.end(), cuts + kRuleHalf, cuts + kRuleHalf + colCuts);
    }
    void onCells(const CellRecord* list, int32_t count) override {
        cells.clear();
        for (int32_t i = 0; i < count; ++i) {
            const CellRecord& c = list[i];
            cells.push_back({c.left, c.top, c.right, c.bottom, c.threshold});
        }
    }
};

// A table of rows x columns cells ruled in ink on paper, about a third of
// its cells filled with a dark tint: many row bands with shaded cells.
inline GrayPage darkCellTable(std::mt19937& rng, int32_t width, int32_t height) {
    GrayPage page(width, height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < page.stride; ++x)
            page.at(x, y) = static_cast<uint8_t>(222 + uniformInt(rng, -4, 4));
    const int32_t rows = uniformInt(rng, 4, 16), columns = uniformInt(rng, 2, 6);
    const int32_t cellW = (width - 20) / columns, cellH = (height - 20) / rows;
    for (int32_t i = 0; i < rows; ++i) {
        for (int32_t j = 0; j < columns; ++j) {
            if (uniformInt(rng, 0, 2) != 0) continue;
            const uint8_t tint = static_cast<uint8_t>(uniformInt(rng, 90, 150));
            for (int32_t y = 10 + i * cellH + 2; y < 10 + (i + 1) * cellH; ++y)
                for (int32_t x = 10 + j * cellW + 2; x < 10 + (j + 1) * cellW; ++x)
                    page.at(x, y) = static_cast<uint8_t>(tint + uniformInt(rng, -3, 3));
        }
    }
    for (int32_t i = 0; i <= rows; ++i)
        for (int32_t y = 10 + i * cellH; y < 12 + i * cellH; ++y)
            for (int32_t x = 10; x < 12 + columns * cellW; ++x) page.at(x, y) = 30;
    for (int32_t j = 0; j <= columns; ++j)
        for (int32_t y = 10; y < 12 + rows * cellH; ++y)
            for (int32_t x = 10 + j * cellW; x < 12 + j * cellW; ++x) page.at(x, y) = 30;
    return page;
}

// The sweep in bands and the cell search at once find what the call on one
// thread finds, every cell in its place in the list: tables with dark cells
// in many row bands, whole or with paper over the first or last half of
// their rows.
TEST_P(SharedPageThreads, StagesFindWhatTheCallOnOneThreadFinds) {
    std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 100);
    int withCells = 0;
    for (int trial = 0; trial < 10; ++trial) {
        const int32_t w = uniformInt(rng, 200, 500), h = uniformInt(rng, 130, 700);
        const GrayPage table = darkCellTable(rng, w, h);
        const GrayPage page = trial < 6 ? table : paperOverHalf(table, trial % 2 == 0);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << w << " x " << h);
        const int32_t stride = (w + 31) / 32 * 4;
        std::vector<uint8_t> alone(extent(int64_t{stride} * h)), shared(alone.size());
        Findings expected, got;
        ASSERT_EQ(binarizeTraced(page.pixels.data(), page.stride, h, 0, 0, w, h, alone.data(),
                                 static_cast<uint32_t>(alone.size()), stride, 0, &expected),
                  RESULT_OK);
        ASSERT_EQ(binarizeShared(page.pixels.data(), page.stride, h, 0, 0, w, h, shared.data(),
                                 static_cast<uint32_t>(shared.size()), stride, 0, pool(GetParam()),
                                 selectKernels(), 0, &got),
                  RESULT_OK);
        EXPECT_EQ(got.histogram, expected.histogram);
        EXPECT_EQ(got.rules, expected.rules);
        EXPECT_EQ(got.cells, expected.cells);
        EXPECT_EQ(shared, alone);
        withCells += expected.cells.empty() ? 0 : 1;
    }
    EXPECT_GT(withCells, 2);
}

// Tables with dark cells, prepared once over the pool: a spread of
// contrasts rendered in a scrambled order, then every contrast of the spread
// rendered on its own thread at the same time (renderAlone), each the
// export's bytes.
TEST_P(SharedPageThreads, PreparedTablesRenderTheExportsBytes) {
    std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 200);
    const std::vector<int32_t> spread = {-50, -27, -8, -1, 0, 1, 12, 50};
    int withCells = 0;
    for (int trial = 0; trial < 4; ++trial) {
        const int32_t w = uniformInt(rng, 200, 500), h = uniformInt(rng, 130, 700);
        const GrayPage table = darkCellTable(rng, w, h);
        const GrayPage page = trial < 2 ? table : paperOverHalf(table, trial % 2 == 0);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << w << " x " << h);
        std::vector<CallResult> expected;
        for (const int32_t c : spread) expected.push_back(runRegion(page, 0, 0, w, h, c));
        const int32_t stride = (w + 31) / 32 * 4;
        const auto size = static_cast<uint32_t>(expected[0].output.size());
        std::vector<uint8_t> out(size, 0x00);

        PreparedPage prepared;
        Findings found;
        ASSERT_EQ(prepared.prepare(page.pixels.data(), page.stride, h, 0, 0, w, h, out.data(), size,
                                   stride, pool(GetParam()), selectKernels(), 0, &found),
                  RESULT_OK);
        withCells += found.cells.empty() ? 0 : 1;
        std::vector<std::size_t> order(spread.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (const std::size_t i : order) {
            EXPECT_EQ(prepared.render(spread[i], out.data(), size), expected[i].code);
            EXPECT_EQ(out, expected[i].output) << "contrast " << spread[i];
        }

        std::vector<CallResult> got(spread.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < spread.size(); ++i) {
            threads.emplace_back([&, i] {
                got[i].output.assign(size, 0x00);
                got[i].code = prepared.renderAlone(spread[i], got[i].output.data(), size);
            });
        }
        for (std::thread& t : threads) t.join();
        for (std::size_t i = 0; i < spread.size(); ++i) {
            EXPECT_EQ(got[i], expected[i]) << "contrast " << spread[i] << " on its own thread";
        }
    }
    EXPECT_GT(withCells, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, SharedPageThreads, ::testing::ValuesIn(kThreadCounts),
                         [](const ::testing::TestParamInfo<int32_t>& tested) {
                             return std::to_string(tested.param) + "_threads";
                         });

// Four callers binarize pages through one pool at the same time, their runs
// in flight at once, through shares of 2 and 3 threads and the whole pool:
// each gets the export's output.
TEST(SharedPage, CallersSharingAPoolGetTheExportsOutput) {
    std::mt19937 rng(7);
    struct Caller {
        GrayPage page;
        int32_t w, h, contrast, share;
        CallResult expected, got[3];
    };
    std::vector<Caller> callers;
    for (int i = 0; i < 4; ++i) {
        const int32_t w = uniformInt(rng, 200, 320), h = uniformInt(rng, 400, 640);
        Caller c{i == 3 ? randomNoise(rng, w, h) : randomForm(rng, w, h),
                 w,
                 h,
                 uniformInt(rng, -30, 30),
                 i == 0   ? 2
                 : i == 1 ? 3
                          : 8,
                 {},
                 {}};
        c.expected = runRegion(c.page, 0, 0, w, h, c.contrast);
        callers.push_back(std::move(c));
    }
    frontend::ThreadPool& shared = pool(8);
    std::vector<std::thread> threads;
    for (Caller& c : callers) {
        threads.emplace_back([&c, &shared] {
            frontend::PoolShare share(shared, c.share);
            for (CallResult& got : c.got) {
                got = runShared(c.page, 0, 0, c.w, c.h, c.contrast, 0x00, share);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (const Caller& c : callers) {
        for (const CallResult& got : c.got) EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace morvane::testing
