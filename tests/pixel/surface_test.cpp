// The threshold surface and the pixel decision, checked against a direct
// evaluation of the surface at every pixel, written here from the
// interpolation rule and not from the stage's strips and tables.
#include "pixel/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pixel/surface_kernels.h"
#include "support/pages.h"

namespace morvane {
namespace {

// A vector index from the int32_t coordinates and counts the library takes.
std::size_t idx(int32_t i) { return static_cast<std::size_t>(i); }

using testing::Bilevel;
using testing::GrayPage;

int32_t step(int32_t i, int32_t d) {
    const int32_t m = d < 0 ? -d : d;
    const int32_t share = (i * m + 16) / 32;
    return d < 0 ? -share : share;
}

// Block thresholds of a whole region and the threshold they give each pixel.
struct ReferenceSurface {
    int32_t innerWidth;
    int32_t innerHeight;
    int32_t tolerance;
    std::vector<std::vector<int32_t>> blocks;  // [block row][block column]

    int32_t blockRows() const { return (innerHeight + 31) / 32; }
    int32_t blockColumns() const { return (innerWidth + 31) / 32; }

    // Width of the interval that starts at the centre of block column k.
    int32_t intervalWidth(int32_t k) const {
        const int32_t intervals = (innerWidth - 16 + 31) / 32;
        return k < intervals - 1 ? 32 : innerWidth - 16 - 32 * (intervals - 1);
    }

    int32_t along(const std::vector<int32_t>& row, int32_t x) const {
        if (innerWidth <= 32 || x < 16) return row[0];
        const int32_t k = (x - 16) / 32;
        if (intervalWidth(k) <= 16) return row[idx(k)];
        return row[idx(k)] + step((x - 16) % 32, row[idx(k + 1)] - row[idx(k)]);
    }

    int32_t at(int32_t x, int32_t y) const {
        const int32_t lastCentre = 16 + 32 * (blockRows() - 1);
        if (y < 16) return along(blocks[0], x);
        if (y >= lastCentre) return along(blocks[idx(blockRows() - 1)], x);
        const std::vector<int32_t>& up = blocks[idx((y - 16) / 32)];
        const std::vector<int32_t>& down = blocks[idx((y - 16) / 32 + 1)];
        const int32_t dy = (y - 16) % 32;
        const int32_t k = innerWidth <= 32 || x < 16 ? 0 : (x - 16) / 32;
        if (innerWidth <= 32 || x < 16 || intervalWidth(k) <= 16) {
            return up[idx(k)] + step(dy, down[idx(k)] - up[idx(k)]);
        }
        const int32_t a = up[idx(k)], b = up[idx(k + 1)], c = down[idx(k)], d = down[idx(k + 1)];
        const auto close = [&](int32_t v) { return v - a > -tolerance && v - a < tolerance; };
        if (close(b) && close(c) && close(d)) return (a + b + c + d) / 4;
        const int32_t dx = ((x - 16) % 32) & ~1;
        const int32_t top = a + step(dx, b - a);
        const int32_t slope = (c - a) + step(dx, d - c - b + a);
        return top + step(dy & ~1, slope);
    }
};

std::vector<BlockStats> blockRecords(const std::vector<int32_t>& thresholds) {
    std::vector<BlockStats> row(thresholds.size(), BlockStats{});
    for (std::size_t k = 0; k < row.size(); ++k) {
        row[k].blockThreshold = thresholds[k];
        row[k].markedCount = -7;  // never read
    }
    return row;
}

// Runs every strip of a region as the block stage does and compares each
// strip's surface values and, at the end, every output bit.
void runStrips(const ReferenceSurface& ref, std::mt19937* random) {
    const int32_t width = ref.innerWidth + 4, height = ref.innerHeight + 4;
    // The region sits inside a wider page, so that strides differ from widths.
    GrayPage page(width + 9, height + 3, 0);
    std::uniform_int_distribution<int32_t> level(0, 255), jitter(-1, 1);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const bool covered = x < ref.innerWidth && y < ref.innerHeight;
            // Grays next to the threshold test the comparison's sense.
            page.at(x + 5, y + 2) = static_cast<uint8_t>(
                covered ? std::clamp(ref.at(x, y) + jitter(*random), 0, 255) : level(*random));
        }
    }
    Bilevel out(width, height);
    for (uint8_t& byte : out.bytes) byte = static_cast<uint8_t>(level(*random));
    const Bilevel before = out;
    const RegionView region = page.view(5, 2, width, height);
    const OutputBitmap bitmap = out.bitmap();

    std::vector<SurfaceValue> surface(32 * static_cast<std::size_t>(width), -12345);
    const int32_t blockRows = ref.blockRows();
    for (int32_t s = 0; s <= blockRows; ++s) {
        const int32_t lower = s < blockRows ? s : blockRows - 1;
        const int32_t upper = s >= 1 && s < blockRows ? s - 1 : lower;
        const std::vector<BlockStats> prev = blockRecords(ref.blocks[idx(upper)]);
        const std::vector<BlockStats> cur = blockRecords(ref.blocks[idx(lower)]);
        const int32_t first = s == 0 ? 0 : 32 * s - 16;
        if (first >= height) continue;
        std::fill(surface.begin(), surface.end(), -12345);
        thresholdStrip(surface.data(),
                       {regionRow(region, first), region.stride, ref.innerWidth, ref.innerHeight},
                       {outputRow(bitmap, first), bitmap.stride, ref.innerWidth, ref.innerHeight},
                       s, ref.tolerance, prev.data(), cur.data());
        const int32_t rows = std::min(first >= ref.innerHeight ? 0 : ref.innerHeight - first,
                                      s == 0 && ref.innerHeight >= 32 ? 16 : 32);
        // A part whose threshold is the same on every row (a flat interval,
        // an end strip) is decided against its first row only; the rows
        // below it are left as they were.
        for (int32_t r = 0; r < rows; ++r) {
            for (int32_t c = 0; c < ref.innerWidth; ++c) {
                const SurfaceValue value = surface[idx(r) * idx(ref.innerWidth) + idx(c)];
                if (r > 0 && value == -12345) {
                    ASSERT_EQ(surface[static_cast<std::size_t>(c)], ref.at(c, first + r))
                        << "strip " << s << " row " << r << " column " << c;
                    continue;
                }
                ASSERT_EQ(value, ref.at(c, first + r))
                    << "strip " << s << " row " << r << " column " << c;
            }
        }
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < out.stride * 8; ++x) {
            const bool covered = x < ref.innerWidth && y < ref.innerHeight;
            const bool black = covered && page.at(x + 5, y + 2) <= ref.at(x, y);
            ASSERT_EQ(out.white(x, y), before.white(x, y) && !black) << x << ", " << y;
        }
    }
}

std::vector<std::vector<int32_t>> randomBlocks(int32_t rows, int32_t columns, int32_t low,
                                               int32_t high, std::mt19937* random) {
    std::uniform_int_distribution<int32_t> level(low, high);
    std::vector<std::vector<int32_t>> blocks(idx(rows), std::vector<int32_t>(idx(columns)));
    for (auto& row : blocks)
        for (int32_t& t : row) t = level(*random);
    return blocks;
}

struct Coverage {
    const char* name;
    int32_t innerWidth;
    int32_t innerHeight;
};

void PrintTo(const Coverage& c, std::ostream* os) {
    *os << c.name << " (" << c.innerWidth << " x " << c.innerHeight << ")";
}

class SurfaceCoverage : public ::testing::TestWithParam<Coverage> {};

// Random thresholds over the full range (bilinear everywhere), within a few
// levels with a wider tolerance (mostly flat), and extreme 0 / 255 corners
// (the largest cross terms).
TEST_P(SurfaceCoverage, MatchesDirectEvaluation) {
    const Coverage& shape = GetParam();
    std::mt19937 random(static_cast<uint32_t>(shape.innerWidth * 1000 + shape.innerHeight));
    ReferenceSurface ref{shape.innerWidth, shape.innerHeight, 0, {}};
    for (int32_t trial = 0; trial < 3; ++trial) {
        ref.tolerance = 0;
        ref.blocks = randomBlocks(ref.blockRows(), ref.blockColumns(), 0, 255, &random);
        runStrips(ref, &random);
        ref.tolerance = 3;
        ref.blocks = randomBlocks(ref.blockRows(), ref.blockColumns(), 100, 104, &random);
        runStrips(ref, &random);
        ref.tolerance = 32;
        ref.blocks = randomBlocks(ref.blockRows(), ref.blockColumns(), 0, 1, &random);
        for (auto& row : ref.blocks)
            for (int32_t& t : row) t *= 255;
        runStrips(ref, &random);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, SurfaceCoverage,
    ::testing::Values(Coverage{"SmallestRegion", 1, 1}, Coverage{"EdgeOnlyNarrow", 17, 40},
                      Coverage{"EdgeOnlyFullBlock", 32, 70}, Coverage{"OneIntervalOf17", 33, 45},
                      Coverage{"OneIntervalOf32", 48, 50}, Coverage{"LastIntervalOfOne", 49, 33},
                      Coverage{"LastIntervalOf16", 64, 64}, Coverage{"LastIntervalOf17Odd", 65, 66},
                      Coverage{"LastIntervalOf31Odd", 79, 20},
                      Coverage{"ThreeIntervals", 100, 100}),
    [](const ::testing::TestParamInfo<Coverage>& tested) {
        return std::string(tested.param.name);
    });

INSTANTIATE_TEST_SUITE_P(Heights, SurfaceCoverage,
                         ::testing::Values(Coverage{"SingleBlockRowShort", 70, 15},
                                           Coverage{"SingleBlockRowFull", 70, 32},
                                           Coverage{"MultipleOf32", 70, 96},
                                           Coverage{"EmptyFinalStrip", 70, 48},
                                           Coverage{"EmptyFinalStripPastRegion", 70, 33},
                                           Coverage{"ShortFinalStrip", 70, 56}),
                         [](const ::testing::TestParamInfo<Coverage>& tested) {
                             return std::string(tested.param.name);
                         });

// Strip 1 of a 2 x 2 block grid (innerWidth 48: one interval of 32 columns
// from column 16) with the given corners; returns the strip's surface.
std::vector<SurfaceValue> interpolatedStrip(int32_t a, int32_t b, int32_t c, int32_t d,
                                            int32_t tolerance) {
    GrayPage page(52, 52, 255);
    Bilevel out(52, 52);
    std::vector<SurfaceValue> surface(32 * 52);
    const std::vector<BlockStats> prev = blockRecords({a, b});
    const std::vector<BlockStats> cur = blockRecords({c, d});
    const RegionView region = page.view(0, 0, 52, 52);
    thresholdStrip(surface.data(), {regionRow(region, 16), region.stride, 48, 48},
                   {outputRow(out.bitmap(), 16), out.stride, 48, 48}, 1, tolerance, prev.data(),
                   cur.data());
    return surface;
}

int32_t intervalValue(const std::vector<SurfaceValue>& surface, int32_t row, int32_t column) {
    return surface[idx(row) * 48 + 16 + idx(column)];
}

TEST(Surface, WorkedBilinearValue) {
    const std::vector<SurfaceValue> surface = interpolatedStrip(100, 140, 60, 100, 0);
    EXPECT_EQ(intervalValue(surface, 0, 2), 103);  // top = 100 + R(2, 40)
    for (int32_t r : {2, 3})
        for (int32_t c : {2, 3}) EXPECT_EQ(intervalValue(surface, r, c), 100);
}

TEST(Surface, LargestCrossTerm) {
    // e = 510 at column 30: top = 255 - R(30, 255) = 16, slope = -255 + R(30, 510) = 223,
    // and at row 30 the value is 16 + R(30, 223) = 225.
    const std::vector<SurfaceValue> surface = interpolatedStrip(255, 0, 0, 255, 32);
    EXPECT_EQ(intervalValue(surface, 30, 30), 225);
    EXPECT_EQ(intervalValue(surface, 31, 31), 225);
    EXPECT_EQ(intervalValue(surface, 0, 0), 255);
}

TEST(Surface, FlatCaseNeedsDifferencesWithinTolerance) {
    const std::vector<SurfaceValue> flat = interpolatedStrip(10, 11, 11, 11, 2);
    const std::vector<SurfaceValue> ramp = interpolatedStrip(10, 11, 11, 11, 1);
    bool rampVaries = false;
    for (int32_t c = 0; c < 32; ++c) {
        // A flat interval's one row of values serves all of its rows.
        EXPECT_EQ(intervalValue(flat, 0, c), 10);
        for (int32_t r = 0; r < 32; ++r) rampVaries = rampVaries || intervalValue(ramp, r, c) != 10;
    }
    EXPECT_TRUE(rampVaries);
    EXPECT_EQ(intervalValue(ramp, 30, 30), 11);
}

// The scalar row kernel: only bits of black pixels are cleared, nothing past
// the last column is touched.
TEST(Surface, RowKernelClearsOnlyBlackBits) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> level(0, 255);
    for (int32_t width = 1; width <= 40; ++width) {
        std::vector<uint8_t> gray(idx(width));
        std::vector<SurfaceValue> thresholds(idx(width));
        std::vector<uint8_t> bytes(8);
        for (int32_t c = 0; c < width; ++c) {
            gray[idx(c)] = static_cast<uint8_t>(level(random));
            thresholds[idx(c)] = static_cast<SurfaceValue>(gray[idx(c)] + (level(random) % 3) - 1);
        }
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(level(random));
        const std::vector<uint8_t> before = bytes;
        thresholdRowScalar(gray.data(), thresholds.data(), bytes.data(), width);
        for (int32_t c = 0; c < 64; ++c) {
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (c % 8));
            const bool black = c < width && gray[idx(c)] <= thresholds[idx(c)];
            EXPECT_EQ((bytes[idx(c / 8)] & mask) != 0, (before[idx(c / 8)] & mask) != 0 && !black)
                << width << " " << c;
        }
    }
}

}  // namespace
}  // namespace morvane
