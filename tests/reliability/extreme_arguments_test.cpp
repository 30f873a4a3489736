// Extreme but valid arguments: strides and heights at the 32-bit limits with
// small regions, regions on every edge of the image, output strides far above
// the minimum, size products that wrap in 32 bits, contrast at both ends, and
// pages entirely at levels 0, 1 or 255.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "pipeline/pipeline.h"
#include "pixel/edge_marking.h"
#include "reliability/random_pages.h"
#include "reliability/sparse_image.h"

namespace morvane::testing {
namespace {

constexpr int32_t kWidestStride = std::numeric_limits<int32_t>::max() / 4 * 4;  // 2^31 - 4
constexpr int32_t kTallest = std::numeric_limits<int32_t>::max();

struct Captured : PipelineObserver {
    ThresholdTrace thresholds = {};
    void onThresholds(const ThresholdTrace& t) override { thresholds = t; }
};

CallResult runTraced(const GrayPage& page, int32_t x, int32_t y, int32_t w, int32_t h,
                     int32_t contrast, Captured* captured) {
    Bilevel out(w, h, 0x00);
    CallResult result;
    result.code =
        binarizeTraced(page.pixels.data(), page.stride, page.height, x, y, w, h, out.bytes.data(),
                       static_cast<uint32_t>(out.bytes.size()), out.stride, contrast, captured);
    result.output = out.bytes;
    return result;
}

// A small region of an image whose stride or height is at the 32-bit limit.
// Only the region's pages exist; the result must equal that of the same
// pixels in an image of the region's own size.
struct SparseCase {
    const char* name;
    int32_t stride, height, x, y, w, h;
};
void PrintTo(const SparseCase& c, std::ostream* os) { *os << c.name; }

class SparseSource : public ::testing::TestWithParam<SparseCase> {};

TEST_P(SparseSource, SameResultAsTheRegionAlone) {
    const SparseCase& c = GetParam();
    SparseImage image(c.stride, c.height);
    ASSERT_TRUE(image.ok()) << "cannot reserve the address space";
    std::mt19937 rng(static_cast<uint32_t>(c.w * 131 + c.h));
    const GrayPage region = randomForm(rng, c.w, c.h);
    ASSERT_TRUE(image.place(c.x, c.y, region, c.w, c.h));
    for (const int32_t contrast : {0, -50, 50}) {
        const CallResult expected = runRegion(region, 0, 0, c.w, c.h, contrast);
        ASSERT_EQ(expected.code, RESULT_OK);
        const int32_t outputStride = (c.w + 31) / 32 * 4;
        std::vector<uint8_t> out(extent(int64_t{outputStride} * c.h), 0x00);
        EXPECT_EQ(Table_Bina_Ex(image.data(), c.stride, c.height, c.x, c.y, c.w, c.h, out.data(),
                                static_cast<uint32_t>(out.size()), outputStride, contrast),
                  RESULT_OK);
        EXPECT_EQ(out, expected.output) << "contrast " << contrast;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LimitsOfStrideAndHeight, SparseSource,
    ::testing::Values(SparseCase{"widest_stride_right_edge", kWidestStride, 6, kWidestStride - 40,
                                 0, 40, 6},
                      SparseCase{"widest_stride_bottom_left", kWidestStride, 48, 0, 12, 37, 36},
                      SparseCase{"tallest_image_top_rows", 8, kTallest, 0, 0, 8, 40},
                      SparseCase{"tallest_image_bottom_rows", 8, kTallest, 3, kTallest - 45, 5, 45},
                      SparseCase{"tallest_image_middle", 64, kTallest, 10, 1 << 30, 54, 50},
                      SparseCase{"both_large_far_corner", 1 << 20, 1 << 20, (1 << 20) - 70,
                                 (1 << 20) - 50, 70, 50}),
    [](const ::testing::TestParamInfo<SparseCase>& tested) {
        return std::string(tested.param.name);
    });

// Regions that wrap the checks' products in 32 bits, or that describe
// gigabytes: refused before any pixel is read (the image has no readable
// page) and before any output byte is written.
TEST(ExtremeArguments, WrappingSizesAreRefusedUntouched) {
    SparseImage image(kWidestStride, 64);
    ASSERT_TRUE(image.ok());
    struct Case {
        int32_t x, y, w, h;
        uint32_t outputSize;
        int32_t outputStride;
        int32_t expected;
    };
    const Case cases[] = {
        // outputStride x regionHeight = 2^33, 0 in 32 bits.
        {0, 0, 40, 8, 0u, 1 << 30, RESULT_BAD_OUTPUT},
        // 2^32 + 32, 32 in 32 bits.
        {0, 0, 40, 8, 32u, (1 << 29) + 4, RESULT_BAD_OUTPUT},
        // 5 x (2^31 - 4), 2^31 - 20 in 32 bits.
        {0, 0, 40, 5, 2147483628u, kWidestStride, RESULT_BAD_OUTPUT},
        // regionWidth + 31 passes 2^31: the smallest stride is 2^28.
        {0, 0, kWidestStride, 5, 5u * 4, 4, RESULT_BAD_OUTPUT},
        {0, 0, kWidestStride, 5, 5u * (1u << 28) + 1, 1 << 28, RESULT_BAD_OUTPUT},
        // regionX + regionWidth and regionY + regionHeight past the limits.
        {kWidestStride - 8, 0, kWidestStride, 5, 20u, 4, RESULT_BAD_ARGUMENT},
        {0, 60, 40, kTallest, 0u, 8, RESULT_BAD_ARGUMENT},
        {std::numeric_limits<int32_t>::min(), 0, 40, 5, 40u, 8, RESULT_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(64, 0x3C);
        EXPECT_EQ(Table_Bina_Ex(image.data(), kWidestStride, 64, c.x, c.y, c.w, c.h, out.data(),
                                c.outputSize, c.outputStride, 0),
                  c.expected)
            << c.x << "," << c.y << " " << c.w << " x " << c.h << " stride " << c.outputStride;
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0x3C));
    }
}

TEST(ExtremeArguments, WideOutputStrideOnlyAddsWhiteBytes) {
    std::mt19937 rng(7);
    const GrayPage page = randomForm(rng, 60, 40);
    const CallResult narrow = runRegion(page, 10, 3, 45, 37, 0);
    ASSERT_EQ(narrow.code, RESULT_OK);
    const int32_t stride = 1 << 22;
    std::vector<uint8_t> wide(static_cast<std::size_t>(stride) * 37, 0x00);
    ASSERT_EQ(Table_Bina_Ex(page.pixels.data(), page.stride, page.height, 10, 3, 45, 37,
                            wide.data(), static_cast<uint32_t>(wide.size()), stride, 0),
              RESULT_OK);
    for (std::size_t row = 0; row < 37; ++row) {
        const uint8_t* bytes = wide.data() + row * stride;
        ASSERT_TRUE(std::equal(bytes, bytes + 8, narrow.output.data() + row * 8)) << row;
        ASSERT_EQ(std::count(bytes + 8, bytes + stride, 0xFF), stride - 8) << row;
    }
}

// A region anywhere in the image, the row fill included (a page 101 pixels
// wide stored with stride 104), gives the result of its pixels alone, with
// white past its last column.
TEST(ExtremeArguments, RegionsOnEveryEdgeMatchTheRegionAlone) {
    std::mt19937 rng(11);
    for (const bool noise : {false, true}) {
        const GrayPage page = noise ? randomNoise(rng, 101, 83) : randomForm(rng, 101, 83);
        ASSERT_EQ(page.stride, 104);
        const int32_t W = 104, H = 83;
        struct Region {
            int32_t x, y, w, h;
        };
        const Region regions[] = {
            {0, 0, W, H},  // whole image
            {0, 20, 40, 40},
            {W - 40, 20, 40, 40},  // left, right edge
            {30, 0, 50, 33},
            {30, H - 33, 50, 33},  // top, bottom edge
            {0, 0, 5, 5},
            {W - 5, 0, 5, 5},
            {0, H - 5, 5, 5},
            {W - 5, H - 5, 5, 5},
            {0, 0, 5, H},
            {W - 5, 0, 5, H},
            {0, 0, W, 5},
            {0, H - 5, W, 5},
            {W - 37, H - 41, 37, 41},  // bottom-right corner
        };
        for (const Region& r : regions) {
            for (const int32_t contrast : {-50, 0, 50}) {
                SCOPED_TRACE(::testing::Message()
                             << (noise ? "noise " : "form ") << r.x << "," << r.y << " " << r.w
                             << " x " << r.h << " contrast " << contrast);
                const CallResult got = runRegion(page, r.x, r.y, r.w, r.h, contrast);
                const GrayPage alone = copyRegion(page, r.x, r.y, r.w, r.h);
                EXPECT_TRUE(got == runRegion(alone, 0, 0, r.w, r.h, contrast));
                const int32_t stride = (r.w + 31) / 32 * 4;
                for (int32_t row = 0; row < r.h; ++row)
                    for (int32_t c = r.w; c < stride * 8; ++c)
                        ASSERT_TRUE(got.output[extent(int64_t{row} * stride + c / 8)] &
                                    (0x80 >> (c % 8)))
                            << "bit past the region at " << c << "," << row;
            }
        }
    }
}

TEST(ExtremeArguments, ContrastAtBothEndsPinsTheThresholds) {
    std::mt19937 rng(23);
    for (int trial = 0; trial < 6; ++trial) {
        const GrayPage page =
            trial == 5 ? randomNoise(rng, 90, 70)
                       : randomForm(rng, uniformInt(rng, 20, 200), uniformInt(rng, 20, 150));
        const int32_t w = page.stride, h = page.height;
        Captured plus, minus;
        ASSERT_EQ(runTraced(page, 0, 0, w, h, 50, &plus).code, RESULT_OK);
        ASSERT_EQ(runTraced(page, 0, 0, w, h, -50, &minus).code, RESULT_OK);
        EXPECT_EQ(plus.thresholds.finalEdgeThreshold, 0);
        EXPECT_EQ(plus.thresholds.finalGlobalThreshold, plus.thresholds.refinedGlobal);
        EXPECT_EQ(minus.thresholds.finalEdgeThreshold, 255);
        EXPECT_EQ(minus.thresholds.finalBaseThreshold, 0);
        EXPECT_EQ(minus.thresholds.finalGlobalThreshold, 0);
    }
}

// Pages of one level. Levels 0 and 1 leave an empty histogram: base
// threshold 0 and edge threshold 0 (255 at contrast -50). Level 255 gives a
// base threshold of 128 and an edge threshold of 255 (0 at contrast 50).
// With edge threshold 0 every examined pixel's neighbours are marked; the
// block stage erases the marks of blocks whose marks average 0 and leaves
// those outside the block grid; the surface then blackens the pixels at or
// below the base threshold in all but the last four rows and columns.
struct UniformCase {
    uint8_t level;
    int32_t contrast;
    int32_t edge;  // expected edge threshold after the contrast shift
    int32_t base;  // expected base threshold after the contrast shift
};
void PrintTo(const UniformCase& c, std::ostream* os) {
    *os << "level " << int{c.level} << ", contrast " << c.contrast;
}

class UniformPage : public ::testing::TestWithParam<UniformCase> {};

TEST_P(UniformPage, GivesTheDerivedImage) {
    const UniformCase& u = GetParam();
    for (const auto& size :
         {std::pair<int32_t, int32_t>{5, 5}, {13, 9}, {40, 30}, {100, 70}, {37, 68}}) {
        const int32_t w = size.first, h = size.second;
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        const GrayPage page(w, h, u.level);
        Captured captured;
        const CallResult got = runTraced(page, 0, 0, w, h, u.contrast, &captured);
        ASSERT_EQ(got.code, RESULT_OK);
        EXPECT_EQ(captured.thresholds.finalEdgeThreshold, u.edge);
        EXPECT_EQ(captured.thresholds.finalBaseThreshold, u.base);

        Bilevel expected(w, h, 0xFF);
        if (u.edge == 0) {
            Bilevel marks(w, h, 0xFF);
            markEdges(page.view(0, 0, w, h), marks.bitmap(), 0);
            const int32_t gridWidth = (w - 4 + 31) / 32 * 32, gridHeight = (h - 4 + 31) / 32 * 32;
            for (int32_t r = 0; r < h; ++r)
                for (int32_t c = 0; c < w; ++c)
                    if (!marks.white(c, r) && (c >= gridWidth || r >= gridHeight))
                        expected.setBlack(c, r);
        }
        if (u.level <= u.base)
            for (int32_t r = 0; r < h - 4; ++r)
                for (int32_t c = 0; c < w - 4; ++c) expected.setBlack(c, r);
        EXPECT_EQ(got.output, expected.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(OneLevel, UniformPage,
                         ::testing::Values(UniformCase{0, 0, 0, 0}, UniformCase{0, 50, 0, 0},
                                           UniformCase{0, -50, 255, 0}, UniformCase{1, -50, 255, 0},
                                           UniformCase{255, 0, 255, 128},
                                           UniformCase{255, -50, 255, 0}),
                         [](const ::testing::TestParamInfo<UniformCase>& tested) {
                             const UniformCase& u = tested.param;
                             return "level" + std::to_string(u.level) + "_contrast" +
                                    (u.contrast < 0 ? "minus" + std::to_string(-u.contrast)
                                                    : std::to_string(u.contrast));
                         });

}  // namespace
}  // namespace morvane::testing
