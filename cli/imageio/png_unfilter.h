// PNG's per-row filters undone. Each row of a PNG is stored as the
// difference from a prediction (the pixel to the left, the one above, their
// mean, or Paeth's choice of the three); these functions add the prediction
// back. The plain form is the reference; the vector form, which the reader
// uses, is tested against it on every filter and pixel width.
#ifndef MORVANE_CLI_PNG_UNFILTER_H
#define MORVANE_CLI_PNG_UNFILTER_H

#include <cstddef>
#include <cstdint>

namespace morvane::imageio::detail {

// The filter types a row may name; any other value makes the file damaged.
enum PngFilter : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };
inline constexpr uint8_t kFilterCount = 5;

// Undoes filter (below kFilterCount) on the n bytes of in, into out (in
// itself, or a row apart from it). bpp is the bytes of one pixel (1 to 8),
// prev the row above already unfiltered (all zero above the first row);
// every row holds n bytes.
void unfilterRowPlain(uint8_t filter, std::size_t bpp, const uint8_t* in, uint8_t* out,
                      const uint8_t* prev, std::size_t n);
// The same, with SSE2 where it pays (Up on any width; Sub on 1, 2 and 4
// bytes a pixel; Average and Paeth on 3 and 4, one pixel a step), and
// Average and Paeth on 1 byte a pixel, whose every byte waits on the one
// before, as scalar loops that keep that byte in a register.
void unfilterRow(uint8_t filter, std::size_t bpp, const uint8_t* in, uint8_t* out,
                 const uint8_t* prev, std::size_t n);

// Two rows of one byte a pixel, the second (filter second, in2 to out2)
// below the first (filter first, in1 to out1, prev above it): what
// unfilterRow gives for each in turn. When both are Average or Paeth, whose
// bytes each wait on the one before, the two rows are undone side by side.
void unfilterRowPair1(uint8_t first, uint8_t second, const uint8_t* in1, uint8_t* out1,
                      const uint8_t* in2, uint8_t* out2, const uint8_t* prev, std::size_t n);

}  // namespace morvane::imageio::detail

#endif
