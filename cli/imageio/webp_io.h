// WebP: a reader of one still page, lossy or lossless.
#ifndef MORVANE_CLI_IMAGEIO_WEBP_IO_H
#define MORVANE_CLI_IMAGEIO_WEBP_IO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/image.h"
#include "imageio/page_reader.h"

namespace morvane::imageio {

std::vector<GrayImage> decodeWebp(const uint8_t* data, std::size_t size,
                                  const ReadLimits& limits = {});

namespace detail {
// Its page reader, for openPages.
std::unique_ptr<PageReader> openWebpPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits);
}  // namespace detail

}  // namespace morvane::imageio

#endif
