// The split form of the level count against the plain one, on random regions
// laid out so that a read past the plain form's last byte leaves the buffer
// (caught under AddressSanitizer) and a read of a byte between rows changes
// the counts.
#include "histogram/histogram_kernels.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "support/region_fixture.h"

namespace morvane {
namespace {

using testing::Content;
using testing::RegionFixture;

std::vector<HistogramCount> randomCounts(std::mt19937* random) {
    std::uniform_int_distribution<HistogramCount> start(0, HistogramCount{1} << 40);
    std::vector<HistogramCount> counts(kGrayLevels);
    for (HistogramCount& c : counts) c = start(*random);
    return counts;
}

template <typename Counter>
void expectSameCounts(const RegionFixture& fixture, std::mt19937* random) {
    // The kernels add to what the counts hold.
    std::vector<HistogramCount> plain = randomCounts(random);
    std::vector<HistogramCount> split = plain;
    countLevelsScalar(fixture.region, plain.data());
    countLevelsSplit<Counter>(fixture.region, split.data());
    EXPECT_EQ(split, plain);
}

// Random sizes (widths round multiples of 8 and far from them), strides,
// offsets and every kind of content.
TEST(HistogramKernels, SplitCountsEqualPlainCountsOnRandomRegions) {
    std::mt19937 random;
    testing::forEachRandomRegion(20240611, 700, 400, &random, [&](const RegionFixture& fixture) {
        expectSameCounts<uint32_t>(fixture, &random);
    });
}

// With 8-bit counters the tables hold 255 increments: rows longer than that,
// and many short rows, are only right if the tables are flushed in time,
// within a row as well as across rows.
TEST(HistogramKernels, NarrowCountersAreFlushedBeforeTheyWrap) {
    struct Size {
        int32_t width, height;
    };
    const Size sizes[] = {{255, 1},  {256, 1},  {257, 3}, {3000, 1}, {2041, 2},
                          {10, 300}, {1, 1000}, {8, 64},  {17, 97}};
    std::mt19937 random(7);
    for (const Size& size : sizes) {
        for (Content content : {Content::Level255, Content::OneLevel, Content::PaperNoise}) {
            const RegionFixture fixture(size.width, size.height, 3, 1, content, &random);
            SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height << ", content "
                                              << static_cast<int>(content));
            expectSameCounts<uint8_t>(fixture, &random);
        }
    }
    std::uniform_int_distribution<int32_t> width(1, 1200), height(1, 30), pad(0, 9),
        kind(0, testing::kContentKinds - 1);
    for (int32_t trial = 0; trial < 100; ++trial) {
        const RegionFixture fixture(width(random), height(random), pad(random), 0,
                                    static_cast<Content>(kind(random)), &random);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        expectSameCounts<uint8_t>(fixture, &random);
    }
}

}  // namespace
}  // namespace morvane
