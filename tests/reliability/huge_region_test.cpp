// One region of 2^31 pixels (65536 x 32768): paper at level 200 with four
// horizontal and four vertical rules, three pixels thick, at level 20. Its
// pixel count, histogram roughness and sums pass 32 bits; the result must be
// the exact one, not a wrapped one.
//
// The 2 GiB source costs almost no memory: every row maps one of two shared
// 64 KiB rows (plain or ruled) of a memory file. The 256 MiB output is real.
// Release builds only: under the sanitizers the call would take minutes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "morvane.h"
#include "pipeline/pipeline.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define MORVANE_SANITIZED 1
#endif
#endif

namespace morvane {
namespace {

constexpr int32_t kWidth = 65536;
constexpr int32_t kHeight = 32768;
constexpr uint8_t kPaper = 200;
constexpr uint8_t kRule = 20;
constexpr int32_t kRuleRows[] = {4000, 12000, 20000, 28000};     // first row of each rule
constexpr int32_t kRuleColumns[] = {8000, 24000, 40000, 56000};  // first column of each rule

bool inRule(int32_t v, const int32_t (&starts)[4]) {
    return std::any_of(std::begin(starts), std::end(starts),
                       [v](int32_t s) { return v >= s && v < s + 3; });
}

// The page, rows mapped from a two-row memory file.
class RuledPage {
public:
    RuledPage() {
        bytes_ = static_cast<std::size_t>(kWidth) * kHeight;
        fd_ = memfd_create("ruled-page", 0);
        if (fd_ < 0 || ftruncate(fd_, 2 * kWidth) != 0) return;
        std::vector<uint8_t> rows(2 * static_cast<std::size_t>(kWidth), kPaper);
        for (int32_t c = 0; c < kWidth; ++c)
            if (inRule(c, kRuleColumns)) rows[static_cast<std::size_t>(c)] = kRule;
        std::fill(rows.begin() + kWidth, rows.end(), kRule);
        if (pwrite(fd_, rows.data(), rows.size(), 0) != static_cast<ssize_t>(rows.size())) return;
        void* p =
            mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<uint8_t*>(p);
        for (int32_t y = 0; y < kHeight; ++y) {
            uint8_t* row = base_ + static_cast<std::size_t>(kHeight - 1 - y) * kWidth;
            const off_t offset = inRule(y, kRuleRows) ? kWidth : 0;
            if (mmap(row, kWidth, PROT_READ, MAP_SHARED | MAP_FIXED, fd_, offset) == MAP_FAILED)
                return;
        }
        ok_ = true;
    }
    ~RuledPage() {
        if (base_ != nullptr) munmap(base_, bytes_);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    const uint8_t* data() const { return base_; }

private:
    std::size_t bytes_ = 0;
    int fd_ = -1;
    uint8_t* base_ = nullptr;
    bool ok_ = false;
};

struct Recorder : PipelineObserver {
    HistogramCount pixelCount = 0;
    int32_t histogramType = 0;
    int32_t modeCount = -1;
    std::vector<int32_t> rowCuts, colCuts;
    ThresholdTrace thresholds = {};
    int32_t blockRows = 0;
    int64_t blocksNot128 = 0;
    void onHistogram(const HistogramCount*, HistogramCount count, int32_t type) override {
        pixelCount = count;
        histogramType = type;
    }
    void onModes(const ModeRecord*, int32_t count) override { modeCount = count; }
    void onRules(const int32_t* rules, int32_t rowCount, int32_t colCount) override {
        rowCuts.assign(rules, rules + rowCount);
        colCuts.assign(rules + kRuleHalf, rules + kRuleHalf + colCount);
    }
    void onThresholds(const ThresholdTrace& t) override { thresholds = t; }
    void onBlockRow(int32_t, const BlockStats* row, int32_t columns) override {
        ++blockRows;
        for (int32_t j = 0; j < columns; ++j) blocksNot128 += row[j].blockThreshold != 128;
    }
};

TEST(HugeRegion, TwoToTheThirtyOnePixelsGiveTheExactResult) {
#ifdef MORVANE_SANITIZED
    GTEST_SKIP() << "release builds only";
#else
    RuledPage page;
    ASSERT_TRUE(page.ok()) << "cannot map the page";
    const int32_t outputStride = kWidth / 8;
    std::vector<uint8_t> output(static_cast<std::size_t>(outputStride) * kHeight, 0x00);
    Recorder recorder;
    ASSERT_EQ(binarizeTraced(page.data(), kWidth, kHeight, 0, 0, kWidth, kHeight, output.data(),
                             static_cast<uint32_t>(output.size()), outputStride, 0, &recorder),
              RESULT_OK);

    EXPECT_EQ(recorder.pixelCount, HistogramCount{1} << 31);
    // Roughness 2^32 against 0.8 x 2^31.
    EXPECT_EQ(recorder.histogramType, 2);
    // Two levels only: both are the extreme levels, which the mode analysis drops.
    EXPECT_EQ(recorder.modeCount, 0);
    // Each three-pixel rule is one cut at its centre.
    EXPECT_EQ(recorder.rowCuts, (std::vector<int32_t>{0, 4001, 12001, 20001, 28001, kHeight - 1}));
    EXPECT_EQ(recorder.colCuts, (std::vector<int32_t>{0, 8001, 24001, 40001, 56001, kWidth - 1}));
    // Otsu splits just above the rules' level; with under 5 % of the pixels
    // dark the base walk runs to 128; the class means 20 and 200 are 180 apart.
    EXPECT_EQ(recorder.thresholds.otsuThreshold, 21);
    EXPECT_EQ(recorder.thresholds.baseThreshold, 128);
    EXPECT_EQ(recorder.thresholds.finalBaseThreshold, 128);
    EXPECT_EQ(recorder.thresholds.refinedGlobal, 21);
    EXPECT_EQ(recorder.thresholds.finalEdgeThreshold, 180);
    EXPECT_EQ(recorder.thresholds.blockTolerance, 32);
    EXPECT_EQ(recorder.blockRows, (kHeight - 4 + 31) / 32);
    EXPECT_EQ(recorder.blocksNot128, 0);

    // Black exactly on the rules, except in the last four rows and columns,
    // which no threshold decides and where the rules leave no edge marks.
    std::vector<uint8_t> plain(static_cast<std::size_t>(outputStride), 0xFF);
    std::vector<uint8_t> ruled(static_cast<std::size_t>(outputStride), 0xFF);
    for (int32_t c = 0; c < kWidth - 4; ++c) {
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (c % 8));
        if (inRule(c, kRuleColumns))
            plain[static_cast<std::size_t>(c / 8)] &= static_cast<uint8_t>(~bit);
        ruled[static_cast<std::size_t>(c / 8)] &= static_cast<uint8_t>(~bit);
    }
    const std::vector<uint8_t> white(static_cast<std::size_t>(outputStride), 0xFF);
    int32_t wrongRows = 0;
    for (int32_t r = 0; r < kHeight; ++r) {
        const uint8_t* row =
            output.data() + static_cast<std::size_t>(kHeight - 1 - r) * outputStride;
        const std::vector<uint8_t>& expected = r >= kHeight - 4       ? white
                                               : inRule(r, kRuleRows) ? ruled
                                                                      : plain;
        if (std::memcmp(row, expected.data(), expected.size()) != 0 && ++wrongRows <= 5)
            ADD_FAILURE() << "row " << r << " differs";
    }
    EXPECT_EQ(wrongRows, 0);
#endif
}

}  // namespace
}  // namespace morvane
