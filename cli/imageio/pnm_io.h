// PNM: a reader of PBM, PGM and PPM, plain or raw, every page of a file of
// pages one after another; a writer of raw PBM pages.
#ifndef MORVANE_CLI_IMAGEIO_PNM_IO_H
#define MORVANE_CLI_IMAGEIO_PNM_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/formats.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio {

// Every page of the file.
std::vector<GrayImage> decodePnm(const uint8_t* data, std::size_t size,
                                 const ReadLimits& limits = {});

// PBM pages follow one another in one file.
void writeBilevelPbm(const BilevelImage& page, ByteSink& sink);
std::vector<uint8_t> encodeBilevelPbm(const std::vector<BilevelImage>& pages);

namespace detail {
// Its writer, for the format table.
std::unique_ptr<PageWriter> openPbmWriter(const WriteTarget& target, int64_t pageCount);
// Its page reader, for openPages.
std::unique_ptr<PageReader> openPnmPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits);
}  // namespace detail

}  // namespace morvane::imageio

#endif
