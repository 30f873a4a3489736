// WebP through libwebp: lossy and lossless still images, with or without
// alpha, become gray by the common rule from the RGB(A) that libwebp gives.
// An animation is refused. WebP carries no resolution the command reads.
//
// libwebp decodes a whole image at once into a buffer of its own size, so a
// page takes 3 bytes a pixel (4 with alpha) while it is decoded, beside the
// gray page. A file shorter than its RIFF header says is refused as
// truncated before that buffer is taken; libwebp checks the frame's own
// partitions against the data before it allocates.
#include "imageio/webp_io.h"

#include <webp/decode.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/reader_support.h"

namespace morvane::imageio {
namespace {

uint32_t littleEndian32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

[[noreturn]] void truncated() {
    throw ImageError(ErrorKind::Truncated, "truncated WebP: the data ends before the image does");
}

class WebpPages : public detail::SinglePageReader {
public:
    using SinglePageReader::SinglePageReader;

protected:
    void decode(GrayImage* page, const PageAdmission& admit) override {
        // The RIFF header: "RIFF", the size of what follows, "WEBP".
        uint8_t head[12];
        if (source_->readAt(0, head, sizeof head) < sizeof head) truncated();
        const uint64_t riffBytes = uint64_t{littleEndian32(head + 4)} + 8;
        if (riffBytes > source_->size()) truncated();
        if (riffBytes > SIZE_MAX)
            throw ImageError(ErrorKind::TooLarge, "WebP: the file is too large");
        // The file's bytes, as many as the RIFF header says (what follows is
        // not the image's); a stream's are in memory already.
        std::vector<uint8_t> copy;
        const uint8_t* data = source_->data();
        if (data == nullptr) {
            copy.resize(static_cast<std::size_t>(riffBytes));
            if (source_->readAt(0, copy.data(), copy.size()) < copy.size()) truncated();
            data = copy.data();
        }
        const std::size_t size = static_cast<std::size_t>(riffBytes);

        WebPBitstreamFeatures features;
        const VP8StatusCode status = WebPGetFeatures(data, size, &features);
        if (status == VP8_STATUS_NOT_ENOUGH_DATA) truncated();
        if (status == VP8_STATUS_UNSUPPORTED_FEATURE)
            throw ImageError(ErrorKind::Unsupported, "WebP: a feature libwebp does not decode");
        if (status != VP8_STATUS_OK)
            throw ImageError(ErrorKind::Corrupt, "damaged WebP: its headers cannot be read");
        if (features.has_animation)
            throw ImageError(ErrorKind::Unsupported, "WebP: an animation, not a still image");
        detail::checkDimensions(features.width, features.height, limits_, "WebP");
        if (admit) admit(features.width, features.height);

        const std::size_t width = static_cast<std::size_t>(features.width);
        const std::size_t height = static_cast<std::size_t>(features.height);
        const bool alpha = features.has_alpha != 0;
        const std::size_t channels = alpha ? 4 : 3;
        std::vector<uint8_t> rgb(width * height * channels);
        const uint8_t* decoded = alpha ? WebPDecodeRGBAInto(data, size, rgb.data(), rgb.size(),
                                                            static_cast<int>(width * channels))
                                       : WebPDecodeRGBInto(data, size, rgb.data(), rgb.size(),
                                                           static_cast<int>(width * channels));
        if (decoded == nullptr) {
            // Tell a short frame from a damaged one, by decoding again: the
            // first attempt's pixels go first, so that the two are never
            // held at once.
            rgb = std::vector<uint8_t>();
            WebPDecoderConfig config;
            if (WebPInitDecoderConfig(&config) &&
                WebPDecode(data, size, &config) == VP8_STATUS_NOT_ENOUGH_DATA) {
                WebPFreeDecBuffer(&config.output);
                truncated();
            }
            WebPFreeDecBuffer(&config.output);
            throw ImageError(ErrorKind::Corrupt, "damaged WebP: the image data cannot be decoded");
        }
        copy = std::vector<uint8_t>();

        page->width = features.width;
        page->height = features.height;
        detail::growPixels(page, features.height);
        uint8_t* out = page->pixels.data();
        const uint8_t* in = rgb.data();
        for (std::size_t i = 0; i < width * height; ++i, in += channels) {
            const uint32_t y = detail::luma(in[0], in[1], in[2]);
            out[i] = detail::toGray8(y, alpha ? in[3] : 255, 255);
        }
    }
};

}  // namespace

namespace detail {
std::unique_ptr<PageReader> openWebpPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits) {
    return std::make_unique<WebpPages>(std::move(source), limits);
}
}  // namespace detail

std::vector<GrayImage> decodeWebp(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    std::vector<GrayImage> pages;
    const std::unique_ptr<PageReader> reader =
        detail::openWebpPages(std::make_shared<MemorySource>(data, size), limits);
    GrayImage page;
    while (reader->next(&page)) pages.push_back(std::move(page));
    return pages;
}

}  // namespace morvane::imageio
