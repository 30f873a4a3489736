#include "contrast_choice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "analysis.h"
#include "contrast_choice_kernels.h"
#include "morvane.h"
#include "support/pages.h"
#include "thread_pool.h"

namespace morvane::frontend {
namespace {

using morvane::testing::extent;
using morvane::testing::GrayPage;

constexpr double kInf = std::numeric_limits<double>::infinity();

GrayRegion regionOf(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h) {
    return {page.pixels.data(), page.stride, page.height, x, y, w, h};
}

// A 1-bit rendering of a region with a row stride of the caller's choice,
// in the library's layout (bottom-up, a set bit white).
struct Rendering {
    int32_t width;
    int32_t height;
    int32_t stride;
    std::vector<uint8_t> bytes;

    Rendering(int32_t w, int32_t h, int32_t rowStride, uint8_t fill = 0xFF)
        : width(w), height(h), stride(rowStride), bytes(extent(int64_t{rowStride} * h), fill) {}
    void setBlack(int32_t x, int32_t r) {
        bytes[extent(int64_t{height - 1 - r} * stride + x / 8)] &=
            static_cast<uint8_t>(~(0x80 >> (x % 8)));
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

int32_t tightStride(int32_t width) { return (width + 31) / 32 * 4; }

// The fixture below, counted by hand. Region 9 x 7 at (4, 3) of a 16 x 12
// page; everything outside the region is gray 0 (so a window or a dilation
// that leaks out of the region changes the counts); inside it is 255 except
// a dark 2 x 2 block at the region's top-left corner. Black: three of the
// dark block (its bottom-right pixel left white) and the light pixel right
// of it, and a 2 x 2 block on paper at the bottom-right corner.
TEST(ContrastStatisticsTest, HandCountedFixture) {
    GrayPage page(16, 12, 0);
    page.fillRect(4, 3, 9, 7, 255);
    page.fillRect(4, 3, 2, 2, 0);
    Rendering out(9, 7, 4);
    for (auto [x, r] : {std::pair{0, 0}, {1, 0}, {0, 1}, {2, 0}, {7, 5}, {8, 5}, {7, 6}, {8, 6}})
        out.setBlack(x, r);
    TrialCounts expected;
    expected.black = 8;
    expected.blackOutsideInk = 4;  // the block on paper: far from the dark pixels
    expected.blackEdge = 6;        // the corner pixels (0, 0) and (8, 6) have no white neighbour
    expected.blackEdgeStrong = 3;  // the paper block's window sees only paper
    expected.blackEdgeLight = 1;   // (2, 0): paper beside the dark block
    expected.whiteEdgeStrong = 4;  // (1, 1), (3, 0), (2, 1), (0, 2)
    expected.whiteEdgeDark = 1;    // (1, 1): dark, left white
    const GrayRegion region = regionOf(page, 4, 3, 9, 7);
    EXPECT_EQ(countTrialPlain(region, 128, out.bytes.data(), out.stride), expected);
    EXPECT_EQ(ContrastStatistics(region, 128).count(out.bytes.data(), out.stride), expected);
}

// Each limit of the page statistics, a case on each side. The page is 12 x
// 8, paper at 200 with its left half at `dark` and, when `middle` is not 0,
// the column right of that half at `middle`; the output is black on the
// left half.
struct LimitCase {
    std::string name;
    uint8_t dark;
    int32_t threshold;
    uint8_t middle;  // a column of this level between the halves (0: none)
    int64_t TrialCounts::*field;
    int64_t expected;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class ContrastLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ContrastLimitTest, CountsOnEachSide) {
    const LimitCase& c = GetParam();
    GrayPage page(12, 8, 200);
    page.fillRect(0, 0, 6, 8, c.dark);
    if (c.middle != 0) page.fillRect(6, 0, 1, 8, c.middle);
    Rendering out(12, 8, 4);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t x = 0; x < 6; ++x) out.setBlack(x, r);
    const GrayRegion region = regionOf(page, 0, 0, 12, 8);
    const TrialCounts plain = countTrialPlain(region, c.threshold, out.bytes.data(), out.stride);
    EXPECT_EQ(plain.*(c.field), c.expected);
    EXPECT_EQ(ContrastStatistics(region, c.threshold).count(out.bytes.data(), out.stride), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ContrastLimitTest,
    ::testing::Values(
        // A range of 40 is strong, 39 is not: the 8 black edge pixels.
        // (T below every gray: no ink anywhere, so the range alone decides.)
        LimitCase{"range40Strong", 160, 100, 0, &TrialCounts::blackEdgeStrong, 8},
        LimitCase{"range39Weak", 161, 100, 0, &TrialCounts::blackEdgeStrong, 0},
        // Gray at T is ink, one above is not: the whole black half then
        // lies outside Od.
        LimitCase{"grayAtThresholdIsInk", 100, 100, 0, &TrialCounts::blackOutsideInk, 0},
        LimitCase{"grayAboveThresholdIsNot", 100, 99, 0, &TrialCounts::blackOutsideInk, 48},
        // The same on a flat page (no strong range anywhere).
        LimitCase{"flatAtThresholdIsInk", 200, 200, 0, &TrialCounts::blackOutsideInk, 0},
        LimitCase{"flatAboveThresholdIsNot", 200, 199, 0, &TrialCounts::blackOutsideInk, 48},
        // The middle column, white, at 150 between 100 and 200: 2 * 150 is
        // the window's mid2 exactly, so it is on the dark half; at 151 it
        // is light.
        LimitCase{"middleIsDark", 100, 120, 150, &TrialCounts::whiteEdgeDark, 8},
        LimitCase{"aboveMiddleIsLight", 100, 120, 151, &TrialCounts::whiteEdgeDark, 0}),
    [](const ::testing::TestParamInfo<LimitCase>& param) { return param.param.name; });

// The dilation reaches the 4 neighbours and no further: black one pixel
// right of the ink is inside Od, two pixels right is outside, and a
// diagonal neighbour is outside.
TEST(ContrastStatisticsTest, DilationIsTheFourNeighbourCross) {
    GrayPage page(12, 8, 220);
    page.at(4, 4) = 20;
    const GrayRegion region = regionOf(page, 0, 0, 12, 8);
    for (auto [x, r, outside] : {std::tuple{5, 4, 0}, {4, 3, 0}, {6, 4, 1}, {5, 5, 1}}) {
        Rendering out(12, 8, 4);
        out.setBlack(x, r);
        EXPECT_EQ(countTrialPlain(region, 100, out.bytes.data(), out.stride).blackOutsideInk,
                  outside)
            << x << "," << r;
        EXPECT_EQ(
            ContrastStatistics(region, 100).count(out.bytes.data(), out.stride).blackOutsideInk,
            outside)
            << x << "," << r;
    }
}

// A gray page with something for every count: smooth shading, dark
// strokes, flat tints and noise; and a rendering with runs and specks.
GrayPage variedPage(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    GrayPage page(width, height, 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < page.stride; ++x)
            page.at(x, y) = static_cast<uint8_t>(150 + (x * 7 + y * 3) % 90);
    std::uniform_int_distribution<int32_t> coord(0, std::max(page.stride, height));
    std::uniform_int_distribution<int32_t> level(0, 255);
    for (int32_t i = 0; i < (page.stride * height) / 40 + 3; ++i) {
        const int32_t x = coord(rng) % page.stride;
        const int32_t y = coord(rng) % height;
        const int32_t w = 1 + coord(rng) % 6;
        const int32_t h = 1 + coord(rng) % 6;
        page.fillRect(x, y, std::min(w, page.stride - x), std::min(h, height - y),
                      static_cast<uint8_t>(level(rng)));
    }
    return page;
}

void scribble(Rendering* out, std::mt19937* rng) {
    std::uniform_int_distribution<int32_t> byte(0, 255);
    for (uint8_t& b : out->bytes) b = static_cast<uint8_t>(byte(*rng));
    // Runs of white and black rows so that some edges are long.
    for (int32_t r = 0; r < out->height; r += 5)
        for (int32_t x = 0; x < out->stride; ++x)
            out->bytes[extent(int64_t{out->height - 1 - r} * out->stride + x)] =
                r % 10 == 0 ? 0x00 : 0xFF;
}

struct Shape {
    int32_t pageWidth, pageHeight, x, y, width, height, extraStride;
};
void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.width << " x " << s.height << " at " << s.x << ", " << s.y << " of " << s.pageWidth
        << " x " << s.pageHeight << ", stride padding " << s.extraStride;
}

class PackedEqualsPlainTest : public ::testing::TestWithParam<Shape> {};

// The packed counts, in every form the processor runs, equal the plain
// ones on varied pages and renderings:
// regions off the origin, widths around multiples of 32 and 64, output rows
// with padding (whose bits, random here, must not count).
TEST_P(PackedEqualsPlainTest, RandomRenderings) {
    const Shape s = GetParam();
    const GrayPage page = variedPage(s.pageWidth, s.pageHeight, 7u + uint32_t(s.width));
    const GrayRegion region = regionOf(page, s.x, s.y, s.width, s.height);
    std::mt19937 rng(static_cast<uint32_t>(s.width * 131 + s.height));
    for (int32_t threshold : {0, 120, 200, 255}) {
        for (int32_t trial = 0; trial < 3; ++trial) {
            Rendering out(s.width, s.height, tightStride(s.width) + s.extraStride);
            scribble(&out, &rng);
            const TrialCounts plain =
                countTrialPlain(region, threshold, out.bytes.data(), out.stride);
            for (const ContrastKernels* tier : availableContrastKernels()) {
                const ContrastStatistics statistics(region, threshold, *tier);
                EXPECT_EQ(statistics.count(out.bytes.data(), out.stride), plain)
                    << tier->name << ", T " << threshold << " trial " << trial;
            }
        }
    }
}

// And on the library's own renderings.
TEST_P(PackedEqualsPlainTest, LibraryRenderings) {
    const Shape s = GetParam();
    if (s.width < 5 || s.height < 5) GTEST_SKIP() << "below the library's smallest region";
    const GrayPage page = variedPage(s.pageWidth, s.pageHeight, 11u + uint32_t(s.height));
    const GrayRegion region = regionOf(page, s.x, s.y, s.width, s.height);
    for (int32_t contrast : {-50, -10, 0}) {
        Rendering out(s.width, s.height, tightStride(s.width) + s.extraStride, 0);
        ASSERT_EQ(Table_Bina_Ex(page.pixels.data(), page.stride, page.height, s.x, s.y, s.width,
                                s.height, out.bytes.data(), out.size(), out.stride, contrast),
                  RESULT_OK);
        const TrialCounts plain = countTrialPlain(region, 170, out.bytes.data(), out.stride);
        for (const ContrastKernels* tier : availableContrastKernels())
            EXPECT_EQ(ContrastStatistics(region, 170, *tier).count(out.bytes.data(), out.stride),
                      plain)
                << tier->name << ", contrast " << contrast;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PackedEqualsPlainTest,
    ::testing::Values(Shape{8, 5, 0, 0, 5, 5, 0},      // smallest region
                      Shape{12, 9, 3, 2, 1, 1, 0},     // one pixel
                      Shape{40, 20, 5, 3, 31, 13, 4},  // odd, off the origin
                      Shape{40, 12, 0, 0, 32, 12, 0}, Shape{40, 12, 4, 0, 33, 12, 8},
                      Shape{72, 10, 1, 1, 63, 8, 0}, Shape{72, 10, 0, 2, 64, 8, 4},
                      Shape{72, 10, 7, 0, 65, 10, 0}, Shape{140, 9, 3, 1, 129, 7, 12},
                      Shape{140, 30, 0, 0, 140, 30, 0}),
    [](const ::testing::TestParamInfo<Shape>& param) {
        const Shape& s = param.param;
        return std::to_string(s.width) + "x" + std::to_string(s.height) + "at" +
               std::to_string(s.x) + "_" + std::to_string(s.y) + "pad" +
               std::to_string(s.extraStride);
    });

// Shared over a pool's threads, the page's bands give the same counts.
TEST(ContrastStatisticsTest, BandsOnAPoolCountAlike) {
    const GrayPage page = variedPage(150, 300, 5);
    const GrayRegion region = regionOf(page, 2, 3, 141, 290);
    ThreadPool pool(4);
    std::mt19937 rng(3);
    Rendering out(141, 290, tightStride(141));
    scribble(&out, &rng);
    const TrialCounts plain = countTrialPlain(region, 180, out.bytes.data(), out.stride);
    EXPECT_EQ(ContrastStatistics(region, 180, &pool).count(out.bytes.data(), out.stride, &pool),
              plain);
    EXPECT_EQ(ContrastStatistics(region, 180).count(out.bytes.data(), out.stride, &pool), plain);
}

// The score's limits: 49 black edge pixels is too little ink, 50 is
// enough; 2 % of the black outside Od is allowed, a pixel more is not;
// the ink test comes first; an empty share counts as 0.
TEST(TrialScoreTest, Limits) {
    TrialCounts c;
    c.black = 1000;
    c.blackEdge = 50;
    c.blackEdgeStrong = 40;
    c.blackEdgeLight = 10;
    c.whiteEdgeStrong = 20;
    c.whiteEdgeDark = 10;
    c.blackOutsideInk = 20;
    EXPECT_DOUBLE_EQ(trialScore(c), 0.5 - 0.25);
    c.blackOutsideInk = 21;
    EXPECT_EQ(trialScore(c), -kInf);
    c.black = 1050;  // 21 is 2 % of 1050 exactly
    EXPECT_DOUBLE_EQ(trialScore(c), 0.25);
    c.black = 980;  // 20 is just over 2 % of 980
    c.blackOutsideInk = 20;
    EXPECT_EQ(trialScore(c), -kInf);
    c.blackEdge = 49;
    EXPECT_EQ(trialScore(c), kInf);
    c.blackOutsideInk = 1000;
    EXPECT_EQ(trialScore(c), kInf);

    TrialCounts empty;
    empty.black = 100;
    empty.blackEdge = 60;
    EXPECT_EQ(trialScore(empty), 0.0);
    empty.whiteEdgeStrong = 4;
    empty.whiteEdgeDark = 1;
    EXPECT_DOUBLE_EQ(trialScore(empty), 0.25);
    empty.whiteEdgeStrong = 0;
    empty.blackEdgeStrong = 8;
    empty.blackEdgeLight = 2;
    EXPECT_DOUBLE_EQ(trialScore(empty), -0.25);
}

// The search on tabulated scores: f at every contrast -50 ... 0, the
// choice, and the contrasts asked for, in order.
using Table = std::vector<double>;  // f(c) at [c + 50]

struct SearchCase {
    std::string name;
    Table f;
    int32_t chosen;
    std::vector<int32_t> trials;
    SearchRule rule = SearchRule::bisection;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchTest, ChoosesAndAsks) {
    const SearchCase& c = GetParam();
    ASSERT_EQ(c.f.size(), 51u);
    const ContrastSearch search = searchContrast(
        [&](int32_t contrast) -> std::optional<double> { return c.f[extent(contrast + 50)]; },
        c.rule);
    EXPECT_TRUE(search.complete);
    EXPECT_EQ(search.contrast, c.chosen);
    std::vector<int32_t> asked;
    for (const ContrastTrial& t : search.trials) {
        asked.push_back(t.contrast);
        EXPECT_EQ(t.score, c.f[extent(t.contrast + 50)]);
    }
    EXPECT_EQ(asked, c.trials);
}

// f(c) = (balance - c) / 10: positive below the balance.
Table line(int32_t balance) {
    Table f;
    for (int32_t c = -50; c <= 0; ++c) f.push_back((balance - c) / 10.0);
    return f;
}

// `below` up to and including contrast last, `above` after it.
Table step(int32_t last, double below, double above) {
    Table f;
    for (int32_t c = -50; c <= 0; ++c) f.push_back(c <= last ? below : above);
    return f;
}

Table with(Table f, int32_t contrast, double value) {
    f[extent(contrast + 50)] = value;
    return f;
}

// The trials of every bisection that ends on lo = -36, hi = -35.
const std::vector<int32_t> kTo36 = {-50, 0, -25, -38, -32, -35, -37, -36};

INSTANTIATE_TEST_SUITE_P(
    Tabulated, SearchTest,
    ::testing::Values(
        // The ends: f(-50) = 0 or -inf stops at once, f(-50) just positive
        // goes on; f(0) = 0 or +inf takes 0, f(0) just negative bisects.
        SearchCase{"lightestBalanced", step(-50, 0.0, -1.0), -50, {-50}},
        SearchCase{"lightestTooFat", step(-50, -kInf, 1.0), -50, {-50}},
        SearchCase{"darkestBalanced", step(-1, 1e-9, 0.0), 0, {-50, 0}},
        SearchCase{"darkestTooThin", step(0, kInf, kInf), 0, {-50, 0}},
        SearchCase{"lightestJustThin", with(step(-36, 0.5, -0.5), -50, 1e-9), -34, kTo36},
        SearchCase{"darkestJustFat", with(step(-36, 0.5, -0.5), 0, -1e-9), -34, kTo36},
        // Floor midpoints, ending on lo = -21, hi = -20, where f(-20) = 0
        // is the smaller: c* = -20, chosen -18.
        SearchCase{"bisection", line(-20), -18, {-50, 0, -25, -13, -19, -22, -21, -20}},
        // f(m) = 0 at a midpoint moves hi there.
        SearchCase{"zeroAtMidpoint",
                   with(step(-26, 1.0, -1.0), -25, 0.0),
                   -23,
                   {-50, 0, -25, -38, -32, -29, -27, -26}},
        // |f| equal on both ends: lo (-36 + 2); just smaller on hi: hi.
        SearchCase{"tieKeepsLo", step(-36, 0.5, -0.5), -34, kTo36},
        SearchCase{"smallerHi", with(step(-36, 0.5, -0.5), -35, -0.4999), -33, kTo36},
        SearchCase{"smallerLo", with(step(-36, 0.5, -0.5), -36, 0.4999), -34, kTo36},
        // +inf to -36, -inf after: a tie of infinities, lo; a finite end
        // beats an infinite one.
        SearchCase{"infinities", step(-36, kInf, -kInf), -34, kTo36},
        SearchCase{"finiteBeatsInfinite", with(step(-36, kInf, -kInf), -35, -5.0), -33, kTo36},
        // Balance at -1: -1 + 2 is past 0, so 0.
        SearchCase{"plusTwoCapped",
                   with(step(-1, 0.1, -0.5), -1, 0.1),
                   0,
                   {-50, 0, -25, -13, -7, -4, -2, -1}}),
    [](const ::testing::TestParamInfo<SearchCase>& param) { return param.param.name; });

// The secant search: the same ends (the first cases above, with either
// rule), then cuts where the line through the bracket's ends crosses 0.
INSTANTIATE_TEST_SUITE_P(
    Secant, SearchTest,
    ::testing::Values(
        SearchCase{"lightestBalanced", step(-50, 0.0, -1.0), -50, {-50}, SearchRule::secant},
        SearchCase{"darkestBalanced", step(-1, 1e-9, 0.0), 0, {-50, 0}, SearchRule::secant},
        // f(-20) = 0 found at the first cut; the next cut, clamped inside
        // the bracket, closes it.
        SearchCase{"straight", line(-20), -18, {-50, 0, -20, -21}, SearchRule::secant},
        // Cuts at -25, -38 (lo's score halved: kept twice), -46: a
        // bracket 4 wide ends the search (a tie: lo, -50 + 2).
        SearchCase{
            "stopsAtFour", step(-49, 1.0, -1.0), -48, {-50, 0, -25, -38, -46}, SearchRule::secant},
        // A bracket 5 wide (-47 ... -42) goes on. Two cuts (-9, -16) that
        // left 34 of 50 are followed by a midpoint (-33).
        SearchCase{"goesOnAtFive",
                   step(-47, 1.0, -0.2),
                   -43,
                   {-50, 0, -9, -16, -33, -41, -47, -42, -45},
                   SearchRule::secant},
        // Infinite ends: midpoints, as bisection, until the width is 4 or less.
        SearchCase{"infinities",
                   step(-36, kInf, -kInf),
                   -36,
                   {-50, 0, -25, -38, -32, -35},
                   SearchRule::secant},
        // A cliff that the line misses by far: midpoints after every two
        // cuts that barely move lo (11 trials; one per contrast without).
        SearchCase{"cliff",
                   step(-11, 0.02, -1.0),
                   -12,
                   {-50, 0, -49, -48, -24, -23, -20, -10, -19, -18, -14},
                   SearchRule::secant}),
    [](const ::testing::TestParamInfo<SearchCase>& param) { return param.param.name; });

// f(c) = (balance - c) / 64, exact in binary: a fall of 0.016 a step.
Table line64(int32_t balance) {
    Table f;
    for (int32_t c = -50; c <= 0; ++c) f.push_back((balance - c) / 64.0);
    return f;
}

// The predicted search: a first cut where f(-50) points at 0.02 a step,
// then the line through the nearest trials either side of 0 (or the last
// two when all are positive), each aimed at the choice (crossing + 2).
constexpr SearchRule kPredicted = SearchRule::predicted;
INSTANTIATE_TEST_SUITE_P(
    Predicted, SearchTest,
    ::testing::Values(
        SearchCase{"lightestBalanced", step(-50, 0.0, -1.0), -50, {-50}, kPredicted},
        // 20/64 at -50 aims at -33 (-34.4 down, + 2); f(-33) > 0, the line
        // through -50 and -33 crosses at -30: -28, where f is negative and
        // the bracket's line crosses at -30 again, so -28 is the choice.
        SearchCase{"fromTheLightest", line64(-30), -28, {-50, -33, -28}, kPredicted},
        // The first cut's floor on either side of a whole step: f(-50)
        // 0.399 aims at -29 (-30.05 down, + 2), 0.401 at -28.
        SearchCase{"floorJustBelow", with(line64(-30), -50, 0.399), -29, {-50, -29}, kPredicted},
        SearchCase{"floorJustAbove", with(line64(-30), -50, 0.401), -28, {-50, -28}, kPredicted},
        // f(-50) = 1 aims at 0. There f = -0.075 crosses at -3.5: the aim
        // -2 is kNearTrial from 0, taken; -0.1 crosses at -4.5: the aim -3
        // is one further, tried.
        SearchCase{"nearTaken", step(-4, 1.0, -0.075), 0, {-50, 0}, kPredicted},
        SearchCase{"nearJustMissed", step(-4, 1.0, -0.1), -3, {-50, 0, -3, -6}, kPredicted},
        // Positive at 0 as well: 0.
        SearchCase{"allThinTakesZero", step(0, 1.0, 1.0), 0, {-50, 0}, kPredicted},
        // An infinite end: the first cut at the middle, then midpoints of
        // the bracket while an end is infinite.
        SearchCase{
            "tooFewEdgesFirst", step(-30, kInf, -0.5), -29, {-50, -25, -36, -29}, kPredicted},
        SearchCase{"tintAtHi",
                   with(step(-20, 0.3, -kInf), -50, 0.3),
                   -15,
                   {-50, -33, -15, -22},
                   kPredicted},
        // All positive and f not falling between the last two: halfway to
        // 0; the fifth trial ends the search at its aim, tried or not.
        SearchCase{"notFalling", step(-10, 0.1, -0.5), -13, {-50, -43, -20, -8, -16}, kPredicted}),
    [](const ::testing::TestParamInfo<SearchCase>& param) { return param.param.name; });

// Sharp edges at a searched page's choice (errW under 0.19) move it 8
// darker, up to 0; a page that ended at -50 keeps it.
TEST(DarkenSharpEdgesTest, Limits) {
    struct Case {
        int32_t choice, whiteEdgeStrong, whiteEdgeDark, chosen;
    };
    const Case cases[] = {
        {-30, 100, 18, -22},  // errW 0.18: darker
        {-30, 100, 19, -30},  // errW 0.19: kept
        {-30, 0, 0, -22},     // an empty share counts as 0
        {-50, 100, 0, -50},   // no search
        {-49, 100, 0, -41},   // a search, however short
        {-5, 100, 10, 0},     // capped at 0
    };
    for (const Case& c : cases) {
        TrialCounts counts;
        counts.whiteEdgeStrong = c.whiteEdgeStrong;
        counts.whiteEdgeDark = c.whiteEdgeDark;
        EXPECT_EQ(darkenSharpEdges(c.choice, counts), c.chosen)
            << c.choice << " " << c.whiteEdgeDark << "/" << c.whiteEdgeStrong;
    }
}

// A score that gives up (a failed render) ends the search there.
TEST(SearchTest, EndsWhenTheScoreGivesUp) {
    int32_t asked = 0;
    const ContrastSearch search = searchContrast([&](int32_t c) -> std::optional<double> {
        if (++asked == 3) return std::nullopt;
        return c < -20 ? 1.0 : -1.0;
    });
    EXPECT_FALSE(search.complete);
    ASSERT_EQ(search.trials.size(), 2u);
    EXPECT_EQ(search.trials[1].contrast, 0);
    EXPECT_EQ(asked, 3);
}

// A small form: paper with a tinted band, strokes 1 to 4 pixels wide in
// dark ink over both, the edges softened as a scanner's are.
GrayPage formPage(int32_t width, int32_t height) {
    GrayPage sharp(width, height, 232);
    sharp.fillRect(0, height / 3, width, height / 4, 170);
    for (int32_t y = 6; y + 12 < height; y += 14) {
        for (int32_t x = 4; x + 10 < width; x += 9) {
            const int32_t stroke = 1 + (x / 9 + y / 14) % 4;
            sharp.fillRect(x, y, stroke, 9, 45);
            sharp.fillRect(x, y + 8, 6, std::min(stroke, 2), 45);
        }
    }
    GrayPage page(width, height, 0);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < page.stride; ++x) {
            int32_t sum = 0;
            int32_t n = 0;
            for (int32_t v = std::max(0, y - 1); v <= std::min(height - 1, y + 1); ++v) {
                for (int32_t u = std::max(0, x - 1); u <= std::min(page.stride - 1, x + 1); ++u) {
                    sum += sharp.at(u, v);
                    ++n;
                }
            }
            page.at(x, y) = static_cast<uint8_t>(sum / n);
        }
    }
    return page;
}

struct Page {
    GrayPage gray;
    int32_t x, y, width, height;
    int32_t stride() const { return tightStride(width); }
    int32_t render(int32_t contrast, uint8_t* out) const {
        return Table_Bina_Ex(gray.pixels.data(), gray.stride, gray.height, x, y, width, height, out,
                             static_cast<uint32_t>(int64_t{stride()} * height), stride(), contrast);
    }
    GrayRegion region() const { return regionOf(gray, x, y, width, height); }
    int32_t otsu() const {
        Rendering out(width, height, stride());
        return analyzeCall(gray.pixels.data(), gray.stride, gray.height, x, y, width, height,
                           out.bytes.data(), out.size(), out.stride, 0)
            .thresholds.otsuThreshold;
    }
};

class ChooseContrastTest : public ::testing::Test {
protected:
    Page page{formPage(300, 220), 7, 5, 283, 207};
};

// The choice is the search on each contrast's plain counts, and leaves the
// chosen contrast's rendering, rendering once more only when the last
// trial was not the chosen contrast.
TEST_F(ChooseContrastTest, ChoosesAsTheSearchOnPlainCountsAndLeavesThatRendering) {
    const int32_t otsu = page.otsu();
    std::vector<TrialCounts> counts;
    const ContrastSearch expected = searchContrast([&](int32_t c) -> std::optional<double> {
        Rendering out(page.width, page.height, page.stride());
        EXPECT_EQ(page.render(c, out.bytes.data()), RESULT_OK);
        counts.push_back(countTrialPlain(page.region(), otsu, out.bytes.data(), out.stride));
        return trialScore(counts.back());
    });
    ASSERT_TRUE(expected.complete);
    ASSERT_GE(expected.trials.size(), 2u) << "the page should need a search";
    // The sharp-edge rule on the counts of the trial nearest the search's
    // choice, the later on a tie.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < expected.trials.size(); ++i)
        if (std::abs(expected.trials[i].contrast - expected.contrast) <=
            std::abs(expected.trials[nearest].contrast - expected.contrast))
            nearest = i;
    const int32_t chosen = darkenSharpEdges(expected.contrast, counts[nearest]);

    Rendering out(page.width, page.height, page.stride(), 0);
    std::vector<int32_t> rendered;
    const ContrastChoice choice = chooseContrast(
        page.region(), otsu,
        [&](int32_t c, uint8_t* buffer) {
            rendered.push_back(c);
            return page.render(c, buffer);
        },
        out.bytes.data(), out.stride);
    EXPECT_EQ(choice.result, RESULT_OK);
    EXPECT_EQ(choice.contrast, chosen);
    ASSERT_EQ(choice.trials.size(), expected.trials.size());
    for (std::size_t i = 0; i < choice.trials.size(); ++i) {
        EXPECT_EQ(choice.trials[i].contrast, expected.trials[i].contrast);
        EXPECT_EQ(choice.trials[i].score, expected.trials[i].score);
    }
    const bool lastWasChosen = expected.trials.back().contrast == chosen;
    EXPECT_EQ(rendered.size(), expected.trials.size() + (lastWasChosen ? 0u : 1u));
    Rendering want(page.width, page.height, page.stride(), 0);
    ASSERT_EQ(page.render(choice.contrast, want.bytes.data()), RESULT_OK);
    EXPECT_EQ(out.bytes, want.bytes);

    // From one analysis of the page, on this thread and on a pool.
    for (ThreadPool* pool : {static_cast<ThreadPool*>(nullptr), new ThreadPool(3)}) {
        Rendering byCalls(page.width, page.height, page.stride(), 0);
        const ContrastChoice again = binarizeChosenContrast(
            page.gray.pixels.data(), page.gray.stride, page.gray.height, page.x, page.y, page.width,
            page.height, byCalls.bytes.data(), byCalls.size(), byCalls.stride, pool);
        EXPECT_EQ(again.result, RESULT_OK);
        EXPECT_EQ(again.contrast, choice.contrast);
        EXPECT_EQ(again.trials.size(), choice.trials.size());
        EXPECT_EQ(byCalls.bytes, want.bytes);
        delete pool;
    }
}

// A page large enough to be shared out over a pool (at least 2^20
// pixels): the analysis, the renders and the statistics in bands give the
// choice and the bits of the same page on one thread.
TEST(ChooseContrastOnAPoolTest, SharedPageChoosesAlike) {
    const GrayPage page = formPage(1100, 1000);
    const int32_t stride = tightStride(1100);
    Rendering alone(1100, 1000, stride, 0);
    Rendering shared(1100, 1000, stride, 0);
    const ContrastChoice one =
        binarizeChosenContrast(page.pixels.data(), page.stride, page.height, 0, 0, 1100, 1000,
                               alone.bytes.data(), alone.size(), alone.stride);
    ThreadPool pool(4);
    const ContrastChoice many =
        binarizeChosenContrast(page.pixels.data(), page.stride, page.height, 0, 0, 1100, 1000,
                               shared.bytes.data(), shared.size(), shared.stride, &pool);
    ASSERT_EQ(one.result, RESULT_OK);
    ASSERT_GE(one.trials.size(), 2u) << "the page should need a search";
    EXPECT_EQ(many.result, RESULT_OK);
    EXPECT_EQ(many.contrast, one.contrast);
    ASSERT_EQ(many.trials.size(), one.trials.size());
    for (std::size_t i = 0; i < one.trials.size(); ++i) {
        EXPECT_EQ(many.trials[i].contrast, one.trials[i].contrast);
        EXPECT_EQ(many.trials[i].score, one.trials[i].score);
    }
    EXPECT_EQ(shared.bytes, alone.bytes);
    Rendering want(1100, 1000, stride, 0);
    ASSERT_EQ(Table_Bina_Ex(page.pixels.data(), page.stride, page.height, 0, 0, 1100, 1000,
                            want.bytes.data(), want.size(), want.stride, one.contrast),
              RESULT_OK);
    EXPECT_EQ(alone.bytes, want.bytes);
}

// When the last trial is the choice, its rendering stays: -50 chosen at
// the first trial renders once.
TEST_F(ChooseContrastTest, KeepsTheLastTrialWhenItIsTheChoice) {
    Rendering out(page.width, page.height, page.stride(), 0);
    int32_t renders = 0;
    // With T = -1 nothing is ink, so a rendering black on its left half
    // has all its black outside Od, and more than enough black edges:
    // -inf at the first trial.
    const ContrastChoice choice = chooseContrast(
        page.region(), -1,
        [&](int32_t, uint8_t* buffer) {
            ++renders;
            Rendering half(page.width, page.height, page.stride());
            for (int32_t r = 0; r < page.height; ++r)
                for (int32_t x = 0; x < page.width / 2; ++x) half.setBlack(x, r);
            std::copy(half.bytes.begin(), half.bytes.end(), buffer);
            return int32_t{RESULT_OK};
        },
        out.bytes.data(), out.stride);
    EXPECT_EQ(choice.result, RESULT_OK);
    ASSERT_EQ(choice.trials.size(), 1u);
    EXPECT_EQ(choice.trials[0].score, -kInf);
    EXPECT_EQ(choice.contrast, -50);
    EXPECT_EQ(renders, 1);
}

// A failed render ends the choice with its code and the trials before it;
// arguments the library refuses end it at the first call.
TEST_F(ChooseContrastTest, AFailedRenderEndsTheChoice) {
    const int32_t otsu = page.otsu();
    for (int32_t failAt : {1, 2}) {
        Rendering out(page.width, page.height, page.stride(), 0);
        int32_t calls = 0;
        const ContrastChoice choice = chooseContrast(
            page.region(), otsu,
            [&](int32_t c, uint8_t* buffer) {
                return ++calls == failAt ? int32_t{RESULT_NO_MEMORY} : page.render(c, buffer);
            },
            out.bytes.data(), out.stride);
        EXPECT_EQ(choice.result, RESULT_NO_MEMORY);
        EXPECT_EQ(calls, failAt);
        EXPECT_EQ(choice.trials.size(), static_cast<std::size_t>(failAt - 1));
    }
    Rendering out(page.width, page.height, page.stride(), 0);
    const ContrastChoice refused = binarizeChosenContrast(
        page.gray.pixels.data(), page.gray.stride, page.gray.height, page.x, page.y,
        page.gray.stride, page.height, out.bytes.data(), out.size(), out.stride);
    EXPECT_EQ(refused.result, RESULT_BAD_ARGUMENT);
    EXPECT_TRUE(refused.trials.empty());
}

}  // namespace
}  // namespace morvane::frontend
