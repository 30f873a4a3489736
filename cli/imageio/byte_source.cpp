/*
 * Serves bytes by offset from caller-owned memory, from an open regular file, or from a stream
 * that was read whole beforehand. openInput chooses by file type: a regular file becomes a
 * FileSource that keeps the descriptor, while other inputs are drained by readStream into an
 * OwnedSource and the descriptor is closed. Once a source exists, running past the end or failing
 * to read shows as a short count and not as an exception, so callers must check what they get.
 * Reads name their offset and share no cursor, so they may come in any order.
 */
#include "imageio/byte_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace morvane::imageio {

std::size_t MemorySource::readAt(uint64_t offset, uint8_t* out, std::size_t count) const {
    // Returning early for an offset at or past the end also keeps size_ - offset from wrapping
    // around below.
    if (offset >= size_) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, size_ - offset));
    std::memcpy(out, bytes_ + offset, n);
    return n;
}

// Stops at the first row that cannot be filled and returns its index, which equals the number of
// whole rows before it. That row may already hold some bytes. A negative step walks upwards in
// memory while the offset still grows.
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
    // Takes ownership of fd, which the destructor closes; copying is deleted because two copies
    // would close the same descriptor.
    FileSource(int fd, uint64_t bytes) : fd_(fd), size_(bytes) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t readAt(uint64_t offset, uint8_t* out, std::size_t count) const override {
        if (offset >= size_) return 0;
        count = static_cast<std::size_t>(std::min<uint64_t>(count, size_ - offset));
        std::size_t done = 0;
        while (done < count) {
            // pread leaves the descriptor's file position alone, which lets this method be const
            // and independent of earlier reads. It may return fewer bytes than asked, hence the
            // loop; an error or an early end breaks out with what was read so far.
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
            // 2500 rows go out as batches of 1024, 1024 and 452.
            const std::size_t batch = std::min(kBatch, rows - done);
            for (std::size_t i = 0; i < batch; ++i)
                parts[i] = {first + static_cast<std::ptrdiff_t>(done + i) * step, rowBytes};
            // In the test below, at <= size_ comes first so that size_ - at cannot wrap. With
            // size_ 100, at 90 and two rows of 8 bytes, 16 exceeds the 10 left, so n becomes 0 and
            // the row-by-row path runs: it fills the first row, gets 2 bytes for the second, and
            // returns 1.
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
    // Must stay declared before view_: members are initialized in declaration order, and view_
    // takes its pointer and size from this vector.
    std::vector<uint8_t> bytes_;
    MemorySource view_;
};

[[noreturn]] void failOpen(const char* what, int error) {
    throw ImageError(ErrorKind::Unreadable, std::string(what) + ": " + std::strerror(error));
}

// Reads until end of stream and leaves fd open for the caller to close, also when it throws.
std::vector<uint8_t> readStream(int fd, const InputOptions& options) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        // The timeout covers one wait, not the whole stream: it starts afresh after every chunk,
        // so a slow writer is accepted as long as no single gap reaches the limit.
        const int ready = ::poll(&waiting, 1, options.idleTimeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) failOpen("read error", errno);
        if (ready == 0)
            throw ImageError(ErrorKind::Unreadable,
                             "no data arrived for " + std::to_string(options.idleTimeoutMs / 1000) +
                                 " s (a FIFO that nobody writes to?)");
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // The descriptor is non-blocking, so read can find nothing even after poll reported it
        // ready; the loop then goes back to waiting.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) failOpen("read error", errno);
        if (n == 0) return bytes;
        // Checked before the chunk is stored, so the vector never holds more than maxStreamBytes;
        // a stream of exactly that size is accepted.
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
        // Kept because close may change errno before the message is built.
        const int error = errno;
        ::close(fd);
        failOpen("cannot open", error);
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw ImageError(ErrorKind::Unreadable, "is a folder, not an image file");
    }
    // The descriptor now belongs to the FileSource, so it is not closed here.
    if (S_ISREG(info.st_mode))
        return std::make_shared<FileSource>(fd, static_cast<uint64_t>(info.st_size));
    // readStream throws on a timeout, a read error or too much data; the handler closes the
    // descriptor and passes the same exception on.
    try {
        std::vector<uint8_t> bytes = readStream(fd, options);
        ::close(fd);
        return std::make_shared<OwnedSource>(std::move(bytes));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

}  // namespace morvane::imageio
