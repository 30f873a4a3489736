// Random regions for the tests that compare a fast kernel with its plain
// form: laid out so that a read past the plain form's last byte leaves the
// buffer (caught under AddressSanitizer) and a read of a byte between rows
// changes the result.
#ifndef MORVANE_TESTS_SUPPORT_REGION_FIXTURE_H
#define MORVANE_TESTS_SUPPORT_REGION_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/types.h"
#include "support/pages.h"

namespace morvane::testing {

enum class Content { Level0, Level1, Level255, OneLevel, PaperNoise, Noise };
constexpr int kContentKinds = 6;

// A region of width x height whose bottom row starts offset bytes into the
// buffer and whose top row ends the buffer. Bytes outside the region hold
// noise.
struct RegionFixture {
    std::vector<uint8_t> bytes;
    RegionView region{};

    RegionFixture(int32_t width, int32_t height, int32_t stridePad, int32_t offset,
                  Content content, std::mt19937* random) {
        const int32_t stride = offset + width + stridePad;
        bytes.resize(extent(int64_t{height - 1} * stride + offset + width));
        std::uniform_int_distribution<int32_t> level(0, 255), jitter(-3, 3);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(level(*random));
        uint8_t* const top = bytes.data() + extent(int64_t{height - 1} * stride + offset);
        region = {top, stride, width, height};
        const int32_t one = level(*random);
        const int32_t paper = 200 + jitter(*random) * 10;
        for (int32_t r = 0; r < height; ++r) {
            uint8_t* const row = top - static_cast<std::ptrdiff_t>(r) * stride;
            for (int32_t c = 0; c < width; ++c) {
                switch (content) {
                    case Content::Level0: row[c] = 0; break;
                    case Content::Level1: row[c] = 1; break;
                    case Content::Level255: row[c] = 255; break;
                    case Content::OneLevel: row[c] = static_cast<uint8_t>(one); break;
                    case Content::PaperNoise:
                        row[c] = static_cast<uint8_t>(paper + jitter(*random));
                        break;
                    case Content::Noise: break;
                }
            }
        }
    }
};

// Calls check(fixture) for `trials` random regions: widths 1 ... maxWidth
// (round multiples of the vector widths and far from them), heights 1 ... 40,
// random strides, offsets and every kind of content, each traced by its
// trial number and layout.
template <typename Check>
void forEachRandomRegion(uint32_t seed, int32_t maxWidth, int32_t trials, std::mt19937* random,
                         Check check) {
    random->seed(seed);
    std::uniform_int_distribution<int32_t> width(1, maxWidth), height(1, 40), pad(0, 37),
        offset(0, 15), kind(0, kContentKinds - 1);
    for (int32_t trial = 0; trial < trials; ++trial) {
        const RegionFixture fixture(width(*random), height(*random), pad(*random), offset(*random),
                                    static_cast<Content>(kind(*random)), random);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << fixture.region.width
                                          << " x " << fixture.region.height << ", stride "
                                          << fixture.region.stride);
        check(fixture);
    }
}

}  // namespace morvane::testing

#endif
