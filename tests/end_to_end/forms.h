// Synthetic form pages for the end-to-end tests, generated deterministically
// (own generator: the standard distributions differ between libraries), with
// the places that a reader expects black or white.
#ifndef MORVANE_TESTS_END_TO_END_FORMS_H
#define MORVANE_TESTS_END_TO_END_FORMS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/pages.h"

namespace morvane::testing {

// xorshift32: the same sequence on every platform.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Uniform enough in [-spread, spread] for test pages.
    int32_t jitter(int32_t spread) {
        return static_cast<int32_t>(next() % static_cast<uint32_t>(2 * spread + 1)) - spread;
    }

private:
    uint32_t state_;
};

struct Rect {
    int32_t x, y, w, h;
    bool contains(int32_t c, int32_t r) const { return c >= x && c < x + w && r >= y && r < y + h; }
    // Inside the rectangle and at least margin pixels from its border.
    bool deepInside(int32_t c, int32_t r, int32_t margin) const {
        return c >= x + margin && c < x + w - margin && r >= y + margin && r < y + h - margin;
    }
};

// A page with its ink (rules and strokes, expected black) and its tinted
// areas (expected white), in page coordinates.
struct Form {
    GrayPage page;
    std::vector<Rect> ink;
    std::vector<Rect> tint;

    Form(int32_t w, int32_t h) : page(w, h, 0) {}

    bool nearInk(int32_t c, int32_t r, int32_t distance) const {
        for (const Rect& k : ink) {
            if (c >= k.x - distance && c < k.x + k.w + distance && r >= k.y - distance &&
                r < k.y + k.h + distance)
                return true;
        }
        return false;
    }
    bool isInk(int32_t c, int32_t r) const { return nearInk(c, r, 0); }
};

// Paper of level paper(c) plus noise, then the tint and the ink painted over.
// The rectangles are drawn into a map of the page first, so that a page of
// thousands of strokes takes one look per pixel.
template <typename PaperLevel>
void paint(Form* form, PaperLevel paper, int32_t tintLevel, int32_t inkLevel, uint32_t seed) {
    Noise noise(seed);
    GrayPage& page = form->page;
    enum : uint8_t { kPaper, kTint, kInk };
    std::vector<uint8_t> kind(page.pixels.size(), kPaper);
    const auto at = [&](int32_t c, int32_t r) -> uint8_t& {
        return kind[extent(int64_t{r} * page.stride + c)];
    };
    const auto draw = [&](const Rect& rect, uint8_t what) {
        for (int32_t r = std::max(rect.y, 0); r < std::min(rect.y + rect.h, page.height); ++r)
            for (int32_t c = std::max(rect.x, 0); c < std::min(rect.x + rect.w, page.stride); ++c)
                at(c, r) = what;
    };
    for (const Rect& t : form->tint) draw(t, kTint);
    for (const Rect& k : form->ink) draw(k, kInk);
    for (int32_t r = 0; r < page.height; ++r) {
        for (int32_t c = 0; c < page.stride; ++c) {
            const uint8_t what = at(c, r);
            const int32_t level = what == kInk ? inkLevel : what == kTint ? tintLevel : paper(c);
            page.at(c, r) = static_cast<uint8_t>(std::clamp(level + noise.jitter(3), 0, 255));
        }
    }
}

// Short strokes like letters: a vertical bar and a crossbar, 2 pixels thick.
inline void addWord(Form* form, int32_t x, int32_t y, int32_t letters) {
    for (int32_t k = 0; k < letters; ++k) {
        const int32_t left = x + 9 * k;
        form->ink.push_back({left, y, 2, 10});
        form->ink.push_back({left, y + 4, 6, 2});
    }
}

// A table of rows x columns cells with 2-pixel rules, a word in every cell and
// optionally a tinted header row.
inline Form ruledTable(int32_t w, int32_t h, int32_t rows, int32_t columns, bool tintedHeader,
                       uint32_t seed) {
    Form form(w, h);
    const int32_t left = 10, top = 10, right = w - 14, bottom = h - 14;
    const int32_t cellW = (right - left) / columns, cellH = (bottom - top) / rows;
    for (int32_t i = 0; i <= rows; ++i)
        form.ink.push_back({left, top + i * cellH, columns * cellW + 2, 2});
    for (int32_t j = 0; j <= columns; ++j)
        form.ink.push_back({left + j * cellW, top, 2, rows * cellH + 2});
    if (tintedHeader) form.tint.push_back({left + 2, top + 2, columns * cellW - 2, cellH - 2});
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j)
            addWord(&form, left + j * cellW + 8, top + i * cellH + (cellH - 10) / 2,
                    std::min(4, (cellW - 14) / 9));
    paint(
        &form, [](int32_t) { return 232; }, 190, 35, seed);
    return form;
}

// Lines of words on paper that brightens from left to right.
inline Form gradientText(int32_t w, int32_t h, uint32_t seed) {
    Form form(w, h);
    for (int32_t y = 12; y + 14 < h - 8; y += 22)
        for (int32_t x = 10; x + 40 < w - 8; x += 48) addWord(&form, x, y, 4);
    paint(
        &form, [w](int32_t c) { return 170 + 75 * c / w; }, 0, 40, seed);
    return form;
}

}  // namespace morvane::testing

#endif
