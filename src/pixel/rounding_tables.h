// The rounded products of the threshold surface. Every interpolated value is a
// start value plus i x d / 32 for a distance i (0 ... 31) in pixels and a
// signed difference d; the products are read from two constant tables so that
// the surface's inner loops neither multiply nor divide.
#ifndef MORVANE_PIXEL_ROUNDING_TABLES_H
#define MORVANE_PIXEL_ROUNDING_TABLES_H

#include <cstdint>

namespace morvane {

constexpr int32_t kRoundingPositions = 32;  // distance i in pixels, 0 ... 31
constexpr int32_t kRoundingColumns = 256;   // magnitudes per table
constexpr int32_t kRoundingMaxMagnitude = 2 * kRoundingColumns - 1;

// i x m / 32 rounded half up.
constexpr int32_t roundedShare(int32_t i, int32_t m) { return (i * m + 16) / 32; }

template <typename T>
struct RoundingTable {
    T entry[kRoundingPositions][kRoundingColumns];
};

// entry[i][j] = roundedShare(i, firstMagnitude + j).
template <typename T>
constexpr RoundingTable<T> makeRoundingTable(int32_t firstMagnitude) {
    RoundingTable<T> table{};
    for (int32_t i = 0; i < kRoundingPositions; ++i) {
        for (int32_t j = 0; j < kRoundingColumns; ++j) {
            table.entry[i][j] = static_cast<T>(roundedShare(i, firstMagnitude + j));
        }
    }
    return table;
}

// Magnitudes 0 ... 255: every difference of two gray levels.
inline constexpr RoundingTable<uint8_t> kRoundingBytes = makeRoundingTable<uint8_t>(0);
// Magnitudes 256 ... 511, at column magnitude - 256: only the bilinear cross
// term D - C - B + A of four gray levels gets this far (up to 510).
inline constexpr RoundingTable<uint16_t> kRoundingWords =
    makeRoundingTable<uint16_t>(kRoundingColumns);

static_assert(roundedShare(kRoundingPositions - 1, 255) <= 0xFF, "byte table overflows");
static_assert(roundedShare(kRoundingPositions - 1, kRoundingMaxMagnitude) <= 0xFFFF,
              "16-bit table overflows");

// i x m / 32 rounded half up, for 0 <= i < 32 and 0 <= m <= 511.
inline int32_t lookupShare(int32_t i, int32_t m) {
    return m < kRoundingColumns ? kRoundingBytes.entry[i][m]
                                : kRoundingWords.entry[i][m - kRoundingColumns];
}

// i x d / 32 with halves rounded away from zero, so that a step and its
// mirror image have the same size: step(1, 16) = 1, step(1, -16) = -1.
inline int32_t roundedStep(int32_t i, int32_t d) {
    return d >= 0 ? lookupShare(i, d) : -lookupShare(i, -d);
}

}  // namespace morvane

#endif
