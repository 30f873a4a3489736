// The vector form of the per-row pixel decision against the plain one, with
// thresholds far outside the gray range and guard bytes around the output.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "pixel/surface_kernels.h"

namespace morvane {
namespace {

#if MORVANE_HAVE_SSE2

// Thresholds drawn near the pixel's own gray level (the comparison's sense),
// anywhere in 0 ... 255, just outside it, or beyond what 16 bits hold.
int32_t randomThreshold(uint8_t gray, std::mt19937* random) {
    std::uniform_int_distribution<int32_t> kind(0, 5), near(-1, 1), level(0, 255),
        wide(-70000, 70000);
    switch (kind(*random)) {
        case 0: return gray + near(*random);
        case 1: return level(*random);
        case 2: return near(*random) < 0 ? -1 : 256;
        case 3: return wide(*random);
        case 4:
            return near(*random) < 0 ? std::numeric_limits<int32_t>::min()
                                     : std::numeric_limits<int32_t>::max();
        default: return near(*random) < 0 ? -32769 : 32768;
    }
}

// Every interval shape (1 ... 32 columns, odd ones ending in a single
// column, 1 ... 32 rows), corners anywhere in 0 ... 255 or at its ends (the
// largest cross terms), inside a wider buffer whose other cells must keep
// their sentinel.
TEST(FillBilinearSse2, MatchesScalarWithGuardCells) {
    constexpr int32_t kSentinel = -12345;
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> level(0, 255), coin(0, 1), kind(0, 2), pad(0, 5);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t columns = trial % 32 + 1;
        const int32_t rows = trial / 32 % 32 + 1;
        int32_t corner[4];
        const int32_t corners = kind(random);
        for (int32_t& v : corner) {
            v = corners == 0 ? level(random) : corners == 1 ? 255 * coin(random)
                                                            : 120 + coin(random);
        }
        const int32_t left = pad(random);
        const std::ptrdiff_t pitch = left + columns + pad(random);
        std::vector<int32_t> plain(static_cast<std::size_t>(pitch * (rows + 1)), kSentinel);
        std::vector<int32_t> vector = plain;
        fillBilinearScalar(plain.data() + left, pitch, columns, rows, corner[0], corner[1],
                           corner[2], corner[3]);
        fillBilinearSse2(vector.data() + left, pitch, columns, rows, corner[0], corner[1],
                         corner[2], corner[3]);
        ASSERT_EQ(vector, plain) << columns << " x " << rows << ", corners " << corner[0] << " "
                                 << corner[1] << " " << corner[2] << " " << corner[3];
    }
}

TEST(ThresholdRowSse2, MatchesScalarWithGuardBytes) {
    constexpr int32_t kGuard = 8;
    std::mt19937 random(99);
    std::uniform_int_distribution<int32_t> widthOf(1, 100), offsetOf(0, 15), level(0, 255);
    for (int32_t trial = 0; trial < 3000; ++trial) {
        const int32_t width = trial < 100 ? trial + 1 : widthOf(random);
        const int32_t offset = offsetOf(random);
        // The gray row and the thresholds end exactly at the row's last pixel.
        std::vector<uint8_t> gray(static_cast<std::size_t>(offset + width));
        for (uint8_t& g : gray) g = static_cast<uint8_t>(level(random));
        std::vector<int32_t> thresholds(static_cast<std::size_t>(width));
        for (int32_t c = 0; c < width; ++c)
            thresholds[c] = randomThreshold(gray[offset + c], &random);
        const int32_t rowBytes = (width + 7) / 8;
        std::vector<uint8_t> plain(static_cast<std::size_t>(rowBytes + 2 * kGuard));
        for (uint8_t& b : plain) b = static_cast<uint8_t>(level(random));
        std::vector<uint8_t> vector = plain;

        thresholdRowScalar(gray.data() + offset, thresholds.data(), plain.data() + kGuard, width);
        thresholdRowSse2(gray.data() + offset, thresholds.data(), vector.data() + kGuard, width);
        ASSERT_EQ(vector, plain) << "trial " << trial << ", width " << width;
    }
}

#endif

}  // namespace
}  // namespace morvane
