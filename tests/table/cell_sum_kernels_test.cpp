// The faster forms of the shaded-cell passes against the plain ones, on
// random row parts and cells laid out so that a read past the plain form's
// last byte leaves the buffer (caught under AddressSanitizer) and a read of a
// byte before the part or between rows changes the result.
#include "table/cell_sum_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/cpu_features.h"
#include "histogram/histogram_kernels.h"
#include "platform/heap.h"
#include "support/pages.h"
#include "table/shaded_cells.h"

namespace morvane {
namespace {

enum class Content { Level0, Level255, OneLevel, Noise };

void fill(uint8_t* bytes, std::size_t count, Content content, std::mt19937* random) {
    std::uniform_int_distribution<int32_t> level(0, 255);
    const uint8_t one = static_cast<uint8_t>(level(*random));
    for (std::size_t i = 0; i < count; ++i) {
        switch (content) {
            case Content::Level0: bytes[i] = 0; break;
            case Content::Level255: bytes[i] = 255; break;
            case Content::OneLevel: bytes[i] = one; break;
            case Content::Noise: bytes[i] = static_cast<uint8_t>(level(*random)); break;
        }
    }
}

#if MORVANE_HAVE_SSE2

// A region whose top row ends the buffer, with noise outside the spans, and
// a band of it with spans of random widths (below, at and around multiples
// of 16, some of zero) and odd lefts.
struct BandFixture {
    std::vector<uint8_t> bytes;
    RegionView region{};
    int32_t top = 0, bottom = 0;
    std::vector<ColumnSpan> spans;

    BandFixture(int32_t width, int32_t height, int32_t stride, int32_t spanCount, int32_t maxSpan,
                Content content, std::mt19937* random) {
        bytes.resize(testing::extent(int64_t{height - 1} * stride + width));
        fill(bytes.data(), bytes.size(), Content::Noise, random);
        region = {bytes.data() + testing::extent(int64_t{height - 1} * stride), stride, width,
                  height};
        top = std::uniform_int_distribution<int32_t>(0, height - 1)(*random);
        bottom = std::uniform_int_distribution<int32_t>(top, height)(*random);
        for (int32_t i = 0; i < spanCount; ++i) {
            const int32_t left = std::uniform_int_distribution<int32_t>(0, width)(*random);
            const int32_t span =
                std::uniform_int_distribution<int32_t>(0, std::min(maxSpan, width - left))(*random);
            spans.push_back({left, span});
            for (int32_t r = top; r < bottom; ++r) {
                fill(const_cast<uint8_t*>(regionRow(region, r)) + left,
                     static_cast<std::size_t>(span), content, random);
            }
        }
    }

    // The sums of both forms, which set every entry they are given.
    void expectSameSums() const {
        const auto count = static_cast<int32_t>(spans.size());
        std::vector<int64_t> plain(spans.size(), -7), vector(spans.size(), 977);
        sumBandCellsScalar(region, top, bottom, spans.data(), count, plain.data());
        sumBandCellsSse2(region, top, bottom, spans.data(), count, vector.data());
        EXPECT_EQ(vector, plain);
#if MORVANE_HAVE_AVX2
        if (cpuHasAvx2()) {
            std::vector<int64_t> wide(spans.size(), 31);
            sumBandCellsAvx2(region, top, bottom, spans.data(), count, wide.data());
            EXPECT_EQ(wide, plain);
        }
#endif
    }
};

// Random bands, with more spans than one group of vector totals holds, and
// the extreme levels that show a mask error at its largest.
TEST(CellSumKernels, VectorBandSumsEqualPlainSums) {
    std::mt19937 random(47);
    std::uniform_int_distribution<int32_t> width(1, 700), height(1, 30), pad(0, 13),
        spanCount(0, 150), maxSpan(1, 90), kind(0, 3);
    for (int32_t trial = 0; trial < 600; ++trial) {
        const int32_t w = width(random);
        const BandFixture fixture(w, height(random), w + pad(random), spanCount(random),
                                  maxSpan(random), static_cast<Content>(kind(random)), &random);
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": " << fixture.spans.size() << " spans, rows "
                     << fixture.top << ".." << fixture.bottom);
        fixture.expectSameSums();
    }
}

// A tall band of 255: the 64-bit lane totals must stay exact far past what
// 32-bit partial sums would hold (2^32 / 255 bytes).
TEST(CellSumKernels, LargeBandSumIsExact) {
    const int32_t width = 4099, height = 8200;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(width) * height, 255);
    const RegionView region = {bytes.data() + static_cast<std::size_t>(height - 1) * width, width,
                               width, height};
    const ColumnSpan spans[] = {{0, width}, {3, width - 4}};
    int64_t plain[2] = {}, vector[2] = {};
    sumBandCellsScalar(region, 0, height, spans, 2, plain);
    sumBandCellsSse2(region, 0, height, spans, 2, vector);
    EXPECT_EQ(plain[0], int64_t{255} * width * height);
    EXPECT_EQ(vector[0], plain[0]);
    EXPECT_EQ(vector[1], plain[1]);
}

#endif

// A region of random size and stride whose top row ends the buffer, with a
// random cell inside it; bytes outside the cell hold noise.
TEST(CellSumKernels, SplitCountOfTheCellViewEqualsPlainCellHistogram) {
    std::mt19937 random(211);
    std::uniform_int_distribution<int32_t> size(1, 90), pad(0, 9), kind(0, 3);
    for (int32_t trial = 0; trial < 500; ++trial) {
        const int32_t width = size(random), height = size(random) % 40 + 1;
        const int32_t stride = width + pad(random);
        std::vector<uint8_t> bytes(testing::extent(int64_t{height - 1} * stride + width));
        fill(bytes.data(), bytes.size(), Content::Noise, &random);
        const RegionView region = {bytes.data() + testing::extent(int64_t{height - 1} * stride),
                                   stride, width, height};
        std::uniform_int_distribution<int32_t> col(0, width), row(0, height);
        CellRecord cell = {};
        cell.left = col(random);
        cell.right = std::uniform_int_distribution<int32_t>(cell.left, width)(random);
        cell.top = row(random);
        cell.bottom = std::uniform_int_distribution<int32_t>(cell.top, height)(random);
        const Content content = static_cast<Content>(kind(random));
        for (int32_t r = cell.top; r < cell.bottom; ++r) {
            fill(const_cast<uint8_t*>(regionRow(region, r)) + cell.left,
                 static_cast<std::size_t>(cell.right - cell.left), content, &random);
        }

        // Both add to the counts they are given.
        std::vector<HistogramCount> plain(kGrayLevels), split(kGrayLevels);
        for (int32_t level = 0; level < kGrayLevels; ++level) {
            plain[testing::extent(level)] = split[testing::extent(level)] = level;
        }
        countCellLevelsScalar(region, cell, plain.data());
        countLevelsSplit<uint32_t>(cellView(region, cell), split.data());
        ASSERT_EQ(split, plain) << "trial " << trial << ": cell " << cell.left << ".." << cell.right
                                << " x " << cell.top << ".." << cell.bottom;
    }
}

// The stage sums a row band across all its cells at once. Every cell of
// 16 or more sits right at the darkness limit (mean 117 = 0.9 x 130, which
// is refused) and is accepted only when one of its pixels is one level
// darker, so a sum that kept a previous band's total, took a byte of a
// neighbour or missed one shows. Narrow bands are black.
TEST(CellSumKernels, StageSumsEveryCellOfABandExactly) {
    std::mt19937 random(9);
    const std::vector<int32_t> rowCuts = {0, 20, 28, 50, -70, 90};
    const std::vector<int32_t> colCuts = {0, 18, 30, 47, 63, 80};
    testing::GrayPage page(81, 91, 255);
    std::vector<std::array<int32_t, 4>> expected;  // left, top, right, bottom
    for (std::size_t r = 0; r + 1 < rowCuts.size(); ++r) {
        for (std::size_t c = 0; c + 1 < colCuts.size(); ++c) {
            const int32_t top = std::abs(rowCuts[r]), bottom = std::abs(rowCuts[r + 1]);
            const int32_t left = std::abs(colCuts[c]), right = std::abs(colCuts[c + 1]);
            if (bottom - top <= 15 || right - left <= 15) {
                page.fillRect(left, top, right - left, bottom - top, 0);
                continue;
            }
            page.fillRect(left, top, right - left, bottom - top, 117);
            if (random() % 2) {
                page.at(std::uniform_int_distribution<int32_t>(left, right - 1)(random),
                        std::uniform_int_distribution<int32_t>(top, bottom - 1)(random)) = 116;
                expected.push_back({left, top, right, bottom});
            }
        }
    }
    ASSERT_FALSE(expected.empty());

    ModeRecord modes[kModeTableSize] = {};
    modes[0] = {40, 300, 20, 130, 1000};  // its upperBound 130 is the darkness limit
    modes[1] = {110, 300, 80, 150, 5000};
    modes[2] = {230, 3000, 160, 250, 19000};
    std::vector<int32_t> rules(kRulePositionCount, 0);
    std::copy(rowCuts.begin(), rowCuts.end(), rules.begin());
    std::copy(colCuts.begin(), colCuts.end(), rules.begin() + kRuleHalf);
    int32_t count = -99;
    CellRecord* list =
        findShadedCells(200, page.view(0, 0, 81, 91), 1000, 3, modes, 1, rules.data(),
                        static_cast<int32_t>(rowCuts.size()), static_cast<int32_t>(colCuts.size()),
                        0, ModeRecord{}, &count);
    ASSERT_NE(list, nullptr);
    std::vector<std::array<int32_t, 4>> found;
    for (int32_t i = 0; i < count; ++i) {
        found.push_back({list[i].left, list[i].top, list[i].right, list[i].bottom});
    }
    heapRelease(list);
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace morvane
