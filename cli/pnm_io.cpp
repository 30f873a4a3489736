// PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), several images in one
// file included. The format is a short text header and a raster, so it is
// read here directly; every number is checked before it sizes anything.
#include <cstring>

#include "image_io.h"
#include "image_io_internal.h"

namespace morvane::imageio {
namespace {

class PnmReader {
public:
    PnmReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() {
        skipSpace();
        return position_ >= size_;
    }

    void skipSpace() {
        while (position_ < size_) {
            const uint8_t c = data_[position_];
            if (c == '#') {
                while (position_ < size_ && data_[position_] != '\n' && data_[position_] != '\r')
                    ++position_;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++position_;
            } else {
                break;
            }
        }
    }

    // A decimal number of at most maxValue; plain PBM packs digits without
    // separators, so its samples are read one digit at a time.
    uint32_t number(uint32_t maxValue, bool singleDigit = false) {
        skipSpace();
        if (position_ >= size_) truncated();
        if (data_[position_] < '0' || data_[position_] > '9')
            throw ImageError(ErrorKind::Corrupt, "damaged PNM: a number was expected");
        uint64_t value = 0;
        do {
            value = value * 10 + (data_[position_++] - '0');
            if (value > maxValue)
                throw ImageError(ErrorKind::Corrupt, "damaged PNM: a value is out of range");
        } while (!singleDigit && position_ < size_ && data_[position_] >= '0' &&
                 data_[position_] <= '9');
        return static_cast<uint32_t>(value);
    }

    uint8_t byte() { return data_[position_++]; }
    const uint8_t* take(uint64_t count) {
        if (count > size_ - position_) truncated();
        const uint8_t* p = data_ + position_;
        position_ += static_cast<std::size_t>(count);
        return p;
    }
    std::size_t position() const { return position_; }
    std::size_t size() const { return size_; }

    [[noreturn]] static void truncated() {
        throw ImageError(ErrorKind::Truncated, "truncated PNM: the data ends before the image does");
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

GrayImage readOne(PnmReader& in, const ReadLimits& limits) {
    const uint8_t* magic = in.take(2);
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
        throw ImageError(ErrorKind::Unsupported, "not a PBM, PGM or PPM file");
    const int kind = magic[1] - '0';
    const bool bitmap = kind == 1 || kind == 4;
    const bool colour = kind == 3 || kind == 6;
    const bool raw = kind >= 4;
    const uint32_t width = in.number(0x7fffffff);
    const uint32_t height = in.number(0x7fffffff);
    const uint32_t maxValue = bitmap ? 1 : in.number(65535);
    if (maxValue == 0) throw ImageError(ErrorKind::Corrupt, "damaged PNM: maximum value 0");
    detail::checkDimensions(width, height, limits, "PNM");
    if (raw) {
        // Exactly one whitespace byte separates the header from the raster.
        if (in.position() >= in.size()) PnmReader::truncated();
        in.byte();
    }
    GrayImage page;
    page.width = static_cast<int32_t>(width);
    page.height = static_cast<int32_t>(height);
    const uint64_t channels = colour ? 3 : 1;
    const uint64_t bytesPerSample = maxValue > 255 ? 2 : 1;
    // Check the raster can be all there before taking the page's memory: a
    // plain sample takes at least one byte.
    const uint64_t rowBytes = !raw    ? width * channels
                              : bitmap ? (uint64_t{width} + 7) / 8
                                       : width * channels * bytesPerSample;
    if (rowBytes * height > in.size() - in.position()) PnmReader::truncated();
    page.pixels.resize(static_cast<std::size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = page.pixels.data() + static_cast<std::size_t>(y) * width;
        if (kind == 4) {
            const uint8_t* row = in.take((uint64_t{width} + 7) / 8);
            for (uint32_t x = 0; x < width; ++x)
                out[x] = (row[x / 8] & (0x80u >> (x % 8))) != 0 ? 0 : 255;  // 1 is black
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t sample[3] = {0, 0, 0};
            for (uint64_t c = 0; c < channels; ++c) {
                if (!raw) {
                    sample[c] = in.number(maxValue, kind == 1);
                } else {
                    const uint8_t* p = in.take(bytesPerSample);
                    sample[c] = bytesPerSample == 2 ? (uint32_t{p[0]} << 8 | p[1]) : p[0];
                    if (sample[c] > maxValue)
                        throw ImageError(ErrorKind::Corrupt, "damaged PNM: a value is out of range");
                }
            }
            if (bitmap) out[x] = sample[0] != 0 ? 0 : 255;
            else if (colour)
                out[x] = detail::toGray8(detail::luma(sample[0], sample[1], sample[2]), maxValue, maxValue);
            else
                out[x] = detail::toGray8(sample[0], maxValue, maxValue);
        }
    }
    return page;
}

}  // namespace

std::vector<GrayImage> decodePnm(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    PnmReader in(data, size);
    std::vector<GrayImage> pages;
    do {
        if (static_cast<int64_t>(pages.size()) >= limits.maxPages)
            throw ImageError(ErrorKind::TooLarge,
                             "PNM has more than " + std::to_string(limits.maxPages) + " images");
        pages.push_back(readOne(in, limits));
    } while (!in.atEnd());
    return pages;
}

}  // namespace morvane::imageio
