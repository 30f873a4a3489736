// Output bytes hold their leftmost pixel in the most significant bit, while
// vector compare masks hold the first lane in the least significant bit:
// kReversedBits maps one order onto the other.
#ifndef MORVANE_COMMON_BIT_ORDER_H
#define MORVANE_COMMON_BIT_ORDER_H

#include <array>
#include <cstdint>

namespace morvane {

constexpr uint8_t reverseBits(uint32_t byte) {
    uint32_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (byte & (1u << bit)) reversed |= 0x80u >> bit;
    }
    return static_cast<uint8_t>(reversed);
}

constexpr std::array<uint8_t, 256> makeReversedBits() {
    std::array<uint8_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) table[byte] = reverseBits(byte);
    return table;
}

// Bit i of the index is bit 7 - i of the entry.
inline constexpr std::array<uint8_t, 256> kReversedBits = makeReversedBits();

}  // namespace morvane

#endif
