// Deterministic test pages for the DLL host and its Linux reference. Both
// sides build every page from a seed with integer arithmetic only, so the
// same case gives the same bytes on every compiler and platform.
#ifndef MORVANE_WINDOWS_HOST_PAGES_H
#define MORVANE_WINDOWS_HOST_PAGES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane::host {

// A 64-bit generator with a fixed, portable sequence (splitmix64).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint32_t next() {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }
    // Uniform in [low, high], both included; low <= high.
    int32_t range(int32_t low, int32_t high) {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
        return static_cast<int32_t>(low + static_cast<int64_t>(next() % span));
    }

private:
    uint64_t state_;
};

// An 8-bit page stored bottom-up, as the library reads it; the stride is the
// width rounded up to a multiple of 4, and the fill bytes carry data too (a
// region may reach into them).
struct Page {
    int32_t width = 0;
    int32_t stride = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // bottom row first

    Page(int32_t width, int32_t height, uint8_t fill);
    uint8_t& at(int32_t x, int32_t y) {
        return pixels[static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride) +
                      static_cast<std::size_t>(x)];
    }
    // Clipped to the stored rows and columns.
    void fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t level);
};

enum class PageKind {
    Form,             // ruled table, header row on a light tint, text strokes
    TintedForm,       // several shaded cells of different tints
    LowContrastForm,  // a form squeezed into a narrow band of gray levels
    DarkForm,         // an underexposed scan: dark paper, darker ink
    Gradient,         // uneven lighting across the page, with text and rules
    Blobs,            // overlapping flat rectangles of random levels
    Noise,            // independent uniform levels
    Flat,             // one level everywhere
};

constexpr int32_t kPageKindCount = 8;
const char* pageKindName(PageKind kind);

Page makePage(PageKind kind, int32_t width, int32_t height, uint64_t seed);

}  // namespace morvane::host

#endif
