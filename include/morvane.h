/*
 * Morvane: binarization of 8-bit grayscale scans of printed forms and tables
 * into exact 1-bit black-and-white images.
 *
 * The library has one entry point, Table_Bina_Ex, usable from C and C++.
 *
 * Export macro MORVANE_API:
 *
 *   | build                                   | MORVANE_API                     |
 *   |-----------------------------------------|---------------------------------|
 *   | building the DLL (MORVANE_BUILDING_DLL) | __declspec(dllexport)           |
 *   | using the DLL on Windows (default)      | __declspec(dllimport)           |
 *   | Windows static use (MORVANE_STATIC)     | nothing                         |
 *   | ELF / Mach-O                            | default symbol visibility       |
 *
 * Calling convention MORVANE_CDECL: caller-cleans-up (__cdecl) on 32-bit
 * Windows, the platform's default convention elsewhere.
 */
#ifndef MORVANE_H
#define MORVANE_H

#include <stdint.h>

/* MORVANE_VERSION_MAJOR, _MINOR, _PATCH and MORVANE_VERSION_STRING. The build
 * generates this header from the project's version and installs it beside
 * this one; within the source tree it is in the build folder's include/. */
#include "morvane_version.h"

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(MORVANE_BUILDING_DLL)
#define MORVANE_API __declspec(dllexport)
#elif defined(MORVANE_STATIC)
#define MORVANE_API
#else
#define MORVANE_API __declspec(dllimport)
#endif
#define MORVANE_CDECL __cdecl
#else
#if defined(__GNUC__) || defined(__clang__)
#define MORVANE_API __attribute__((visibility("default")))
#else
#define MORVANE_API
#endif
#define MORVANE_CDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Result codes (signed 32-bit). No other value is ever returned.
 *
 * RESULT_OK            1  returned when the image was binarized; the output
 *                         then holds the finished image.
 * RESULT_BAD_ARGUMENT -2  returned when the source, the region or the contrast
 *                         is invalid; the output then holds what it held before.
 * RESULT_BAD_OUTPUT   -3  returned when the output buffer's description is
 *                         invalid (checked only after every source, region and
 *                         contrast check passed); the output is untouched.
 * RESULT_NO_MEMORY    -4  returned when the heap refused a work buffer. If it
 *                         was refused during the analysis the output holds what
 *                         it held before; if it was refused in the final block
 *                         stage, every byte of the output is 0xFF except the
 *                         bits cleared by edge marking.
 */
enum { RESULT_OK = 1, RESULT_BAD_ARGUMENT = -2, RESULT_BAD_OUTPUT = -3, RESULT_NO_MEMORY = -4 };

/*
 * Table_Bina_Ex: writes a 1-bit rendering of a region of an 8-bit page.
 *
 * Source raster (owned by the caller, only read): one byte per pixel, 0 black
 * to 255 white, rows stored bottom-up. imageStride is the number of bytes per
 * row, a positive multiple of 4, and is also taken as the image width, so a
 * region may reach into what the caller regards as row padding. Page pixel
 * (x, y), with y counted from the top of the page, is the byte
 *
 *     image + (imageHeight - 1 - y) * imageStride + x
 *
 * Region: page columns regionX .. regionX + regionWidth - 1 and page rows
 * regionY .. regionY + regionHeight - 1; at least 5 x 5 pixels, inside the
 * image.
 *
 * Output raster (owned by the caller, written): regionHeight rows of
 * outputStride bytes, stored bottom-up like the source, so the region's top
 * row is the last outputStride bytes of the buffer and its bottom row the
 * first. outputStride is a multiple of 4 and at least
 * 4 * ceil(regionWidth / 32); outputSize must equal exactly
 * outputStride * regionHeight. One bit per pixel: region column c is bit
 * 0x80 >> (c % 8) of byte c / 8 of its row (most significant bit leftmost).
 * A set bit is white, a clear bit black. On RESULT_OK the bytes of a row past
 * the region's last column are 0xFF.
 *
 *   image         first byte of the source (leftmost pixel of the bottom row)
 *   imageStride   bytes per source row, also the image width in pixels
 *   imageHeight   number of source rows
 *   regionX       left column of the region
 *   regionY       top row of the region, counted from the top of the page
 *   regionWidth   region width in pixels  (> 4)
 *   regionHeight  region height in pixels (> 4)
 *   output        the output buffer
 *   outputSize    size of the output buffer in bytes
 *   outputStride  bytes per output row
 *   contrast      -50 .. 50; 0 leaves the computed thresholds; positive values
 *                 mark more stroke edges, negative values lighten the result
 *
 * Ownership and threads: the library keeps no state between calls, holds no
 * pointer after it returns and takes no locks. Work buffers come from the
 * process heap and are released before the call returns. Calls may run at the
 * same time on any number of threads, sharing source images freely, as long
 * as no two concurrent calls are given the same output buffer.
 *
 * Failures are reported by the return value alone; nothing is logged.
 */
MORVANE_API int32_t MORVANE_CDECL Table_Bina_Ex(const uint8_t* image, int32_t imageStride,
                                                int32_t imageHeight, int32_t regionX,
                                                int32_t regionY, int32_t regionWidth,
                                                int32_t regionHeight, uint8_t* output,
                                                uint32_t outputSize, int32_t outputStride,
                                                int32_t contrast);

#ifdef __cplusplus
}
#endif

#endif /* MORVANE_H */
