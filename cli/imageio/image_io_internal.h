// Shared by the readers: the conversion of any pixel to 8-bit gray, and the
// size checks made before a page's buffers are taken.
#ifndef MORVANE_CLI_IMAGE_IO_INTERNAL_H
#define MORVANE_CLI_IMAGE_IO_INTERNAL_H

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/image_io.h"

namespace morvane::imageio::detail {

// The one rule every reader uses, in integer arithmetic on samples of 0 ..
// maxValue (255 or 65535 for 8 or 16 bits, 2^n - 1 for n-bit samples):
//   luma      Y = (299 R + 587 G + 114 B + 500) / 1000      (gray: Y = value)
//   on white  C = (Y a + M (M - a) + M / 2) / M              (no alpha: a = M)
//   8 bits    g = (255 C + M / 2) / M
// so gray 8-bit input passes unchanged and 16-bit input is rounded to nearest.
inline uint32_t luma(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint32_t>((uint64_t{299} * r + uint64_t{587} * g + uint64_t{114} * b + 500) /
                                 1000);
}

inline uint8_t toGray8(uint32_t y, uint32_t alpha, uint32_t maxValue) {
    const uint64_t m = maxValue;
    const uint64_t composited = (uint64_t{y} * alpha + m * (m - alpha) + m / 2) / m;
    return static_cast<uint8_t>((composited * 255 + m / 2) / m);
}

// For premultiplied (associated) alpha the colour already carries the
// coverage, so white shows through as M - a.
inline uint8_t premultipliedToGray8(uint32_t y, uint32_t alpha, uint32_t maxValue) {
    const uint64_t m = maxValue;
    uint64_t composited = uint64_t{y} + (m - alpha);
    if (composited > m) composited = m;
    return static_cast<uint8_t>((composited * 255 + m / 2) / m);
}

// Sequential reads over a ByteSource through a small buffer, for the
// readers that consume a file front to back (PNG, JPEG, PNM).
class BufferedReader {
public:
    explicit BufferedReader(const ByteSource& source, uint64_t start = 0)
        : source_(source), position_(start) {}

    // Up to count bytes; fewer only at the end of the data.
    std::size_t read(uint8_t* out, std::size_t count);
    // rows runs of rowBytes bytes, run i to first + i * step, past the
    // buffer where it can (ByteSource::readRowsAt); returns the runs read
    // whole, fewer only at the end of the data.
    std::size_t readRows(uint8_t* first, std::ptrdiff_t step, std::size_t rowBytes,
                         std::size_t rows);
    // The next byte without taking it; -1 at the end.
    int peek() {
        if (next_ == end_ && !refill()) return -1;
        return buffer_[next_];
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++next_;
        return c;
    }
    // Bytes taken so far, from the start of the source.
    uint64_t offset() const { return position_ - (end_ - next_); }
    const ByteSource& source() const { return source_; }

private:
    bool refill();

    const ByteSource& source_;
    uint64_t position_;  // of the byte after the buffer's last
    uint8_t buffer_[65536];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

// Grows a page's pixels to hold rows [0, rows): geometrically, to amortise
// the copies, but never past the declared page, so memory follows the rows
// the data actually gave.
void growPixels(GrayImage* page, int64_t rows);

// Makes page an empty page for a reader to fill, keeping the memory of its
// pixels for the rows to come: a caller that reads page after page into one
// GrayImage has them mapped once.
inline void startPage(GrayImage* page) {
    std::vector<uint8_t> pixels = std::move(page->pixels);
    *page = GrayImage();
    pixels.clear();
    page->pixels = std::move(pixels);
}

// A file of one page (PNG, JPEG): next() decodes it once, then reports the end.
class SinglePageReader : public PageReader {
public:
    SinglePageReader(std::shared_ptr<const ByteSource> source, const ReadLimits& limits)
        : source_(std::move(source)), limits_(limits) {}
    int64_t pageCount() override { return 1; }
    bool next(GrayImage* page, const PageAdmission& admit) override {
        if (done_) return false;
        done_ = true;
        startPage(page);
        decode(page, admit);
        return true;
    }

protected:
    virtual void decode(GrayImage* page, const PageAdmission& admit) = 0;
    std::shared_ptr<const ByteSource> source_;
    ReadLimits limits_;

private:
    bool done_ = false;
};

// The readers of each format, for openPages.
std::unique_ptr<PageReader> openPngPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits);
std::unique_ptr<PageReader> openTiffPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits);
std::unique_ptr<PageReader> openJpegPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits);
std::unique_ptr<PageReader> openPnmPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits);

// Throws ErrorKind::TooLarge unless width and height are positive and within
// the limits. format names the file type in the message.
void checkDimensions(int64_t width, int64_t height, const ReadLimits& limits, const char* format);

}  // namespace morvane::imageio::detail

#endif
