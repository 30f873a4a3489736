// The PNG reader's fast path, and the 1-bit PNG writer.
//
// Reading: the common layouts (8-bit gray, gray and alpha, RGB and RGBA, not
// interlaced) are inflated with ISA-L and unfiltered with vector code. The
// fast path takes a file only when it can tell that libpng would read the
// same page from it without complaint: IHDR first and valid, before the
// image data only chunks whose handling it knows (pHYs, gAMA, cHRM, sRGB,
// bKGD, tIME, tEXt) each of its standard length and CRC, the image data in
// consecutive IDAT chunks of sizes libpng accepts, each CRC right, one zlib
// stream whose header libpng accepts, that inflates within its header's
// window to exactly the image's filtered rows, valid filter bytes, and an
// Adler-32 that matches, ending where an IDAT ends. Anything else, damage
// included, it leaves to libpng, whose verdict (pixels or error kind) is
// then the reader's; the fast path never reports an error of its own.
//
// One difference is known: zlib refuses a dynamic block whose Huffman code
// lengths leave codes unassigned (beyond the single distance code it
// allows) even when the data never uses them, and ISA-L decodes such a
// block. A stream of that kind, whose Adler-32 still matches, is read here
// where libpng calls the file damaged. No encoder writes one; finding it
// would mean walking every block of the stream, which costs what zlib's
// inflate costs.
#ifndef MORVANE_CLI_PNG_FAST_H
#define MORVANE_CLI_PNG_FAST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/byte_source.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio::detail {

enum class FastPng { Decoded, LeftToLibpng };

// Decodes the PNG in source into page (made empty by the caller) when the
// file is one the fast path takes. On LeftToLibpng page holds nothing of
// use; *admitted tells whether admit was already called for this page, so
// that the reader that takes over does not ask again. Throws only what
// admit throws, or std::bad_alloc.
FastPng decodePngFast(const ByteSource& source, const ReadLimits& limits, GrayImage* page,
                      const PageAdmission& admit, bool* admitted);

// The same straight into the library's layout (page shaped and filled, its
// padding white).
FastPng decodePngFastLaidOut(const ByteSource& source, const ReadLimits& limits, LaidOutPage* page,
                             const PageAdmission& admit, bool* admitted);

// The compressed image data bytes, from the chunk lengths alone (the IDAT
// lengths up to IEND or the end of the data, each cut at the data's end).
uint64_t pngIdatBytes(const ByteSource& source);

// The same file through libpng alone, every page at once: the reference the
// fast path is tested against.
std::vector<GrayImage> decodePngWithLibpng(const uint8_t* data, std::size_t size,
                                           const ReadLimits& limits);

// A 1-bit gray PNG of page (IHDR, pHYs when the page has a resolution, the
// rows unfiltered in one zlib stream compressed by libdeflate at level 6, in
// IDAT chunks of at most kPngIdatChunk bytes, IEND).
inline constexpr std::size_t kPngIdatChunk = std::size_t{1} << 20;
void writeBilevelPngDeflate(const BilevelImage& page, ByteSink& sink);
// The same page through libpng's streaming writer (zlib, its default level).
void writeBilevelPngLibpng(const BilevelImage& page, ByteSink& sink);

}  // namespace morvane::imageio::detail

#endif
