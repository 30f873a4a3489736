/*
 * Turns a path or a block of memory into 8-bit gray pages, and 1-bit pages into PBM. openInput
 * leaves a regular file on disk and reads it by offset, while a pipe or device is first read whole
 * into memory; both come out as a ByteSource. openPages picks the format's reader from the first
 * bytes, and the caller then pulls pages with next or nextLaidOut until one returns false. Sources
 * take an offset with each read and keep no position; the running position of a sequential reader
 * lives in its BufferedReader. Failures on the way in are thrown as ImageError.
 */
#include "imageio/image_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imageio/image_io_internal.h"
#include "imageio/pdf_io.h"

namespace morvane::imageio {

namespace detail {

// image_io_internal.h declares the PNG, TIFF, JPEG and PNM openers but not this one, so openPages
// below needs the declaration here; it must keep the same signature as the others.
std::unique_ptr<PageReader> openWebpPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits);

// Zero or negative sizes throw Corrupt, sizes over a limit TooLarge. The parameters are 64-bit so
// that a format's full unsigned 32-bit fields arrive without turning negative.
void checkDimensions(int64_t width, int64_t height, const ReadLimits& limits, const char* format) {
    if (width <= 0 || height <= 0)
        throw ImageError(ErrorKind::Corrupt, std::string(format) + " declares an empty image");
    // The sides are tested before the product, so the multiplication only sees values within
    // maxDimension: at the defaults at most 100000 x 100000 = 10^10, far inside 64 bits. A page of
    // 40000 x 30000 passes both sides but has 1.2 x 10^9 pixels, over 2^30, and is refused.
    if (width > limits.maxDimension || height > limits.maxDimension ||
        width * height > limits.maxPixels)
        throw ImageError(ErrorKind::TooLarge,
                         std::string(format) + " declares " + std::to_string(width) + " x " +
                             std::to_string(height) + " pixels, over the limit of " +
                             std::to_string(limits.maxDimension) + " per side and " +
                             std::to_string(limits.maxPixels) + " in all");
}

}  // namespace detail

// Each test checks size before it touches the data, so a short or empty input falls through to
// Unknown. Only the start of the data counts: a signature further in is not looked for.
InputFormat detectFormat(const uint8_t* data, std::size_t size) {
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return InputFormat::Png;
    // Little-endian (II) and big-endian (MM) byte order, each with 42 (*) for classic TIFF or 43
    // (+) for BigTIFF.
    if (size >= 4 && (std::memcmp(data, "II*\0", 4) == 0 || std::memcmp(data, "MM\0*", 4) == 0 ||
                      std::memcmp(data, "II+\0", 4) == 0 || std::memcmp(data, "MM\0+", 4) == 0))
        return InputFormat::Tiff;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return InputFormat::Jpeg;
    // P1 to P6 are the plain and raw forms of PBM, PGM and PPM; P7 (PAM) is outside the range and
    // stays Unknown.
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') return InputFormat::Pnm;
    if (size >= 5 && std::memcmp(data, "%PDF-", 5) == 0) return InputFormat::Pdf;
    // Bytes 4 to 7 hold the RIFF chunk's length, which differs from file to file, so they are
    // skipped.
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return InputFormat::Webp;
    return InputFormat::Unknown;
}

// An estimate from the format and file size alone, made without opening the file. It is a constant
// part, which the limits set, plus a factor per input byte for what the format's data can expand
// to; raising a limit therefore raises the bound for even the smallest file.
uint64_t readerMemoryBound(InputFormat format, uint64_t fileBytes, const ReadLimits& limits) {
    // PNM and Unknown keep these two starting values.
    uint64_t perByte = 16;
    uint64_t fixed = 0;
    switch (format) {
        case InputFormat::Png: perByte = 8 * 1040; break;
        case InputFormat::Tiff: perByte = uint64_t{1} << 17; break;
        case InputFormat::Jpeg: perByte = 4096; break;
        // qpdf's and poppler's objects, and the image streams as they inflate
        // (CCITT through the TIFF reader); a rendered page is bounded by the
        // page limits, not by the file: its bitmap, poppler's copy and ours.
        case InputFormat::Pdf:
            perByte = uint64_t{1} << 17;
            // At the default limit of 2^30 pixels this adds 8 GiB, whatever the file's size.
            fixed += 8 * static_cast<uint64_t>(limits.maxPixels);
            break;
        // A tiny file may fill the largest page: its RGB(A) pixels, ours, and
        // for a lossless image libwebp's own 4 bytes a pixel.
        case InputFormat::Webp:
            perByte = 2;
            fixed += 10 * static_cast<uint64_t>(limits.maxPixels);
            break;
        case InputFormat::Pnm:
        case InputFormat::Unknown: break;
    }
    const uint64_t rows = static_cast<uint64_t>(limits.maxDimension) * 256;
    // For a 1000-byte PNG at the default limits: 1048576 + 25600000 + 0 + 67108864 + 8320 * 1000 =
    // 102077440 bytes.
    return (uint64_t{1} << 20) + rows + fixed + static_cast<uint64_t>(limits.upFrontBytes) +
           perByte * fileBytes;
}

std::size_t MemorySource::readAt(uint64_t offset, uint8_t* out, std::size_t count) const {
    // Must come before the subtraction below, which is unsigned and would wrap to a huge count for
    // an offset past the end.
    if (offset >= size_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, size_ - offset));
    std::memcpy(out, bytes_ + offset, n);
    return n;
}

// The plain form, one readAt per row, for any source; FileSource falls back on it too. The data is
// contiguous in the source, but rows land step bytes apart, and step may be negative to fill a
// bottom-up page from its top row. A row that comes up short is not counted, though some of its
// bytes may already be written.
std::size_t ByteSource::readRowsAt(uint64_t offset, uint8_t* first, std::ptrdiff_t step,
                                   std::size_t rowBytes, std::size_t rows) const {
    for (std::size_t r = 0; r < rows; ++r, offset += rowBytes)
        if (readAt(offset, first + static_cast<std::ptrdiff_t>(r) * step, rowBytes) < rowBytes)
            return r;
    return rows;
}

namespace {

// A regular file, read with pread where it lies. Its size is taken when it
// is opened: a file that shrinks later reads short and shows as truncated.
class FileSource : public ByteSource {
public:
    // Takes ownership of fd, which the destructor closes; copying is deleted because a second copy
    // would close the same descriptor again.
    FileSource(int fd, uint64_t bytes) : fd_(fd), size_(bytes) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t readAt(uint64_t offset, uint8_t* out, std::size_t count) const override {
        if (offset >= size_) return 0;
        count = static_cast<std::size_t>(std::min<uint64_t>(count, size_ - offset));
        std::size_t done = 0;
        while (done < count) {
            // pread may give fewer bytes than asked, so the loop continues from where it stopped.
            // It also leaves the descriptor's own file offset alone, so reads at different places
            // do not disturb one another. End of file and an error both end the loop, and the
            // caller sees a short count.
            const ssize_t n =
                ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    // Straight from the file into place, up to a thousand rows a call.
    std::size_t readRowsAt(uint64_t offset, uint8_t* first, std::ptrdiff_t step,
                           std::size_t rowBytes, std::size_t rows) const override {
        constexpr std::size_t kBatch = 1024;  // within every system's IOV_MAX
        iovec parts[kBatch];
        std::size_t done = 0;
        while (done < rows) {
            // 3000 rows go in three calls, of 1024, 1024 and 952 rows.
            const std::size_t batch = std::min(kBatch, rows - done);
            for (std::size_t i = 0; i < batch; ++i)
                parts[i] = {first + static_cast<std::ptrdiff_t>(done + i) * step, rowBytes};
            const uint64_t at = offset + done * rowBytes;
            // Past the size taken at the start nothing is read, as readAt does.
            const bool inside = at <= size_ && batch * rowBytes <= size_ - at;
            const ssize_t n =
                inside ? ::preadv(fd_, parts, static_cast<int>(batch), static_cast<off_t>(at)) : 0;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || static_cast<std::size_t>(n) < batch * rowBytes)
                // Short (the file ends or shrank) or failed: what is there, row by row.
                return done +
                       ByteSource::readRowsAt(at, first + static_cast<std::ptrdiff_t>(done) * step,
                                              step, rowBytes, batch);
            done += batch;
        }
        return rows;
    }
    uint64_t size() const override { return size_; }

private:
    int fd_;
    uint64_t size_;
};

// Bytes read from a stream, owned.
class OwnedSource : public ByteSource {
public:
    explicit OwnedSource(std::vector<uint8_t> bytes)
        : bytes_(std::move(bytes)), view_(bytes_.data(), bytes_.size()) {}
    std::size_t readAt(uint64_t offset, uint8_t* out, std::size_t count) const override {
        return view_.readAt(offset, out, count);
    }
    uint64_t size() const override { return view_.size(); }
    const uint8_t* data() const override { return bytes_.data(); }

private:
    // Must stay declared before view_: members are initialised in this order, and view_ points
    // into this vector.
    std::vector<uint8_t> bytes_;
    MemorySource view_;
};

// The error number is a parameter, not read from errno here, so that a caller can save it before a
// cleanup call such as close overwrites errno.
[[noreturn]] void failOpen(const char* what, int error) {
    throw ImageError(ErrorKind::Unreadable, std::string(what) + ": " + std::strerror(error));
}

// Reads until end of stream. The idle timeout covers each wait and not the total, so a slow writer
// may take as long as it likes while data keeps arriving.
std::vector<uint8_t> readStream(int fd, const InputOptions& options) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // Waiting comes before reading: on a non-blocking FIFO that has no writer yet, read would
        // return 0 at once and pass for an empty input.
        const int ready = ::poll(&waiting, 1, options.idleTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) failOpen("read error", errno);
        if (ready == 0)
            throw ImageError(ErrorKind::Unreadable,
                             "no data arrived for " + std::to_string(options.idleTimeoutMs / 1000) +
                                 " s (a FIFO that nobody writes to?)");
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // EAGAIN means there was nothing to read after all, so the loop goes back to poll to wait,
        // not spin.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) failOpen("read error", errno);
        if (n == 0) return bytes;
        // Checked before the chunk is appended, so the vector never holds more than the budget; a
        // stream of exactly maxStreamBytes is accepted.
        if (bytes.size() + static_cast<std::size_t>(n) > options.maxStreamBytes)
            throw ImageError(ErrorKind::TooLarge,
                             "more than " + std::to_string(options.maxStreamBytes >> 20) +
                                 " MB from a stream or device, over the memory budget");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

}  // namespace

std::shared_ptr<const ByteSource> openInput(const std::string& path, const InputOptions& options) {
    // Non-blocking, so that opening a FIFO with no writer returns at once;
    // the wait for its data is bounded in readStream.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) failOpen("cannot open", errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close may change errno, so the cause of the fstat failure is kept first.
        const int error = errno;
        ::close(fd);
        failOpen("cannot open", error);
    }
    // Opening a directory for reading succeeds, so it has to be told apart here to give a clear
    // message.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw ImageError(ErrorKind::Unreadable, "is a folder, not an image file");
    }
    // The descriptor passes to the FileSource and stays open as long as the source is shared.
    if (S_ISREG(info.st_mode))
        return std::make_shared<FileSource>(fd, static_cast<uint64_t>(info.st_size));
    try {
        // A stream cannot be read at an offset or twice, so all of it is taken before any reader
        // sees it.
        std::vector<uint8_t> bytes = readStream(fd, options);
        ::close(fd);
        return std::make_shared<OwnedSource>(std::move(bytes));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace detail {

// Serves bytes left in the buffer first and goes to the source only when they are used up, so
// mixing read, get and readRows keeps the data in order.
std::size_t BufferedReader::read(uint8_t* out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (next_ == end_) {
            // Large requests skip the buffer.
            if (count - done >= sizeof buffer_) {
                // Reached only with an empty buffer, so position_ is exactly the next byte to hand
                // out. The buffer stays empty, and offset() remains right because position_ moves
                // on by what was read.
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

// Works in three steps: whole rows from the buffer, one row split between buffer and source, then
// the rest straight into place. With 250 bytes buffered and rows of 100, two rows are copied, the
// third takes 50 bytes from the buffer and 50 from the source, and the fourth onwards bypasses the
// buffer.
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
        // The buffer is now empty, so the source is read on from position_, the byte after the
        // buffer's last.
        next_ = end_;
        const std::size_t n = source_.readAt(position_, out + part, rowBytes - part);
        position_ += n;
        // The split row is incomplete and is left out of the count.
        if (n < rowBytes - part) return row;
        ++row;
    }
    if (row == rows) return rows;
    const std::size_t got = source_.readRowsAt(
        position_, first + static_cast<std::ptrdiff_t>(row) * step, step, rowBytes, rows - row);
    // Moves on by whole rows only; bytes of a last, partial row are not counted as taken.
    position_ += got * rowBytes;
    return row + got;
}

// Call only when the buffer is used up, as any bytes left in it are overwritten. At the end of the
// data both indexes become 0, so the buffer reads as empty and later calls return false again.
bool BufferedReader::refill() {
    next_ = 0;
    end_ = source_.readAt(position_, buffer_, sizeof buffer_);
    position_ += end_;
    return end_ > 0;
}

// Never shrinks the page. With width 1000, height 3000 and room for 1000 rows, asking for row 1001
// reserves 2000000 bytes, twice the old room; the next step would double to 4000000 but stops at
// the page's 3000000.
void growPixels(GrayImage* page, int64_t rows) {
    const std::size_t width = static_cast<std::size_t>(page->width);
    const std::size_t needed = width * static_cast<std::size_t>(rows);
    if (needed <= page->pixels.size()) return;
    const std::size_t whole = width * static_cast<std::size_t>(page->height);
    // Reserving first fixes the growth here, as resize alone may choose a capacity beyond the
    // declared page.
    if (needed > page->pixels.capacity())
        page->pixels.reserve(std::min(whole, std::max(needed, page->pixels.capacity() * 2)));
    page->pixels.resize(needed);
}

}  // namespace detail

// A width of 10 gives a stride of 12 and 2 padding bytes at the end of each row. pixels only ever
// grows, so after a larger page it is longer than stride * height and may still hold that page's
// bytes until a reader overwrites them.
void LaidOutPage::shape(int32_t pageWidth, int32_t pageHeight) {
    width = pageWidth;
    height = pageHeight;
    // 64-bit: the width may be up to the readers' largest.
    stride = static_cast<int32_t>((int64_t{pageWidth} + 3) / 4 * 4);
    const std::size_t rows = static_cast<std::size_t>(pageHeight);
    const std::size_t step = static_cast<std::size_t>(stride);
    if (pixels.size() < step * rows) pixels.resize(step * rows);
    const std::size_t padding = step - static_cast<std::size_t>(pageWidth);
    if (padding == 0) return;
    for (std::size_t r = 0; r < rows; ++r)
        std::memset(pixels.data() + r * step + step - padding, 0xFF, padding);
}

void layOut(const GrayImage& page, LaidOutPage* laidOut) {
    laidOut->shape(page.width, page.height);
    laidOut->dpiX = page.dpiX;
    laidOut->dpiY = page.dpiY;
    const std::size_t width = static_cast<std::size_t>(page.width);
    // row(y) counts from the page's top, so y = 0 lands in the last row in memory. Only width
    // bytes are copied, which leaves the white padding that shape wrote.
    for (int32_t y = 0; y < page.height; ++y)
        std::memcpy(laidOut->row(y), page.pixels.data() + static_cast<std::size_t>(y) * width,
                    width);
}

// Decodes into staging, then copies into the library's layout. At the end of the pages it returns
// false and leaves page untouched.
bool PageReader::nextLaidOut(LaidOutPage* page, GrayImage* staging, const PageAdmission& admit) {
    if (!next(staging, admit)) return false;
    layOut(*staging, page);
    // clear keeps the capacity, so the next page decoded into staging can use the same memory.
    staging->pixels.clear();
    return true;
}

// The head is read by offset, so the chosen reader still starts at byte 0 of the source.
std::unique_ptr<PageReader> openPages(std::shared_ptr<const ByteSource> source,
                                      const ReadLimits& limits) {
    uint8_t head[kFormatHeadBytes] = {};
    const std::size_t n = source->readAt(0, head, sizeof head);
    switch (detectFormat(head, n)) {
        case InputFormat::Png: return detail::openPngPages(std::move(source), limits);
        case InputFormat::Tiff: return detail::openTiffPages(std::move(source), limits);
        case InputFormat::Jpeg: return detail::openJpegPages(std::move(source), limits);
        case InputFormat::Pnm: return detail::openPnmPages(std::move(source), limits);
        case InputFormat::Pdf: return detail::openPdfPages(std::move(source), limits);
        case InputFormat::Webp: return detail::openWebpPages(std::move(source), limits);
        case InputFormat::Unknown: break;
    }
    // An empty input also detects as Unknown; it gets its own message and kind here.
    if (n == 0) throw ImageError(ErrorKind::Truncated, "the file is empty");
    throw ImageError(ErrorKind::Unsupported,
                     "unsupported format (not PNG, TIFF, JPEG, PDF, WebP or PGM/PPM/PBM)");
}

namespace {

// Holds every page in memory at once. An error on a later page is thrown on, and the pages already
// decoded are lost with it.
std::vector<GrayImage> collectPages(const std::unique_ptr<PageReader>& reader) {
    std::vector<GrayImage> pages;
    GrayImage page;
    while (reader->next(&page)) pages.push_back(std::move(page));
    return pages;
}

// The opener is a template argument, so one body serves the single-format decoders and, through
// openPages, the detecting one. The source is read to its end before this returns, so data need
// only stay valid for the call.
template <std::unique_ptr<PageReader> (*open)(std::shared_ptr<const ByteSource>, const ReadLimits&)>
std::vector<GrayImage> decodeWith(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return collectPages(open(std::make_shared<MemorySource>(data, size), limits));
}

}  // namespace

std::vector<GrayImage> decodePng(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return decodeWith<detail::openPngPages>(data, size, limits);
}
std::vector<GrayImage> decodeTiff(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return decodeWith<detail::openTiffPages>(data, size, limits);
}
std::vector<GrayImage> decodeJpeg(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return decodeWith<detail::openJpegPages>(data, size, limits);
}
std::vector<GrayImage> decodePnm(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return decodeWith<detail::openPnmPages>(data, size, limits);
}

std::vector<GrayImage> decodeImage(const uint8_t* data, std::size_t size,
                                   const ReadLimits& limits) {
    return decodeWith<openPages>(data, size, limits);
}

// Bytes already in memory are copied in one go; otherwise the source is read in chunks until it
// gives none. An empty stream may have a null data(), in which case the loop ends at once with an
// empty result.
std::vector<uint8_t> readFileBytes(const std::string& path) {
    const std::shared_ptr<const ByteSource> source = openInput(path);
    if (source->data() != nullptr)
        return std::vector<uint8_t>(source->data(), source->data() + source->size());
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (uint64_t at = 0;;) {
        const std::size_t n = source->readAt(at, chunk, sizeof chunk);
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        at += n;
    }
    return bytes;
}

std::vector<GrayImage> readImageFile(const std::string& path, const ReadLimits& limits) {
    return collectPages(openPages(openInput(path), limits));
}

void writeBilevelPbm(const BilevelImage& page, ByteSink& sink) {
    const std::string header =
        "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    sink.write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    // PBM's 1 is black, ours white, and the rows are packed alike, so the
    // raster is the bits inverted: in chunks of a buffer that stays small
    // (a page-sized one would be mapped afresh for every page).
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<uint8_t> chunk(std::min(kChunk, page.bits.size()));
    // Without any bits the chunk has size 0, but the loop is then never entered, so the zero step
    // does no harm.
    for (std::size_t at = 0; at < page.bits.size(); at += chunk.size()) {
        const std::size_t n = std::min(chunk.size(), page.bits.size() - at);
        const uint8_t* in = page.bits.data() + at;
        // The padding bits past the last column are 1 in our rows and so become 0. An all-white
        // byte 0xFF is written as 0x00.
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(~in[i]);
        sink.write(chunk.data(), n);
    }
}

// Raw PBM allows images to follow one another in a file, so each page is written with its own
// header and nothing between them.
std::vector<uint8_t> encodeBilevelPbm(const std::vector<BilevelImage>& pages) {
    std::vector<uint8_t> out;
    VectorSink sink(&out);
    for (const BilevelImage& page : pages) writeBilevelPbm(page, sink);
    return out;
}

// Accepts the extension with or without its leading dot and in any case, so "TIFF" and ".tif" both
// give Tiff. For an unknown one it returns false and leaves *format as it was.
bool outputFormatForExtension(const std::string& extension, OutputFormat* format) {
    std::string lower;
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    for (char c : extension) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!lower.empty() && lower[0] == '.') lower.erase(0, 1);
    if (lower == "png")
        *format = OutputFormat::Png;
    else if (lower == "tif" || lower == "tiff")
        *format = OutputFormat::Tiff;
    else if (lower == "pbm")
        *format = OutputFormat::Pbm;
    else if (lower == "pdf")
        *format = OutputFormat::Pdf;
    else
        return false;
    return true;
}

// Gives one spelling per format, with the dot; outputFormatForExtension maps each back to the same
// format.
const char* extensionFor(OutputFormat format) {
    switch (format) {
        case OutputFormat::Png: return ".png";
        case OutputFormat::Tiff: return ".tif";
        case OutputFormat::Pbm: return ".pbm";
        case OutputFormat::Pdf: return ".pdf";
    }
    // Reached only by a value that is none of the four enumerators.
    return ".png";
}

}  // namespace morvane::imageio
