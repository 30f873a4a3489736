#include "page_contrast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "analysis.h"
#include "morvane.h"
#include "support/pages.h"
#include "thread_pool.h"

namespace morvane::frontend {
namespace {

using morvane::testing::Bilevel;
using morvane::testing::GrayPage;

// A light page with a tinted band and dark strokes across it: a page with
// gray levels, which auto must binarize.
GrayPage bandPage(int32_t w, int32_t h) {
    GrayPage page(w, h, 250);
    page.fillRect(0, h / 3, w, h / 3, 60);
    for (int32_t x = 8; x + 2 < w; x += 11) page.fillRect(x, 4, 2, h - 8, 0);
    return page;
}

PageContrast run(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                 ContrastSetting setting, Bilevel* out, Executor* executor = nullptr,
                 PageAnalysis* analysis = nullptr) {
    *out = Bilevel(w, h, 0x00);
    return binarizeAtSetting(page.pixels.data(), page.stride, page.height, x, y, w, h,
                             out->bytes.data(), static_cast<uint32_t>(out->bytes.size()),
                             out->stride, setting, executor, analysis);
}

// Whether a region's gray levels are black and white, a case on each side
// of each end: 0 and 255 pass, 1 and 254 do not; a page of one level passes.
struct BilevelCase {
    const char* name;
    uint8_t fill;  // the whole region
    bool strokes;  // 0 strokes on it
    int32_t odd;   // one pixel of this level at (5, 3); -1: none
    bool takenAsItIs;
};

std::ostream& operator<<(std::ostream& os, const BilevelCase& c) { return os << c.name; }

class BilevelTest : public ::testing::TestWithParam<BilevelCase> {};

TEST_P(BilevelTest, OnlyZeroAndFullWhiteAreTakenAsTheyAre) {
    const BilevelCase& c = GetParam();
    // A 70 x 9 page, the region (3, 2, 61, 6) inside it; outside the region
    // the page is mid-gray, which must not count.
    GrayPage page(70, 9, 128);
    page.fillRect(3, 2, 61, 6, c.fill);
    if (c.strokes)
        for (int32_t x = 4; x < 60; x += 7) page.fillRect(x, 2, 3, 6, 0);
    if (c.odd >= 0) page.at(3 + 5, 2 + 3) = static_cast<uint8_t>(c.odd);
    Bilevel out;
    const PageContrast got = run(page, 3, 2, 61, 6, std::nullopt, &out);
    ASSERT_EQ(got.result, RESULT_OK);
    EXPECT_EQ(got.source == ContrastSource::bilevel, c.takenAsItIs);
    EXPECT_EQ(got.trials.empty(), c.takenAsItIs);
    if (!c.takenAsItIs) return;
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t x = 0; x < 61; ++x)
            ASSERT_EQ(out.white(x, r), page.at(3 + x, 2 + r) == 255) << x << "," << r;
    // The bits past the last column are white, as the library leaves them.
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t x = 61; x < out.stride * 8; ++x) ASSERT_TRUE(out.white(x, r));
}

INSTANTIATE_TEST_SUITE_P(Levels, BilevelTest,
                         ::testing::Values(BilevelCase{"white", 255, false, -1, true},
                                           BilevelCase{"black", 0, false, -1, true},
                                           BilevelCase{"strokes", 255, true, -1, true},
                                           BilevelCase{"one_gray_pixel", 255, true, 128, false},
                                           BilevelCase{"one_pixel_of_1", 255, true, 1, false},
                                           BilevelCase{"one_pixel_of_254", 255, true, 254, false}),
                         [](const ::testing::TestParamInfo<BilevelCase>& param) {
                             return std::string(param.param.name);
                         });

// A given contrast is exactly one call, whatever the page, a black and white
// page too: its bits and result code are Table_Bina_Ex's.
TEST(BinarizeAtSetting, GivenContrastIsTheCall) {
    GrayPage bw(90, 40, 255);
    for (int32_t x = 5; x < 85; x += 9) bw.fillRect(x, 5, 2, 30, 0);
    for (int32_t contrast : {-50, 0, 17}) {
        SCOPED_TRACE(contrast);
        Bilevel expected;
        ASSERT_EQ(morvane::testing::binarize(bw, 0, 0, 90, 40, contrast, &expected), RESULT_OK);
        Bilevel out;
        const PageContrast got = run(bw, 0, 0, 90, 40, contrast, &out);
        EXPECT_EQ(got.result, RESULT_OK);
        EXPECT_EQ(got.source, ContrastSource::given);
        EXPECT_EQ(got.contrast, contrast);
        EXPECT_TRUE(got.trials.empty());
        EXPECT_EQ(out.bytes, expected.bytes);
    }
    // The black and white page is changed by a call, so that "taken as it
    // is" above is not what the call would have given anyway.
    Bilevel zero;
    ASSERT_EQ(morvane::testing::binarize(bw, 0, 0, 90, 40, 0, &zero), RESULT_OK);
    Bilevel asItIs;
    ASSERT_EQ(run(bw, 0, 0, 90, 40, std::nullopt, &asItIs).source, ContrastSource::bilevel);
    EXPECT_NE(zero.bytes, asItIs.bytes);
}

// Auto on a gray page: the bits of a call at the chosen contrast, which is
// within -50 ... 0 and one of the trials' or the search's end; the same on
// a pool's threads; and with a record, the record of that call.
TEST(BinarizeAtSetting, AutoRendersTheChosenContrast) {
    const GrayPage page = bandPage(1100, 1000);  // over a shared page's smallest
    Bilevel out;
    const PageContrast got = run(page, 0, 0, 1100, 1000, std::nullopt, &out);
    ASSERT_EQ(got.result, RESULT_OK);
    EXPECT_EQ(got.source, ContrastSource::chosen);
    EXPECT_GE(got.contrast, kLightestContrast);
    EXPECT_LE(got.contrast, kDarkestContrast);
    ASSERT_FALSE(got.trials.empty());
    EXPECT_EQ(got.trials.front().contrast, kLightestContrast);
    Bilevel expected;
    ASSERT_EQ(morvane::testing::binarize(page, 0, 0, 1100, 1000, got.contrast, &expected),
              RESULT_OK);
    EXPECT_EQ(out.bytes, expected.bytes);

    ThreadPool pool(4);
    Bilevel spread;
    const PageContrast onPool = run(page, 0, 0, 1100, 1000, std::nullopt, &spread, &pool);
    EXPECT_EQ(onPool.contrast, got.contrast);
    ASSERT_EQ(onPool.trials.size(), got.trials.size());
    for (std::size_t i = 0; i < got.trials.size(); ++i) {
        EXPECT_EQ(onPool.trials[i].contrast, got.trials[i].contrast);
        EXPECT_EQ(onPool.trials[i].score, got.trials[i].score);
    }
    EXPECT_EQ(spread.bytes, expected.bytes);

    PageAnalysis record;
    Bilevel recorded;
    run(page, 0, 0, 1100, 1000, std::nullopt, &recorded, nullptr, &record);
    Bilevel scratch(1100, 1000);
    const PageAnalysis call = analyzeCall(
        page.pixels.data(), page.stride, page.height, 0, 0, 1100, 1000, scratch.bytes.data(),
        static_cast<uint32_t>(scratch.bytes.size()), scratch.stride, got.contrast);
    EXPECT_EQ(record.thresholds.finalEdgeThreshold, call.thresholds.finalEdgeThreshold);
    EXPECT_EQ(record.thresholds.finalBaseThreshold, call.thresholds.finalBaseThreshold);
    EXPECT_EQ(record.blockThresholds, call.blockThresholds);
    EXPECT_EQ(recorded.bytes, expected.bytes);
}

// A black and white page with a record: the record is the library's at
// contrast 0, the output still the page.
TEST(BinarizeAtSetting, BilevelRecordIsTheCallAtZero) {
    GrayPage bw(60, 30, 255);
    bw.fillRect(10, 10, 30, 3, 0);
    PageAnalysis record;
    Bilevel out;
    const PageContrast got = run(bw, 0, 0, 60, 30, std::nullopt, &out, nullptr, &record);
    ASSERT_EQ(got.result, RESULT_OK);
    EXPECT_EQ(got.source, ContrastSource::bilevel);
    EXPECT_EQ(record.result, RESULT_OK);
    EXPECT_TRUE(record.thresholdsKnown);
    EXPECT_EQ(record.thresholds.finalEdgeThreshold, record.thresholds.edgeThreshold);
    for (int32_t r = 0; r < 30; ++r)
        for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(out.white(x, r), bw.at(x, r) == 255);
}

// Auto refuses what a call refuses, before it reads a pixel, on a black
// and white page too; the output is left as it was.
TEST(BinarizeAtSetting, AutoRefusesWhatTheCallRefuses) {
    for (const uint8_t level : {uint8_t{255}, uint8_t{90}}) {
        SCOPED_TRACE(static_cast<int>(level));
        const GrayPage page(40, 20, level);
        Bilevel out(40, 20, 0x5A);
        const auto call = [&](const uint8_t* image, int32_t w, uint32_t size) {
            return binarizeAtSetting(image, page.stride, page.height, 0, 0, w, 20, out.bytes.data(),
                                     size, out.stride, std::nullopt, nullptr, nullptr)
                .result;
        };
        const uint32_t size = static_cast<uint32_t>(out.bytes.size());
        EXPECT_EQ(call(nullptr, 40, size), RESULT_BAD_ARGUMENT);
        EXPECT_EQ(call(page.pixels.data(), 4, size), RESULT_BAD_ARGUMENT);
        EXPECT_EQ(call(page.pixels.data(), 40, size - 1), RESULT_BAD_OUTPUT);
        EXPECT_EQ(out.bytes, std::vector<uint8_t>(out.bytes.size(), 0x5A));
    }
}

}  // namespace
}  // namespace morvane::frontend
