// Random regions for the tests that compare a fast kernel with its plain
// form: laid out so that a read past the plain form's last byte leaves the
// buffer (caught under AddressSanitizer) and a read of a byte between rows
// changes the result.
#ifndef MORVANE_TESTS_SUPPORT_REGION_FIXTURE_H
#define MORVANE_TESTS_SUPPORT_REGION_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "common/types.h"
#include "support/pages.h"

namespace morvane::testing {

// Runs: half the rows repeat the row before; the others are either runs of
// lengths around 16 and 32 (and a few short and long ones), from a handful
// of levels so that neighbouring runs often share one, or groups of 16
// columns from the left edge, each of one level but for at most one pixel.
enum class Content { Level0, Level1, Level255, OneLevel, PaperNoise, Noise, Runs };
constexpr int kContentKinds = 7;

// A region of width x height whose bottom row starts offset bytes into the
// buffer and whose top row ends the buffer. Bytes outside the region hold
// noise.
struct RegionFixture {
    std::vector<uint8_t> bytes;
    RegionView region{};

    RegionFixture(int32_t width, int32_t height, int32_t stridePad, int32_t offset, Content content,
                  std::mt19937* random) {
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
            if (content == Content::Runs) {
                fillRuns(row, r == 0 ? nullptr : row + stride, width, random);
                continue;
            }
            for (int32_t c = 0; c < width; ++c) {
                switch (content) {
                    case Content::Level0: row[c] = 0; break;
                    case Content::Level1: row[c] = 1; break;
                    case Content::Level255: row[c] = 255; break;
                    case Content::OneLevel: row[c] = static_cast<uint8_t>(one); break;
                    case Content::PaperNoise:
                        row[c] = static_cast<uint8_t>(paper + jitter(*random));
                        break;
                    case Content::Noise:
                    case Content::Runs: break;
                }
            }
        }
    }

private:
    static void fillRuns(uint8_t* row, const uint8_t* previous, int32_t width,
                         std::mt19937* random) {
        std::uniform_int_distribution<int32_t> coin(0, 1), pick(0, 11), level(0, 3), any(1, 70),
            odd(0, 5);
        if (previous != nullptr && coin(*random) == 1) {
            std::copy(previous, previous + width, row);
            return;
        }
        static constexpr int32_t kLengths[] = {1, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34, 0};
        static constexpr uint8_t kLevels[] = {0, 37, 200, 255};
        if (coin(*random) == 1) {
            // Groups of 16 from the region's left edge, each of one level but
            // for one pixel at either end or next to it, or none.
            static constexpr int32_t kOdd[] = {0, 1, 14, 15, -1, -1};
            for (int32_t c = 0; c < width; c += 16) {
                const int32_t length = std::min(16, width - c);
                const uint8_t one = kLevels[level(*random)];
                std::fill(row + c, row + c + length, one);
                const int32_t at = kOdd[odd(*random)];
                if (at >= 0 && at < length) row[c + at] = static_cast<uint8_t>(one ^ 1);
            }
            return;
        }
        for (int32_t c = 0; c < width;) {
            const int32_t chosen = kLengths[pick(*random)];
            const int32_t length = std::min(chosen == 0 ? any(*random) : chosen, width - c);
            std::fill(row + c, row + c + length, kLevels[level(*random)]);
            c += length;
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
        SCOPED_TRACE(::testing::Message()
                     << "trial " << trial << ": " << fixture.region.width << " x "
                     << fixture.region.height << ", stride " << fixture.region.stride);
        check(fixture);
    }
}

}  // namespace morvane::testing

#endif
