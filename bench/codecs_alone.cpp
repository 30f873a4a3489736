// The time libpng and libtiff take alone on the pages of the command's
// throughput benchmark (bench/cli_throughput.sh): the same synthetic A4
// pages (seeds 1 ... COUNT), their 1-bit form the library's result. Timed,
// per page, each the best of RUNS:
//   png_decode_gray8   a gray 8-bit PNG of the page (libpng's default
//                      compression) decoded row by row
//   png_encode_1bit    the 1-bit page encoded as the command writes it
//                      (gray, 1 bit, no interlace, libpng's default
//                      compression and filters)
//   tiff_g4_encode     the 1-bit page as one Group 4 strip, as the command
//                      writes it, into memory
//   tiff_g4_decode     that TIFF decoded row by row
// and, when the command's readers and writers are built, the same work
// through them (the PNG reader's fast path, the libdeflate writer):
//   reader_png_decode_gray8   the gray PNG decoded by the command's reader
//   writer_png_encode_1bit    the 1-bit page encoded by the command's writer
// Encoding the gray PNG, the library call and the bit inversion the command
// does before libtiff are not timed. Prints one line per measure:
// NAME MILLISECONDS_PER_PAGE.
//
//   morvane_bench_codecs [COUNT [RUNS]]
//   morvane_bench_codecs --write-png FOLDER COUNT
//   morvane_bench_codecs --write-jpeg FOLDER COUNT
//
// The second form writes those gray PNGs as FOLDER/page-NNN.png, the
// command's PNG input for the same benchmark; the third the same pages as
// baseline gray JPEGs of quality 85, FOLDER/page-NNN.jpg, as a scanner
// writes them (cli_throughput.sh also wraps them in a scanned PDF).
#include <png.h>
#include <tiffio.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "morvane.h"
#include "synthetic_page.h"
#ifdef MORVANE_BENCH_IMAGEIO
#include "imageio/image_io.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "morvane_bench_codecs: %s\n", what);
    std::exit(1);
}

// A page top-down, rowBytes bytes a row.
struct Raster {
    int32_t width = 0;
    int32_t height = 0;
    std::size_t rowBytes = 0;
    Bytes rows;
    const uint8_t* row(int32_t y) const {
        return rows.data() + static_cast<std::size_t>(y) * rowBytes;
    }
};

// ---------------------------------------------------------------------------
// libpng, in memory.

struct PngReadState {
    const Bytes* file;
    std::size_t at;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
    auto* state = static_cast<PngReadState*>(png_get_io_ptr(png));
    if (state->at + count > state->file->size()) png_error(png, "short");
    std::memcpy(out, state->file->data() + state->at, count);
    state->at += count;
}

void pngWrite(png_structp png, png_bytep bytes, png_size_t count) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}

void pngFlush(png_structp) {}

Bytes encodePng(const Raster& r, int bitDepth) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) fail("cannot start libpng");
    if (setjmp(png_jmpbuf(png))) fail("libpng failed to encode");
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(r.width), static_cast<png_uint_32>(r.height),
                 bitDepth, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < r.height; ++y) png_write_row(png, r.row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void decodePng(const Bytes& file, Raster* out) {
    PngReadState state{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) fail("cannot start libpng");
    if (setjmp(png_jmpbuf(png))) fail("libpng failed to decode");
    png_set_read_fn(png, &state, pngRead);
    png_read_info(png, info);
    out->width = static_cast<int32_t>(png_get_image_width(png, info));
    out->height = static_cast<int32_t>(png_get_image_height(png, info));
    out->rowBytes = png_get_rowbytes(png, info);
    out->rows.resize(out->rowBytes * static_cast<std::size_t>(out->height));
    for (int32_t y = 0; y < out->height; ++y)
        png_read_row(png, out->rows.data() + static_cast<std::size_t>(y) * out->rowBytes, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
}

// ---------------------------------------------------------------------------
// libtiff, on a file in memory.

struct MemoryFile {
    Bytes data;
    uint64_t at = 0;
};

tmsize_t tiffRead(thandle_t h, void* out, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(h);
    const uint64_t n = std::min<uint64_t>(
        static_cast<uint64_t>(count), f->data.size() - std::min<uint64_t>(f->at, f->data.size()));
    std::memcpy(out, f->data.data() + f->at, n);
    f->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t h, void* bytes, tmsize_t count) {
    auto* f = static_cast<MemoryFile*>(h);
    const uint64_t end = f->at + static_cast<uint64_t>(count);
    if (end > f->data.size()) f->data.resize(end);
    std::memcpy(f->data.data() + f->at, bytes, static_cast<std::size_t>(count));
    f->at = end;
    return count;
}

toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->data.size() : 0;
    f->at = base + offset;
    return f->at;
}

int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}

TIFF* openTiff(MemoryFile* f, const char* mode) {
    TIFF* t = TIFFClientOpen("memory", mode, f, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize,
                             tiffMap, tiffUnmap);
    if (t == nullptr) fail("cannot open a TIFF in memory");
    return t;
}

// rows: 1 black, as Group 4 with min-is-white takes them.
void encodeG4(const Raster& rows, MemoryFile* f) {
    f->data.clear();
    f->at = 0;
    TIFF* t = openTiff(f, "w");
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(rows.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(rows.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rows.height));
    TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t{0}, uint16_t{1});
    Bytes row(rows.rowBytes);
    for (int32_t y = 0; y < rows.height; ++y) {
        std::memcpy(row.data(), rows.row(y), row.size());  // libtiff may change the row it is given
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
            fail("libtiff failed to encode");
    }
    if (TIFFWriteDirectory(t) == 0) fail("libtiff failed to finish a page");
    TIFFClose(t);
}

void decodeG4(MemoryFile* f, Raster* out) {
    f->at = 0;
    TIFF* t = openTiff(f, "r");
    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    out->rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(t));
    out->rows.resize(out->rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        if (TIFFReadScanline(t, out->rows.data() + y * out->rowBytes, y, 0) < 0)
            fail("libtiff failed to decode");
    TIFFClose(t);
}

// ---------------------------------------------------------------------------

double bestMilliseconds(int runs, const std::function<void()>& step) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        step();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// The page of seed as the throughput benchmark writes it, top-down.
Raster grayPage(const morvane::bench::GrayImage& page) {
    Raster gray;
    gray.width = page.stride;  // the pages the throughput benchmark writes are this wide
    gray.height = page.height;
    gray.rowBytes = static_cast<std::size_t>(page.stride);
    gray.rows.resize(gray.rowBytes * static_cast<std::size_t>(page.height));
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(gray.rows.data() + static_cast<std::size_t>(y) * gray.rowBytes, page.row(y),
                    gray.rowBytes);
    return gray;
}

int writePngs(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const Bytes file = encodePng(
            grayPage(morvane::bench::makeFormPage(
                morvane::bench::kA4Width, morvane::bench::kA4Height, static_cast<uint32_t>(i + 1))),
            8);
        char name[32];
        std::snprintf(name, sizeof name, "/page-%03d.png", i + 1);
        std::FILE* out = std::fopen((folder + name).c_str(), "wb");
        const bool ok =
            out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
        if (out == nullptr || std::fclose(out) != 0 || !ok) fail("cannot write a PNG");
    }
    return 0;
}

Bytes encodeGrayJpeg(const Raster& gray) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(gray.width);
    c.image_height = static_cast<JDIMENSION>(gray.height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            gray.rows.data() + static_cast<std::size_t>(c.next_scanline) * gray.rowBytes);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

int writeJpegs(const std::string& folder, int count) {
    for (int i = 0; i < count; ++i) {
        const Bytes file = encodeGrayJpeg(grayPage(morvane::bench::makeFormPage(
            morvane::bench::kA4Width, morvane::bench::kA4Height, static_cast<uint32_t>(i + 1))));
        char name[32];
        std::snprintf(name, sizeof name, "/page-%03d.jpg", i + 1);
        std::FILE* out = std::fopen((folder + name).c_str(), "wb");
        const bool ok =
            out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
        if (out == nullptr || std::fclose(out) != 0 || !ok) fail("cannot write a JPEG");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--write-png")
        return writePngs(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::string(argv[1]) == "--write-jpeg")
        return writeJpegs(argv[2], std::atoi(argv[3]));
    const int count = argc > 1 ? std::atoi(argv[1]) : 4;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    if (count < 1 || runs < 1 || argc > 3) fail("usage: morvane_bench_codecs [COUNT [RUNS]]");
    using morvane::bench::kA4Height;
    using morvane::bench::kA4Width;
    constexpr int kMeasures = 6;
    double totals[kMeasures] = {};
    for (int i = 0; i < count; ++i) {
        const morvane::bench::GrayImage page =
            morvane::bench::makeFormPage(kA4Width, kA4Height, static_cast<uint32_t>(i + 1));
        const Raster gray = grayPage(page);

        // The library's result, top-down, 1 white (PNG) and inverted (Group 4).
        const int32_t outStride = (gray.width + 31) / 32 * 4;
        Bytes output(static_cast<std::size_t>(outStride) * static_cast<std::size_t>(gray.height));
        if (Table_Bina_Ex(page.pixels.data(), page.stride, page.height, 0, 0, gray.width,
                          gray.height, output.data(), static_cast<uint32_t>(output.size()),
                          outStride, 0) != RESULT_OK)
            fail("the library refused a page");
        Raster bits;
        bits.width = gray.width;
        bits.height = gray.height;
        bits.rowBytes = (static_cast<std::size_t>(gray.width) + 7) / 8;
        bits.rows.resize(bits.rowBytes * static_cast<std::size_t>(gray.height));
        for (int32_t y = 0; y < gray.height; ++y)
            std::memcpy(bits.rows.data() + static_cast<std::size_t>(y) * bits.rowBytes,
                        output.data() + static_cast<std::size_t>(gray.height - 1 - y) *
                                            static_cast<std::size_t>(outStride),
                        bits.rowBytes);
        Raster black = bits;
        for (uint8_t& b : black.rows) b = static_cast<uint8_t>(~b);

        const Bytes grayPng = encodePng(gray, 8);
        Raster decoded;
        totals[0] += bestMilliseconds(runs, [&] { decodePng(grayPng, &decoded); });
        if (decoded.rows != gray.rows) fail("libpng gave back another page");
        Bytes bitsPng;
        totals[1] += bestMilliseconds(runs, [&] { bitsPng = encodePng(bits, 1); });
        MemoryFile tiff;
        totals[2] += bestMilliseconds(runs, [&] { encodeG4(black, &tiff); });
        Raster fax;
        totals[3] += bestMilliseconds(runs, [&] { decodeG4(&tiff, &fax); });
        if (fax.rows != black.rows) fail("libtiff gave back another page");
#ifdef MORVANE_BENCH_IMAGEIO
        std::vector<morvane::imageio::GrayImage> pages;
        totals[4] += bestMilliseconds(
            runs, [&] { pages = morvane::imageio::decodePng(grayPng.data(), grayPng.size()); });
        if (pages.at(0).pixels != gray.rows) fail("the command's reader gave back another page");
        morvane::imageio::BilevelImage page1;
        page1.width = bits.width;
        page1.height = bits.height;
        page1.bits = bits.rows;
        Bytes written;
        totals[5] +=
            bestMilliseconds(runs, [&] { written = morvane::imageio::encodeBilevelPng(page1); });
#endif
    }
    const char* names[kMeasures] = {"png_decode_gray8",        "png_encode_1bit",
                                    "tiff_g4_encode",          "tiff_g4_decode",
                                    "reader_png_decode_gray8", "writer_png_encode_1bit"};
#ifdef MORVANE_BENCH_IMAGEIO
    const int measures = kMeasures;
#else
    const int measures = 4;
#endif
    for (int k = 0; k < measures; ++k) std::printf("%s %.2f\n", names[k], totals[k] / count);
    return 0;
}
