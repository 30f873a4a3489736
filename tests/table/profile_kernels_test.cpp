// The vector form of the profile pass against the plain one, on random
// regions laid out so that a read past the plain form's last byte leaves the
// buffer (caught under AddressSanitizer) and a read of a byte between rows
// changes the sums.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "histogram/histogram_kernels.h"
#include "support/region_fixture.h"
#include "table/profile_kernels.h"

namespace morvane {
namespace {

#if MORVANE_HAVE_SSE2

using testing::Content;
using testing::RegionFixture;

struct Profiles {
    std::vector<int64_t> rows, cols;
};

// Both forms start from the same nonzero profiles, which they add to; the
// vector form's scratch starts with garbage.
void expectSameProfiles(const RegionFixture& fixture, std::mt19937* random) {
    const RegionView region = fixture.region;
    std::uniform_int_distribution<int64_t> start(0, int64_t{1} << 40);
    Profiles plain{std::vector<int64_t>(static_cast<std::size_t>(region.height)),
                   std::vector<int64_t>(static_cast<std::size_t>(region.width))};
    for (int64_t& v : plain.rows) v = start(*random);
    for (int64_t& v : plain.cols) v = start(*random);
    Profiles vector = plain;
    std::vector<int64_t> scratch(static_cast<std::size_t>(region.width));
    for (int64_t& v : scratch) v = start(*random) * 977;

    Profiles counting = plain;
    addProfilesScalar(region, plain.rows.data(), plain.cols.data());
    addProfilesSse2(region, vector.rows.data(), vector.cols.data(), scratch.data());
    EXPECT_EQ(vector.rows, plain.rows);
    EXPECT_EQ(vector.cols, plain.cols);

    // The sweep that counts levels as well: the same profiles, and counts
    // added to what the array held.
    std::vector<HistogramCount> plainLevels(kGrayLevels), levels(kGrayLevels);
    for (HistogramCount& v : plainLevels) v = start(*random);
    levels = plainLevels;
    for (int64_t& v : scratch) v = start(*random) * 977;
    countLevelsScalar(region, plainLevels.data());
    addProfilesCountingSse2(region, counting.rows.data(), counting.cols.data(), scratch.data(),
                            levels.data());
    EXPECT_EQ(counting.rows, plain.rows);
    EXPECT_EQ(counting.cols, plain.cols);
    EXPECT_EQ(levels, plainLevels);
}

// Random sizes (widths round multiples of 16 and far from them), strides,
// offsets and every kind of content.
TEST(ProfileKernels, VectorProfilesEqualPlainProfilesOnRandomRegions) {
    std::mt19937 random;
    testing::forEachRandomRegion(611, 600, 400, &random, [&](const RegionFixture& fixture) {
        expectSameProfiles(fixture, &random);
    });
}

// A 16-bit column sum holds 257 rows of 255: regions around and past that
// height, in one flush block, across several and with an odd last row, are
// only right if the sums are flushed in time.
TEST(ProfileKernels, TallColumnsAreFlushedBeforeTheyWrap) {
    std::mt19937 random(3);
    for (int32_t height : {255, 256, 257, 258, 511, 512, 513, 1301}) {
        for (Content content : {Content::Level255, Content::PaperNoise}) {
            const RegionFixture fixture(37, height, 5, 3, content, &random);
            SCOPED_TRACE(::testing::Message() << "height " << height << ", content "
                                              << static_cast<int>(content));
            expectSameProfiles(fixture, &random);
        }
    }
}

#endif

}  // namespace
}  // namespace morvane
