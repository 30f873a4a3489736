/*
 * Turns a gray page into an RGB copy and paints the analysis over it. Cells and cuts are
 * positioned relative to the region, so its origin is added to each before drawing. All painting
 * ends in one blend per pixel, which drops what falls off the page. Later marks cover earlier
 * ones: cells first, then row cuts, column cuts and the region's outline.
 */
#include "run/overlay.h"

#include <algorithm>
#include <cstdlib>

namespace morvane::cli {
namespace {

struct Colour {
    uint8_t r, g, b;
};

constexpr Colour kRegion{255, 140, 0};
constexpr Colour kRowCut{220, 0, 0};
constexpr Colour kRowTrailing{255, 110, 110};
constexpr Colour kColumnCut{0, 60, 230};
constexpr Colour kColumnTrailing{100, 160, 255};
constexpr Colour kCell{0, 170, 60};

class Canvas {
public:
    explicit Canvas(imageio::RgbImage* image) : image_(image) {}

    // Mixes colour into a pixel with weight share / 256.
    void blend(int64_t x, int64_t y, Colour c, uint32_t share) {
        if (x < 0 || y < 0 || x >= image_->width || y >= image_->height) return;
        uint8_t* p = image_->pixels.data() +
                     (static_cast<std::size_t>(y) * static_cast<std::size_t>(image_->width) +
                      static_cast<std::size_t>(x)) *
                         3;
        // A share of 256 replaces the pixel outright; a share of 90 over white 255 with a colour
        // value of 0 gives 255 * 166 / 256 = 165.
        p[0] = static_cast<uint8_t>((p[0] * (256 - share) + c.r * share) / 256);
        p[1] = static_cast<uint8_t>((p[1] * (256 - share) + c.g * share) / 256);
        p[2] = static_cast<uint8_t>((p[2] * (256 - share) + c.b * share) / 256);
    }
    // Both ends are inclusive. Clipping the loops to the page keeps an oversized rectangle from
    // costing time outside it.
    void fill(int64_t left, int64_t top, int64_t right, int64_t bottom, Colour c, uint32_t share) {
        for (int64_t y = std::max<int64_t>(top, 0);
             y <= std::min<int64_t>(bottom, image_->height - 1); ++y)
            for (int64_t x = std::max<int64_t>(left, 0);
                 x <= std::min<int64_t>(right, image_->width - 1); ++x)
                blend(x, y, c, share);
    }
    void outline(int64_t left, int64_t top, int64_t right, int64_t bottom, Colour c, int64_t t) {
        fill(left, top, right, top + t - 1, c, 256);
        fill(left, bottom - t + 1, right, bottom, c, 256);
        fill(left, top, left + t - 1, bottom, c, 256);
        fill(right - t + 1, top, right, bottom, c, 256);
    }

private:
    imageio::RgbImage* image_;
};

}  // namespace

imageio::RgbImage drawOverlay(const imageio::GrayImage& page, const Region& region,
                              const frontend::PageAnalysis& analysis) {
    imageio::RgbImage image;
    image.width = page.width;
    image.height = page.height;
    image.pixels.resize(page.pixels.size() * 3);
    for (std::size_t i = 0; i < page.pixels.size(); ++i) {
        // Maps black 0 to 96 and white 255 to 96 + 159 = 255, so the result stays within a byte.
        const uint8_t g = static_cast<uint8_t>(96 + page.pixels[i] * 160 / 256);
        image.pixels[i * 3] = image.pixels[i * 3 + 1] = image.pixels[i * 3 + 2] = g;
    }
    Canvas canvas(&image);
    // Line thickness follows the shorter side: 2480 by 3508 pixels give 3, and small pages still
    // get 1.
    const int64_t t = std::max<int64_t>(1, std::min(page.width, page.height) / 800);
    const int64_t x0 = region.x;
    const int64_t y0 = region.y;
    const int64_t x1 = x0 + region.width - 1;
    const int64_t y1 = y0 + region.height - 1;

    for (const CellRecord& c : analysis.cells) {
        canvas.fill(x0 + c.left, y0 + c.top, x0 + c.right, y0 + c.bottom, kCell, 90);
        canvas.outline(x0 + c.left, y0 + c.top, x0 + c.right, y0 + c.bottom, kCell, t);
    }
    for (int32_t cut : analysis.rowCuts) {
        // The sign only selects the shade; the magnitude is the offset. With t = 3 the line covers
        // y - 1 to y + 1, with t = 4 y - 1 to y + 2.
        const int64_t y = y0 + std::abs(cut);
        canvas.fill(x0, y - (t - 1) / 2, x1, y + t / 2, cut < 0 ? kRowTrailing : kRowCut, 256);
    }
    for (int32_t cut : analysis.colCuts) {
        const int64_t x = x0 + std::abs(cut);
        canvas.fill(x - (t - 1) / 2, y0, x + t / 2, y1, cut < 0 ? kColumnTrailing : kColumnCut,
                    256);
    }
    // Drawn just outside the region so that it hides none of its pixels; a side on the page's edge
    // is clipped away.
    if (region.x != 0 || region.y != 0 || region.width != page.width ||
        region.height != page.height)
        canvas.outline(x0 - t, y0 - t, x1 + t, y1 + t, kRegion, t);
    return image;
}

}  // namespace morvane::cli
