// Shared by the readers: the gray rule, buffered reading, pages that grow
// with their rows, and the size checks made before a page's buffers are taken.
#ifndef MORVANE_CLI_IMAGEIO_READER_SUPPORT_H
#define MORVANE_CLI_IMAGEIO_READER_SUPPORT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/byte_source.h"
#include "imageio/gray_rule.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio::detail {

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

// Every page a reader gives, in order.
std::vector<GrayImage> readAllPages(const std::unique_ptr<PageReader>& reader);

// Throws ErrorKind::TooLarge unless width and height are positive and within
// the limits. format names the file type in the message.
void checkDimensions(int64_t width, int64_t height, const ReadLimits& limits, const char* format);

}  // namespace morvane::imageio::detail

#endif
