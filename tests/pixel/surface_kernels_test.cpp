// The vector forms of the surface kernels against the plain ones, with
// thresholds at the ends of the 16-bit range and guard bytes around every
// output.
#include "pixel/surface_kernels.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/cpu_features.h"
#include "pixel/surface.h"
#include "support/kernel_tiers.h"
#include "support/pages.h"

namespace morvane {
namespace {

#if MORVANE_HAVE_SSE2

// Thresholds drawn near the pixel's own gray level (the comparison's sense),
// anywhere in 0 ... 255, just outside it, or anywhere a surface value can be.
SurfaceValue randomThreshold(uint8_t gray, std::mt19937* random) {
    std::uniform_int_distribution<int32_t> kind(0, 4), near(-1, 1), level(0, 255),
        wide(std::numeric_limits<SurfaceValue>::min(), std::numeric_limits<SurfaceValue>::max());
    int32_t value = 0;
    switch (kind(*random)) {
        case 0: value = gray + near(*random); break;
        case 1: value = level(*random); break;
        case 2: value = near(*random) < 0 ? -1 : 256; break;
        case 3: value = wide(*random); break;
        default:
            value = near(*random) < 0 ? std::numeric_limits<SurfaceValue>::min()
                                      : std::numeric_limits<SurfaceValue>::max();
    }
    return static_cast<SurfaceValue>(value);
}

using BilinearKernel = void (*)(SurfaceValue*, std::ptrdiff_t, int32_t, int32_t, int32_t, int32_t,
                                int32_t, int32_t);
using RowKernel = void (*)(const uint8_t*, const SurfaceValue*, uint8_t*, int32_t);
using ColumnsKernel = void (*)(RegionView, OutputBitmap, const SurfaceValue*, std::ptrdiff_t,
                               int32_t, int32_t, int32_t);

// Every interval shape (1 ... 32 columns, odd ones ending in a single
// column, 1 ... 32 rows), corners anywhere in 0 ... 255 or at its ends (the
// largest cross terms), inside a wider buffer whose other cells must keep
// their sentinel.
void expectBilinearMatchesScalar(BilinearKernel kernel) {
    constexpr SurfaceValue kSentinel = -12345;
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> level(0, 255), coin(0, 1), kind(0, 2), pad(0, 5);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t columns = trial % 32 + 1;
        const int32_t rows = trial / 32 % 32 + 1;
        int32_t corner[4];
        const int32_t corners = kind(random);
        for (int32_t& v : corner) {
            v = corners == 0   ? level(random)
                : corners == 1 ? 255 * coin(random)
                               : 120 + coin(random);
        }
        const int32_t left = pad(random);
        const std::ptrdiff_t pitch = left + columns + pad(random);
        std::vector<SurfaceValue> plain(static_cast<std::size_t>(pitch * (rows + 1)), kSentinel);
        std::vector<SurfaceValue> vector = plain;
        fillBilinearScalar(plain.data() + left, pitch, columns, rows, corner[0], corner[1],
                           corner[2], corner[3]);
        kernel(vector.data() + left, pitch, columns, rows, corner[0], corner[1], corner[2],
               corner[3]);
        ASSERT_EQ(vector, plain) << columns << " x " << rows << ", corners " << corner[0] << " "
                                 << corner[1] << " " << corner[2] << " " << corner[3];
    }
}

void expectRowMatchesScalar(RowKernel kernel) {
    constexpr int32_t kGuard = 8;
    std::mt19937 random(99);
    std::uniform_int_distribution<int32_t> widthOf(1, 100), offsetOf(0, 15), level(0, 255);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t width = trial < 100 ? trial + 1 : widthOf(random);
        const int32_t offset = offsetOf(random);
        // The gray row and the thresholds end exactly at the row's last pixel.
        std::vector<uint8_t> gray(static_cast<std::size_t>(offset + width));
        for (uint8_t& g : gray) g = static_cast<uint8_t>(level(random));
        std::vector<SurfaceValue> thresholds(static_cast<std::size_t>(width));
        for (int32_t c = 0; c < width; ++c)
            thresholds[testing::extent(c)] =
                randomThreshold(gray[testing::extent(offset + c)], &random);
        const int32_t rowBytes = (width + 7) / 8;
        std::vector<uint8_t> plain(static_cast<std::size_t>(rowBytes + 2 * kGuard));
        for (uint8_t& b : plain) b = static_cast<uint8_t>(level(random));
        std::vector<uint8_t> vector = plain;

        thresholdRowScalar(gray.data() + offset, thresholds.data(), plain.data() + kGuard, width);
        kernel(gray.data() + offset, thresholds.data(), vector.data() + kGuard, width);
        ASSERT_EQ(vector, plain) << "trial " << trial << ", width " << width;
    }
}

// The thresholds of a part whose one row serves every row (pitch 0): one
// value for all its columns, or gray levels with one column at a limit of
// the byte range or just past it.
void fillSteadyThresholds(SurfaceValue* row, int32_t columns, uint8_t gray, std::mt19937* random) {
    const int32_t limits[] = {-1,
                              0,
                              255,
                              256,
                              std::numeric_limits<SurfaceValue>::min(),
                              std::numeric_limits<SurfaceValue>::max()};
    std::uniform_int_distribution<int32_t> kind(0, 2), near(-1, 1), level(0, 255), limit(0, 5),
        column(0, columns - 1);
    const int32_t chosen = kind(*random);
    const int32_t single = chosen == 0 ? gray + near(*random) : limits[limit(*random)];
    for (int32_t c = 0; c < columns; ++c) {
        row[c] = static_cast<SurfaceValue>(chosen == 2 ? level(*random) : single);
    }
    if (chosen == 2) row[column(*random)] = static_cast<SurfaceValue>(limits[limit(*random)]);
}

// A block of rows of a strip, stored bottom-up as the library stores them:
// the gray rows end exactly at the block's last column, and the whole output
// (columns left and right of the block, and a guard row at each end) must
// come out the same from both forms. Every third block has one row of
// thresholds for all its rows (pitch 0), most of them 32 columns wide, as
// the strips' steady intervals are.
void expectColumnsMatchScalar(ColumnsKernel kernel) {
    std::mt19937 random(123);
    std::uniform_int_distribution<int32_t> byteOf(0, 8), columnsOf(1, 40), rowsOf(1, 32),
        padOf(0, 9), level(0, 255);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const bool steady = trial % 3 == 2;
        const int32_t first = 8 * byteOf(random);
        const int32_t columns = trial < 40            ? trial + 1
                                : steady && trial % 2 ? 32
                                                      : columnsOf(random);
        const int32_t rows = rowsOf(random);
        const int32_t grayStride = first + columns + padOf(random);
        const int32_t pitch = steady ? 0 : first + columns + padOf(random);
        const int32_t outStride = (first + columns + 7) / 8 + padOf(random);

        // Row r of the strip is buffer row rows - 1 - r; the last gray row
        // ends at the block's last pixel.
        std::vector<uint8_t> gray(
            testing::extent(int64_t{grayStride} * (rows - 1) + first + columns));
        for (uint8_t& g : gray) g = static_cast<uint8_t>(level(random));
        const RegionView strip = {gray.data() + testing::extent(int64_t{grayStride} * (rows - 1)),
                                  grayStride, first + columns, rows};
        std::vector<SurfaceValue> thresholds(
            testing::extent(steady ? int64_t{first} + columns : int64_t{pitch} * rows));
        if (steady) {
            fillSteadyThresholds(thresholds.data() + first, columns, regionRow(strip, 0)[first],
                                 &random);
        }
        for (int32_t r = 0; r < rows && !steady; ++r) {
            for (int32_t c = 0; c < columns; ++c) {
                thresholds[testing::extent(int64_t{r} * pitch + first + c)] =
                    randomThreshold(regionRow(strip, r)[first + c], &random);
            }
        }
        std::vector<uint8_t> plain(testing::extent(int64_t{outStride} * (rows + 2)));
        for (uint8_t& b : plain) b = static_cast<uint8_t>(level(random));
        std::vector<uint8_t> vector = plain;
        const auto bitmap = [&](std::vector<uint8_t>& bytes) {
            return OutputBitmap{bytes.data() + testing::extent(int64_t{outStride} * rows),
                                outStride, first + columns, rows};
        };

        thresholdColumnsScalar(strip, bitmap(plain), thresholds.data() + first, pitch, first,
                               columns, rows);
        kernel(strip, bitmap(vector), thresholds.data() + first, pitch, first, columns, rows);
        ASSERT_EQ(vector, plain) << "trial " << trial << ": columns " << first << " + " << columns
                                 << ", rows " << rows << ", pitch " << pitch;
    }
}

TEST(FillBilinearSse2, MatchesScalarWithGuardCells) {
    expectBilinearMatchesScalar(fillBilinearSse2);
}
TEST(ThresholdRowSse2, MatchesScalarWithGuardBytes) { expectRowMatchesScalar(thresholdRowSse2); }
TEST(ThresholdColumnsSse2, MatchesScalarOnStripsStoredBottomUp) {
    expectColumnsMatchScalar(thresholdColumnsSse2);
}

#if MORVANE_HAVE_AVX2
TEST(FillBilinearAvx2, MatchesScalarWithGuardCells) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    expectBilinearMatchesScalar(fillBilinearAvx2);
}
TEST(ThresholdRowAvx2, MatchesScalarWithGuardBytes) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    expectRowMatchesScalar(thresholdRowAvx2);
}
TEST(ThresholdColumnsAvx2, MatchesScalarOnStripsStoredBottomUp) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    expectColumnsMatchScalar(thresholdColumnsAvx2);
}

#endif

#endif

// Whole strips through each tier's kernel table against the plain table's:
// each vector form in its place in the strip (edges, intervals, flat and
// bilinear cases) and the table rows that name them. Random widths and
// heights, every strip index, thresholds near one another (flat intervals)
// or anywhere.
class ThresholdStripTier : public ::testing::TestWithParam<KernelTier> {};

TEST_P(ThresholdStripTier, MatchesThePlainTier) {
    const KernelTable* kernels = kernelsFor(GetParam());
    if (kernels == nullptr) GTEST_SKIP() << testing::missingTier(GetParam());
    const KernelTable& plain = *kernelsFor(KernelTier::plain);
    std::mt19937 random(2718);
    std::uniform_int_distribution<int32_t> widthOf(1, 300), heightOf(1, 100), level(0, 255),
        toleranceOf(0, 32), coin(0, 1), near(118, 138);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const int32_t innerWidth = widthOf(random), innerHeight = heightOf(random);
        const int32_t blockColumns = (innerWidth + 31) / 32, blockRows = (innerHeight + 31) / 32;
        const bool close = coin(random) == 0;
        std::vector<BlockStats> prev(static_cast<std::size_t>(blockColumns), BlockStats{});
        std::vector<BlockStats> cur = prev;
        for (BlockStats& b : prev) b.blockThreshold = close ? near(random) : level(random);
        for (BlockStats& b : cur) b.blockThreshold = close ? near(random) : level(random);
        const int32_t stripIndex = std::uniform_int_distribution<int32_t>(0, blockRows)(random);
        const int32_t tolerance = toleranceOf(random);

        // 32 rows from the strip's first one, stored bottom-up, ending at the
        // last covered column of the top row.
        const int32_t stride = innerWidth + 4 + coin(random) * 13;
        std::vector<uint8_t> gray(testing::extent(int64_t{stride} * 31 + innerWidth));
        for (uint8_t& g : gray) g = static_cast<uint8_t>(level(random));
        const RegionView strip = {gray.data() + static_cast<std::size_t>(stride) * 31, stride,
                                  innerWidth, innerHeight};
        const int32_t outStride = ((innerWidth + 4 + 7) / 8 + 3) / 4 * 4;
        std::vector<uint8_t> plainOut(static_cast<std::size_t>(outStride) * 32);
        for (uint8_t& b : plainOut) b = static_cast<uint8_t>(level(random));
        std::vector<uint8_t> tierOut = plainOut;
        std::vector<SurfaceValue> plainSurface(32 * static_cast<std::size_t>(innerWidth), -12345);
        std::vector<SurfaceValue> tierSurface = plainSurface;
        const auto bitmap = [&](std::vector<uint8_t>& bytes) {
            return OutputBitmap{bytes.data() + static_cast<std::size_t>(outStride) * 31, outStride,
                                innerWidth, innerHeight};
        };

        thresholdStrip(plainSurface.data(), strip, bitmap(plainOut), stripIndex, tolerance,
                       prev.data(), cur.data(), plain);
        thresholdStrip(tierSurface.data(), strip, bitmap(tierOut), stripIndex, tolerance,
                       prev.data(), cur.data(), *kernels);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << innerWidth << " x "
                                          << innerHeight << ", strip " << stripIndex);
        ASSERT_EQ(tierSurface, plainSurface);
        ASSERT_EQ(tierOut, plainOut);
    }
}

INSTANTIATE_TEST_SUITE_P(VectorTiers, ThresholdStripTier,
                         ::testing::Values(KernelTier::sse2, KernelTier::avx2),
                         [](const ::testing::TestParamInfo<KernelTier>& tested) {
                             return testing::tierName(tested.param);
                         });

}  // namespace
}  // namespace morvane
