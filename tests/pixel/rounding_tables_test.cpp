// The rounding tables against their rule, and the signed step built on them.
#include "pixel/rounding_tables.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(RoundingTables, EveryEntryIsTheRoundedShare) {
    for (int32_t i = 0; i < 32; ++i) {
        for (int32_t m = 0; m < 256; ++m) {
            const int32_t exact2 = 2 * i * m;  // twice i x m / 32, compared in 64ths
            const int32_t byte = kRoundingBytes.entry[i][m];
            // half up: byte - 1/2 <= i m / 32 < byte + 1/2
            EXPECT_LE(64 * byte - 32, exact2) << i << " " << m;
            EXPECT_GT(64 * byte + 32, exact2) << i << " " << m;
            const int32_t wide2 = 2 * i * (m + 256);
            const int32_t word = kRoundingWords.entry[i][m];
            EXPECT_LE(64 * word - 32, wide2) << i << " " << m + 256;
            EXPECT_GT(64 * word + 32, wide2) << i << " " << m + 256;
        }
    }
}

TEST(RoundingTables, StepsRoundHalvesAwayFromZero) {
    EXPECT_EQ(roundedStep(1, 16), 1);
    EXPECT_EQ(roundedStep(1, -16), -1);
    EXPECT_EQ(roundedStep(16, 1), 1);
    EXPECT_EQ(roundedStep(16, -1), -1);
    EXPECT_EQ(roundedStep(1, 15), 0);
    EXPECT_EQ(roundedStep(1, -15), 0);
    for (int32_t d = -511; d <= 511; ++d) EXPECT_EQ(roundedStep(0, d), 0) << d;
    // The largest cross term, from the 16-bit table: 31 x 510 / 32 = 494.06.
    EXPECT_EQ(roundedStep(31, 510), 494);
    EXPECT_EQ(roundedStep(31, -510), -494);
    EXPECT_EQ(roundedStep(31, 255), 247);
}

}  // namespace
}  // namespace morvane
