// Input bytes. A reader asks for bytes at an offset and gets fewer only at
// the end; it never learns more about a file than the bytes it has read, so
// no buffer is sized by what a header claims. openInput gives a file read
// where it lies, or a stream read whole within a bound.
#ifndef MORVANE_CLI_IMAGEIO_BYTE_SOURCE_H
#define MORVANE_CLI_IMAGEIO_BYTE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imageio/image.h"

namespace morvane::imageio {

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

}  // namespace morvane::imageio

#endif
