// Each tier's profile pass, plain and counting, against the plain loops, on
// random regions laid out so that a read past the plain form's last byte leaves the
// buffer (caught under AddressSanitizer) and a read of a byte between rows
// changes the sums.
#include "table/profile_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "common/kernel_table.h"
#include "histogram/histogram_kernels.h"
#include "support/kernel_tiers.h"
#include "support/region_fixture.h"

namespace morvane {
namespace {

using testing::Content;
using testing::RegionFixture;

struct Profiles {
    std::vector<int64_t> rows, cols;
};

// Every form starts from the same nonzero profiles, which it adds to; the
// scratch of the table's forms starts with garbage.
void expectSameProfiles(const RegionFixture& fixture, std::mt19937* random) {
    const RegionView region = fixture.region;
    std::uniform_int_distribution<int64_t> start(0, int64_t{1} << 40);
    Profiles initial{std::vector<int64_t>(static_cast<std::size_t>(region.height)),
                     std::vector<int64_t>(static_cast<std::size_t>(region.width))};
    for (int64_t& v : initial.rows) v = start(*random);
    for (int64_t& v : initial.cols) v = start(*random);
    std::vector<HistogramCount> initialLevels(kGrayLevels);
    for (HistogramCount& v : initialLevels) v = start(*random);

    Profiles plain = initial;
    std::vector<HistogramCount> plainLevels = initialLevels;
    addProfilesScalar(region, plain.rows.data(), plain.cols.data(), nullptr);
    countLevelsScalar(region, plainLevels.data());

    std::vector<int64_t> scratch(static_cast<std::size_t>(region.width));
    std::vector<uint32_t> pairs(kPairCounts);
    for (KernelTier tier : testing::kEveryTier) {
        const KernelTable* kernels = kernelsFor(tier);
        if (kernels == nullptr) continue;
        SCOPED_TRACE(kernels->name);
        Profiles profiles = initial;
        for (int64_t& v : scratch) v = start(*random) * 977;
        kernels->addProfiles(region, profiles.rows.data(), profiles.cols.data(), scratch.data());
        EXPECT_EQ(profiles.rows, plain.rows);
        EXPECT_EQ(profiles.cols, plain.cols);

        // The sweep that counts levels as well, through single levels and
        // through a pair table that starts with garbage: the same profiles,
        // and counts added to what the array held.
        for (bool byPairs : {false, true}) {
            SCOPED_TRACE(byPairs ? "pair table" : "single levels");
            Profiles counting = initial;
            std::vector<HistogramCount> levels = initialLevels;
            for (int64_t& v : scratch) v = start(*random) * 977;
            std::fill(pairs.begin(), pairs.end(), static_cast<uint32_t>(start(*random)));
            kernels->addProfilesCounting(region, counting.rows.data(), counting.cols.data(),
                                         scratch.data(), levels.data(),
                                         byPairs ? pairs.data() : nullptr);
            EXPECT_EQ(counting.rows, plain.rows);
            EXPECT_EQ(counting.cols, plain.cols);
            EXPECT_EQ(levels, plainLevels);
        }
    }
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
            SCOPED_TRACE(::testing::Message()
                         << "height " << height << ", content " << static_cast<int>(content));
            expectSameProfiles(fixture, &random);
        }
    }
}

// The counting sweeps count a group of 16 bytes of one level, and the same
// group of both rows of a pair, with one add: rows of runs of lengths around
// 16 and 32, starting anywhere, ending at the row's end or in its last
// partial group, in pairs that match, differ, or match in some groups only,
// with an odd last row and across a flush of the column sums.
TEST(ProfileKernels, RunsOfOneLevelAreCountedLikeSinglePixels) {
    std::mt19937 random(16);
    for (int32_t width : {15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 65, 200}) {
        for (int32_t height : {1, 2, 3, 8, 259}) {
            for (int32_t offset : {0, 5}) {
                const RegionFixture fixture(width, height, 3, offset, Content::Runs, &random);
                SCOPED_TRACE(::testing::Message()
                             << width << " x " << height << ", offset " << offset);
                expectSameProfiles(fixture, &random);
            }
        }
    }
}

// A row pair of mostly clean paper has its groups that are not runs counted
// through other tables than a pair of noisy rows; the rows before tell which
// way. Bands of paper with a few noisy groups (up to two thirds of the
// groups: the paper way), of paper with three quarters noisy (the noisy
// way), and of noise alone follow each other, each band's first pair counted the
// way of the band before, over a pair table and without one.
TEST(ProfileKernels, RowsOfCleanPaperAndOfNoiseAreCountedLikeSinglePixels) {
    std::mt19937 random(31);
    constexpr int32_t kGroups = 12;
    const int32_t width = 16 * kGroups + 7;
    // Noisy groups in each band's rows: 0 ... kGroups.
    const int32_t bands[] = {1, 8, 9, kGroups, 2, 0, kGroups, 8, 9, 1};
    const int32_t bandRows = 6;
    const int32_t height = bandRows * static_cast<int32_t>(std::size(bands)) + 1;
    RegionFixture fixture(width, height, 3, 2, Content::Level255, &random);
    std::uniform_int_distribution<int> level(0, 255);
    for (int32_t r = 0; r < height; ++r) {
        const int32_t noisy = bands[std::min<std::size_t>(static_cast<std::size_t>(r / bandRows),
                                                          std::size(bands) - 1)];
        auto* row = const_cast<uint8_t*>(regionRow(fixture.region, r));
        for (int32_t c = 0; c < width; ++c) {
            const bool inNoise = c / 16 < noisy && c < 16 * kGroups;
            row[c] = inNoise ? static_cast<uint8_t>(level(random)) : uint8_t{240};
        }
        row[width - 1] = static_cast<uint8_t>(level(random));
    }
    expectSameProfiles(fixture, &random);
}

}  // namespace
}  // namespace morvane
