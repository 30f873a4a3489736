// Image files in and out of the morvane command: readers that turn PNG, TIFF
// (every page), JPEG and PNM into 8-bit gray pages, and writers for 1-bit
// PNG, TIFF with CCITT Group 4 compression, and PBM. Every reader decodes
// from a memory buffer; the file functions only load or store the bytes.
//
// Failures are thrown as ImageError, whose kind says what went wrong and
// whose message is one line fit for a person. Nothing is printed.
#ifndef MORVANE_CLI_IMAGE_IO_H
#define MORVANE_CLI_IMAGE_IO_H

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
};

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

// 8-bit RGB, rows top-down, 3 * width bytes each: the overlay picture.
struct RgbImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

enum class InputFormat { Unknown, Png, Tiff, Jpeg, Pnm };
enum class OutputFormat { Png, Tiff, Pbm };

// The format named by the first bytes of a file.
InputFormat detectFormat(const uint8_t* data, std::size_t size);

// Decoders of one format each. A TIFF gives every page, the others one.
std::vector<GrayImage> decodePng(const uint8_t* data, std::size_t size, const ReadLimits& limits = {});
std::vector<GrayImage> decodeTiff(const uint8_t* data, std::size_t size, const ReadLimits& limits = {});
std::vector<GrayImage> decodeJpeg(const uint8_t* data, std::size_t size, const ReadLimits& limits = {});
std::vector<GrayImage> decodePnm(const uint8_t* data, std::size_t size, const ReadLimits& limits = {});

// Detects the format and decodes every page.
std::vector<GrayImage> decodeImage(const uint8_t* data, std::size_t size, const ReadLimits& limits = {});

// Loads a whole file (ErrorKind::Unreadable when it cannot be read).
std::vector<uint8_t> readFileBytes(const std::string& path);
std::vector<GrayImage> readImageFile(const std::string& path, const ReadLimits& limits = {});

// Encoders. TIFF holds every page given; PBM concatenates the pages (the
// format allows several images in one file); PNG takes one page.
std::vector<uint8_t> encodeBilevelPng(const BilevelImage& page);
std::vector<uint8_t> encodeBilevelTiffG4(const std::vector<BilevelImage>& pages);
std::vector<uint8_t> encodeBilevelPbm(const std::vector<BilevelImage>& pages);
std::vector<uint8_t> encodeGrayPng(const GrayImage& page);
std::vector<uint8_t> encodeRgbPng(const RgbImage& image);

// Writes bytes to path through a temporary file in the same folder and a
// rename, so that path never holds a partial file.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

// The output format an extension names (".png", ".tif", ".tiff", ".pbm"),
// compared without case; false when it names none.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format);
const char* extensionFor(OutputFormat format);

}  // namespace morvane::imageio

#endif
