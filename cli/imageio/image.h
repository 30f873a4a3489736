// The pages the command reads and writes, and the readers' errors: 8-bit
// gray pages as read, the library's bottom-up layout, 1-bit results and the
// overlay's RGB picture, the limits a reader holds a file to, and the one
// error type every reader and writer throws. Nothing is printed: an error's
// message is one line fit for a person.
#ifndef MORVANE_CLI_IMAGEIO_IMAGE_H
#define MORVANE_CLI_IMAGEIO_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::imageio {

enum class ErrorKind {
    Unreadable,   // the file cannot be opened or read
    Truncated,    // the data ends before the image does
    Corrupt,      // the data is damaged or inconsistent
    Unsupported,  // a format or variant the readers do not handle
    TooLarge,     // the declared size is over the limits
    WriteFailed,  // an output cannot be written
};

class ImageError : public std::runtime_error {
public:
    ImageError(ErrorKind kind, const std::string& message)
        : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

// Declared sizes are checked against these before any buffer of the image's
// size is taken. The defaults admit every page a scanner makes (a 600 dpi
// A0 sheet is about 20000 x 28000 pixels) and keep the library's 32-bit
// sizes far from overflow.
struct ReadLimits {
    int64_t maxDimension = 100000;         // width or height, pixels
    int64_t maxPixels = int64_t{1} << 30;  // width x height of one page
    int64_t maxPages = 10000;              // pages of one TIFF file
    // What a codec may take before it gives any row (a progressive JPEG's
    // coefficients), beyond a fixed multiple of the file's size.
    int64_t upFrontBytes = int64_t{64} << 20;
    // The resolution at which a PDF page that is not one scanned image is
    // rendered (pdf_reader.h), dots per inch.
    double pdfRenderDpi = 300;
    // The most a rendered PDF page may take to draw, counted before it is
    // drawn: each operator of its content and of every form, annotation
    // appearance and Type 3 glyph it draws, as often as it is drawn, and an
    // image's pixels one per 64. A dense vector page has some hundred
    // thousand; the default lets through an image at the page limit.
    uint64_t pdfRenderOperations = 50000000;
};

// The resolutions a page may carry, dots per inch. A file may state any
// value; one outside this range, or not a number, is taken as unstated, so
// that no writer is handed a value its field cannot hold and no PDF page is
// drawn at an absurd size. The top lies inside PNG's field (dots per metre
// below 2^31: 54.5 million dpi) and is exact as TIFF's float.
constexpr double kMinDpi = 1;
constexpr double kMaxDpi = 50000000;
// dpi itself when it lies in [kMinDpi, kMaxDpi]; otherwise 0, unstated.
inline double plausibleDpi(double dpi) { return dpi >= kMinDpi && dpi <= kMaxDpi ? dpi : 0; }

// One page, 8-bit gray, rows top-down and tightly packed (width bytes each).
struct GrayImage {
    int32_t width = 0;
    int32_t height = 0;
    double dpiX = 0;  // 0 when the file does not say
    double dpiY = 0;
    std::vector<uint8_t> pixels;

    uint8_t at(int32_t x, int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// One 1-bit page, rows top-down, (width + 7) / 8 bytes each, most
// significant bit leftmost, a set bit white. Bits past the last column are 1.
struct BilevelImage {
    int32_t width = 0;
    int32_t height = 0;
    double dpiX = 0;
    double dpiY = 0;
    std::vector<uint8_t> bits;

    std::size_t rowBytes() const { return (static_cast<std::size_t>(width) + 7) / 8; }
    bool white(int32_t x, int32_t y) const {
        return (bits[static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x) / 8] &
                (0x80u >> (x % 8))) != 0;
    }
};

// One page as the library takes it: rows bottom-up (the page's last row
// first), stride bytes apart, the stride the width rounded up to a multiple
// of 4, and the columns past the width white (255). pixels holds at least
// stride * height bytes; a caller may keep it from page to page, so that
// pages of one size take their memory once.
struct LaidOutPage {
    int32_t width = 0;
    int32_t height = 0;
    double dpiX = 0;
    double dpiY = 0;
    int32_t stride = 0;
    std::vector<uint8_t> pixels;

    // Sets the size, sizes pixels for it and makes the padding columns
    // white; the page's own bytes are left as they are, for a reader to fill.
    void shape(int32_t pageWidth, int32_t pageHeight);
    uint8_t* row(int32_t y) {  // row y of the page, counted from its top
        return pixels.data() +
               static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride);
    }
};

// The plain form of the layout: every row of page copied into place.
void layOut(const GrayImage& page, LaidOutPage* laidOut);

// 8-bit RGB, rows top-down, 3 * width bytes each: the overlay picture.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

}  // namespace morvane::imageio

#endif
