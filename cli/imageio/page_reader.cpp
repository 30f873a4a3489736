/*
 * Chooses a page reader from the first bytes of the input and gives the readers their common
 * tools. Compressed bytes come through BufferedReader, which mixes its own buffer with direct
 * reads of the source; growPixels enlarges a page as rows arrive. A decoded page is then either
 * collected by readAllPages or copied by layOut into rows padded to a multiple of four bytes.
 * Errors in the input leave as ImageError.
 */
#include "imageio/page_reader.h"

#include <algorithm>
#include <cstring>

#include "imageio/formats.h"
#include "imageio/reader_support.h"

namespace morvane::imageio {

namespace detail {

// The product is formed only after both sides have passed maxDimension, so an extreme declared
// size is rejected before it is multiplied.
void checkDimensions(int64_t width, int64_t height, const ReadLimits& limits, const char* format) {
    if (width <= 0 || height <= 0)
        throw ImageError(ErrorKind::Corrupt, std::string(format) + " declares an empty image");
    if (width > limits.maxDimension || height > limits.maxDimension ||
        width * height > limits.maxPixels)
        throw ImageError(ErrorKind::TooLarge,
                         std::string(format) + " declares " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels, over the limit of " +
                             std::to_string(limits.maxDimension) + " per side and " +
                             std::to_string(limits.maxPixels) + " in all");
}

std::size_t BufferedReader::read(uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (next_ == end_) {
            // Large requests skip the buffer.
            if (count - done >= sizeof buffer_) {
                // This runs only with the buffer drained, so position_, the offset just past
                // everything fetched so far, is also the next unread byte.
                const std::size_t n = source_.readAt(position_, out + done, count - done);
                position_ += n;
                return done + n;
            }
            if (!refill()) break;
        }
        const std::size_t n = std::min(count - done, end_ - next_);
        std::memcpy(out + done, buffer_ + next_, n);
        next_ += n;
        done += n;
    }
    return done;
}

// Returns the number of whole rows read. With 250 bytes buffered and rows of 100, two rows are
// copied, the third joins 50 buffered bytes to 50 from the source, and the rest go straight to
// their places, step bytes apart.
std::size_t BufferedReader::readRows(uint8_t* first, std::ptrdiff_t step, std::size_t rowBytes,
                                     std::size_t rows) {
    // The rows the buffer holds already, the last of them perhaps in part.
    std::size_t row = 0;
    for (; row < rows && end_ - next_ >= rowBytes; ++row, next_ += rowBytes)
        std::memcpy(first + static_cast<std::ptrdiff_t>(row) * step, buffer_ + next_, rowBytes);
    if (row < rows && next_ < end_) {
        uint8_t* out = first + static_cast<std::ptrdiff_t>(row) * step;
        const std::size_t part = end_ - next_;
        std::memcpy(out, buffer_ + next_, part);
        next_ = end_;
        const std::size_t n = source_.readAt(position_, out + part, rowBytes - part);
        position_ += n;
        // The cut row is not counted, though its first bytes are already written and consumed.
        if (n < rowBytes - part) return row;
        ++row;
    }
    if (row == rows) return rows;
    const std::size_t got = source_.readRowsAt(
        position_, first + static_cast<std::ptrdiff_t>(row) * step, step, rowBytes, rows - row);
    position_ += got * rowBytes;
    return row + got;
}

// Overwrites the buffer, so it may be called only when next_ has reached end_.
bool BufferedReader::refill() {
    next_ = 0;
    end_ = source_.readAt(position_, buffer_, sizeof buffer_);
    position_ += end_;
    return end_ > 0;
}

// Needs the page's width and height set first. Growth may move the pixels, so row pointers must be
// taken after the call.
void growPixels(GrayImage* page, int64_t rows) {
    const std::size_t width = static_cast<std::size_t>(page->width);
    const std::size_t needed = width * static_cast<std::size_t>(rows);
    if (needed <= page->pixels.size()) return;
    const std::size_t whole = width * static_cast<std::size_t>(page->height);
    // Capacity at least doubles but stops at the whole page: for 1000 x 3000, a capacity of
    // 2,048,000 goes to 3,000,000, not 4,096,000.
    if (needed > page->pixels.capacity())
        page->pixels.reserve(std::min(whole, std::max(needed, page->pixels.capacity() * 2)));
    page->pixels.resize(needed);
}

}  // namespace detail

void LaidOutPage::shape(int32_t pageWidth, int32_t pageHeight) {
    width = pageWidth;
    height = pageHeight;
    // 64-bit: the width may be up to the readers' largest.
    stride = static_cast<int32_t>((int64_t{pageWidth} + 3) / 4 * 4);
    const std::size_t rows = static_cast<std::size_t>(pageHeight);
    const std::size_t step = static_cast<std::size_t>(stride);
    // The buffer never shrinks, so it can be longer than stride times height after a larger page.
    if (pixels.size() < step * rows) pixels.resize(step * rows);
    const std::size_t padding = step - static_cast<std::size_t>(pageWidth);
    if (padding == 0) return;
    // A width of 5 gives a stride of 8 and 3 padding bytes, rewritten each time because a reused
    // buffer may hold an earlier page's pixels there.
    for (std::size_t r = 0; r < rows; ++r)
        std::memset(pixels.data() + r * step + step - padding, 0xFF, padding);
}

void layOut(const GrayImage& page, LaidOutPage* laidOut) {
    laidOut->shape(page.width, page.height);
    laidOut->dpiX = page.dpiX;
    laidOut->dpiY = page.dpiY;
    const std::size_t width = static_cast<std::size_t>(page.width);
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(laidOut->row(y), page.pixels.data() + static_cast<std::size_t>(y) * width,
                    width);
}

bool PageReader::nextLaidOut(LaidOutPage* page, GrayImage* staging, const PageAdmission& admit) {
    if (!next(staging, admit)) return false;
    layOut(*staging, page);
    staging->pixels.clear();
    return true;
}

std::unique_ptr<PageReader> openPages(std::shared_ptr<const ByteSource> source,
                                      const ReadLimits& limits) {
    uint8_t head[kFormatHeadBytes] = {};
    const std::size_t n = source->readAt(0, head, sizeof head);
    if (const FormatRow* row = rowOf(detectFormat(head, n)))
        return row->open(std::move(source), limits);
    // Reached only when no format matched, which tells an empty input from an unknown one.
    if (n == 0) throw ImageError(ErrorKind::Truncated, "the file is empty");
    throw ImageError(ErrorKind::Unsupported,
                     "unsupported format (not PNG, TIFF, JPEG, PDF, WebP or PGM/PPM/PBM)");
}

// Passes no admission, so readers must test it before calling, and holds all pages in memory
// together.
std::vector<GrayImage> detail::readAllPages(const std::unique_ptr<PageReader>& reader) {
    std::vector<GrayImage> pages;
    GrayImage page;
    while (reader->next(&page)) pages.push_back(std::move(page));
    return pages;
}

std::vector<GrayImage> decodeImage(const uint8_t* data, std::size_t size,
                                   const ReadLimits& limits) {
    return detail::readAllPages(openPages(std::make_shared<MemorySource>(data, size), limits));
}

std::vector<GrayImage> readImageFile(const std::string& path, const ReadLimits& limits) {
    return detail::readAllPages(openPages(openInput(path), limits));
}

}  // namespace morvane::imageio
