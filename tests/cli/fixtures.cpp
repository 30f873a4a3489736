/*
 * Builds image files as byte vectors for tests, some well formed and some whose headers disagree
 * with the data behind them. The well-formed ones go through libpng, libtiff, libjpeg and libwebp;
 * libtiff output takes a detour through a temporary file that is read back and removed. The others
 * are either written byte by byte or made by encoding a real image and then patching or cutting
 * the result at a marker. formPage draws the gray page that the G4, twelve-bit and damaged JPEG
 * builders start from. Nothing is kept between calls, so equal arguments give the same drawn page.
 */
#include "fixtures.h"

#include <cstddef>
#include <cstdio>

#include "imageio/pdf_writer.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace morvane::fixtures {
namespace {

// libpng's write callback. The io pointer is the vector handed to png_set_write_fn, so that vector
// has to stay in place until png_write_end returns.
void appendBytes(png_structp png, png_bytep data, png_size_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}
// Has to be passed although it does nothing: with a null flush function libpng falls back to its
// own, which treats the io pointer as a FILE.
void noFlush(png_structp) {}

}  // namespace

// rows holds the rows back to back, already packed at the given bit depth. The row length is
// derived from its size, so height must not be 0 and the rows must be equally long. An empty
// palette, an empty trns or a dpi of 0 leaves out the matching chunk.
std::vector<uint8_t> png(int32_t width, int32_t height, int colorType, int bitDepth,
                         const std::vector<uint8_t>& rows, const std::vector<uint8_t>& palette,
                         const std::vector<uint8_t>& trns, double dpi, bool interlaced) {
    std::vector<uint8_t> out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // libpng reports errors by jumping back to this point, where the failure becomes an exception
    // once the write structures are freed.
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        throw std::runtime_error("fixture PNG failed");
    }
    png_set_write_fn(p, &out, appendBytes, noFlush);
    png_set_IHDR(p, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 bitDepth, colorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // Three bytes make one colour, and an incomplete last triple is dropped: 7 bytes give 2
    // colours.
    for (std::size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (!colours.empty()) png_set_PLTE(p, info, colours.data(), static_cast<int>(colours.size()));
    if (!trns.empty()) png_set_tRNS(p, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    if (dpi > 0) {
        // pHYs counts pixels per metre, in whole numbers: 300 dpi is 300 / 0.0254 = 11811.02,
        // stored as 11811.
        const auto ppm = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
        png_set_pHYs(p, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(p, info);
    const std::size_t rowBytes = rows.size() / static_cast<std::size_t>(height);
    // With Adam7, libpng picks the pixels of each pass itself, so the full set of rows is handed
    // over once per pass, seven times in all.
    const int passes = interlaced ? png_set_interlace_handling(p) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < height; ++y)
            png_write_row(
                p, const_cast<png_bytep>(rows.data() + rowBytes * static_cast<std::size_t>(y)));
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

namespace {

// libtiff writes files; the fixture is the file's bytes.
template <typename Write>
std::vector<uint8_t> tiffThroughFile(Write write) {
    // A writable array, because mkstemp replaces the X's in place with the name it chose.
    char name[] = "/tmp/morvane-fixture-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("no temporary file");
    // mkstemp is used to reserve a unique name; TIFFOpen opens the file again by that name.
    close(fd);
    TIFF* t = TIFFOpen(name, "w");
    write(t);
    // Closing has to come before the read below, as libtiff may still hold data that is not in the
    // file yet.
    TIFFClose(t);
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    unlink(name);
    return bytes;
}

}  // namespace

// Each page becomes one directory of the same file. page.data holds rows padded to whole bytes
// with the samples of a pixel side by side; the tiled branch sorts them into planes itself.
std::vector<uint8_t> tiff(const std::vector<TiffPage>& pages) {
    return tiffThroughFile([&](TIFF* t) {
        for (const TiffPage& page : pages) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page.width);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, page.height);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page.samplesPerPixel);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page.photometric);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG,
                         page.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_COMPRESSION, page.compression);
            // A negative value means no extra sample. 0 is a real tag value (unspecified), so it
            // has to pass this test.
            if (page.extraSample >= 0) {
                const uint16_t type = static_cast<uint16_t>(page.extraSample);
                TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &type);
            }
            if (!page.colormap.empty()) {
                // The map holds all reds, then all greens, then all blues. libtiff reads
                // 2^bitsPerSample entries from each pointer, so an 8-bit page needs 768 entries,
                // with n = 256.
                const std::size_t n = page.colormap.size() / 3;
                TIFFSetField(t, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                             page.colormap.data() + 2 * n);
            }
            // 1 is the default of the tag, so such a page is written without it.
            if (page.orientation != 1)
                TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(page.orientation));
            if (page.dpi > 0) {
                TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
                TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.dpi));
                TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.dpi));
            }
            // Bits of a row rounded up to whole bytes: 10 pixels of one 1-bit sample give (10 + 7)
            // / 8 = 2 bytes.
            const std::size_t rowBytes = (static_cast<std::size_t>(page.width) *
                                              static_cast<std::size_t>(page.samplesPerPixel) *
                                              static_cast<std::size_t>(page.bitsPerSample) +
                                          7) /
                                         8;
            if (page.tiled) {
                // TIFF wants tile sides that are multiples of 16, so this is the smallest tile
                // there is.
                TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
                TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
                // Bits are copied one by one, most significant first, so
                // that depths under a byte tile as whole bytes do. Separate
                // planes: a tile of each sample in turn.
                const std::size_t samples = static_cast<std::size_t>(page.samplesPerPixel);
                const std::size_t bits = static_cast<std::size_t>(page.bitsPerSample);
                const std::size_t planes = page.separatePlanes ? samples : 1;
                const std::size_t tileBits =
                    page.separatePlanes ? bits : samples * bits;  // a pixel's, in a tile
                // No rounding is needed: 16 pixels fill whole bytes at any depth, 2 bytes at 1
                // bit.
                const std::size_t tileRowBytes = 16 * tileBits / 8;
                std::vector<uint8_t> tile(16 * tileRowBytes);
                for (std::size_t plane = 0; plane < planes; ++plane)
                    for (int32_t ty = 0; ty < page.height; ty += 16)
                        for (int32_t tx = 0; tx < page.width; tx += 16) {
                            // The bits are ORed in below, so what the previous tile left must go.
                            // It also makes the part of an edge tile outside the page zero.
                            std::fill(tile.begin(), tile.end(), 0);
                            for (int32_t y = 0; y < 16 && ty + y < page.height; ++y)
                                for (int32_t x = 0; x < 16 && tx + x < page.width; ++x)
                                    for (std::size_t b = 0; b < tileBits; ++b) {
                                        // Bit position in the page row. For 8-bit RGB, pixel 2 and
                                        // plane 1, this is 2 x 3 x 8 + 8 = 56, so byte 7, the
                                        // green sample of that pixel.
                                        const std::size_t from =
                                            static_cast<std::size_t>(tx + x) * samples * bits +
                                            plane * bits + b;
                                        // Bit position in the tile row, where a separate plane
                                        // holds only its own sample: the same pixel 2 goes to bit
                                        // 16, byte 2.
                                        const std::size_t to =
                                            static_cast<std::size_t>(x) * tileBits + b;
                                        const uint8_t bit = static_cast<uint8_t>(
                                            (static_cast<uint32_t>(
                                                 page.data[static_cast<std::size_t>(ty + y) *
                                                               rowBytes +
                                                           from / 8]) >>
                                             (7 - from % 8)) &
                                            1u);
                                        tile[static_cast<std::size_t>(y) * tileRowBytes + to / 8] |=
                                            static_cast<uint8_t>(bit << (7 - to % 8));
                                    }
                            TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(tx),
                                          static_cast<uint32_t>(ty), 0,
                                          static_cast<uint16_t>(plane));
                        }
            } else {
                // Strips of 8 rows, so a page taller than that has several strips.
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
                for (int32_t y = 0; y < page.height; ++y)
                    TIFFWriteScanline(t,
                                      const_cast<uint8_t*>(page.data.data() +
                                                           static_cast<std::size_t>(y) * rowBytes),
                                      static_cast<uint32_t>(y), 0);
            }
            // Ends the directory of this page; the tags set after it belong to the next one.
            TIFFWriteDirectory(t);
        }
    });
}

// pixels are packed rows without padding, components bytes per pixel. app1 is the payload alone,
// since libjpeg adds the marker and the length; exifOrientation returns such a payload.
std::vector<uint8_t> jpeg(int32_t width, int32_t height, int components,
                          const std::vector<uint8_t>& pixels, int quality, int dpi,
                          bool progressive, const std::vector<uint8_t>& app1) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // through it.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the output and replaces it as it grows.
    // buffer and size are final only after jpeg_finish_compress, and the caller then owns the
    // memory.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so it is set first. Quality, progression and density
    // come after, or this call would overwrite them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    if (dpi > 0) {
        // Unit 1 means dots per inch.
        c.density_unit = 1;
        c.X_density = c.Y_density = static_cast<UINT16>(dpi);
    }
    jpeg_start_compress(&c, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first scanline.
    if (!app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), static_cast<unsigned int>(app1.size()));
    // libjpeg advances next_scanline itself as it takes rows, so the same counter picks the next
    // row of pixels.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(c.next_scanline) *
                                                     static_cast<std::size_t>(width) *
                                                     static_cast<std::size_t>(components));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// The Exif signature followed by a small TIFF structure, whose offsets count from the byte order
// mark and not from the signature. Orientation is the second entry, so a reader has to step over
// Make to reach it.
std::vector<uint8_t> exifOrientation(int orientation, bool bigEndian) {
    std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
    // The value 42 comes out as 0, 42 in big-endian order and 42, 0 in little-endian order.
    auto put16 = [&](uint32_t v) {
        const uint8_t hi = static_cast<uint8_t>(v >> 8);
        const uint8_t lo = static_cast<uint8_t>(v);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    };
    // The halves are ordered here and the bytes within each by put16: 8 becomes 0, 0, 0, 8 or 8,
    // 0, 0, 0.
    auto put32 = [&](uint32_t v) {
        put16(bigEndian ? v >> 16 : v & 0xFFFF);
        put16(bigEndian ? v & 0xFFFF : v >> 16);
    };
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);  // IFD0 right after the header
    // The number of entries that follow; it must change with them.
    put16(2);
    put16(0x010F);  // Make, ASCII, 4 bytes held in the entry
    put16(2);
    put32(4);
    out.insert(out.end(), {'c', 'a', 'm', 0});
    // Orientation, one value of type SHORT.
    put16(0x0112);
    put16(3);
    put32(1);
    // A SHORT takes the first two bytes of the four-byte value field in either byte order, and the
    // zero after it fills the rest.
    put16(static_cast<uint32_t>(orientation));
    put16(0);
    put32(0);  // no next IFD
    return out;
}

// The same size and seed give the same page. Both sides must exceed 10 pixels, because the stroke
// positions are taken modulo the side less 10.
imageio::GrayImage formPage(int32_t width, int32_t height, uint32_t seed) {
    imageio::GrayImage page;
    page.width = width;
    page.height = height;
    page.dpiX = page.dpiY = 200;
    page.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 235);
    uint32_t state = seed;
    // Unsigned arithmetic wraps at 2^32, which the generator relies on. Adding or reordering draws
    // changes everything drawn later on the page.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // The end coordinates are exclusive, and whatever lies outside the page is clipped.
    auto fill = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v) {
        for (int32_t y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int32_t x = std::max(0, x0); x < std::min(width, x1); ++x)
                page.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                            static_cast<std::size_t>(x)] = v;
    };
    // Drawn before the lines, which would otherwise be covered where they cross the header.
    fill(width / 10, height / 8, width * 9 / 10, height / 8 + height / 10, 180);  // tinted header
    // Five lines each way, 2 pixels thick. On a 200 x 240 page the horizontal ones start at y =
    // 30, 70, 110, 150 and 190, the vertical ones at x = 20, 60, 100, 140 and 180. The vertical
    // ones end at 192, flush with the lowest horizontal line.
    for (int32_t k = 0; k <= 4; ++k) {
        const int32_t y = height / 8 + k * height / 6;
        fill(width / 10, y, width * 9 / 10, y + 2, 30);
        const int32_t x = width / 10 + k * (width * 8 / 10) / 4;
        fill(x, height / 8, x + 2, height / 8 + 4 * height / 6 + 2, 30);
    }
    // Strokes are 2 to 7 pixels wide and 8 high. With x at most width - 11, the right edge is at
    // most width - 4, so none is clipped.
    for (int32_t i = 0; i < 40; ++i) {  // short strokes like letters
        const int32_t x = static_cast<int32_t>(next() % static_cast<uint32_t>(width - 10));
        const int32_t y = static_cast<int32_t>(next() % static_cast<uint32_t>(height - 10));
        fill(x, y, x + 2 + static_cast<int32_t>(next() % 6), y + 8, 40);
    }
    for (auto& p : page.pixels)
        p = static_cast<uint8_t>(std::min(255, p + static_cast<int>(next() % 5)));
    return page;
}

namespace {

// Most significant byte first, as PNG stores integers: 258 becomes 0, 0, 1, 2.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length field counts the data alone, while the CRC covers the type and the data. type must
// have at least four characters.
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Returns the index of the 0xFF byte and starts after the two bytes of the start-of-image marker.
// It compares byte pairs without walking the segments, and throws when the pair does not occur.
std::size_t findMarker(const std::vector<uint8_t>& b, uint8_t marker) {
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker) return i;
    throw std::runtime_error("marker not found");
}

}  // namespace

// The signature, the chunk layout and the checksums are right for any claimed size, so a reader
// gets as far as the pixel data before it runs short.
std::vector<uint8_t> pngClaiming(uint32_t width, uint32_t height, int colorType, int bitDepth,
                                 bool interlaced) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put32(header, width);
    put32(header, height);
    // After the two sizes come bit depth, colour type, compression method, filter method and
    // interlace method, 13 bytes in all.
    header.insert(header.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colorType), 0,
                                 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    pngChunk(out, "IHDR", header);
    // Four zero bytes, deflated: a first filter byte and little more.
    pngChunk(out, "IDAT", {0x78, 0x9c, 0x63, 0x60, 0x60, 0x60, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01});
    pngChunk(out, "IEND", {});
    return out;
}

// Writes directories only: the strip offsets point at data that is not there, so the file stays
// small whatever size it claims.
std::vector<uint8_t> tiffClaiming(uint32_t width, uint32_t height, int pages, int compression) {
    // Little-endian classic TIFF: header, then one directory per page.
    std::vector<uint8_t> out = {'I', 'I', 42, 0};
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto le16 = [&](uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    // The first directory starts at byte 8, right after this offset.
    le32(8);
    constexpr uint16_t kEntries = 8;
    // Entry count, 8 entries of 12 bytes and the next offset: 2 + 96 + 4 = 102. kEntries must
    // match the entry calls below, or the offsets of later pages go wrong.
    const uint32_t directoryBytes = 2 + kEntries * 12 + 4;
    for (int p = 0; p < pages; ++p) {
        // Taken before anything of this page is written, so out.size() is where its directory
        // starts. Page 0 starts at 8 and points to 110, page 1 to 212; 0 ends the chain.
        const uint32_t next =
            p + 1 < pages ? static_cast<uint32_t>(out.size()) + directoryBytes : 0;
        le16(kEntries);
        auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
            le16(tag);
            le16(type);
            le32(1);
            // Type 3 is SHORT: the value sits in the first two bytes of the field and zeros fill
            // the other two.
            if (type == 3) {
                le16(static_cast<uint16_t>(value));
                le16(0);
            } else {
                le32(value);
            }
        };
        // TIFF wants the entries of a directory in ascending tag order.
        entry(256, 4, width);                                         // ImageWidth
        entry(257, 4, height);                                        // ImageLength
        entry(258, 3, 8);                                             // BitsPerSample
        entry(259, 3, static_cast<uint32_t>(compression));            // Compression
        entry(262, 3, 1);                                             // MinIsBlack
        entry(273, 4, 4096);                                          // StripOffsets: past the end
        entry(278, 4, height);                                        // RowsPerStrip
        // For uncompressed data the claim agrees with one byte per pixel; for other schemes it is
        // a fixed 1 MiB.
        entry(279, 4, compression == 1 ? width * height : 1u << 20);  // StripByteCounts
        le32(next);
    }
    return out;
}

// Unlike tiffClaiming, this writes all the pixels. The rows are uniform and deflate well, so a
// file can be far smaller than its decoded pages.
std::vector<uint8_t> blankPagesTiff(uint32_t width, uint32_t height, int pages) {
    return tiffThroughFile([&](TIFF* t) {
        std::vector<uint8_t> row(width);
        for (int p = 0; p < pages; ++p) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 256);
            for (uint32_t y = 0; y < height; ++y) {
                // Two dark rows at the top of every 64: rows 0, 1, 64, 65 and so on.
                std::fill(row.begin(), row.end(), static_cast<uint8_t>(y % 64 < 2 ? 20 : 230));
                TIFFWriteScanline(t, row.data(), y, 0);
            }
            TIFFWriteDirectory(t);
        }
    });
}

// Encodes a real 16 x 16 gray image, writes the claimed size over its frame header and cuts the
// file just after its first scan begins.
std::vector<uint8_t> jpegClaiming(uint16_t width, uint16_t height, bool progressive) {
    std::vector<uint8_t> pixels(16 * 16, 128);
    std::vector<uint8_t> b = jpeg(16, 16, 1, pixels, 75, 0, progressive);
    // The frame header is marked 0xC2 in a progressive file and 0xC0 in a baseline one.
    const std::size_t frame = findMarker(b, progressive ? 0xC2 : 0xC0);
    // Marker (2 bytes), length (2) and precision (1) come first, so height is at offset 5 and
    // width at 7, high byte first.
    b[frame + 5] = static_cast<uint8_t>(height >> 8);
    b[frame + 6] = static_cast<uint8_t>(height);
    b[frame + 7] = static_cast<uint8_t>(width >> 8);
    b[frame + 8] = static_cast<uint8_t>(width);
    const std::size_t scan = findMarker(b, 0xDA);
    // The length counts its own two bytes but not the marker, so the coded data starts at scan + 2
    // + length. A one-component scan header has length 8, so the file is cut at scan + 14, with 4
    // bytes of coded data and no end marker.
    const std::size_t length = static_cast<std::size_t>(b[scan + 2]) << 8 | b[scan + 3];
    b.resize(scan + 2 + length + 4);
    return b;
}

std::vector<uint8_t> twelveBitJpeg() {
    const imageio::GrayImage page = formPage(64, 48, 22);
    std::vector<uint8_t> b = jpeg(page.width, page.height, 1, page.pixels, 90);
    // Offset 4 of the frame header is the sample precision. Only the claim changes: the coded data
    // stays that of an 8-bit image.
    b[findMarker(b, 0xC0) + 4] = 12;
    return b;
}

// The bare G4 strip of a formPage without any file around it, so width and rows must exceed 10
// here too.
std::vector<uint8_t> g4Data(int32_t width, int32_t rows) {
    const imageio::GrayImage page = formPage(width, rows, 23);
    imageio::BilevelImage b;
    b.width = width;
    b.height = rows;
    b.bits.assign(b.rowBytes() * static_cast<std::size_t>(rows), 0xFF);
    // Set bits are white, and pixels below 128 are cleared: lines and strokes turn black, while
    // the tint and the paper stay white. For x = 10 the mask clears bit 0x20 of byte 1.
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (page.at(x, y) < 128)
                b.bits[static_cast<std::size_t>(y) * b.rowBytes() +
                       static_cast<std::size_t>(x / 8)] &=
                    static_cast<uint8_t>(~(0x80u >> (x % 8)));
    return imageio::encodeG4Strip(b);
}

// The tags claim rows, but the strip encodes only dataRows, so a decoder runs out of data early
// when dataRows is smaller.
std::vector<uint8_t> shortG4Tiff(int32_t width, int32_t rows, int32_t dataRows) {
    std::vector<uint8_t> data = g4Data(width, dataRows);
    return tiffThroughFile([&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // One strip spans the whole claimed height, so the single raw strip below stands for the
        // full page.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows));
        // The raw write stores the bytes as they are, bypassing libtiff's own encoder.
        TIFFWriteRawStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size()));
        TIFFWriteDirectory(t);
    });
}

// Changes bytes in the middle third of the coded data only, so the headers and both ends of the
// scan stay intact. A count of 0 returns the file unchanged.
std::vector<uint8_t> damagedJpeg(int count) {
    const imageio::GrayImage page = formPage(200, 150, 21);
    std::vector<uint8_t> b = jpeg(page.width, page.height, 1, page.pixels, 90);
    const std::size_t scan = findMarker(b, 0xDA);
    const std::size_t start = scan + 2 + (static_cast<std::size_t>(b[scan + 2]) << 8 | b[scan + 3]);
    // The 2 bytes left out are the end-of-image marker.
    const std::size_t span = b.size() - 2 - start;
    for (int i = 0; i < count; ++i) {
        // Positions are spread evenly: with span 300 and count 3 they are 100, 133 and 166 bytes
        // past start.
        uint8_t& byte =
            b[start + span / 3 +
              static_cast<std::size_t>(i) * (span / 3) / static_cast<std::size_t>(count)];
        // In coded data 0xFF introduces a marker or a stuffed 0x00, so these two values are
        // replaced outright. Others are XORed, which changes them for certain: 0x12 becomes 0xB7.
        byte = static_cast<uint8_t>(byte == 0xFF || byte == 0x00 ? 0x5A : byte ^ 0xA5);
    }
    return b;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open shows up here as well, since writing to a stream that did not open leaves it
    // in the failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Four channels are read as RGBA, any other number as RGB, so pixels must then hold 3 bytes each.
// quality has no effect when lossless is set.
std::vector<uint8_t> webp(int32_t width, int32_t height, int channels,
                          const std::vector<uint8_t>& pixels, bool lossless, float quality) {
    uint8_t* out = nullptr;
    const int stride = width * channels;
    std::size_t size = 0;
    if (channels == 4)
        size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), width, height, stride, &out)
                        : WebPEncodeRGBA(pixels.data(), width, height, stride, quality, &out);
    else
        size = lossless ? WebPEncodeLosslessRGB(pixels.data(), width, height, stride, &out)
                        : WebPEncodeRGB(pixels.data(), width, height, stride, quality, &out);
    // The encoder allocated out, so it is copied and then released with WebPFree. The size is
    // checked only after that, so a failure leaks nothing; size 0 just makes an empty vector
    // first.
    std::vector<uint8_t> bytes(out, out + size);
    WebPFree(out);
    if (size == 0) throw std::runtime_error("WebP fixture: the encoder failed");
    return bytes;
}

}  // namespace morvane::fixtures
