// What the PDF reader and writer share: the unit of a page's size, and
// libtiff over a memory file, the bridge to the TIFF writer's Group 4 data
// and to the TIFF reader's CCITT decoder.
#ifndef MORVANE_CLI_IMAGEIO_PDF_SUPPORT_H
#define MORVANE_CLI_IMAGEIO_PDF_SUPPORT_H

#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/image.h"

namespace morvane::imageio::detail {

inline constexpr double kPointsPerInch = 72;

inline int quietTiffMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class ScratchFile {
public:
    ScratchFile() : fd_(::memfd_create("morvane-pdf", MFD_CLOEXEC)) {
        if (fd_ < 0)
            throw ImageError(ErrorKind::WriteFailed,
                             std::string("cannot make a scratch file: ") + std::strerror(errno));
    }
    ~ScratchFile() { ::close(fd_); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    int fd() const { return fd_; }

    // A libtiff handle on a copy of the descriptor (libtiff closes its own),
    // from the start: libtiff reads a header where the descriptor stands.
    TIFF* openTiff(const char* mode) const {
        if (::lseek(fd_, 0, SEEK_SET) != 0) return nullptr;
        const int own = ::dup(fd_);
        if (own < 0) return nullptr;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, quietTiffMessage, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, quietTiffMessage, nullptr);
        TIFF* tif = TIFFFdOpenExt(own, "scratch", mode, options);
        TIFFOpenOptionsFree(options);
        if (tif == nullptr) ::close(own);
        return tif;
    }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        uint8_t chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            out.insert(out.end(), chunk, chunk + n);
            at += n;
        }
        return out;
    }

private:
    int fd_;
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

}  // namespace morvane::imageio::detail

#endif
