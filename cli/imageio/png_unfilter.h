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

// Up to kSerialRows rows of one byte a pixel (count of them), row k
// undone from in[k] into out[k] with filters[k], Average or Paeth, each
// below the one before, prev above the first: what unfilterRow gives for
// each in turn. These filters make every byte wait on the one before, so
// the rows are undone side by side.
inline constexpr std::size_t kSerialRows = 4;
void unfilterSerialRows1(std::size_t count, const uint8_t* filters, const uint8_t* const* in,
                         uint8_t* const* out, const uint8_t* prev, std::size_t n);

}  // namespace morvane::imageio::detail

#endif
