// PBM, PGM and PPM, plain (P1-P3) and raw (P4-P6), several images in one
// file included. The format is a short text header and a raster, so it is
// read here directly; every number is checked before it sizes anything.
#include "imageio/pnm_io.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/reader_support.h"

namespace morvane::imageio {
namespace {

class PnmReader {
public:
    explicit PnmReader(const ByteSource& source, uint64_t start = 0) : in_(source, start) {}

    bool atEnd() {
        skipSpace();
        return in_.peek() < 0;
    }

    void skipSpace() {
        for (;;) {
            const int c = in_.peek();
            if (c == '#') {
                while (in_.peek() >= 0 && in_.peek() != '\n' && in_.peek() != '\r') in_.get();
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                in_.get();
            } else {
                return;
            }
        }
    }

    // A decimal number of at most maxValue; plain PBM packs digits without
    // separators, so its samples are read one digit at a time.
    uint32_t number(uint32_t maxValue, bool singleDigit = false) {
        skipSpace();
        if (in_.peek() < 0) truncated();
        if (in_.peek() < '0' || in_.peek() > '9')
            throw ImageError(ErrorKind::Corrupt, "damaged PNM: a number was expected");
        uint64_t value = 0;
        do {
            value = value * 10 + static_cast<uint64_t>(in_.get() - '0');
            if (value > maxValue)
                throw ImageError(ErrorKind::Corrupt, "damaged PNM: a value is out of range");
        } while (!singleDigit && in_.peek() >= '0' && in_.peek() <= '9');
        return static_cast<uint32_t>(value);
    }

    int byte() {
        const int c = in_.get();
        if (c < 0) truncated();
        return c;
    }
    void take(uint8_t* out, std::size_t count) {
        if (in_.read(out, count) < count) truncated();
    }
    void takeRows(uint8_t* first, std::ptrdiff_t step, std::size_t rowBytes, std::size_t rows) {
        if (in_.readRows(first, step, rowBytes, rows) < rows) truncated();
    }
    uint64_t remaining() const { return in_.source().size() - in_.offset(); }
    uint64_t offset() const { return in_.offset(); }

    [[noreturn]] static void truncated() {
        throw ImageError(ErrorKind::Truncated,
                         "truncated PNM: the data ends before the image does");
    }

private:
    detail::BufferedReader in_;
};

struct PnmHeader {
    int kind = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t maxValue = 0;
    bool bitmap() const { return kind == 1 || kind == 4; }
    bool colour() const { return kind == 3 || kind == 6; }
    bool raw() const { return kind >= 4; }
    uint64_t channels() const { return colour() ? 3 : 1; }
    uint64_t bytesPerSample() const { return maxValue > 255 ? 2 : 1; }
    // Bytes of one raster row; for the plain forms, the fewest (a sample
    // takes at least one byte).
    uint64_t rowBytes() const {
        return !raw()     ? uint64_t{width} * channels()
               : bitmap() ? (uint64_t{width} + 7) / 8
                          : uint64_t{width} * channels() * bytesPerSample();
    }
};

PnmHeader readHeader(PnmReader& in, const ReadLimits& limits) {
    uint8_t magic[2];
    in.take(magic, 2);
    if (magic[0] != 'P' || magic[1] < '1' || magic[1] > '6')
        throw ImageError(ErrorKind::Unsupported, "not a PBM, PGM or PPM file");
    PnmHeader h;
    h.kind = magic[1] - '0';
    h.width = in.number(0x7fffffff);
    h.height = in.number(0x7fffffff);
    h.maxValue = h.bitmap() ? 1 : in.number(65535);
    if (h.maxValue == 0) throw ImageError(ErrorKind::Corrupt, "damaged PNM: maximum value 0");
    detail::checkDimensions(h.width, h.height, limits, "PNM");
    // Exactly one whitespace byte separates the header from the raster.
    if (h.raw()) in.byte();
    // Check the raster can be all there before taking the page's memory.
    if (h.rowBytes() * h.height > in.remaining()) PnmReader::truncated();
    return h;
}

// Reads the raster of one image into page, or only passes over it: one
// sample at a time, every form of the format.
void readRasterPlain(PnmReader& in, const PnmHeader& h, GrayImage* page) {
    std::vector<uint8_t> row(static_cast<std::size_t>(h.raw() ? h.rowBytes() : 0));
    std::vector<uint8_t> gray(page != nullptr ? h.width : 0);
    for (uint32_t y = 0; y < h.height; ++y) {
        if (h.raw()) in.take(row.data(), row.size());
        for (uint32_t x = 0; x < h.width && (page != nullptr || !h.raw()); ++x) {
            uint32_t sample[3] = {0, 0, 0};
            if (h.kind == 4) {
                sample[0] = (row[x / 8] & (0x80u >> (x % 8))) != 0 ? 1 : 0;
            } else {
                for (uint64_t c = 0; c < h.channels(); ++c) {
                    if (!h.raw()) {
                        sample[c] = in.number(h.maxValue, h.kind == 1);
                        continue;
                    }
                    const uint64_t at = (uint64_t{x} * h.channels() + c) * h.bytesPerSample();
                    sample[c] =
                        h.bytesPerSample() == 2 ? (uint32_t{row[at]} << 8 | row[at + 1]) : row[at];
                    if (sample[c] > h.maxValue)
                        throw ImageError(ErrorKind::Corrupt,
                                         "damaged PNM: a value is out of range");
                }
            }
            if (page == nullptr) continue;
            if (h.bitmap())
                gray[x] = sample[0] != 0 ? 0 : 255;  // 1 is black
            else if (h.colour())
                gray[x] = detail::toGray8(detail::luma(sample[0], sample[1], sample[2]), h.maxValue,
                                          h.maxValue);
            else
                gray[x] = detail::toGray8(sample[0], h.maxValue, h.maxValue);
        }
        if (page == nullptr) continue;
        detail::growPixels(page, int64_t{y} + 1);
        std::memcpy(page->pixels.data() + static_cast<std::size_t>(y) * h.width, gray.data(),
                    gray.size());
    }
}

// Raw PGM of 8-bit samples and raw PBM, the forms scanners and converters
// write: a PGM row is copied as it is (through a table of the gray levels
// when its maximum is not 255), a PBM byte gives eight pixels from a table.
// The same values as readRasterPlain, which the tests hold them to.
bool hasFastForm(const PnmHeader& h) { return (h.kind == 5 && h.maxValue <= 255) || h.kind == 4; }

// Decodes the raster, row y of the page to first + y * step (width bytes):
// PGM rows read straight into place, PBM rows through a row buffer.
void readRowsFast(PnmReader& in, const PnmHeader& h, uint8_t* first, std::ptrdiff_t step) {
    const std::size_t width = h.width;
    const auto rowAt = [&](uint32_t y) { return first + static_cast<std::ptrdiff_t>(y) * step; };
    if (h.kind == 5) {
        in.takeRows(first, step, width, h.height);
        if (h.maxValue == 255) return;
        uint8_t level[256];
        for (uint32_t v = 0; v < 256; ++v)
            level[v] = v <= h.maxValue ? detail::toGray8(v, h.maxValue, h.maxValue) : 0;
        for (uint32_t y = 0; y < h.height; ++y) {
            uint8_t* out = rowAt(y);
            for (std::size_t i = 0; i < width; ++i) {
                if (out[i] > h.maxValue)
                    throw ImageError(ErrorKind::Corrupt, "damaged PNM: a value is out of range");
                out[i] = level[out[i]];
            }
        }
        return;
    }
    // PBM: 1 is black.
    uint8_t pixels[256][8];
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i) pixels[b][i] = (b & (0x80u >> i)) != 0 ? 0 : 255;
    std::vector<uint8_t> row(static_cast<std::size_t>(h.rowBytes()));
    for (uint32_t y = 0; y < h.height; ++y) {
        uint8_t* out = rowAt(y);
        in.take(row.data(), row.size());
        const std::size_t whole = width / 8;
        for (std::size_t i = 0; i < whole; ++i) std::memcpy(out + i * 8, pixels[row[i]], 8);
        if (width % 8 != 0) std::memcpy(out + whole * 8, pixels[row[whole]], width % 8);
    }
}

// The raster is all there (readHeader checked), so the page is taken whole
// at once; raw 8-bit PGM at 255 is one read straight into the page.
bool readRasterFast(PnmReader& in, const PnmHeader& h, GrayImage* page) {
    if (page == nullptr || !hasFastForm(h)) return false;
    const std::size_t width = h.width;
    detail::growPixels(page, h.height);
    uint8_t* out = page->pixels.data();
    if (h.kind == 5 && h.maxValue == 255) {
        in.take(out, width * h.height);
        return true;
    }
    readRowsFast(in, h, out, static_cast<std::ptrdiff_t>(width));
    return true;
}

void readRaster(PnmReader& in, const PnmHeader& h, GrayImage* page) {
    if (!readRasterFast(in, h, page)) readRasterPlain(in, h, page);
}

class PnmPages : public PageReader {
public:
    PnmPages(std::shared_ptr<const ByteSource> source, const ReadLimits& limits)
        : source_(std::move(source)), limits_(limits), in_(*source_) {}

    // Walks the headers of every image once, on a reader of its own; a raw
    // raster is stepped over (readHeader checked it is there), a plain one read.
    int64_t pageCount() override {
        int64_t count = 0;
        uint64_t start = 0;
        for (;;) {
            PnmReader scan(*source_, start);
            if (count > 0 && scan.atEnd()) return count;
            if (count >= limits_.maxPages) tooMany();
            const PnmHeader h = readHeader(scan, limits_);
            ++count;
            if (h.raw()) {
                start = scan.offset() + h.rowBytes() * h.height;
                continue;
            }
            readRaster(scan, h, nullptr);
            start = scan.offset();
        }
    }

    bool next(GrayImage* page, const PageAdmission& admit) override {
        PnmHeader h;
        if (!nextHeader(admit, &h)) return false;
        detail::startPage(page);
        page->width = static_cast<int32_t>(h.width);
        page->height = static_cast<int32_t>(h.height);
        readRaster(in_, h, page);
        return true;
    }

    // The raw forms' rows go straight to their places, bottom-up.
    bool nextLaidOut(LaidOutPage* page, GrayImage* staging, const PageAdmission& admit) override {
        PnmHeader h;
        if (!nextHeader(admit, &h)) return false;
        if (!hasFastForm(h)) {
            detail::startPage(staging);
            staging->width = static_cast<int32_t>(h.width);
            staging->height = static_cast<int32_t>(h.height);
            readRasterPlain(in_, h, staging);
            layOut(*staging, page);
            staging->pixels.clear();
            return true;
        }
        page->shape(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height));
        page->dpiX = page->dpiY = 0;
        readRowsFast(in_, h, page->row(0), -static_cast<std::ptrdiff_t>(page->stride));
        return true;
    }

private:
    // The next image's header, admitted; false after the last image.
    bool nextHeader(const PageAdmission& admit, PnmHeader* h) {
        if (read_ > 0 && in_.atEnd()) return false;
        if (read_ >= limits_.maxPages) tooMany();
        *h = readHeader(in_, limits_);
        if (admit) admit(static_cast<int32_t>(h->width), static_cast<int32_t>(h->height));
        ++read_;
        return true;
    }

    [[noreturn]] void tooMany() const {
        throw ImageError(ErrorKind::TooLarge,
                         "PNM has more than " + std::to_string(limits_.maxPages) + " images");
    }

    std::shared_ptr<const ByteSource> source_;
    ReadLimits limits_;
    PnmReader in_;
    int64_t read_ = 0;
};

}  // namespace

namespace detail {
std::unique_ptr<PageReader> openPnmPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits) {
    return std::make_unique<PnmPages>(std::move(source), limits);
}
}  // namespace detail

std::vector<GrayImage> decodePnm(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return detail::readAllPages(
        detail::openPnmPages(std::make_shared<MemorySource>(data, size), limits));
}

void writeBilevelPbm(const BilevelImage& page, ByteSink& sink) {
    const std::string header =
        "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    sink.write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    // PBM's 1 is black, ours white, and the rows are packed alike, so the
    // raster is the bits inverted: in chunks of a buffer that stays small
    // (a page-sized one would be mapped afresh for every page).
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<uint8_t> chunk(std::min(kChunk, page.bits.size()));
    for (std::size_t at = 0; at < page.bits.size(); at += chunk.size()) {
        const std::size_t n = std::min(chunk.size(), page.bits.size() - at);
        const uint8_t* in = page.bits.data() + at;
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(~in[i]);
        sink.write(chunk.data(), n);
    }
}

std::vector<uint8_t> encodeBilevelPbm(const std::vector<BilevelImage>& pages) {
    std::vector<uint8_t> out;
    VectorSink sink(&out);
    for (const BilevelImage& page : pages) writeBilevelPbm(page, sink);
    return out;
}

namespace {

class PbmWriter : public PageWriter {
public:
    explicit PbmWriter(ByteSink& sink) : sink_(sink) {}
    void addPage(const BilevelImage& page) override { writeBilevelPbm(page, sink_); }

private:
    ByteSink& sink_;
};

}  // namespace

namespace detail {
std::unique_ptr<PageWriter> openPbmWriter(const WriteTarget& target, int64_t) {
    return std::make_unique<PbmWriter>(target.sink);
}
}  // namespace detail

}  // namespace morvane::imageio
