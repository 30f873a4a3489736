// The pipeline hands each stage what the previous ones left: checked through
// the observer hooks on a page with known structure.
#include <gtest/gtest.h>

#include <vector>

#include "morvane.h"
#include "pipeline/pipeline.h"
#include "support/pages.h"

namespace morvane {
namespace {

// Each hook appends its own number and ignores what it is given, so the log holds just the order
// of the calls. The numbers run from 1 in the expected order, which lets the test compare entry i
// with i + 1.
struct Order : PipelineObserver {
    std::vector<int> hooks;
    void onHistogram(const HistogramCount*, HistogramCount, int32_t) override {
        hooks.push_back(1);
    }
    void onModes(const ModeRecord*, int32_t) override { hooks.push_back(2); }
    void onRules(const int32_t*, int32_t, int32_t) override { hooks.push_back(3); }
    void onBackground(int32_t, const ModeRecord&, int32_t) override { hooks.push_back(4); }
    void onCells(const CellRecord*, int32_t) override { hooks.push_back(5); }
    void onThresholds(const ThresholdTrace&) override { hooks.push_back(6); }
    void onBlockRow(int32_t, const BlockStats*, int32_t) override { hooks.push_back(7); }
};

TEST(Pipeline, HooksFollowStageOrder) {
    testing::GrayPage page(70, 70, 230);
    Order order;
    // A row of 70 pixels needs three groups of 32, so 12 bytes, and the buffer is exactly 12 x 70
    // = 840 bytes.
    std::vector<uint8_t> out(12 * 70);
    ASSERT_EQ(binarizeTraced(page.pixels.data(), page.stride, page.height, 0, 0, 70, 70, out.data(),
                             static_cast<uint32_t>(out.size()), 12, 0, &order),
              RESULT_OK);
    // This has to stop the test, since the loop below indexes six entries. Block row calls, logged
    // as 7, are not checked.
    ASSERT_GE(order.hooks.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(order.hooks[i], static_cast<int>(i + 1));
}

}  // namespace
}  // namespace morvane
