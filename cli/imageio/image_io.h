// Image files in and out of the morvane command: readers that turn PNG, TIFF
// (every page), JPEG, PNM, PDF and WebP into 8-bit gray pages one page at a time, and
// writers for 1-bit PNG, TIFF with CCITT Group 4 compression, and PBM that
// append page by page. Readers take their bytes from a ByteSource (a file
// read where it lies, or memory); writers give theirs to a ByteSink or, for
// TIFF, a seekable file. output_file.h writes them safely to a path.
//
// Failures are thrown as ImageError, whose kind says what went wrong and
// whose message is one line fit for a person. Nothing is printed.
#ifndef MORVANE_CLI_IMAGE_IO_H
#define MORVANE_CLI_IMAGE_IO_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // rendered (pdf_io.h), dots per inch.
    double pdfRenderDpi = 300;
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

enum class InputFormat { Unknown, Png, Tiff, Jpeg, Pnm, Pdf, Webp };
enum class OutputFormat { Png, Tiff, Pbm, Pdf };

// The format named by the first bytes of a file (at most kFormatHeadBytes are looked at).
inline constexpr std::size_t kFormatHeadBytes = 16;
InputFormat detectFormat(const uint8_t* data, std::size_t size);

// ---------------------------------------------------------------------------
// Input bytes. A reader asks for bytes at an offset and gets fewer only at
// the end; it never learns more about a file than the bytes it has read, so
// no buffer is sized by what a header claims.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Copies up to count bytes from offset; fewer only at the end of the data.
    virtual std::size_t readAt(uint64_t offset, uint8_t* out, std::size_t count) const = 0;
    // Copies rows runs of rowBytes bytes from offset, run i to first + i *
    // step (step may be negative: a page laid out bottom-up); returns the
    // runs copied whole, fewer only at the end of the data. The default
    // reads them one by one; a file does it in a few system calls.
    virtual std::size_t readRowsAt(uint64_t offset, uint8_t* first, std::ptrdiff_t step,
                                   std::size_t rowBytes, std::size_t rows) const;
    virtual uint64_t size() const = 0;
    // The whole data when it is in memory, else null.
    virtual const uint8_t* data() const { return nullptr; }
};

// Bytes already in memory, not copied: the caller keeps them alive.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* bytes, std::size_t count) : bytes_(bytes), size_(count) {}
    std::size_t readAt(uint64_t offset, uint8_t* out, std::size_t count) const override;
    uint64_t size() const override { return size_; }
    const uint8_t* data() const override { return bytes_; }

private:
    const uint8_t* bytes_;
    std::size_t size_;
};

struct InputOptions {
    // A pipe, terminal or device has no size of its own: it is read into
    // memory, and refused (ErrorKind::TooLarge) past this many bytes.
    uint64_t maxStreamBytes = uint64_t{1} << 30;
    // ... and refused (ErrorKind::Unreadable) when no byte arrives for this
    // long, so that a FIFO nobody writes to does not hang the run.
    int idleTimeoutMs = 60000;
};

// Opens an input: a regular file is read where it lies, a byte range at a
// time; anything else (FIFO, character device) is read whole first, within
// the options' limits. Throws ImageError (Unreadable: missing, a folder, a
// read error or a timeout; TooLarge: over maxStreamBytes).
std::shared_ptr<const ByteSource> openInput(const std::string& path,
                                            const InputOptions& options = {});

// ---------------------------------------------------------------------------
// Pages, one at a time.

// Called by a reader once a page's size is known and before any buffer of
// that size is taken; it may wait (the command's memory budget) or throw.
using PageAdmission = std::function<void(int32_t width, int32_t height)>;

class PageReader {
public:
    virtual ~PageReader() = default;
    // The number of pages, from the file's headers (PNG and JPEG: 1).
    virtual int64_t pageCount() = 0;
    // Decodes the next page; false after the last. The page's pixels grow
    // as its rows are decoded, so a header's claim costs nothing until the
    // data is there.
    virtual bool next(GrayImage* page, const PageAdmission& admit = {}) = 0;
    // The next page straight into the library's layout, in page's buffer:
    // the pixels of next() laid out by layOut. That is what the default
    // does, through staging (which it leaves empty, its memory kept for the
    // next page); a reader whose rows can be decoded into place does it in
    // one copy.
    virtual bool nextLaidOut(LaidOutPage* page, GrayImage* staging,
                             const PageAdmission& admit = {});
    // What a person may want to know about how the last page was read (a
    // PDF page rendered rather than taken at its pixels, a file repaired),
    // one line each; usually none.
    virtual std::vector<std::string> notes() const { return {}; }
};

// Detects the format from the first bytes. The source must outlive the reader.
std::unique_ptr<PageReader> openPages(std::shared_ptr<const ByteSource> source,
                                      const ReadLimits& limits = {});

// Decoders of one format each, over memory: every page at once. A TIFF or
// PNM file gives every page, the others one.
std::vector<GrayImage> decodePng(const uint8_t* data, std::size_t size,
                                 const ReadLimits& limits = {});
std::vector<GrayImage> decodeTiff(const uint8_t* data, std::size_t size,
                                  const ReadLimits& limits = {});
std::vector<GrayImage> decodeJpeg(const uint8_t* data, std::size_t size,
                                  const ReadLimits& limits = {});
std::vector<GrayImage> decodePnm(const uint8_t* data, std::size_t size,
                                 const ReadLimits& limits = {});
std::vector<GrayImage> decodeWebp(const uint8_t* data, std::size_t size,
                                  const ReadLimits& limits = {});

// The most memory a reader takes for one page of a file of fileBytes bytes,
// whatever its headers claim: what the data can expand to under the format's
// codecs (deflate 1 : 1032 and 1-bit pixels for PNG; Group 4, ZSTD and the
// like for TIFF; JPEG's coefficients and rows; PNM's 8 pixels a byte; for
// WebP, whose codecs can fill any page from a few bytes, RGBA and gray of a
// page of maxPixels and the file; for
// PDF, TIFF's bound for its objects and streams plus a rendered page of
// maxPixels), plus the rows of the widest page and upFrontBytes. The fuzz
// harnesses hold the readers to it.
uint64_t readerMemoryBound(InputFormat format, uint64_t fileBytes, const ReadLimits& limits);

// Detects the format and decodes every page.
std::vector<GrayImage> decodeImage(const uint8_t* data, std::size_t size,
                                   const ReadLimits& limits = {});

// Loads a whole file (ErrorKind::Unreadable when it cannot be read).
std::vector<uint8_t> readFileBytes(const std::string& path);
std::vector<GrayImage> readImageFile(const std::string& path, const ReadLimits& limits = {});

// ---------------------------------------------------------------------------
// Writers append to a sink, page by page.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Throws ImageError (WriteFailed) when the bytes cannot be kept.
    virtual void write(const uint8_t* bytes, std::size_t count) = 0;
};

class VectorSink : public ByteSink {
public:
    explicit VectorSink(std::vector<uint8_t>* out) : out_(out) {}
    void write(const uint8_t* bytes, std::size_t count) override {
        out_->insert(out_->end(), bytes, bytes + count);
    }

private:
    std::vector<uint8_t>* out_;
};

// One PNG per page; PBM pages follow one another in one file.
void writeBilevelPng(const BilevelImage& page, ByteSink& sink);
void writeBilevelPbm(const BilevelImage& page, ByteSink& sink);
void writeRgbPng(const RgbImage& image, ByteSink& sink);
// The overlay picture as a baseline JPEG, quality 90.
void writeRgbJpeg(const RgbImage& image, ByteSink& sink);

// A Group 4 TIFF written page by page to a seekable file (libtiff goes back
// to link each page's directory). pageCount goes into every page's
// PageNumber field.
class TiffG4Writer {
public:
    TiffG4Writer(int fd, uint16_t pageCount);  // fd stays the caller's
    ~TiffG4Writer();
    TiffG4Writer(const TiffG4Writer&) = delete;
    TiffG4Writer& operator=(const TiffG4Writer&) = delete;
    void addPage(const BilevelImage& page);
    void finish();  // writes the last directory and releases libtiff

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whole files in memory, for tests and small uses. TIFF holds every page
// given; PBM concatenates the pages; PNG takes one page.
std::vector<uint8_t> encodeBilevelPng(const BilevelImage& page);
std::vector<uint8_t> encodeBilevelTiffG4(const std::vector<BilevelImage>& pages);
std::vector<uint8_t> encodeBilevelPbm(const std::vector<BilevelImage>& pages);
std::vector<uint8_t> encodeGrayPng(const GrayImage& page);
std::vector<uint8_t> encodeRgbPng(const RgbImage& image);

// The output format an extension names (".png", ".tif", ".tiff", ".pbm", ".pdf"),
// compared without case; false when it names none.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format);
const char* extensionFor(OutputFormat format);

}  // namespace morvane::imageio

#endif
