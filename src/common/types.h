// Records that every subsystem shares: the two raster views, the histogram
// and mode records, the cell record, the block record and the surface value.
#ifndef MORVANE_COMMON_TYPES_H
#define MORVANE_COMMON_TYPES_H

#include <cstddef>
#include <cstdint>

namespace morvane {

constexpr int32_t kGrayLevels = 256;

// Counts of pixels per gray level. Counts are 64-bit so that regions of 2^31
// pixels or more are counted exactly; below that every value equals the
// 32-bit one.
using HistogramCount = int64_t;

// The source region. Rows are stored bottom-up: one row down the page is one
// stride lower in memory.
struct RegionView {
    const uint8_t* topLeft;
    int32_t stride;
    int32_t width;
    int32_t height;
};

// Address of region row r (0 is the top row). The offset is formed at pointer
// width so that large strides and heights cannot wrap.
inline const uint8_t* regionRow(const RegionView& region, int32_t r) {
    return region.topLeft - static_cast<std::ptrdiff_t>(r) * region.stride;
}

// The 1-bit result, bottom-up like the source; bit 0x80 >> (c % 8) of byte
// c / 8 is column c, a set bit is white.
struct OutputBitmap {
    uint8_t* topRow;
    int32_t stride;
    int32_t width;
    int32_t height;
};

inline uint8_t* outputRow(const OutputBitmap& bitmap, int32_t r) {
    return bitmap.topRow - static_cast<std::ptrdiff_t>(r) * bitmap.stride;
}

// One cluster of gray levels. peakCount and mass are pixel counts, 64-bit for
// the same reason as HistogramCount.
struct ModeRecord {
    int32_t peakLevel;
    HistogramCount peakCount;
    int32_t lowerBound;
    int32_t upperBound;
    HistogramCount mass;
};

constexpr int32_t kModeTableSize = 32;

// Rule positions: entries [0, 512) are the row cuts, [512, 1024) the column
// cuts. A negative entry is the trailing edge of a dark band.
constexpr int32_t kRuleHalf = 512;
constexpr int32_t kRulePositionCount = 2 * kRuleHalf;

// One shaded table cell, in region coordinates of its bounding cuts.
struct CellRecord {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t threshold;
};

// One 32 x 32 block of the block stage.
struct BlockStats {
    int32_t markedCount;
    int32_t blockThreshold;
    int32_t meanGray;
    int32_t reserved1;
    int32_t darkCount;
    int32_t reserved2;
    int32_t reserved3;
};

constexpr int32_t kBlockSize = 32;

// One per-pixel threshold of the threshold surface. Every value is a gray
// level plus at most one rounded share of a gray-level difference: edges,
// ramps and the upper row of a bilinear interval stay between two block
// thresholds, a flat interval is their mean, and a bilinear value adds to its
// upper-row value (0 ... 255) a share of a slope that lies between two
// gray-level differences, so of magnitude at most 255. 16 bits hold that with
// room to spare, and halve the surface's memory traffic against 32
// (pixel/surface.h checks the bound).
using SurfaceValue = int16_t;

}  // namespace morvane

#endif
