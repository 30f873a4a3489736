// JPEG: a reader of one page (baseline or progressive, gray, RGB or CMYK),
// and the overlay picture's writer.
#ifndef MORVANE_CLI_IMAGEIO_JPEG_IO_H
#define MORVANE_CLI_IMAGEIO_JPEG_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio {

std::vector<GrayImage> decodeJpeg(const uint8_t* data, std::size_t size,
                                  const ReadLimits& limits = {});

// The overlay picture as a baseline JPEG, quality 90.
void writeRgbJpeg(const RgbImage& image, ByteSink& sink);

namespace detail {
// Its page reader, for openPages.
std::unique_ptr<PageReader> openJpegPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits);
// JPEG data inside another format (a PDF's DCT image): its pixels as stored,
// the EXIF orientation left alone.
std::unique_ptr<PageReader> openJpegData(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits);
}  // namespace detail

}  // namespace morvane::imageio

#endif
