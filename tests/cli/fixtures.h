// Test inputs written with the image libraries directly (not through the
// readers under test), in the variants the readers must convert.
#ifndef MORVANE_TESTS_CLI_FIXTURES_H
#define MORVANE_TESTS_CLI_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/image_io.h"

namespace morvane::fixtures {

// A PNG from raw rows: colorType and bitDepth as libpng names them; samples
// are packed as PNG stores them (16-bit big-endian). palette holds RGB
// triples, trns the tRNS chunk.
std::vector<uint8_t> png(int32_t width, int32_t height, int colorType, int bitDepth,
                         const std::vector<uint8_t>& rows, const std::vector<uint8_t>& palette = {},
                         const std::vector<uint8_t>& trns = {}, double dpi = 0,
                         bool interlaced = false);

struct TiffPage {
    int32_t width = 0;
    int32_t height = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    int photometric = 1;             // PHOTOMETRIC_MINISBLACK
    int extraSample = -1;            // EXTRASAMPLE_* for the last sample, or none
    int compression = 1;             // COMPRESSION_NONE
    bool tiled = false;              // 16 x 16 tiles
    bool separatePlanes = false;     // a plane of each sample (tiled pages only)
    std::vector<uint16_t> colormap;  // 3 * 2^bits entries for a palette image
    std::vector<uint8_t> data;       // packed rows, host order for 16 bits
    double dpi = 0;
    int orientation = 1;  // ORIENTATION_*: written when it is not 1
};

// A (multi-page) TIFF, written through a temporary file.
std::vector<uint8_t> tiff(const std::vector<TiffPage>& pages);

// A baseline JPEG of gray (components 1) or RGB (components 3) pixels,
// with an APP1 segment of the given payload when there is one.
std::vector<uint8_t> jpeg(int32_t width, int32_t height, int components,
                          const std::vector<uint8_t>& pixels, int quality, int dpi = 0,
                          bool progressive = false, const std::vector<uint8_t>& app1 = {});
// An EXIF APP1 payload whose IFD0 holds an entry before the Orientation
// (tag 0x0112, SHORT) of the value given, in either byte order.
std::vector<uint8_t> exifOrientation(int orientation, bool bigEndian);

// A still WebP of RGB (channels 3) or RGBA (channels 4) pixels: lossless,
// or lossy at quality 0 ... 100.
std::vector<uint8_t> webp(int32_t width, int32_t height, int channels,
                          const std::vector<uint8_t>& pixels, bool lossless, float quality = 90);

// Hostile files: headers that claim a large page with (almost) no data
// behind them, as an attacker would send.
// A PNG of 69 bytes: its header, one tiny IDAT, IEND.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height, int colorType, int bitDepth,
                                 bool interlaced);
// A TIFF of `pages` directories of width x height 8-bit gray, uncompressed
// or deflated, whose strips point past the end of the file.
std::vector<uint8_t> tiffClaiming(uint32_t width, uint32_t height, int pages, int compression);
// A JPEG whose frame header claims width x height, cut after its first scan header.
std::vector<uint8_t> jpegClaiming(uint16_t width, uint16_t height, bool progressive);
// A deflated multi-page TIFF of large, nearly blank pages (ruled every 64
// rows), written row by row: small on disk, large in memory once decoded.
std::vector<uint8_t> blankPagesTiff(uint32_t width, uint32_t height, int pages);
// A real JPEG with `count` bytes of its entropy-coded data flipped.
std::vector<uint8_t> damagedJpeg(int count);
// A real JPEG whose frame header says 12 bits a sample.
std::vector<uint8_t> twelveBitJpeg();
// Group 4 data of a page of dataRows rows, in a one-strip TIFF that
// declares `rows` rows: data that end early, not damaged ones.
std::vector<uint8_t> shortG4Tiff(int32_t width, int32_t rows, int32_t dataRows);
// The same Group 4 data, raw, as a PDF image stream would hold them.
std::vector<uint8_t> g4Data(int32_t width, int32_t rows);

// A gray page with a small ruled table, for the command's tests.
imageio::GrayImage formPage(int32_t width, int32_t height, uint32_t seed);

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace morvane::fixtures

#endif
