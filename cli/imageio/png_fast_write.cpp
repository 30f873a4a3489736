// The 1-bit PNG writer: the rows with their filter bytes (none: a filter
// does not pay on 1-bit rows, and libpng chooses none for them too) in one
// buffer, compressed at once by libdeflate, which at level 6 makes the same
// size or smaller in about half zlib's time. libdeflate takes the whole
// buffer at once, so the rows and the compressed data are held together:
// pages of more rows than kMaxRawBytes, or whose data does not shrink to a
// third, go through libpng's streaming writer instead, so that the writer
// stays within the few megabytes each worker has for its codecs.
#include <libdeflate.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "imageio/png_fast.h"

namespace morvane::imageio::detail {

namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr std::size_t kMaxRawBytes = std::size_t{5} << 20;

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

void writeChunk(ByteSink& sink, const char* type, const uint8_t* data, std::size_t length) {
    uint8_t head[8];
    put32(head, static_cast<uint32_t>(length));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    crc = libdeflate_crc32(crc, data, length);
    uint8_t tail[4];
    put32(tail, crc);
    sink.write(head, sizeof head);
    if (length > 0) sink.write(data, length);
    sink.write(tail, sizeof tail);
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

void writeBilevelPngDeflate(const BilevelImage& page, ByteSink& sink) {
    const std::size_t rowBytes = page.rowBytes();
    const std::size_t height = static_cast<std::size_t>(page.height);
    const std::size_t stride = rowBytes + 1;
    if (page.width <= 0 || page.height <= 0 || height > kMaxRawBytes / stride)
        return writeBilevelPngLibpng(page, sink);
    std::vector<uint8_t> raw(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        raw[y * stride] = 0;  // filter: none
        std::memcpy(raw.data() + y * stride + 1, page.bits.data() + y * rowBytes, rowBytes);
    }
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(6));
    if (!compressor) throw std::bad_alloc();
    std::vector<uint8_t> packed(raw.size() / 3 + 1024);
    const std::size_t size = libdeflate_zlib_compress(compressor.get(), raw.data(), raw.size(),
                                                      packed.data(), packed.size());
    if (size == 0) return writeBilevelPngLibpng(page, sink);  // did not shrink enough

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    sink.write(kSignature, sizeof kSignature);
    uint8_t ihdr[13] = {};
    put32(ihdr, static_cast<uint32_t>(page.width));
    put32(ihdr + 4, static_cast<uint32_t>(page.height));
    ihdr[8] = 1;  // bit depth; gray, deflate, adaptive filtering, no interlace: all 0
    writeChunk(sink, "IHDR", ihdr, sizeof ihdr);
    if (page.dpiX > 0 && page.dpiY > 0) {
        uint8_t phys[9];
        put32(phys, static_cast<uint32_t>(std::lround(page.dpiX / kMetresPerInch)));
        put32(phys + 4, static_cast<uint32_t>(std::lround(page.dpiY / kMetresPerInch)));
        phys[8] = 1;  // per metre
        writeChunk(sink, "pHYs", phys, sizeof phys);
    }
    for (std::size_t at = 0; at < size; at += kPngIdatChunk)
        writeChunk(sink, "IDAT", packed.data() + at, std::min(kPngIdatChunk, size - at));
    writeChunk(sink, "IEND", ihdr, 0);
}

}  // namespace morvane::imageio::detail
