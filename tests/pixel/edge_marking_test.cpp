// Edge marking: worked step patterns, the uniform region at threshold 0, the
// smallest regions, and a direct evaluation of the Sobel tests on noise.
#include "pixel/edge_marking.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "support/pages.h"

namespace morvane {
namespace {

using testing::Bilevel;
using testing::GrayPage;
using Pixels = std::set<std::pair<int32_t, int32_t>>;  // (column, row)

// The region sits inside a wider page; bits outside the region start black
// in the output (a wider result than the region) so that any write there shows.
struct Fixture {
    int32_t width, height;
    GrayPage page;
    Fixture(int32_t w, int32_t h, uint8_t fill) : width(w), height(h), page(w + 10, h + 4, fill) {}
    uint8_t& at(int32_t c, int32_t r) { return page.at(c + 3, r + 2); }

    Pixels blackAfter(int32_t threshold) const {
        Bilevel out(width, height);
        markEdges(page.view(3, 2, width, height), out.bitmap(), threshold);
        Pixels black;
        for (int32_t r = 0; r < height; ++r)
            for (int32_t c = 0; c < out.stride * 8; ++c)
                if (!out.white(c, r)) black.insert({c, r});
        return black;
    }
};

Pixels rectangle(int32_t c0, int32_t c1, int32_t r0, int32_t r1) {
    Pixels p;
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) p.insert({c, r});
    return p;
}

TEST(EdgeMarking, VerticalStepMarksTwoDarkColumns) {
    for (int32_t threshold : {1, 500, 1020}) {
        Fixture f(40, 20, 255);
        for (int32_t r = 0; r < 20; ++r)
            for (int32_t c = 21; c < 40; ++c) f.at(c, r) = 0;
        EXPECT_EQ(f.blackAfter(threshold), rectangle(21, 22, 4, 15)) << threshold;
    }
}

TEST(EdgeMarking, HorizontalStepMarksTwoDarkRows) {
    for (int32_t threshold : {1, 1020}) {
        Fixture f(30, 24, 255);
        for (int32_t r = 0; r <= 10; ++r)
            for (int32_t c = 0; c < 30; ++c) f.at(c, r) = 0;
        EXPECT_EQ(f.blackAfter(threshold), rectangle(8, 25, 9, 10)) << threshold;
    }
}

TEST(EdgeMarking, ThresholdAboveLargestDifferenceMarksNothing) {
    Fixture f(40, 20, 255);
    for (int32_t r = 0; r < 20; ++r)
        for (int32_t c = 21; c < 40; ++c) f.at(c, r) = 0;
    EXPECT_TRUE(f.blackAfter(1021).empty());
}

// A uniform region at threshold 0: every examined pixel marks all four
// neighbours, which leaves the corners of the frame white.
class UniformAtZero : public ::testing::TestWithParam<std::pair<int32_t, int32_t>> {};

TEST_P(UniformAtZero, MarksTheFrameOfExaminedNeighbours) {
    const auto [w, h] = GetParam();
    Fixture f(w, h, 137);
    Pixels expected;
    if (h > 8 && w > 12) {
        expected = rectangle(7, w - 4, 4, h - 5);
        for (const auto& p : rectangle(8, w - 5, 3, 3)) expected.insert(p);
        for (const auto& p : rectangle(8, w - 5, h - 4, h - 4)) expected.insert(p);
        // With a single examined pixel nothing examined lies beside it.
        if (w == 13 && h == 9) expected.erase({8, 4});
    }
    EXPECT_EQ(f.blackAfter(0), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UniformAtZero,
                         ::testing::Values(std::pair{40, 30}, std::pair{12, 30}, std::pair{40, 8},
                                           std::pair{13, 30}, std::pair{40, 9}, std::pair{13, 9},
                                           std::pair{5, 5}));

// Noise against the four tests evaluated pixel by pixel.
TEST(EdgeMarking, MatchesDirectSobelTests) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> level(0, 255);
    for (const auto& [w, h, threshold] :
         {std::tuple{13, 9, 300}, std::tuple{29, 17, 200}, std::tuple{64, 40, 400},
          std::tuple{70, 33, 0}, std::tuple{47, 21, 700}}) {
        Fixture f(w, h, 0);
        for (uint8_t& p : f.page.pixels) p = static_cast<uint8_t>(level(random));
        Pixels expected;
        for (int32_t r = 4; r <= h - 5; ++r) {
            for (int32_t c = 8; c <= w - 5; ++c) {
                const auto s = [&](int32_t dc, int32_t dr) { return f.at(c + dc, r + dr); };
                const int32_t gx =
                    s(-1, -1) + 2 * s(-1, 0) + s(-1, 1) - (s(1, -1) + 2 * s(1, 0) + s(1, 1));
                const int32_t gy =
                    s(-1, -1) + 2 * s(0, -1) + s(1, -1) - (s(-1, 1) + 2 * s(0, 1) + s(1, 1));
                if (gx >= threshold) expected.insert({c + 1, r});
                if (gx <= -threshold) expected.insert({c - 1, r});
                if (gy >= threshold) expected.insert({c, r + 1});
                if (gy <= -threshold) expected.insert({c, r - 1});
            }
        }
        EXPECT_EQ(f.blackAfter(threshold), expected) << w << " x " << h;
    }
}

// Marks only clear bits: bits that were already black stay black, and
// nothing outside the three rows around each examined row changes.
TEST(EdgeMarking, OnlyClearsBits) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> level(0, 255);
    Fixture f(45, 20, 0);
    for (uint8_t& p : f.page.pixels) p = static_cast<uint8_t>(level(random));
    Bilevel clean(45, 20), noisy(45, 20);
    for (uint8_t& b : noisy.bytes) b = static_cast<uint8_t>(level(random));
    markEdges(f.page.view(3, 2, 45, 20), clean.bitmap(), 250);
    const Bilevel before = noisy;
    markEdges(f.page.view(3, 2, 45, 20), noisy.bitmap(), 250);
    for (std::size_t i = 0; i < noisy.bytes.size(); ++i) {
        EXPECT_EQ(noisy.bytes[i], before.bytes[i] & clean.bytes[i]) << i;
    }
}

}  // namespace
}  // namespace morvane
