// The vector form of the block measurement against the plain one, on random
// blocks laid out so that any byte read beyond what the plain form reads
// falls outside its buffer (caught under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "pixel/block_kernels.h"

namespace morvane {
namespace {

#if MORVANE_HAVE_SSE2

enum class Grays { Random, AllBlack, AllWhite, BlackOrWhite };
enum class Marks { Random, All, None, Sparse };

// A block at region columns [left, left + width) and rows [0, height) whose
// gray and output buffers end right after the last byte the plain form reads
// in the top row, the highest in memory.
struct BlockFixture {
    int32_t left, width, height;
    std::vector<uint8_t> gray, bits;
    RegionView region{};
    OutputBitmap output{};

    BlockFixture(int32_t left, int32_t width, int32_t height, int32_t stridePad, int32_t offset,
                 Grays grays, Marks marks, std::mt19937* random)
        : left(left), width(width), height(height) {
        const int32_t right = left + width;
        const int32_t stride = offset + right + stridePad;
        gray.resize(static_cast<std::size_t>(height - 1) * stride + offset + right);
        const int32_t rowBytes = (right - 1) / 8 + 1;
        const int32_t outStride = (rowBytes + 3) / 4 * 4 + 4 * stridePad;
        bits.resize(static_cast<std::size_t>(height - 1) * outStride + rowBytes);
        std::uniform_int_distribution<int32_t> level(0, 255), coin(0, 1), rare(0, 15);
        for (uint8_t& g : gray) {
            switch (grays) {
                case Grays::Random: g = static_cast<uint8_t>(level(*random)); break;
                case Grays::AllBlack: g = 0; break;
                case Grays::AllWhite: g = 255; break;
                case Grays::BlackOrWhite: g = static_cast<uint8_t>(255 * coin(*random)); break;
            }
        }
        for (uint8_t& b : bits) {
            switch (marks) {
                case Marks::Random: b = static_cast<uint8_t>(level(*random)); break;
                case Marks::All: b = 0x00; break;
                case Marks::None: b = 0xFF; break;
                case Marks::Sparse:
                    b = static_cast<uint8_t>(rare(*random) == 0 ? ~(1u << (level(*random) & 7))
                                                                : 0xFF);
                    break;
            }
        }
        region = {gray.data() + static_cast<std::size_t>(height - 1) * stride + offset, stride,
                  right, height};
        output = {bits.data() + static_cast<std::size_t>(height - 1) * outStride, outStride,
                  right, height};
    }
};

BlockStats sentinelStats() { return {-1, -2, -3, -4, -5, -6, -7}; }

void expectSameStats(const BlockStats& vector, const BlockStats& plain) {
    EXPECT_EQ(vector.markedCount, plain.markedCount);
    EXPECT_EQ(vector.blockThreshold, plain.blockThreshold);
    EXPECT_EQ(vector.meanGray, plain.meanGray);
    EXPECT_EQ(vector.darkCount, plain.darkCount);
    // Fields the measurement does not own stay as they were.
    EXPECT_EQ(vector.reserved1, plain.reserved1);
    EXPECT_EQ(vector.reserved2, plain.reserved2);
    EXPECT_EQ(vector.reserved3, plain.reserved3);
}

// Every block size from 1 x 1 to 32 x 32 (narrow last blocks included), at
// block columns 0 ... 3, with odd region offsets and strides and every kind of
// gray and mark content.
TEST(MeasureBlockSse2, MatchesScalarOnRandomBlocks) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int32_t> size(1, 32), column(0, 3), pad(0, 7), offset(0, 15),
        grays(0, 3), marks(0, 3);
    for (int32_t trial = 0; trial < 4000; ++trial) {
        const int32_t width = trial < 1024 ? trial % 32 + 1 : size(random);
        const int32_t height = trial < 1024 ? trial / 32 + 1 : size(random);
        BlockFixture block(32 * column(random), width, height, pad(random), offset(random),
                           static_cast<Grays>(grays(random)), static_cast<Marks>(marks(random)),
                           &random);
        const std::vector<uint8_t> bitsBefore = block.bits;
        BlockStats plain = sentinelStats(), vector = sentinelStats();
        measureBlockScalar(&plain, block.region, block.output, block.left,
                           block.left + block.width, 0, block.height);
        measureBlockSse2(&vector, block.region, block.output, block.left,
                         block.left + block.width, 0, block.height);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << width << " x "
                                          << height << " at column " << block.left);
        expectSameStats(vector, plain);
        ASSERT_EQ(block.bits, bitsBefore);
        if (::testing::Test::HasFailure()) return;
    }
}

// A block that does not start on an output byte boundary, and one whose row
// range starts below the region's top, measure as the plain form does.
TEST(MeasureBlockSse2, MatchesScalarOffTheBlockGrid) {
    std::mt19937 random(7);
    for (const int32_t left : {1, 5, 13, 16, 24, 40}) {
        BlockFixture block(left, 32, 40, 3, 1, Grays::Random, Marks::Random, &random);
        for (const int32_t top : {0, 7}) {
            BlockStats plain = sentinelStats(), vector = sentinelStats();
            measureBlockScalar(&plain, block.region, block.output, left, left + 29, top, top + 32);
            measureBlockSse2(&vector, block.region, block.output, left, left + 29, top, top + 32);
            SCOPED_TRACE(::testing::Message() << "left " << left << " top " << top);
            expectSameStats(vector, plain);
        }
    }
}

#endif

}  // namespace
}  // namespace morvane
