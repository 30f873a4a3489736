#include "sample/sample_form.h"

#include <algorithm>
#include <cstdint>

namespace morvane::sample {
namespace {

// splitmix64: fully specified, unlike the standard distributions.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t range(int32_t low, int32_t high) {  // low .. high inclusive
        return low + static_cast<int32_t>(next() % static_cast<uint64_t>(high - low + 1));
    }

private:
    uint64_t state_;
};

// The index of pixel (x, y) of rows width pixels wide; x and y lie on the page.
std::size_t indexOf(int32_t x, int32_t y, int32_t width) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
}

class Page {
public:
    Page(int32_t w, int32_t h, uint8_t paper)
        : width(w), height(h), pixels(indexOf(0, h, w), paper) {}

    void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t level) {
        for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int32_t x = std::max(x0, 0); x < std::min(x1, width); ++x)
                pixels[indexOf(x, y, width)] = level;
    }
    // Ink darkens only: strokes over a tint stay as dark as on paper.
    void ink(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t level) {
        for (int32_t y = std::max(y0, 0); y < std::min(y1, height); ++y)
            for (int32_t x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                uint8_t& p = pixels[indexOf(x, y, width)];
                p = std::min(p, level);
            }
    }
    // A straight stroke of pen width pen from (xa, ya) to (xb, yb).
    void stroke(int32_t xa, int32_t ya, int32_t xb, int32_t yb, int32_t pen, uint8_t level) {
        const int32_t steps = std::max(std::abs(xb - xa), std::abs(yb - ya));
        for (int32_t s = 0; s <= steps; ++s) {
            const int32_t x = steps == 0 ? xa : xa + (xb - xa) * s / steps;
            const int32_t y = steps == 0 ? ya : ya + (yb - ya) * s / steps;
            ink(x, y, x + pen, y + pen, level);
        }
    }

    int32_t width;
    int32_t height;
    std::vector<uint8_t> pixels;
};

// One made-up letter in a box of w x h (x-height letters use the lower part).
void drawGlyph(Page& page, Random& random, int32_t x, int32_t baseline, int32_t capHeight,
               int32_t pen, uint8_t level) {
    const int32_t w = capHeight * 6 / 10;
    const bool tall = random.range(0, 3) == 0;
    const int32_t top = baseline - (tall ? capHeight : capHeight * 7 / 10);
    const int32_t bottom = baseline - pen;
    switch (random.range(0, 5)) {
        case 0:  // bowl, like o
            page.stroke(x, top, x + w, top, pen, level);
            page.stroke(x, bottom, x + w, bottom, pen, level);
            page.stroke(x, top, x, bottom, pen, level);
            page.stroke(x + w, top, x + w, bottom, pen, level);
            break;
        case 1:  // stem and arch, like n or h
            page.stroke(x, tall ? top : top, x, bottom, pen, level);
            page.stroke(x, top + pen, x + w, top + pen, pen, level);
            page.stroke(x + w, top + pen, x + w, bottom, pen, level);
            break;
        case 2:  // diagonals, like v
            page.stroke(x, top, x + w / 2, bottom, pen, level);
            page.stroke(x + w / 2, bottom, x + w, top, pen, level);
            break;
        case 3:  // stem with bars, like e or t
            page.stroke(x, top, x, bottom, pen, level);
            page.stroke(x, top, x + w, top, pen, level);
            page.stroke(x, (top + bottom) / 2, x + w * 3 / 4, (top + bottom) / 2, pen, level);
            page.stroke(x, bottom, x + w, bottom, pen, level);
            break;
        case 4:  // single stem, like l or i
            page.stroke(x + w / 3, top, x + w / 3, bottom, pen, level);
            break;
        default:  // half bowl, like c
            page.stroke(x, top, x + w, top, pen, level);
            page.stroke(x, top, x, bottom, pen, level);
            page.stroke(x, bottom, x + w, bottom, pen, level);
            break;
    }
}

// A run of words from x to at most maxX; returns where it ended.
int32_t drawText(Page& page, Random& random, int32_t x, int32_t baseline, int32_t maxX,
                 int32_t capHeight, int32_t words, uint8_t level) {
    const int32_t pen = std::max(2, capHeight / 7);
    const int32_t advance = capHeight * 6 / 10 + pen + capHeight / 5;
    for (int32_t word = 0; word < words; ++word) {
        const int32_t letters = random.range(2, 8);
        if (x + letters * advance > maxX) break;
        for (int32_t i = 0; i < letters; ++i, x += advance)
            drawGlyph(page, random, x, baseline, capHeight, pen, level);
        x += capHeight * 7 / 10;
    }
    return x;
}

}  // namespace

imageio::GrayImage generateSampleForm() {
    const int32_t W = kSampleWidth;
    const int32_t H = kSampleHeight;
    Random random(20240607);
    Page page(W, H, 238);
    constexpr uint8_t kInk = 28;

    // Letterhead and an opening paragraph.
    drawText(page, random, 90, 150, 900, 34, 3, kInk);
    page.fill(90, 178, 1150, 183, 60);
    for (int32_t line = 0; line < 5; ++line)
        drawText(page, random, 90, 240 + line * 34, 1150, 17, 14, 40);

    // The table: five columns, a header row and fourteen body rows.
    const int32_t left = 90, right = 1150, top = 440;
    const int32_t columns[] = {left, 300, 520, 700, 920, right};
    const int32_t headerBottom = top + 64;
    const int32_t rowHeight = 66;
    const int32_t bodyRows = 14;
    const int32_t bottom = headerBottom + bodyRows * rowHeight;
    page.fill(left, top, right, headerBottom, 182);                // tinted header row
    page.fill(columns[3], headerBottom, columns[4], bottom, 206);  // tinted column
    for (int32_t r = 1; r < bodyRows; ++r)                         // thin row rules
        page.ink(left, headerBottom + r * rowHeight - 1, right, headerBottom + r * rowHeight + 1,
                 70);
    for (int32_t c = 1; c < 5; ++c)  // thin column rules
        page.ink(columns[c] - 1, top, columns[c] + 1, bottom, 70);
    page.ink(left, headerBottom - 2, right, headerBottom + 3, 35);  // thick rule under the header
    page.ink(left - 3, top - 3, right + 3, top + 3, 35);            // thick frame
    page.ink(left - 3, bottom - 3, right + 3, bottom + 3, 35);
    page.ink(left - 3, top - 3, left + 3, bottom + 3, 35);
    page.ink(right - 3, top - 3, right + 3, bottom + 3, 35);
    for (int32_t c = 0; c < 5; ++c)
        drawText(page, random, columns[c] + 12, top + 44, columns[c + 1] - 10, 20, 2, 20);
    for (int32_t r = 0; r < bodyRows; ++r)
        for (int32_t c = 0; c < 5; ++c)
            if (random.range(0, 6) != 0)
                drawText(page, random, columns[c] + 12, headerBottom + r * rowHeight + 44,
                         columns[c + 1] - 10, 17, random.range(1, 3), kInk);

    // Signature line and a footnote.
    page.ink(700, 1590, 1100, 1592, 60);
    drawText(page, random, 700, 1625, 1100, 15, 3, 50);
    drawText(page, random, 90, 1700, 1150, 13, 12, 70);

    // A scan's softness: a 3 x 3 box blur.
    imageio::GrayImage image;
    image.width = W;
    image.height = H;
    image.dpiX = image.dpiY = kSampleDpi;
    image.pixels.resize(page.pixels.size());
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            int32_t sum = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t yy = std::clamp(y + dy, 0, H - 1);
                    const int32_t xx = std::clamp(x + dx, 0, W - 1);
                    sum += page.pixels[indexOf(xx, yy, W)];
                }
            // Uneven lighting: brightest near the top right, about 18 %
            // darker in the far corner; integer arithmetic only.
            const int64_t dx = W - x;
            const int64_t dy = y;
            const int64_t distance = (dx * dx) / W + (dy * dy) / H;  // 0 .. about W + H
            const int64_t light = 1000 - distance * 180 / (W + H);
            // Mild noise: a triangle distribution of -6 .. 6.
            const int32_t noise = random.range(0, 6) - random.range(0, 6);
            const int64_t value = (sum / 9) * light / 1000 + noise;
            image.pixels[indexOf(x, y, W)] =
                static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
        }
    return image;
}

}  // namespace morvane::sample
