// The split form of the level count against the plain one, on random regions
// laid out so that a read past the plain form's last byte leaves the buffer
// (caught under AddressSanitizer) and a read of a byte between rows changes
// the counts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "histogram/histogram_kernels.h"

namespace morvane {
namespace {

enum class Content { Level0, Level1, Level255, OneLevel, PaperNoise, Noise };

// A region of width x height whose bottom row starts offset bytes into the
// buffer and whose top row ends the buffer. Bytes outside the region hold
// noise.
struct RegionFixture {
    std::vector<uint8_t> bytes;
    RegionView region{};

    RegionFixture(int32_t width, int32_t height, int32_t stridePad, int32_t offset,
                  Content content, std::mt19937* random) {
        const int32_t stride = offset + width + stridePad;
        bytes.resize(static_cast<std::size_t>(height - 1) * stride + offset + width);
        std::uniform_int_distribution<int32_t> level(0, 255), jitter(-3, 3);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(level(*random));
        uint8_t* const top = bytes.data() + static_cast<std::size_t>(height - 1) * stride + offset;
        region = {top, stride, width, height};
        const int32_t one = level(*random);
        const int32_t paper = 200 + jitter(*random) * 10;
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* const row = top - static_cast<std::ptrdiff_t>(r) * stride;
            for (int32_t c = 0; c < width; ++c) {
                switch (content) {
                    case Content::Level0: row[c] = 0; break;
                    case Content::Level1: row[c] = 1; break;
                    case Content::Level255: row[c] = 255; break;
                    case Content::OneLevel: row[c] = static_cast<uint8_t>(one); break;
                    case Content::PaperNoise:
                        row[c] = static_cast<uint8_t>(paper + jitter(*random));
                        break;
                    case Content::Noise: break;
                }
            }
        }
    }
};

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
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int32_t> width(1, 700), height(1, 40), pad(0, 37),
        offset(0, 15), kind(0, 5);
    for (int32_t trial = 0; trial < 400; ++trial) {
        const RegionFixture fixture(width(random), height(random), pad(random), offset(random),
                                    static_cast<Content>(kind(random)), &random);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << fixture.region.width
                                          << " x " << fixture.region.height << ", stride "
                                          << fixture.region.stride);
        expectSameCounts<uint32_t>(fixture, &random);
    }
}

// With 8-bit counters the tables hold 255 increments: rows longer than that,
// and many short rows, are only right if the tables are flushed in time,
// within a row as well as across rows.
TEST(HistogramKernels, NarrowCountersAreFlushedBeforeTheyWrap) {
    struct Size {
        int32_t width, height;
    };
    const Size sizes[] = {{255, 1}, {256, 1}, {257, 3},  {3000, 1}, {2041, 2},
                          {10, 300}, {1, 1000}, {8, 64}, {17, 97}};
    std::mt19937 random(7);
    for (const Size& size : sizes) {
        for (Content content : {Content::Level255, Content::OneLevel, Content::PaperNoise}) {
            const RegionFixture fixture(size.width, size.height, 3, 1, content, &random);
            SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height
                                              << ", content " << static_cast<int>(content));
            expectSameCounts<uint8_t>(fixture, &random);
        }
    }
    std::uniform_int_distribution<int32_t> width(1, 1200), height(1, 30), pad(0, 9), kind(0, 5);
    for (int32_t trial = 0; trial < 100; ++trial) {
        const RegionFixture fixture(width(random), height(random), pad(random), 0,
                                    static_cast<Content>(kind(random)), &random);
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        expectSameCounts<uint8_t>(fixture, &random);
    }
}

}  // namespace
}  // namespace morvane
