#include "pixel/surface.h"

#include <cstddef>

#include "pixel/rounding_tables.h"
#include "pixel/surface_kernels.h"

namespace morvane {

void fillBilinearScalar(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t columns,
                        int32_t rows, int32_t a, int32_t b, int32_t c, int32_t d) {
    const int32_t dx = b - a;
    const int32_t dy = c - a;
    const int32_t cross = d - c - b + a;
    const std::ptrdiff_t pairPitch = 2 * rowPitch;
    for (int32_t x = 0; x < columns; x += 2) {
        const int32_t top = a + roundedStep(x, dx);
        // Between dy (at x = 0) and d - b (at x = 32), so a byte-table magnitude.
        const int32_t slope = dy + roundedStep(x, cross);
        const bool pair = x + 1 < columns;
        SurfaceValue* cell = surface + x;
        for (int32_t y = 0; y < rows; y += 2) {
            if (y != 0) cell += pairPitch;
            const auto value = static_cast<SurfaceValue>(top + roundedStep(y, slope));
            cell[0] = value;
            if (pair) cell[1] = value;
            if (y + 1 < rows) {
                cell[rowPitch] = value;
                if (pair) cell[rowPitch + 1] = value;
            }
        }
    }
}

void thresholdRowScalar(const uint8_t* gray, const SurfaceValue* thresholds, uint8_t* output,
                        int32_t width) {
    int32_t remaining = width;
    for (; remaining >= 8; remaining -= 8, gray += 8, thresholds += 8, ++output) {
        uint32_t black = 0;
        for (int32_t bit = 0; bit < 8; ++bit) {
            black |= static_cast<uint32_t>(gray[bit] <= thresholds[bit]) << (7 - bit);
        }
        *output = static_cast<uint8_t>(*output & ~black);
    }
    if (remaining > 0) {
        uint32_t black = 0;
        for (int32_t bit = 0; bit < remaining; ++bit) {
            black |= static_cast<uint32_t>(gray[bit] <= thresholds[bit]) << (7 - bit);
        }
        *output = static_cast<uint8_t>(*output & ~black);
    }
}

void thresholdColumnsScalar(RegionView strip, OutputBitmap output, const SurfaceValue* thresholds,
                            std::ptrdiff_t rowPitch, int32_t first, int32_t columns, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) {
        if (r != 0) thresholds += rowPitch;
        thresholdRowScalar(regionRow(strip, r) + first, thresholds,
                           outputRow(output, r) + first / 8, columns);
    }
}

namespace {

// Columns [first, first + count) of rows 0 ... rows - 1 take, on row r, the
// value start + step(r, difference): a vertical ramp between two block rows,
// constant across the columns.
void fillRamp(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t first, int32_t count,
              int32_t rows, int32_t start, int32_t difference) {
    SurfaceValue* row = surface + first;
    for (int32_t r = 0; r < rows; ++r) {
        if (r != 0) row += rowPitch;
        const auto value = static_cast<SurfaceValue>(start + roundedStep(r, difference));
        for (int32_t c = 0; c < count; ++c) row[c] = value;
    }
}

void fillConstant(SurfaceValue* surface, std::ptrdiff_t rowPitch, int32_t first, int32_t count,
                  int32_t rows, int32_t value) {
    SurfaceValue* row = surface + first;
    for (int32_t r = 0; r < rows; ++r) {
        if (r != 0) row += rowPitch;
        for (int32_t c = 0; c < count; ++c) row[c] = static_cast<SurfaceValue>(value);
    }
}

// How the strip's columns divide: the left edge, then intervals that start at
// the block centres 16 + 32k. Every part starts at a multiple of 8 columns,
// so each owns whole output bytes.
struct ColumnLayout {
    int32_t edgeWidth;
    int32_t intervals;
    int32_t lastWidth;

    explicit ColumnLayout(int32_t innerWidth) {
        if (innerWidth <= kBlockSize) {
            edgeWidth = innerWidth;
            intervals = 0;
            lastWidth = 0;
        } else {
            edgeWidth = kBlockSize / 2;
            intervals = (innerWidth - kBlockSize / 2 + kBlockSize - 1) / kBlockSize;
            lastWidth = innerWidth - kBlockSize / 2 - kBlockSize * (intervals - 1);
        }
    }
    int32_t begin(int32_t k) const { return kBlockSize / 2 + kBlockSize * k; }
    int32_t width(int32_t k) const { return k + 1 < intervals ? kBlockSize : lastWidth; }
};

// One strip: where its pixels, output bits and surface values lie.
struct Strip {
    SurfaceValue* surface;  // row r at surface + r x innerWidth
    RegionView region;
    OutputBitmap output;
    int32_t innerWidth;
    int32_t rows;
    const KernelTable* kernels;
};

// Decides the strip's columns [first, first + count) against the surface
// values just built for them, one row of them every rowPitch values: a
// pitch of 0 decides every row against the first, for a part whose
// threshold does not change down the strip.
void decideColumns(const Strip& strip, int32_t first, int32_t count, std::ptrdiff_t rowPitch) {
    strip.kernels->thresholdColumns(strip.region, strip.output, strip.surface + first, rowPitch,
                                    first, count, strip.rows);
}

// The bilinear surface of the interval of `columns` columns from column
// first, with upper thresholds a, b and lower ones c, d.
void fillBilinear(const Strip& strip, int32_t first, int32_t columns, int32_t a, int32_t b,
                  int32_t c, int32_t d) {
    strip.kernels->fillBilinear(strip.surface + first, strip.innerWidth, columns, strip.rows, a, b,
                                c, d);
}

// An end strip holds one block row's thresholds, the same on every row: the
// first row is built and serves them all.
void thresholdEndStrip(const Strip& strip, const BlockStats* blocks) {
    const ColumnLayout layout(strip.innerWidth);
    SurfaceValue* surface = strip.surface;
    fillConstant(surface, strip.innerWidth, 0, layout.edgeWidth, 1, blocks[0].blockThreshold);
    for (int32_t k = 0; k < layout.intervals; ++k) {
        const int32_t width = layout.width(k);
        SurfaceValue* column = surface + layout.begin(k);
        const int32_t left = blocks[k].blockThreshold;
        if (width > kBlockSize / 2) {
            const int32_t difference = blocks[k + 1].blockThreshold - left;
            for (int32_t t = 0; t < width; ++t)
                column[t] = static_cast<SurfaceValue>(left + roundedStep(t, difference));
        } else {
            for (int32_t t = 0; t < width; ++t) column[t] = static_cast<SurfaceValue>(left);
        }
    }
    decideColumns(strip, 0, strip.innerWidth, 0);
}

// Between the centres of block rows upper (strip row 0) and lower (strip row
// 32, just past the strip). Each part of the strip is decided as soon as it
// is built, while its surface values are still at hand.
void thresholdInterpolatedStrip(const Strip& strip, int32_t blockTolerance, const BlockStats* upper,
                                const BlockStats* lower) {
    const ColumnLayout layout(strip.innerWidth);
    SurfaceValue* surface = strip.surface;
    const std::ptrdiff_t pitch = strip.innerWidth;
    fillRamp(surface, pitch, 0, layout.edgeWidth, strip.rows, upper[0].blockThreshold,
             lower[0].blockThreshold - upper[0].blockThreshold);
    decideColumns(strip, 0, layout.edgeWidth, pitch);
    for (int32_t k = 0; k < layout.intervals; ++k) {
        const int32_t width = layout.width(k);
        const int32_t first = layout.begin(k);
        const int32_t a = upper[k].blockThreshold;
        const int32_t c = lower[k].blockThreshold;
        if (width <= kBlockSize / 2) {
            fillRamp(surface, pitch, first, width, strip.rows, a, c - a);
            decideColumns(strip, first, width, pitch);
            continue;
        }
        const int32_t b = upper[k + 1].blockThreshold;
        const int32_t d = lower[k + 1].blockThreshold;
        // Four nearly equal corners: one value, so that noise between close
        // block thresholds does not show as a pattern.
        const auto close = [blockTolerance](int32_t difference) {
            return -blockTolerance < difference && difference < blockTolerance;
        };
        if (close(b - a) && close(c - a) && close(d - a)) {
            // Most of a page: one row of the value serves every row.
            fillConstant(surface, pitch, first, width, 1, (a + b + c + d) / 4);
            decideColumns(strip, first, width, 0);
            continue;
        }
        fillBilinear(strip, first, width, a, b, c, d);
        decideColumns(strip, first, width, pitch);
    }
}

// Rows in strip stripIndex, 0 for a final strip that has nothing left.
int32_t stripRows(int32_t stripIndex, int32_t innerHeight, int32_t blockRows) {
    if (stripIndex == 0) return innerHeight < kBlockSize ? innerHeight : kBlockSize / 2;
    const int32_t remaining = innerHeight - (kBlockSize * stripIndex - kBlockSize / 2);
    if (stripIndex >= blockRows) return remaining > 0 ? remaining : 0;
    return remaining < kBlockSize ? remaining : kBlockSize;
}

}  // namespace

void thresholdStrip(SurfaceValue* surface, RegionView stripRegion, OutputBitmap stripOutput,
                    int32_t stripIndex, int32_t blockTolerance, const BlockStats* prevRow,
                    const BlockStats* curRow, const KernelTable& kernels) {
    const int32_t innerWidth = stripRegion.width;
    const int32_t innerHeight = stripRegion.height;
    if (innerWidth <= 0 || innerHeight <= 0 || stripIndex < 0) return;
    const int32_t blockRows = (innerHeight + kBlockSize - 1) / kBlockSize;
    const int32_t rows = stripRows(stripIndex, innerHeight, blockRows);
    if (rows <= 0) return;

    const Strip strip = {surface, stripRegion, stripOutput, innerWidth, rows, &kernels};
    if (stripIndex == 0 || stripIndex >= blockRows) {
        thresholdEndStrip(strip, curRow);
    } else {
        thresholdInterpolatedStrip(strip, blockTolerance, prevRow, curRow);
    }
}

}  // namespace morvane
