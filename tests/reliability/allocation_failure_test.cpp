// Refusing each heap request of a call in turn, on random pages and sizes:
// the call returns RESULT_NO_MEMORY, every block it took is released, and the
// output is what the failure table promises: untouched when rule detection or
// the cell list is refused, white with exactly the edge marks when the block
// stage is. On each kernel tier in turn; and the same pages prepared once
// and rendered at several contrasts, each render held to the call it stands
// for with the same request refused.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pipeline/pipeline.h"
#include "pixel/edge_marking.h"
#include "reliability/prepared_pages.h"
#include "reliability/random_pages.h"
#include "support/counting_heap.h"
#include "support/kernel_tiers.h"

namespace morvane::testing {
namespace {

// Rule detection and the block stage each take four buffers before any
// work; the cell list is one more request, made when two modes remain after
// the background stage.
constexpr int64_t kRuleRequests = 4;
constexpr int64_t kBlockRequests = 4;

struct Trace : PipelineObserver {
    ThresholdTrace thresholds = {};
    int32_t modesAfterBackground = -1;
    void onBackground(int32_t, const ModeRecord&, int32_t modeCount) override {
        modesAfterBackground = modeCount;
    }
    void onThresholds(const ThresholdTrace& t) override { thresholds = t; }
};

class AllocationFailure : public ::testing::TestWithParam<KernelTier> {};

TEST_P(AllocationFailure, EachRefusedRequestGivesTheFailureTableOutput) {
    const KernelTable* kernels = kernelsFor(GetParam());
    if (kernels == nullptr) GTEST_SKIP() << missingTier(GetParam());
    std::mt19937 rng(4242);
    int casesWithCellList = 0;
    for (int trial = 0; trial < 16; ++trial) {
        // Pages from 5 x 5 up; a region inside a larger page half the time.
        const int32_t w = trial < 2 ? 5 + trial * 4 : uniformInt(rng, 5, 170);
        const int32_t h = trial < 2 ? 5 + trial * 7 : uniformInt(rng, 5, 140);
        const RegionCase region = randomRegionCase(rng, trial, w, h);
        const GrayPage& page = region.page;
        const int32_t x = region.x, y = region.y, contrast = region.contrast;
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << w << " x " << h << " at "
                                          << x << "," << y << ", contrast " << contrast);

        resetHeap();
        Trace trace;
        Bilevel finished(w, h, 0x00);
        ASSERT_EQ(
            binarizeTraced(page.pixels.data(), page.stride, page.height, x, y, w, h,
                           finished.bytes.data(), static_cast<uint32_t>(finished.bytes.size()),
                           finished.stride, contrast, &trace, *kernels),
            RESULT_OK);
        const int64_t requests = heapCounters().requests;
        const bool cellList = trace.modesAfterBackground >= 2;
        casesWithCellList += cellList ? 1 : 0;
        ASSERT_EQ(requests, kRuleRequests + (cellList ? 1 : 0) + kBlockRequests);
        ASSERT_EQ(heapCounters().liveBlocks, 0);

        Bilevel edgeMarks(w, h, 0xFF);
        // The marks of the reference form with the plain loops: what the call's
        // band-wise marking on this tier must have left.
        markEdges(page.view(x, y, w, h), edgeMarks.bitmap(), trace.thresholds.finalEdgeThreshold,
                  *kernelsFor(KernelTier::plain));

        const uint8_t fill = static_cast<uint8_t>(uniformInt(rng, 0, 255));
        for (int64_t k = 1; k <= requests; ++k) {
            resetHeap();
            refuseRequest(k);
            const CallResult got = runRegion(page, x, y, w, h, contrast, fill, kernels);
            const HeapCounters counters = heapCounters();
            EXPECT_EQ(got.code, RESULT_NO_MEMORY) << "request " << k;
            EXPECT_EQ(counters.refused, 1) << "request " << k;
            EXPECT_EQ(counters.liveBlocks, 0) << "request " << k;
            EXPECT_EQ(counters.releases, counters.requests - 1) << "request " << k;
            if (k <= requests - kBlockRequests) {
                EXPECT_EQ(got.output, std::vector<uint8_t>(got.output.size(), fill))
                    << "request " << k << " (before the white fill)";
            } else {
                EXPECT_EQ(got.output, edgeMarks.bytes) << "request " << k << " (block stage)";
            }
        }
    }
    resetHeap();
    // The cell list's refusal must have been exercised.
    EXPECT_GT(casesWithCellList, 0);
}

// The pages of the table above, each prepared once and rendered at three
// contrasts (its own between two others), with each heap request of the
// whole sequence refused in turn: every render leaves what a call refused
// the same request leaves.
TEST_P(AllocationFailure, PreparedPageLeavesWhatTheCallLeaves) {
    const KernelTable* kernels = kernelsFor(GetParam());
    if (kernels == nullptr) GTEST_SKIP() << missingTier(GetParam());
    std::mt19937 rng(4242);
    std::mt19937 others(4244);
    for (int trial = 0; trial < 16; ++trial) {
        const int32_t w = trial < 2 ? 5 + trial * 4 : uniformInt(rng, 5, 170);
        const int32_t h = trial < 2 ? 5 + trial * 7 : uniformInt(rng, 5, 140);
        const RegionCase region = randomRegionCase(rng, trial, w, h);
        const uint8_t fill = static_cast<uint8_t>(uniformInt(rng, 0, 255));
        const std::vector<int32_t> contrasts = {uniformInt(others, -50, 50), region.contrast,
                                                uniformInt(others, -50, 50)};
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << w << " x " << h << " at "
                                          << region.x << "," << region.y);
        expectEachRefusalLeavesWhatTheCallLeaves(region, contrasts, fill, {kernels, nullptr});
    }
}

INSTANTIATE_TEST_SUITE_P(Tiers, AllocationFailure, ::testing::ValuesIn(kEveryTier),
                         [](const ::testing::TestParamInfo<KernelTier>& tested) {
                             return tierName(tested.param);
                         });

}  // namespace
}  // namespace morvane::testing
