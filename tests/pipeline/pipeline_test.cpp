#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <vector>

#include "morvane.h"
#include "pixel/edge_marking.h"
#include "support/counting_heap.h"
#include "support/pages.h"

namespace morvane {
namespace {

using testing::Bilevel;
using testing::GrayPage;

// A small form: paper, a ruled box with a tinted band, text-like strokes.
GrayPage samplePage(int32_t width, int32_t height) {
    GrayPage page(width, height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            page.at(x, y) = static_cast<uint8_t>(200 + (x * 7 + y * 3) % 40);
    page.fillRect(10, 10, width - 20, 2, 20);
    page.fillRect(10, height - 12, width - 20, 2, 20);
    page.fillRect(10, 10, 2, height - 20, 20);
    page.fillRect(width - 12, 10, 2, height - 20, 20);
    page.fillRect(12, 12, width - 24, 24, 150);
    for (int32_t x = 20; x < width - 20; x += 9) page.fillRect(x, 50, 2, 12, 30);
    return page;
}

struct Captured : PipelineObserver {
    ThresholdTrace thresholds = {};
    int32_t cellCount = -2;
    void onThresholds(const ThresholdTrace& t) override { thresholds = t; }
    void onCells(const CellRecord*, int32_t count) override { cellCount = count; }
};

TEST(Layout, RegionTopIsLastSourceRowAndResultTopIsLastOutputRow) {
    // Only the page's top row is black; everything else white.
    GrayPage page(40, 40, 255);
    page.fillRect(0, 0, 40, 1, 0);
    EXPECT_EQ(page.pixels[39 * static_cast<std::size_t>(page.stride)], 0);  // last stored row

    struct TopRow : PipelineObserver {
        explicit TopRow(HistogramCount pixels) : area(pixels) {}
        HistogramCount area;
        HistogramCount black = -1;
        void onHistogram(const HistogramCount*, HistogramCount pixelCount, int32_t) override {
            black = area - pixelCount;
        }
    } observer(40 * 40);
    Bilevel out(40, 40, 0);
    ASSERT_EQ(
        binarizeTraced(page.pixels.data(), page.stride, page.height, 0, 0, 40, 40, out.bytes.data(),
                       static_cast<uint32_t>(out.bytes.size()), out.stride, 0, &observer),
        RESULT_OK);
    EXPECT_EQ(observer.black, 40);  // the region's first row is read from the last source row

    // With regionY + regionHeight = imageHeight the region's bottom row is the
    // first source row: a region of the bottom 20 rows sees no black.
    TopRow bottom(40 * 20);
    ASSERT_EQ(binarizeTraced(page.pixels.data(), page.stride, page.height, 0, 20, 40, 20,
                             out.bytes.data(), 8 * 20, 8, 0, &bottom),
              RESULT_OK);
    EXPECT_EQ(bottom.black, 0);
}

// The contrast adjusts the thresholds whenever it is not 0, 1 included.
TEST(Pipeline, ContrastOfOneMovesTheEdgeThreshold) {
    const GrayPage page = samplePage(90, 70);
    Bilevel out(90, 70, 0);
    for (const int32_t contrast : {0, 1}) {
        Captured seen;
        ASSERT_EQ(binarizeTraced(page.pixels.data(), page.stride, page.height, 0, 0, 90, 70,
                                 out.bytes.data(), static_cast<uint32_t>(out.bytes.size()),
                                 out.stride, contrast, &seen),
                  RESULT_OK);
        const int32_t edge = seen.thresholds.edgeThreshold;
        ASSERT_GE(edge, 50);  // so that 2 % of it is a whole level
        EXPECT_EQ(seen.thresholds.finalEdgeThreshold,
                  edge + static_cast<int32_t>(static_cast<double>(edge * contrast) * -0.02))
            << contrast;
    }
}

TEST(Pipeline, WhiteFillReachesRowPadding) {
    const GrayPage page = samplePage(90, 70);
    const int32_t stride = 24;  // 12 bytes of region, 12 of padding
    std::vector<uint8_t> out(static_cast<std::size_t>(stride) * 70, 0x00);
    ASSERT_EQ(Table_Bina_Ex(page.pixels.data(), page.stride, page.height, 0, 0, 90, 70, out.data(),
                            static_cast<uint32_t>(out.size()), stride, 0),
              RESULT_OK);
    for (int32_t row = 0; row < 70; ++row)
        for (int32_t b = 12; b < stride; ++b)
            ASSERT_EQ(out[static_cast<std::size_t>(row * stride + b)], 0xFF) << row << " " << b;
}

// Refusing each heap request of a call in turn: the result is
// RESULT_NO_MEMORY, the output is as the failure table promises, and every
// block taken is released (the cell list included).
TEST(Pipeline, EachRefusedRequestFailsCleanly) {
    const GrayPage page = samplePage(120, 90);
    const int32_t w = 120, h = 90;
    Bilevel reference;
    testing::resetHeap();
    ASSERT_EQ(testing::binarize(page, 0, 0, w, h, 0, &reference), RESULT_OK);
    const int64_t requests = testing::heapCounters().requests;
    ASSERT_GE(requests, 8);  // rule detection's four and the block stage's four
    EXPECT_EQ(testing::heapCounters().liveBlocks, 0);

    Captured captured;
    Bilevel traced(w, h);
    ASSERT_EQ(binarizeTraced(page.pixels.data(), page.stride, page.height, 0, 0, w, h,
                             traced.bytes.data(), static_cast<uint32_t>(traced.bytes.size()),
                             traced.stride, 0, &captured),
              RESULT_OK);
    EXPECT_EQ(traced.bytes, reference.bytes);
    Bilevel edgeMarksOnly(w, h, 0xFF);
    markEdges(page.view(0, 0, w, h), edgeMarksOnly.bitmap(),
              captured.thresholds.finalEdgeThreshold);

    for (int64_t k = 1; k <= requests; ++k) {
        testing::resetHeap();
        testing::refuseRequest(k);
        Bilevel out(w, h, 0x5A);
        EXPECT_EQ(
            Table_Bina_Ex(page.pixels.data(), page.stride, page.height, 0, 0, w, h,
                          out.bytes.data(), static_cast<uint32_t>(out.bytes.size()), out.stride, 0),
            RESULT_NO_MEMORY)
            << "request " << k;
        const testing::HeapCounters counters = testing::heapCounters();
        EXPECT_EQ(counters.refused, 1);
        EXPECT_EQ(counters.liveBlocks, 0) << "request " << k;
        // The block stage takes the last four requests; before it the output
        // is untouched.
        if (k <= requests - 4) {
            EXPECT_EQ(out.bytes, Bilevel(w, h, 0x5A).bytes) << "request " << k;
        } else {
            EXPECT_EQ(out.bytes, edgeMarksOnly.bytes) << "request " << k;
        }
    }
    testing::resetHeap();
}

}  // namespace
}  // namespace morvane
