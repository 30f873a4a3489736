// The vector forms of the edge-marking region walk against the plain row
// walk, on random rows with guard bytes around the output, and the whole stage
// against a walk of plain rows.
#include "pixel/edge_marking_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/cpu_features.h"
#include "pixel/edge_marking.h"
#include "support/kernel_tiers.h"
#include "support/pages.h"

namespace morvane {
namespace {

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Thresholds at both ends of the difference range (+-1020), just beyond it,
// at 0 and beyond what 16 bits hold.
constexpr int32_t kFixedThresholds[] = {kIntMin, -70000, -1021, -1020, -1,    0,      1,
                                        2,       255,    1020,  1021,  70000, kIntMax};

enum class Content { kNoise, kBlackWhite, kFlat, kSteps, kNearlyFlat };

// One source row of the given content; steps fall at the same columns in
// every row of a case, with a few columns of jitter.
void fillRow(std::vector<uint8_t>* row, Content content, const std::vector<int32_t>& steps,
             std::mt19937* random) {
    std::uniform_int_distribution<int32_t> level(0, 255), coin(0, 1), jitter(-1, 1), small(0, 3);
    const int32_t base = level(*random);
    int32_t shift = jitter(*random);
    for (std::size_t c = 0; c < row->size(); ++c) {
        int32_t value = 0;
        switch (content) {
            case Content::kNoise: value = level(*random); break;
            case Content::kBlackWhite: value = coin(*random) ? 255 : 0; break;
            case Content::kFlat: value = base; break;
            case Content::kNearlyFlat: value = (base & 0xF0) + small(*random); break;
            case Content::kSteps: {
                int32_t side = 0;
                for (int32_t s : steps) side ^= static_cast<int32_t>(c) > s + shift ? 1 : 0;
                value = side ? 255 : 0;
                break;
            }
        }
        (*row)[c] = static_cast<uint8_t>(value);
    }
}

#if MORVANE_HAVE_SSE2

constexpr int32_t kGuard = 8;

// A difference that some examined column really has, so that the inclusive
// comparisons meet equality.
int32_t differenceAt(const std::vector<uint8_t> rows[3], int32_t c, int32_t kind) {
    const auto s = [&](int32_t dc, int32_t dr) {
        return int32_t{rows[testing::extent(dr + 1)][testing::extent(c + dc)]};
    };
    const int32_t gx = s(-1, -1) + 2 * s(-1, 0) + s(-1, 1) - (s(1, -1) + 2 * s(1, 0) + s(1, 1));
    const int32_t gy = s(-1, -1) + 2 * s(0, -1) + s(1, -1) - (s(-1, 1) + 2 * s(0, 1) + s(1, 1));
    switch (kind) {
        case 0: return gx;
        case 1: return -gx;
        case 2: return gy;
        default: return -gy;
    }
}

using RegionKernel = void (*)(RegionView, OutputBitmap, int32_t, int32_t, int32_t, int32_t);

// How a vector form cuts its rows: columns per step, and last columns at
// which the way a row is cut changes.
struct KernelShape {
    int32_t lanes;
    std::vector<int32_t> borderColumns;
};

// Strip borders of the SSE2 walk are 512 columns apart from column 8. The
// AVX2 walk ends a row with a 32-column group that may overlap the one
// before it, and leaves up to seven columns to the plain walk: last columns
// just below, at and above the points where either changes.
const KernelShape kSse2Shape = {16, {22, 23, 24, 519, 520, 521, 535, 536, 1031, 1032, 1048}};
const KernelShape kAvx2Shape = {
    32, {38, 39, 40, 46, 47, 48, 519, 520, 521, 527, 528, 551, 552, 1031, 1032, 1039, 1064}};

void oneRowMatchesScalar(RegionKernel kernel, const KernelShape& shape) {
    std::mt19937 random(4101);
    std::uniform_int_distribution<int32_t> lastColumnOf(8, 300), contentOf(0, 4), byteOf(0, 255),
        pick(0, 2), stepCount(1, 4), kind(0, 3), wide(-1100, 1100);
    const int32_t fixedCount = static_cast<int32_t>(std::size(kFixedThresholds));
    for (int32_t trial = 0; trial < 6000; ++trial) {
        // Every width up to five steps first, to meet each split between
        // vector steps and the plain tail.
        const int32_t everyWidth = 5 * shape.lanes;
        const int32_t lastColumn = trial < everyWidth ? 8 + trial : lastColumnOf(random);
        const auto content = static_cast<Content>(contentOf(random));
        std::vector<int32_t> steps(static_cast<std::size_t>(stepCount(random)));
        for (int32_t& s : steps) s = std::uniform_int_distribution<int32_t>(6, lastColumn)(random);
        // Each source row ends at the last column the walk reads.
        std::vector<uint8_t> rows[3];
        for (auto& row : rows) {
            row.resize(static_cast<std::size_t>(lastColumn + 2));
            fillRow(&row, content, steps, &random);
        }
        int32_t threshold = 0;
        switch (pick(random)) {
            case 0: threshold = kFixedThresholds[trial % fixedCount]; break;
            case 1: threshold = wide(random); break;
            default: {
                const int32_t c = std::uniform_int_distribution<int32_t>(8, lastColumn)(random);
                threshold = differenceAt(rows, c, kind(random));
            }
        }

        const std::size_t rowBytes = static_cast<std::size_t>((lastColumn + 1) / 8 + 1);
        std::vector<uint8_t> plain[3], vector[3];
        for (int32_t i = 0; i < 3; ++i) {
            plain[i].resize(rowBytes + 2 * kGuard);
            for (uint8_t& b : plain[i]) b = static_cast<uint8_t>(byteOf(random));
            vector[i] = plain[i];
        }
        markEdgeRowScalar(rows[0].data(), rows[1].data(), rows[2].data(), plain[0].data() + kGuard,
                          plain[1].data() + kGuard, plain[2].data() + kGuard, lastColumn,
                          threshold);
        // The region walk over a band of one centre row: three source rows
        // bottom-up in one buffer that ends at the last column read, and the
        // three guarded output rows likewise.
        const std::size_t sourceStride = rows[0].size();
        const std::size_t outputStride = rowBytes + 2 * kGuard;
        std::vector<uint8_t> source(3 * sourceStride), output(3 * outputStride);
        for (std::size_t i = 0; i < 3; ++i) {
            std::copy(rows[i].begin(), rows[i].end(),
                      source.begin() + static_cast<std::ptrdiff_t>((2 - i) * sourceStride));
            std::copy(vector[i].begin(), vector[i].end(),
                      output.begin() + static_cast<std::ptrdiff_t>((2 - i) * outputStride));
        }
        const RegionView region = {source.data() + 2 * sourceStride,
                                   static_cast<int32_t>(sourceStride), lastColumn + 2, 3};
        const OutputBitmap bitmap = {output.data() + 2 * outputStride + kGuard,
                                     static_cast<int32_t>(outputStride), lastColumn + 2, 3};
        kernel(region, bitmap, 1, 1, lastColumn, threshold);
        for (std::size_t i = 0; i < 3; ++i) {
            vector[i].assign(output.begin() + static_cast<std::ptrdiff_t>((2 - i) * outputStride),
                             output.begin() + static_cast<std::ptrdiff_t>((3 - i) * outputStride));
        }
        for (int32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(vector[i], plain[i])
                << "trial " << trial << ", output row " << i << ", last column " << lastColumn
                << ", threshold " << threshold;
        }
    }
}

// Runs the region walk and the plain row walk over centre rows firstRow ...
// lastRow on two copies of one random output that has a guard row above and
// below the region's rows, and compares them byte for byte.
::testing::AssertionResult regionWalkMatchesRowWalk(RegionKernel kernel, RegionView region,
                                                    int32_t firstRow, int32_t lastRow,
                                                    int32_t lastColumn, int32_t threshold,
                                                    int32_t outStride, std::mt19937* random) {
    const int32_t height = region.height;
    std::uniform_int_distribution<int32_t> byteOf(0, 255);
    std::vector<uint8_t> plain(testing::extent(int64_t{outStride} * (height + 2)));
    for (uint8_t& b : plain) b = static_cast<uint8_t>(byteOf(*random));
    std::vector<uint8_t> vector = plain;
    const auto bitmapOf = [&](std::vector<uint8_t>* bytes) {
        return OutputBitmap{bytes->data() + testing::extent(int64_t{outStride} * height), outStride,
                            region.width, height};
    };
    kernel(region, bitmapOf(&vector), firstRow, lastRow, lastColumn, threshold);
    const OutputBitmap reference = bitmapOf(&plain);
    for (int32_t r = firstRow; r <= lastRow; ++r) {
        markEdgeRowScalar(regionRow(region, r - 1), regionRow(region, r), regionRow(region, r + 1),
                          outputRow(reference, r - 1), outputRow(reference, r),
                          outputRow(reference, r + 1), lastColumn, threshold);
    }
    if (vector == plain) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the region walk differs from the row walk";
}

// The region walk on its own, for any band of centre rows: the source ends
// at the last column read of its top row (which a band from row 1 reads), and
// the output has a guard row on either side and guard bytes on the right.
void matchesRowWalkForEveryBand(RegionKernel kernel, const KernelShape& shape) {
    std::mt19937 random(4141);
    std::uniform_int_distribution<int32_t> lastColumnOf(8, 1700), rowsOf(3, 40), firstRowOf(1, 4),
        contentOf(0, 4), byteOf(0, 255), extra(0, 9), fixed(0, 12), wide(-1100, 1100), coin(0, 1);
    const std::vector<int32_t>& borders = shape.borderColumns;
    for (int32_t trial = 0; trial < 500; ++trial) {
        const int32_t lastColumn =
            coin(random) ? borders[testing::extent(trial) % borders.size()] : lastColumnOf(random);
        const int32_t firstRow = firstRowOf(random);
        const int32_t lastRow = firstRow + rowsOf(random) - 3;
        const int32_t height = lastRow + 2;
        const int32_t stride = lastColumn + 2 + extra(random);
        std::vector<uint8_t> source(
            testing::extent(int64_t{stride} * (height - 1) + lastColumn + 2));
        const auto content = static_cast<Content>(contentOf(random));
        std::vector<int32_t> steps = {lastColumnOf(random) % lastColumn,
                                      lastColumnOf(random) % lastColumn};
        std::vector<uint8_t> row(static_cast<std::size_t>(stride));
        const RegionView region{source.data() + testing::extent(int64_t{stride} * (height - 1)),
                                stride, lastColumn + 2, height};
        for (int32_t r = firstRow - 1; r < height; ++r) {
            fillRow(&row, content, steps, &random);
            // Now and then a whole row of one level, for horizontal steps.
            if (coin(random) && coin(random)) {
                std::fill(row.begin(), row.end(), coin(random) ? 255 : 0);
            }
            std::copy(row.begin(), row.begin() + lastColumn + 2,
                      source.begin() + (regionRow(region, r) - source.data()));
        }
        const int32_t threshold = coin(random) ? kFixedThresholds[fixed(random)] : wide(random);

        const int32_t outStride = (lastColumn + 1) / 8 + 1 + extra(random);
        ASSERT_TRUE(regionWalkMatchesRowWalk(kernel, region, firstRow, lastRow, lastColumn,
                                             threshold, outStride, &random))
            << "trial " << trial << ", rows " << firstRow << " ... " << lastRow << ", last column "
            << lastColumn << ", threshold " << threshold;
    }
}

// Bands of centre rows: heights at and around one, two and three bands, and
// rows of one level at the first and last rows of the bands and the two rows
// above and below them, so that steps fall where a band's strips restart
// their terms. Guard rows above and below the output and guard bytes on the
// right must stay as they were.
void matchesRowWalkAcrossBands(RegionKernel kernel) {
    constexpr int32_t kBand = kEdgeMarkingBandRows;
    std::mt19937 random(4177);
    std::uniform_int_distribution<int32_t> lastColumnOf(8, 1100), bandsOf(1, 3), aroundOf(-2, 2),
        firstRowOf(1, 4), contentOf(0, 4), byteOf(0, 255), extra(0, 9), fixed(0, 12),
        wide(-1100, 1100), coin(0, 1);
    for (int32_t trial = 0; trial < 90; ++trial) {
        const int32_t lastColumn = trial % 3 == 0 ? 8 + trial % 40 : lastColumnOf(random);
        const int32_t firstRow = firstRowOf(random);
        // Centre rows: a whole number of bands give or take two rows, and now
        // and then a single row past one band.
        const int32_t centreRows =
            std::max(1, bandsOf(random) * kBand + (trial % 7 == 0 ? 1 : aroundOf(random)));
        const int32_t lastRow = firstRow + centreRows - 1;
        const int32_t height = lastRow + 2;
        const int32_t stride = lastColumn + 2 + extra(random);
        std::vector<uint8_t> source(
            testing::extent(int64_t{stride} * (height - 1) + lastColumn + 2));
        const RegionView region{source.data() + testing::extent(int64_t{stride} * (height - 1)),
                                stride, lastColumn + 2, height};
        const auto content = static_cast<Content>(contentOf(random));
        std::vector<int32_t> steps = {lastColumnOf(random) % lastColumn,
                                      lastColumnOf(random) % lastColumn};
        std::vector<uint8_t> row(static_cast<std::size_t>(stride));
        for (int32_t r = firstRow - 1; r < height; ++r) {
            fillRow(&row, content, steps, &random);
            // Position within a band: 0 is its first centre row.
            const int32_t inBand = (r - firstRow + kBand) % kBand;
            const bool nearBorder = inBand <= 1 || inBand >= kBand - 2;
            if (nearBorder ? coin(random) : coin(random) && coin(random) && coin(random)) {
                std::fill(row.begin(), row.end(), coin(random) ? 255 : 0);
            }
            std::copy(row.begin(), row.begin() + lastColumn + 2,
                      source.begin() + (regionRow(region, r) - source.data()));
        }
        const int32_t threshold = coin(random) ? kFixedThresholds[fixed(random)] : wide(random);

        const int32_t outStride = (lastColumn + 1) / 8 + 1 + extra(random);
        ASSERT_TRUE(regionWalkMatchesRowWalk(kernel, region, firstRow, lastRow, lastColumn,
                                             threshold, outStride, &random))
            << "trial " << trial << ", rows " << firstRow << " ... " << lastRow << ", last column "
            << lastColumn << ", threshold " << threshold;
    }
}

TEST(MarkEdgeRegionSse2, OneRowMatchesScalarWithGuardBytes) {
    oneRowMatchesScalar(markEdgeRegionSse2, kSse2Shape);
}

TEST(MarkEdgeRegionSse2, MatchesRowWalkForEveryBand) {
    matchesRowWalkForEveryBand(markEdgeRegionSse2, kSse2Shape);
}

TEST(MarkEdgeRegionSse2, MatchesRowWalkAcrossBands) {
    matchesRowWalkAcrossBands(markEdgeRegionSse2);
}

#endif

#if MORVANE_HAVE_AVX2

TEST(MarkEdgeRegionAvx2, OneRowMatchesScalarWithGuardBytes) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    oneRowMatchesScalar(markEdgeRegionAvx2, kAvx2Shape);
}

TEST(MarkEdgeRegionAvx2, MatchesRowWalkForEveryBand) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    matchesRowWalkForEveryBand(markEdgeRegionAvx2, kAvx2Shape);
}

TEST(MarkEdgeRegionAvx2, MatchesRowWalkAcrossBands) {
    if (!cpuHasAvx2()) GTEST_SKIP() << "the processor has no AVX2";
    matchesRowWalkAcrossBands(markEdgeRegionAvx2);
}

#endif

// A uniform region at threshold 0 marks every examined pixel's four
// neighbours, so a band border that drops or repeats a row shows up at once:
// rows 3 ... height - 4 turn black in columns 7 ... width - 4, bar the four
// corners, for heights around whole numbers of bands. On every tier.
TEST(MarkEdges, UniformRegionAtThresholdZeroAcrossBands) {
    constexpr int32_t kBand = kEdgeMarkingBandRows;
    for (const KernelTable* kernels : testing::availableTiers())
        for (int32_t width : {13, 29, 600}) {
            for (int32_t bands = 1; bands <= 2; ++bands) {
                for (int32_t around = -2; around <= 2; ++around) {
                    const int32_t height = 8 + bands * kBand + around;
                    testing::GrayPage page(width, height, 128);
                    const int32_t stride = (width + 7) / 8 + 1;
                    std::vector<uint8_t> bytes(testing::extent(int64_t{stride} * (height + 2)),
                                               0xFF);
                    const OutputBitmap bitmap{
                        bytes.data() + testing::extent(int64_t{stride} * height), stride, width,
                        height};
                    markEdges(page.view(0, 0, width, height), bitmap, 0, *kernels);
                    for (int32_t r = -1; r <= height; ++r) {
                        for (int32_t c = 0; c < stride * 8; ++c) {
                            const bool examinedRow = r >= 4 && r <= height - 5;
                            const bool edgeRow = r == 3 || r == height - 4;
                            const bool black = (examinedRow && c >= 7 && c <= width - 4) ||
                                               (edgeRow && c >= 8 && c <= width - 5);
                            const bool white =
                                (outputRow(bitmap, r)[c / 8] & (0x80 >> (c % 8))) != 0;
                            ASSERT_EQ(white, !black)
                                << kernels->name << ", " << width << " x " << height << ", pixel ("
                                << c << ", " << r << ")";
                        }
                    }
                }
            }
        }
}

// The stage as a whole, on every tier, against plain rows walked one by one: random regions cut
// from a larger page, an output pre-filled with noise and a guard row above and below it.
TEST(MarkEdges, MatchesPlainRowWalk) {
    std::mt19937 random(977);
    std::uniform_int_distribution<int32_t> widthOf(1, 300), heightOf(1, 24), offsetOf(0, 9),
        byteOf(0, 255), contentOf(0, 4), extraStride(0, 2), fixed(0, 12), wide(-1100, 1100),
        coin(0, 1), wideWidthOf(500, 1700), tallHeightOf(9, 40);
    for (int32_t trial = 0; trial < 680; ++trial) {
        // After the first 400, every height from 9 to 40 a few times, on rows
        // wide enough to span several strips of the region walk; the last 40
        // examine one or two bands of rows give or take two.
        const bool tall = trial >= 400;
        const int32_t width = tall && coin(random) ? wideWidthOf(random) : widthOf(random);
        const int32_t height = trial >= 640
                                   ? 8 + (1 + trial % 2) * kEdgeMarkingBandRows + trial % 5 - 2
                               : tall ? 9 + (trial - 400) % 32
                                      : heightOf(random);
        const int32_t x = offsetOf(random), y = offsetOf(random);
        testing::GrayPage page(x + width + offsetOf(random), y + height + offsetOf(random), 0);
        const auto content = static_cast<Content>(contentOf(random));
        std::vector<int32_t> steps = {widthOf(random) % (x + width), widthOf(random) % (x + width)};
        std::vector<uint8_t> row(static_cast<std::size_t>(page.stride));
        for (int32_t r = 0; r < page.height; ++r) {
            fillRow(&row, content, steps, &random);
            for (int32_t c = 0; c < page.stride; ++c) page.at(c, r) = row[testing::extent(c)];
        }
        // Horizontal bands as well, so that rows differ.
        for (int32_t band = 0; band < 3; ++band) {
            const int32_t top = offsetOf(random) * (page.height - 1) / 9;
            page.fillRect(0, top, page.stride, top + 1 < page.height ? 2 : 1,
                          coin(random) ? 255 : 0);
        }
        const int32_t threshold = coin(random) ? kFixedThresholds[fixed(random)] : wide(random);
        const RegionView region = page.view(x, y, width, height);

        const int32_t stride = ((width + 7) / 8 + 3) / 4 * 4 + 4 * extraStride(random);
        std::vector<uint8_t> plain(testing::extent(int64_t{stride} * (height + 2)));
        for (uint8_t& b : plain) b = static_cast<uint8_t>(byteOf(random));
        const std::vector<uint8_t> before = plain;
        const auto bitmapOf = [&](std::vector<uint8_t>* bytes) {
            return OutputBitmap{bytes->data() + testing::extent(int64_t{stride} * height), stride,
                                width, height};
        };

        const OutputBitmap reference = bitmapOf(&plain);
        if (height > 8 && width > 12) {
            for (int32_t r = 4; r <= height - 5; ++r) {
                markEdgeRowScalar(regionRow(region, r - 1), regionRow(region, r),
                                  regionRow(region, r + 1), outputRow(reference, r - 1),
                                  outputRow(reference, r), outputRow(reference, r + 1), width - 5,
                                  threshold);
            }
        }
        for (const KernelTable* kernels : testing::availableTiers()) {
            std::vector<uint8_t> staged = before;
            markEdges(region, bitmapOf(&staged), threshold, *kernels);
            ASSERT_EQ(staged, plain) << kernels->name << ", trial " << trial << ", " << width
                                     << " x " << height << ", threshold " << threshold;
        }
    }
}

}  // namespace
}  // namespace morvane
