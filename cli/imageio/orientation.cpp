#include "imageio/orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace morvane::imageio {

void orientPage(GrayImage* page, int orientation) {
    if (orientation < 2 || orientation > 8) return;
    const std::size_t w = static_cast<std::size_t>(page->width);
    const std::size_t h = static_cast<std::size_t>(page->height);
    uint8_t* p = page->pixels.data();
    if (!swapsSides(orientation)) {
        // In place: a mirror reverses each row, a flip the order of the rows,
        // and both together (180 degrees) reverse the whole page.
        if (orientation == 3) {
            std::reverse(p, p + w * h);
        } else if (orientation == 2) {
            for (std::size_t y = 0; y < h; ++y) std::reverse(p + y * w, p + y * w + w);
        } else {
            std::vector<uint8_t> row(w);
            for (std::size_t y = 0; y < h / 2; ++y) {
                uint8_t* top = p + y * w;
                uint8_t* bottom = p + (h - 1 - y) * w;
                std::memcpy(row.data(), top, w);
                std::memcpy(top, bottom, w);
                std::memcpy(bottom, row.data(), w);
            }
        }
        return;
    }
    // The upright page is h wide and w tall; stored pixel (x, y) goes to
    // (y, x) transposed, then mirrored across the upright page's width
    // (columns) and height (rows) as the value asks.
    const bool mirrorColumns = orientation == 6 || orientation == 7;  // stored row 0 on the right
    const bool mirrorRows = orientation == 7 || orientation == 8;  // stored column 0 at the bottom
    std::vector<uint8_t> turned(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        const std::size_t column = mirrorColumns ? h - 1 - y : y;
        const uint8_t* in = p + y * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t row = mirrorRows ? w - 1 - x : x;
            turned[row * h + column] = in[x];
        }
    }
    page->pixels = std::move(turned);
    std::swap(page->width, page->height);
    std::swap(page->dpiX, page->dpiY);
}

int exifOrientation(const uint8_t* payload, std::size_t size) {
    static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (payload == nullptr || size < sizeof kExif + 8 ||
        std::memcmp(payload, kExif, sizeof kExif) != 0)
        return kUpright;
    // Offsets count from the TIFF header, which starts after "Exif\0\0".
    const uint8_t* tiff = payload + sizeof kExif;
    const std::size_t length = size - sizeof kExif;
    bool little = false;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M'))
        return kUpright;
    auto read16 = [&](std::size_t at) -> uint32_t {
        return little ? static_cast<uint32_t>(tiff[at] | tiff[at + 1] << 8)
                      : static_cast<uint32_t>(tiff[at] << 8 | tiff[at + 1]);
    };
    auto read32 = [&](std::size_t at) -> uint32_t {
        return little ? read16(at) | read16(at + 2) << 16 : read16(at) << 16 | read16(at + 2);
    };
    if (read16(2) != 42) return kUpright;
    const std::size_t ifd = read32(4);
    if (ifd < 8 || ifd > length - 2) return kUpright;
    const std::size_t entries = read16(ifd);
    // Only the entries that lie wholly inside the segment are read.
    if (entries > (length - ifd - 2) / 12) return kUpright;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (read16(at) != 0x0112) continue;
        // SHORT, one value, held in the first two bytes of the value field.
        if (read16(at + 2) != 3 || read32(at + 4) != 1) return kUpright;
        const uint32_t value = read16(at + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : kUpright;
    }
    return kUpright;
}

}  // namespace morvane::imageio
