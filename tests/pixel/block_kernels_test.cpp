// The vector form of the block measurement against the plain one, on random
// blocks laid out so that any byte read beyond what the plain form reads
// falls outside its buffer (caught under AddressSanitizer).
#include "pixel/block_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu_features.h"
#include "pixel/blocks.h"
#include "support/kernel_tiers.h"
#include "support/pages.h"

namespace morvane {
namespace {

#if MORVANE_HAVE_SSE2

enum class Grays { Random, AllBlack, AllWhite, BlackOrWhite };
enum class Marks { Random, All, None, Sparse };

void fillGrays(std::vector<uint8_t>* gray, Grays grays, std::mt19937* random) {
    std::uniform_int_distribution<int32_t> level(0, 255), coin(0, 1);
    for (uint8_t& g : *gray) {
        switch (grays) {
            case Grays::Random: g = static_cast<uint8_t>(level(*random)); break;
            case Grays::AllBlack: g = 0; break;
            case Grays::AllWhite: g = 255; break;
            case Grays::BlackOrWhite: g = static_cast<uint8_t>(255 * coin(*random)); break;
        }
    }
}

// Output bytes; a clear bit is a marked pixel.
void fillMarks(std::vector<uint8_t>* bits, Marks marks, std::mt19937* random) {
    std::uniform_int_distribution<int32_t> level(0, 255), rare(0, 15);
    for (uint8_t& b : *bits) {
        switch (marks) {
            case Marks::Random: b = static_cast<uint8_t>(level(*random)); break;
            case Marks::All: b = 0x00; break;
            case Marks::None: b = 0xFF; break;
            case Marks::Sparse:
                b = static_cast<uint8_t>(rare(*random) == 0 ? ~(1u << (level(*random) & 7)) : 0xFF);
                break;
        }
    }
}

// A block at region columns [left, left + width) and rows [0, height) whose
// gray and output buffers end right after the last byte the plain form reads
// in the top row, the highest in memory.
struct BlockFixture {
    int32_t left, width, height;
    std::vector<uint8_t> gray, bits;
    RegionView region{};
    OutputBitmap output{};

    BlockFixture(int32_t blockLeft, int32_t blockWidth, int32_t blockHeight, int32_t stridePad,
                 int32_t offset, Grays grays, Marks marks, std::mt19937* random)
        : left(blockLeft), width(blockWidth), height(blockHeight) {
        const int32_t right = left + width;
        const int32_t stride = offset + right + stridePad;
        gray.resize(testing::extent(int64_t{height - 1} * stride + offset + right));
        const int32_t rowBytes = (right - 1) / 8 + 1;
        const int32_t outStride = (rowBytes + 3) / 4 * 4 + 4 * stridePad;
        bits.resize(testing::extent(int64_t{height - 1} * outStride + rowBytes));
        fillGrays(&gray, grays, random);
        fillMarks(&bits, marks, random);
        region = {gray.data() + testing::extent(int64_t{height - 1} * stride + offset), stride,
                  right, height};
        output = {bits.data() + testing::extent(int64_t{height - 1} * outStride), outStride, right,
                  height};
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
        measureBlockScalar(&plain, block.region, block.output, block.left, block.left + block.width,
                           0, block.height);
        measureBlockSse2(&vector, block.region, block.output, block.left, block.left + block.width,
                         0, block.height);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << width << " x " << height
                                          << " at column " << block.left);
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

// Rows [0, height) of a page width columns wide, whose gray and output
// buffers end right after the last byte that the plain form reads, for blocks
// 0 ... blockColumns - 1, in the top row, the highest in memory.
struct BlockRowFixture {
    std::vector<uint8_t> gray, bits;
    RegionView region{};
    OutputBitmap output{};

    BlockRowFixture(int32_t width, int32_t height, int32_t blockColumns, int32_t stridePad,
                    int32_t offset, Grays grays, Marks marks, std::mt19937* random) {
        const int32_t readWidth = std::min(32 * blockColumns, width);
        const int32_t stride = offset + width + stridePad;
        const int64_t below = height - 1;
        gray.resize(testing::extent(below * stride + offset + readWidth));
        const int32_t rowBytes = (width + 7) / 8;
        const int32_t outStride = (rowBytes + 3) / 4 * 4 + 4 * stridePad;
        bits.resize(testing::extent(below * outStride + (readWidth + 7) / 8));
        fillGrays(&gray, grays, random);
        fillMarks(&bits, marks, random);
        region = {gray.data() + testing::extent(below * stride + offset), stride, width, height};
        output = {bits.data() + testing::extent(below * outStride), outStride, width, height};
    }
};

std::vector<BlockStats> plainBlockRow(const BlockRowFixture& page, int32_t top, int32_t bottom,
                                      int32_t blockColumns) {
    std::vector<BlockStats> stats(static_cast<std::size_t>(blockColumns), sentinelStats());
    for (int32_t j = 0; j < blockColumns; ++j) {
        measureBlockScalar(&stats[testing::extent(j)], page.region, page.output, 32 * j,
                           std::min(32 * j + 32, page.region.width), top, bottom);
    }
    return stats;
}

using BlockRowKernel = void (*)(BlockStats*, RegionView, OutputBitmap, int32_t, int32_t, int32_t);

// The row sweep against the plain form block by block: narrow last blocks,
// block rows of fewer than 32 rows, rows wider than one column chunk, the
// block count of the real grid (four columns short of the width) as well as a
// full one, and stats records on either side that must stay as they were.
void expectBlockRowMatchesScalar(BlockRowKernel kernel) {
    std::mt19937 random(1733);
    const int32_t fixedWidths[] = {1,    5,    31,   32,   33,   36,   63,   64,   100,
                                   2047, 2048, 2049, 2052, 2080, 2085, 4096, 4101, 6150};
    const int32_t fixedCount = static_cast<int32_t>(sizeof fixedWidths / sizeof fixedWidths[0]);
    std::uniform_int_distribution<int32_t> anyWidth(1, 5000), shortRows(1, 31), pad(0, 40),
        offset(0, 15), grays(0, 3), marks(0, 3), coin(0, 1);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t width =
            trial < 2 * fixedCount ? fixedWidths[trial % fixedCount] : anyWidth(random);
        const int32_t rows = coin(random) == 0 ? 32 : shortRows(random);
        const int32_t blockColumns =
            width > 4 && coin(random) == 0 ? (width - 4 + 31) / 32 : (width + 31) / 32;
        const BlockRowFixture page(width, rows, blockColumns, pad(random), offset(random),
                                   static_cast<Grays>(grays(random)),
                                   static_cast<Marks>(marks(random)), &random);
        const std::vector<uint8_t> bitsBefore = page.bits;
        std::vector<BlockStats> plain = plainBlockRow(page, 0, rows, blockColumns);
        plain.insert(plain.begin(), sentinelStats());
        plain.push_back(sentinelStats());
        std::vector<BlockStats> vector(plain.size(), sentinelStats());
        kernel(vector.data() + 1, page.region, page.output, 0, rows, blockColumns);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << width << " x " << rows
                                          << ", " << blockColumns << " blocks");
        for (std::size_t j = 0; j < plain.size(); ++j) {
            SCOPED_TRACE(::testing::Message() << "record " << j);
            expectSameStats(vector[j], plain[j]);
        }
        ASSERT_EQ(page.bits, bitsBefore);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(MeasureBlockRowSse2, MatchesScalarBlockByBlock) {
    expectBlockRowMatchesScalar(measureBlockRowSse2);
}

#if MORVANE_HAVE_AVX2
TEST(MeasureBlockRowAvx2, MatchesScalarBlockByBlock) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    expectBlockRowMatchesScalar(measureBlockRowAvx2);
}
#endif

// The block stage's entry point measures each block row of a page, the last
// one partial, as the plain form does, with every tier's table.
TEST(MeasureBlockRow, EveryTierMatchesScalar) {
    std::mt19937 random(99);
    const int32_t width = 3000, height = 70, blockColumns = (width - 4 + 31) / 32;
    const BlockRowFixture page(width, height, blockColumns, 3, 1, Grays::Random, Marks::Sparse,
                               &random);
    for (int32_t blockRow = 0; blockRow <= (height - 1) / 32; ++blockRow) {
        const int32_t top = 32 * blockRow;
        const std::vector<BlockStats> plain =
            plainBlockRow(page, top, std::min(top + 32, height), blockColumns);
        for (const KernelTable* kernels : testing::availableTiers()) {
            std::vector<BlockStats> measured(plain.size(), sentinelStats());
            measureBlockRow(measured.data(), page.region, page.output, blockRow, blockColumns,
                            *kernels);
            for (int32_t j = 0; j < blockColumns; ++j) {
                SCOPED_TRACE(::testing::Message()
                             << kernels->name << ", block " << blockRow << ", " << j);
                expectSameStats(measured[testing::extent(j)], plain[testing::extent(j)]);
            }
        }
    }
}

#endif

}  // namespace
}  // namespace morvane
