// The one rule by which every reader turns a pixel into 8-bit gray, so that
// a page reads alike from every format that can hold it.
#ifndef MORVANE_CLI_IMAGEIO_GRAY_RULE_H
#define MORVANE_CLI_IMAGEIO_GRAY_RULE_H

#include <cstdint>

namespace morvane::imageio::detail {

// The one rule every reader uses, in integer arithmetic on samples of 0 ..
// maxValue (255 or 65535 for 8 or 16 bits, 2^n - 1 for n-bit samples):
//   luma      Y = (299 R + 587 G + 114 B + 500) / 1000      (gray: Y = value)
//   on white  C = (Y a + M (M - a) + M / 2) / M              (no alpha: a = M)
//   8 bits    g = (255 C + M / 2) / M
// so gray 8-bit input passes unchanged and 16-bit input is rounded to nearest.
inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint32_t>((uint64_t{299} * r + uint64_t{587} * g + uint64_t{114} * b + 500) /
                                 1000);
}

inline uint8_t toGray8(uint32_t y, uint32_t alpha, uint32_t maxValue) {
    const uint64_t m = maxValue;
    const uint64_t composited = (uint64_t{y} * alpha + m * (m - alpha) + m / 2) / m;
    return static_cast<uint8_t>((composited * 255 + m / 2) / m);
}

// For premultiplied (associated) alpha the colour already carries the
// coverage, so white shows through as M - a.
inline uint8_t premultipliedToGray8(uint32_t y, uint32_t alpha, uint32_t maxValue) {
    const uint64_t m = maxValue;
    uint64_t composited = uint64_t{y} + (m - alpha);
    if (composited > m) composited = m;
    return static_cast<uint8_t>((composited * 255 + m / 2) / m);
}

}  // namespace morvane::imageio::detail

#endif
