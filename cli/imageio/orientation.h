// A page turned upright as its file's orientation tag asks (EXIF in a JPEG,
// the Orientation field of a TIFF): the eight values of the tag, as viewers
// show them, and the tag read from a JPEG's APP1 segment.
#ifndef MORVANE_CLI_IMAGEIO_ORIENTATION_H
#define MORVANE_CLI_IMAGEIO_ORIENTATION_H

#include <cstddef>
#include <cstdint>

#include "imageio/image.h"

namespace morvane::imageio {

// Where row 0 and column 0 of the stored pixels lie on the upright page:
//   1 top, left (as stored)        5 left, top (transposed)
//   2 top, right (mirrored)        6 right, top (turned 90 degrees clockwise)
//   3 bottom, right (turned 180)   7 right, bottom (transposed the other way)
//   4 bottom, left (flipped)       8 left, bottom (turned 90 counter-clockwise)
// Any other value is taken as 1.
constexpr int kUpright = 1;

// True for 5 to 8, which swap the page's width and height.
inline bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The bytes a reader takes beside the page to turn it: a second page for
// the values that swap its sides, none for the others (done in place).
inline uint64_t orientationBytes(int orientation, int64_t width, int64_t height) {
    return swapsSides(orientation) ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height)
                                   : 0;
}

// Turns the page upright: its pixels, its size and, when the sides swap,
// its two resolutions.
void orientPage(GrayImage* page, int orientation);

// The Orientation (tag 0x0112) of IFD0 in an APP1 segment's payload (the
// bytes after its length: "Exif\0\0", then a TIFF header in either byte
// order); kUpright when the segment is not EXIF, has no such tag, or any
// offset, count or type it holds does not fit the segment.
int exifOrientation(const uint8_t* payload, std::size_t size);

}  // namespace morvane::imageio

#endif
