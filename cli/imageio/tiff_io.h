// TIFF: a reader of every page (strips or tiles, whatever libtiff
// reads), and a writer of 1-bit pages with CCITT Group 4 compression.
#ifndef MORVANE_CLI_IMAGEIO_TIFF_IO_H
#define MORVANE_CLI_IMAGEIO_TIFF_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/formats.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio {

// Every page of the file.
std::vector<GrayImage> decodeTiff(const uint8_t* data, std::size_t size,
                                  const ReadLimits& limits = {});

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

// Every page given, as one file in memory.
std::vector<uint8_t> encodeBilevelTiffG4(const std::vector<BilevelImage>& pages);

namespace detail {
// Its writer, for the format table.
std::unique_ptr<PageWriter> openTiffWriter(const WriteTarget& target, int64_t pageCount);
// Its page reader, for openPages.
std::unique_ptr<PageReader> openTiffPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits);
}  // namespace detail

}  // namespace morvane::imageio

#endif
