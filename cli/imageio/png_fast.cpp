// The fast path of the PNG reader (png_fast.h says which files it takes).
// Every test it makes is one whose failure libpng would report, or one that
// keeps it on ground where libpng and ISA-L agree; a failed test hands the
// file back, so no decision here can change what a file reads as.
#include "imageio/png_fast.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imageio/formats.h"
#include "imageio/png_unfilter.h"
#include "imageio/reader_support.h"

namespace morvane::imageio::detail {
namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr uint32_t kMaxChunkLength = 0x7fffffff;  // 2^31 - 1: longer is an error
// libpng refuses a chunk longer than this unless, for IDAT, the image's
// filtered rows and their zlib framing could need it.
constexpr uint64_t kLibpngChunkMax = 8000000;
// Deflate cannot expand data by more than 1032 times; rounded up for the
// zlib framing (the same test as the libpng path's).
constexpr uint64_t kDeflateMaxRatio = 1040;
// The most compressed bytes read from a file at a time, and the filtered
// rows inflated at a time.
constexpr std::size_t kInputPiece = std::size_t{1} << 20;
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
// The ancillary chunks allowed before the image data, at most this long.
constexpr uint32_t kMaxTextChunk = 65536;

uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint32_t chunkCrc(const uint8_t* type, const uint8_t* data, std::size_t length) {
    return crc32_gzip_refl(crc32_gzip_refl(0, type, 4), data, length);
}

bool isType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 0;
    uint32_t window = 0;  // the zlib header's window, log2 bytes
    double dpiX = 0;
    double dpiY = 0;
    uint64_t firstIdat = 0;  // offset of the first IDAT's length field
    uint64_t idatLimit = 0;  // the longest IDAT libpng takes for this image
};

// The IHDR libpng would accept, in a layout the fast path takes.
bool readIhdr(const ByteSource& source, Header* h) {
    uint8_t b[33];
    if (source.readAt(0, b, sizeof b) < sizeof b) return false;
    if (be32(b + 8) != 13 || !isType(b + 12, "IHDR") ||
        chunkCrc(b + 12, b + 16, 13) != be32(b + 29))
        return false;
    h->width = be32(b + 16);
    h->height = be32(b + 20);
    const uint8_t depth = b[24], colour = b[25];
    if (h->width == 0 || h->height == 0 || h->width > kMaxChunkLength ||
        h->height > kMaxChunkLength || depth != 8 || b[26] != 0 || b[27] != 0 || b[28] != 0)
        return false;
    switch (colour) {
        case 0: h->channels = 1; break;
        case 2: h->channels = 3; break;
        case 4: h->channels = 2; break;
        case 6: h->channels = 4; break;
        default: return false;
    }
    // libpng's bound on an IDAT chunk: the filtered rows plus zlib's
    // framing, or its general chunk limit if that is more.
    const uint64_t rowFactor = uint64_t{h->width} * static_cast<uint64_t>(h->channels) + 1;
    uint64_t limit = uint64_t{h->height} * rowFactor;
    limit += 6 + 5 * (limit / std::min<uint64_t>(rowFactor, 32566) + 1);
    h->idatLimit = std::max(kLibpngChunkMax, std::min<uint64_t>(limit, kMaxChunkLength));
    return true;
}

// The length a known ancillary chunk must have here (0: any up to
// kMaxTextChunk), or -1 for a chunk the fast path leaves to libpng.
int64_t ancillaryLength(const uint8_t* type, int channels) {
    if (isType(type, "pHYs")) return 9;
    if (isType(type, "gAMA")) return 4;
    if (isType(type, "cHRM")) return 32;
    if (isType(type, "sRGB")) return 1;
    if (isType(type, "tIME")) return 7;
    if (isType(type, "bKGD")) return channels >= 3 ? 6 : 2;
    if (isType(type, "tEXt")) return 0;
    return -1;
}

// The chunks between IHDR and the first IDAT, and the zlib header.
bool readUpToImageData(const ByteSource& source, Header* h) {
    uint64_t at = 33;
    uint32_t seen = 0;  // one bit per known chunk type but tEXt, against duplicates
    std::vector<uint8_t> data;
    for (;;) {
        uint8_t head[8];
        if (source.readAt(at, head, 8) < 8) return false;
        const uint32_t length = be32(head);
        if (length > kMaxChunkLength) return false;
        if (isType(head + 4, "IDAT")) break;
        const int64_t expected = ancillaryLength(head + 4, h->channels);
        if (expected < 0 || (expected > 0 && length != expected) || length > kMaxTextChunk)
            return false;
        if (expected > 0) {
            const uint32_t bit = 1u << (head[4] % 32);  // the first letters differ
            if ((seen & bit) != 0) return false;
            seen |= bit;
        }
        data.resize(length + 4);
        if (source.readAt(at + 8, data.data(), data.size()) < data.size() ||
            chunkCrc(head + 4, data.data(), length) != be32(data.data() + length))
            return false;
        if (isType(head + 4, "pHYs") && data[8] == 1) {
            h->dpiX = plausibleDpi(be32(data.data()) * kMetresPerInch);
            h->dpiY = plausibleDpi(be32(data.data() + 4) * kMetresPerInch);
        }
        at += 12 + uint64_t{length};
    }
    h->firstIdat = at;
    // The zlib header: deflate, a window of at most 32 KiB, no preset
    // dictionary, its check bits right; in the first IDAT.
    uint8_t head[10];
    if (source.readAt(at, head, sizeof head) < sizeof head || be32(head) < 2 ||
        be32(head) > h->idatLimit)
        return false;
    const uint8_t cmf = head[8], flg = head[9];
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || (cmf * 256u + flg) % 31 != 0)
        return false;
    h->window = (cmf >> 4) + 8u;
    return true;
}

// The compressed bytes of consecutive IDAT chunks, piece by piece, each
// chunk's CRC checked as its end is reached.
class IdatInput {
public:
    IdatInput(const ByteSource& source, const Header& h) : source_(source), limit_(h.idatLimit) {
        uint8_t head[8];
        source_.readAt(h.firstIdat, head, 8);
        start(h.firstIdat, be32(head));
        // The zlib header, checked already, goes into the CRC only.
        uint8_t zlib[2];
        source_.readAt(dataAt_, zlib, 2);
        crc_ = crc32_gzip_refl(crc_, zlib, 2);
        dataAt_ += 2;
    }

    // The next piece; false when there is none (the chunk after is not an
    // IDAT, a CRC is wrong, the data ends) or it cannot be had.
    bool next(uint8_t** data, uint32_t* count) {
        while (dataAt_ == dataEnd_) {
            uint8_t head[8];
            if (!chunkEndsWell() || source_.readAt(dataEnd_ + 4, head, 8) < 8 ||
                !isType(head + 4, "IDAT") || be32(head) > limit_)
                return false;
            start(dataEnd_ + 4, be32(head));
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<uint64_t>(dataEnd_ - dataAt_, kInputPiece));
        // A chunk the data does not hold takes no buffer: libpng will say so.
        if (dataAt_ + n > source_.size()) return false;
        if (const uint8_t* whole = source_.data()) {
            *data = const_cast<uint8_t*>(whole + dataAt_);  // ISA-L only reads it
        } else {
            if (buffer_.size() < n) buffer_.resize(n);
            if (source_.readAt(dataAt_, buffer_.data(), n) < n) return false;
            *data = buffer_.data();
        }
        crc_ = crc32_gzip_refl(crc_, *data, n);
        dataAt_ += n;
        *count = static_cast<uint32_t>(n);
        return true;
    }

    // Whether the current chunk's data is all taken and its CRC is right.
    bool chunkEndsWell() const {
        uint8_t stored[4];
        return dataAt_ == dataEnd_ && source_.readAt(dataEnd_, stored, 4) == 4 &&
               be32(stored) == crc_;
    }

private:
    void start(uint64_t at, uint32_t length) {
        dataAt_ = at + 8;
        dataEnd_ = dataAt_ + length;
        crc_ = crc32_gzip_refl(0, reinterpret_cast<const uint8_t*>("IDAT"), 4);
    }

    const ByteSource& source_;
    uint64_t limit_;
    uint64_t dataAt_ = 0;
    uint64_t dataEnd_ = 0;
    uint32_t crc_ = 0;
    std::vector<uint8_t> buffer_;
};

// Inflates until the output is full (true), or until the stream ends, the
// data runs out or is damaged (false).
bool inflateInto(inflate_state* state, IdatInput* input, uint8_t* out, std::size_t count) {
    state->next_out = out;
    state->avail_out = static_cast<uint32_t>(count);
    for (;;) {
        const int result = isal_inflate(state);
        if (result < 0 || result == ISAL_NEED_DICT) return false;
        if (state->avail_out == 0) return true;
        if (state->block_state == ISAL_BLOCK_FINISH || state->avail_in != 0) return false;
        if (!input->next(&state->next_in, &state->avail_in)) return false;
    }
}

// After the last row: the stream must end with nothing more to give, its
// Adler-32 right, at the end of an IDAT whose CRC is right.
bool endsCleanly(inflate_state* state, IdatInput* input) {
    uint8_t scratch[64];
    while (state->block_state != ISAL_BLOCK_FINISH) {
        state->next_out = scratch;
        state->avail_out = sizeof scratch;
        const int result = isal_inflate(state);
        if (result < 0 || result == ISAL_NEED_DICT || state->avail_out != sizeof scratch)
            return false;
        if (state->block_state == ISAL_BLOCK_FINISH) break;
        if (state->avail_in != 0 || !input->next(&state->next_in, &state->avail_in)) return false;
    }
    return state->avail_in == 0 && state->read_in_length == 0 && input->chunkEndsWell();
}

// One row of 8-bit samples to gray, by the readers' rule.
void toGray(const uint8_t* row, int channels, std::size_t width, uint8_t* out) {
    switch (channels) {
        case 1: std::memcpy(out, row, width); break;
        case 2:
            for (std::size_t x = 0; x < width; ++x)
                out[x] = toGray8(row[2 * x], row[2 * x + 1], 255);
            break;
        case 3:
            for (std::size_t x = 0; x < width; ++x)
                out[x] = static_cast<uint8_t>(luma(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
            break;
        default:
            for (std::size_t x = 0; x < width; ++x)
                out[x] =
                    toGray8(luma(row[4 * x], row[4 * x + 1], row[4 * x + 2]), row[4 * x + 3], 255);
            break;
    }
}

// Average and Paeth, whose bytes each wait on the one before: such rows in
// a run are undone together.
bool serial(uint8_t filter) { return filter == kFilterAverage || filter == kFilterPaeth; }

// Where the gray rows go: a page that grows as they arrive, or the
// library's layout, shaped once the header has passed the checks.
struct RowTarget {
    GrayImage* gray = nullptr;
    LaidOutPage* laidOut = nullptr;

    void reserve(std::size_t rows) const {
        if (gray != nullptr) growPixels(gray, static_cast<int64_t>(rows));
    }
    uint8_t* row(std::size_t y) const {
        if (gray != nullptr) return gray->pixels.data() + y * static_cast<std::size_t>(gray->width);
        return laidOut->row(static_cast<int32_t>(y));
    }
};

bool decodeRows(const ByteSource& source, const Header& h, const RowTarget& target) {
    const std::size_t width = h.width;
    const std::size_t bpp = static_cast<std::size_t>(h.channels);
    const std::size_t rowBytes = width * bpp;
    const std::size_t stride = rowBytes + 1;  // the filter byte first
    const std::size_t height = h.height;
    const std::size_t batch = std::clamp<std::size_t>(kBatchBytes / stride, 1, height);
    std::vector<uint8_t> raw(batch * stride);
    std::vector<uint8_t> above(rowBytes, 0);  // the row above the batch, unfiltered

    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_ZLIB_NO_HDR_VER;
    state->hist_bits = h.window;
    IdatInput input(source, h);

    for (std::size_t y = 0; y < height; y += batch) {
        const std::size_t rows = std::min(batch, height - y);
        if (!inflateInto(state.get(), &input, raw.data(), rows * stride)) return false;
        target.reserve(y + rows);
        for (std::size_t r = 0; r < rows; ++r) {
            const std::size_t at = y + r;
            uint8_t* row = raw.data() + r * stride;
            if (row[0] >= kFilterCount) return false;
            if (h.channels == 1) {  // gray rows are unfiltered into their places
                const uint8_t* prev = at == 0 ? above.data() : target.row(at - 1);
                std::size_t run = 0;
                uint8_t filters[kSerialRows];
                const uint8_t* in[kSerialRows];
                uint8_t* out[kSerialRows];
                while (run < kSerialRows && r + run < rows && serial(row[run * stride])) {
                    filters[run] = row[run * stride];
                    in[run] = row + run * stride + 1;
                    out[run] = target.row(at + run);
                    ++run;
                }
                if (run > 0) {
                    unfilterSerialRows1(run, filters, in, out, prev, rowBytes);
                    r += run - 1;
                } else {
                    unfilterRow(row[0], 1, row + 1, target.row(at), prev, rowBytes);
                }
                continue;
            }
            const uint8_t* prev = r == 0 ? above.data() : row - stride + 1;
            unfilterRow(row[0], bpp, row + 1, row + 1, prev, rowBytes);
            toGray(row + 1, h.channels, width, target.row(at));
        }
        if (h.channels != 1)
            std::memcpy(above.data(), raw.data() + (rows - 1) * stride + 1, rowBytes);
    }
    return endsCleanly(state.get(), &input);
}

}  // namespace

uint64_t pngIdatBytes(const ByteSource& source) {
    uint64_t total = 0;
    uint64_t at = 8;
    for (;;) {
        uint8_t head[8];
        if (source.readAt(at, head, sizeof head) < sizeof head) return total;
        const uint64_t length = be32(head);
        if (isType(head + 4, "IDAT"))
            total += std::min<uint64_t>(length, source.size() - std::min(source.size(), at + 8));
        if (isType(head + 4, "IEND")) return total;
        at += 12 + length;
    }
}

namespace {

// The checks made before any buffer of the page's size is taken, and the
// admission; false when the file is left to libpng.
bool admitted(const ByteSource& source, const ReadLimits& limits, const PageAdmission& admit,
              Header* h, bool* called) {
    *called = false;
    if (!readIhdr(source, h) || !readUpToImageData(source, h)) return false;
    // Over the limits, or more rows than the data can fill: libpng's path
    // says so, in its own words.
    if (static_cast<int64_t>(h->width) > limits.maxDimension ||
        static_cast<int64_t>(h->height) > limits.maxDimension ||
        static_cast<int64_t>(h->width) * static_cast<int64_t>(h->height) > limits.maxPixels)
        return false;
    // A row's inflated bytes must fit ISA-L's 32-bit counts.
    if (uint64_t{h->width} * static_cast<uint64_t>(h->channels) + 1 > kMaxChunkLength) return false;
    // Both below 2^31: the product with 4 channels fits in 64 bits.
    const uint64_t bytes = uint64_t{h->width} * h->height * static_cast<uint64_t>(h->channels);
    if ((pngIdatBytes(source) + 64) * kDeflateMaxRatio < bytes) return false;
    if (admit) admit(static_cast<int32_t>(h->width), static_cast<int32_t>(h->height));
    *called = true;
    return true;
}

}  // namespace

FastPng decodePngFast(const ByteSource& source, const ReadLimits& limits, GrayImage* page,
                      const PageAdmission& admit, bool* admittedPage) {
    Header h;
    if (!admitted(source, limits, admit, &h, admittedPage)) return FastPng::LeftToLibpng;
    page->width = static_cast<int32_t>(h.width);
    page->height = static_cast<int32_t>(h.height);
    page->dpiX = h.dpiX;
    page->dpiY = h.dpiY;
    RowTarget target;
    target.gray = page;
    return decodeRows(source, h, target) ? FastPng::Decoded : FastPng::LeftToLibpng;
}

// The whole layout is taken at once: the test above has bounded the page
// by the data (each pixel needs at least a byte of inflated data).
FastPng decodePngFastLaidOut(const ByteSource& source, const ReadLimits& limits, LaidOutPage* page,
                             const PageAdmission& admit, bool* admittedPage) {
    Header h;
    if (!admitted(source, limits, admit, &h, admittedPage)) return FastPng::LeftToLibpng;
    page->shape(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height));
    page->dpiX = h.dpiX;
    page->dpiY = h.dpiY;
    RowTarget target;
    target.laidOut = page;
    return decodeRows(source, h, target) ? FastPng::Decoded : FastPng::LeftToLibpng;
}

}  // namespace morvane::imageio::detail
