/*
 * Answers questions about image formats by scanning one constant table with a row per readable
 * format. Leading bytes select a row through its test function, and file extensions select one
 * through its read or write list. The row then supplies the reader, the writer, the memory factors
 * or the default output. JPEG and WebP rows are read-only, so lookups on the writing side must
 * check writes before trusting the other output columns. Nothing here changes after start-up, and
 * pointers to rows stay valid for the whole run.
 */
#include "imageio/formats.h"

#include <cstring>

#include "imageio/jpeg_io.h"
#include "imageio/pdf_reader.h"
#include "imageio/pdf_writer.h"
#include "imageio/png_io.h"
#include "imageio/pnm_io.h"
#include "imageio/tiff_io.h"
#include "imageio/webp_io.h"

namespace morvane::imageio {

namespace {

// length is passed in because some signatures contain zero bytes: strlen would see only 2 of the 4
// bytes in "MM\0*". The size test comes first, so a short or empty head is never read past its
// end.
bool startsWith(const uint8_t* data, std::size_t size, const char* magic, std::size_t length) {
    return size >= length && std::memcmp(data, magic, length) == 0;
}

bool isPng(const uint8_t* data, std::size_t size) {
    return startsWith(data, size, "\x89PNG\r\n\x1a\n", 8);
}
// Classic and BigTIFF, either byte order.
bool isTiff(const uint8_t* data, std::size_t size) {
    return startsWith(data, size, "II*\0", 4) || startsWith(data, size, "MM\0*", 4) ||
           startsWith(data, size, "II+\0", 4) || startsWith(data, size, "MM\0+", 4);
}
bool isJpeg(const uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}
// P1 .. P6: plain and raw PBM, PGM and PPM.
bool isPnm(const uint8_t* data, std::size_t size) {
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
}
bool isPdf(const uint8_t* data, std::size_t size) { return startsWith(data, size, "%PDF-", 5); }
bool isWebp(const uint8_t* data, std::size_t size) {
    // Bytes 4 to 7 of a RIFF file hold a length that varies, so they are skipped; this test needs
    // 12 bytes of the head, the most of any row.
    return size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

// The bound's terms: deflate's 1 : 1032 into 8 pixels a byte (PNG); the
// strongest of TIFF's codecs; JPEG's coefficients and rows; PNM's 8 pixels
// a byte. PDF: qpdf's and poppler's objects and the image streams as they
// inflate (CCITT through the TIFF reader), and a rendered page, bounded by
// the page limits, not by the file: its bitmap, poppler's copy and ours.
// WebP: a tiny file may fill the largest page: its RGB(A) pixels, ours, and
// for a lossless image libwebp's own 4 bytes a pixel.
constexpr FormatRow kRows[] = {
    {InputFormat::Png,
     "PNG",
     isPng,
     detail::openPngPages,
     8 * 1040,
     0,
     {".png"},
     OutputFormat::Png,
     true,
     OutputFormat::Png,
     {".png"},
     true,
     detail::openPngWriter},
    {InputFormat::Tiff,
     "TIFF",
     isTiff,
     detail::openTiffPages,
     uint64_t{1} << 17,
     0,
     {".tif", ".tiff"},
     OutputFormat::Tiff,
     true,
     OutputFormat::Tiff,
     {".tif", ".tiff"},
     false,
     detail::openTiffWriter},
    {InputFormat::Pdf,
     "PDF",
     isPdf,
     detail::openPdfPages,
     uint64_t{1} << 17,
     8,
     {".pdf"},
     OutputFormat::Pdf,
     true,
     OutputFormat::Pdf,
     {".pdf"},
     false,
     detail::openPdfWriter},
    {InputFormat::Pnm,
     "PNM",
     isPnm,
     detail::openPnmPages,
     16,
     0,
     {".pbm", ".pgm", ".ppm", ".pnm"},
     OutputFormat::Pbm,
     true,
     OutputFormat::Pbm,
     {".pbm"},
     false,
     detail::openPbmWriter},
    {InputFormat::Jpeg,
     "JPEG",
     isJpeg,
     detail::openJpegPages,
     4096,
     0,
     {".jpg", ".jpeg"},
     OutputFormat::Png,
     false,
     OutputFormat::Png,
     {},
     false,
     nullptr},
    {InputFormat::Webp,
     "WebP",
     isWebp,
     detail::openWebpPages,
     2,
     10,
     {".webp"},
     OutputFormat::Png,
     false,
     OutputFormat::Png,
     {},
     false,
     nullptr},
};

// "TIF" and ".tif" both become ".tif". An empty extension becomes ".", which no row lists.
std::string lowerWithDot(const std::string& extension) {
    std::string lower;
    for (char c : extension) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.empty() || lower[0] != '.') lower.insert(0, ".");
    return lower;
}

// Unused places in the fixed five-entry lists are null and must be skipped, since comparing a
// string with a null pointer is undefined. The extension must already be in lowerWithDot's form.
bool listed(const ExtensionList& list, const std::string& extension) {
    for (const char* e : list)
        if (e != nullptr && extension == e) return true;
    return false;
}

}  // namespace

FormatTable formatTable() { return {kRows, sizeof kRows / sizeof kRows[0]}; }

const FormatRow* rowOf(InputFormat format) {
    for (const FormatRow& row : formatTable())
        if (row.input == format) return &row;
    return nullptr;
}

// Testing writes matters because the JPEG and WebP rows also carry OutputFormat::Png in their
// output column although they have no writer.
const FormatRow& rowOf(OutputFormat format) {
    for (const FormatRow& row : formatTable())
        if (row.writes && row.output == format) return row;
    return kRows[0];  // every OutputFormat has its row
}

// The signatures start with different bytes, so at most one row can match and the row order does
// not affect the result.
InputFormat detectFormat(const uint8_t* data, std::size_t size) {
    for (const FormatRow& row : formatTable())
        if (row.named(data, size)) return row.input;
    return InputFormat::Unknown;
}

std::vector<std::string> readableExtensions() {
    std::vector<std::string> all;
    for (const FormatRow& row : formatTable())
        for (const char* e : row.readExtensions)
            if (e != nullptr) all.push_back(e);
    return all;
}

uint64_t readerMemoryBound(InputFormat format, uint64_t fileBytes, const ReadLimits& limits) {
    const FormatRow* row = rowOf(format);
    // For PNG, one deflate byte can give 1032 bytes of 8 pixels each, or 8256 gray bytes, which
    // the row's 8 * 1040 = 8320 covers. An Unknown format has no row and falls back to 16 bytes
    // per file byte and none per pixel.
    const uint64_t perByte = row != nullptr ? row->boundPerFileByte : 16;
    const uint64_t perPixel = row != nullptr ? row->boundPerPagePixel : 0;
    // Scales with the widest allowed page: a maxDimension of 100000 adds 25,600,000 bytes.
    const uint64_t rows = static_cast<uint64_t>(limits.maxDimension) * 256;
    // A fixed 1 MiB comes on top of every bound. For WebP with maxPixels of 1,000,000 and a
    // 1000-byte file, the page term is 10,000,000 bytes and the file term only 2,000.
    return (uint64_t{1} << 20) + rows + perPixel * static_cast<uint64_t>(limits.maxPixels) +
           static_cast<uint64_t>(limits.upFrontBytes) + perByte * fileBytes;
}

// Only the write lists count here: ".pbm" gives Pbm, but ".pgm" gives false although it can be
// read. *format is set only on success.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format) {
    const std::string e = lowerWithDot(extension);
    for (const FormatRow& row : formatTable())
        if (row.writes && listed(row.writeExtensions, e)) {
            *format = row.output;
            return true;
        }
    return false;
}

// rowOf returns a row that is written, and each of those has at least one write extension, so the
// result is not null; TIFF gives ".tif".
const char* extensionFor(OutputFormat format) { return rowOf(format).writeExtensions[0]; }

// Goes by the read lists, unlike outputFormatForExtension: ".pgm" gives Pbm here, and ".JPEG"
// gives Png.
OutputFormat besideOutputForName(const std::string& extension) {
    const std::string e = lowerWithDot(extension);
    for (const FormatRow& row : formatTable())
        if (listed(row.readExtensions, e)) return row.besideOutput;
    return OutputFormat::Png;
}

OutputFormat besideOutputForBytes(const ByteSource& source) {
    uint8_t head[kFormatHeadBytes] = {};
    // A source shorter than the head gives a smaller n, and the tests look only at those n bytes.
    // An empty or unrecognized source ends as PNG.
    const std::size_t n = source.readAt(0, head, sizeof head);
    const FormatRow* row = rowOf(detectFormat(head, n));
    return row != nullptr ? row->besideOutput : OutputFormat::Png;
}

}  // namespace morvane::imageio
