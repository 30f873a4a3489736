// What the PDF writers share: each page's Group 4 data kept on disk until
// qpdf writes the document, and qpdf's output handed to a byte sink.
#ifndef MORVANE_CLI_IMAGEIO_PDF_SPOOL_H
#define MORVANE_CLI_IMAGEIO_PDF_SPOOL_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <qpdf/Pipeline.hh>
#include <string>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/image.h"

namespace morvane::imageio::detail {

class SinkPipeline : public Pipeline {
public:
    explicit SinkPipeline(ByteSink& sink) : Pipeline("output", nullptr), sink_(sink) {}
    void write(unsigned char const* data, std::size_t length) override {
        sink_.write(data, length);
    }
    void finish() override {}

private:
    ByteSink& sink_;
};

// Each page's Group 4 data wait in an unlinked temporary file until the
// PDF is written, so that a long run holds no more than one page's data.
// The file is made in $TMPDIR (/tmp when it is unset or empty), where the
// user says temporary data belong, and unlinked at once, so that nothing
// stays behind however the process ends.
class Spool {
public:
    Spool() {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
        std::string path = folder + "/.morvane-pdf.XXXXXX";
        fd_ = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd_ < 0)
            throw ImageError(ErrorKind::WriteFailed,
                             "PDF writer: cannot make a temporary file in " + folder + ": " +
                                 std::strerror(errno));
        ::unlink(path.c_str());
    }
    ~Spool() { ::close(fd_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // Where the bytes went.
    uint64_t append(const std::vector<uint8_t>& bytes) {
        const uint64_t at = size_;
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::pwrite(fd(), bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw ImageError(
                    ErrorKind::WriteFailed,
                    std::string("PDF writer: temporary file: ") + std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        size_ += bytes.size();
        return at;
    }

    void copy(uint64_t at, uint64_t count, Pipeline* out) {
        uint8_t chunk[65536];
        while (count > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<uint64_t>(count, sizeof chunk));
            const ssize_t n = ::pread(fd(), chunk, want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;  // also seen after qpdf is done, whatever it makes of the throw
                throw ImageError(ErrorKind::WriteFailed,
                                 "PDF writer: cannot read back a page's data");
            }
            out->write(chunk, static_cast<std::size_t>(n));
            at += static_cast<uint64_t>(n);
            count -= static_cast<uint64_t>(n);
        }
        out->finish();
    }
    bool failed() const { return failed_; }

private:
    int fd() const { return fd_; }

    int fd_ = -1;
    uint64_t size_ = 0;
    bool failed_ = false;
};

}  // namespace morvane::imageio::detail

#endif
