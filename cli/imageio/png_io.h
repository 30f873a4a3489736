// PNG: a reader of one page in any colour type and depth, and writers of
// 1-bit pages, gray pages and the overlay's RGB picture.
#ifndef MORVANE_CLI_IMAGEIO_PNG_IO_H
#define MORVANE_CLI_IMAGEIO_PNG_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/formats.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio {

std::vector<GrayImage> decodePng(const uint8_t* data, std::size_t size,
                                 const ReadLimits& limits = {});

// One PNG per page.
void writeBilevelPng(const BilevelImage& page, ByteSink& sink);
void writeRgbPng(const RgbImage& image, ByteSink& sink);

// Whole files in memory, for tests and small uses.
std::vector<uint8_t> encodeBilevelPng(const BilevelImage& page);
std::vector<uint8_t> encodeGrayPng(const GrayImage& page);

namespace detail {
// Its writer, for the format table.
std::unique_ptr<PageWriter> openPngWriter(const WriteTarget& target, int64_t pageCount);
// Its page reader, for openPages.
std::unique_ptr<PageReader> openPngPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits);
}  // namespace detail

}  // namespace morvane::imageio

#endif
