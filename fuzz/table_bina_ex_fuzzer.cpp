// Fuzz target for Table_Bina_Ex: arguments from the input's trailing bytes,
// pixels from the bytes before them.
//
// The source image and the output buffer are allocated with exactly the size
// the arguments describe, so AddressSanitizer reports any byte read or written
// outside them. Each input is run twice into separate buffers and once more on
// a compact copy of the region; all three must agree, a refused call must
// leave the output as it was, and a finished one must leave the bytes past
// the region's last column white.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "morvane.h"
#include "pipeline/validate.h"

namespace {

// Trailing parameter block: one byte of flags, then eleven little-endian
// 32-bit words, one per argument of Table_Bina_Ex.
constexpr std::size_t kParamBytes = 1 + 11 * 4;

// The largest buffers a valid call may declare here; bigger ones are skipped
// so that each execution stays fast.
constexpr int64_t kMaxImageBytes = int64_t{1} << 18;
constexpr int64_t kMaxOutputBytes = int64_t{1} << 16;

constexpr uint8_t kOutputFill = 0xA5;

enum Flags : uint8_t {
    kRawArguments = 0x01,  // the words are used as they are (mostly invalid calls)
    kBlockyPixels = 0x02,  // each data byte covers an 8 x 8 block of the page
    kOutputSlack = 0x04,   // outputStride larger than the minimum
    kSizeOffByOne = 0x08,  // outputSize one off the exact product
    kNullImage = 0x10,
    kNullOutput = 0x20,
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "table_bina_ex fuzzer: %s\n", what);
    std::abort();
}

uint32_t word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The low 24 bits of a word; the high bits of some words are flags.
uint32_t low(uint32_t w) { return w & 0xFFFFFFu; }

struct Arguments {
    int32_t imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight;
    uint32_t outputSize;
    int32_t outputStride, contrast;
    bool nullImage, nullOutput;
};

// Valid calls most of the time, with the region often on an edge of the image.
Arguments shapedArguments(uint8_t flags, const uint32_t* w) {
    Arguments a = {};
    a.imageStride = static_cast<int32_t>(4 * (1 + w[0] % 80));
    a.imageHeight = static_cast<int32_t>(1 + w[1] % 160);
    a.regionX = static_cast<int32_t>(w[2] % static_cast<uint32_t>(a.imageStride));
    a.regionY = static_cast<int32_t>(w[3] % static_cast<uint32_t>(a.imageHeight));
    const uint32_t restX = static_cast<uint32_t>(a.imageStride - a.regionX);
    const uint32_t restY = static_cast<uint32_t>(a.imageHeight - a.regionY);
    // Bit 31 takes the region to the right or bottom edge of the image.
    a.regionWidth = static_cast<int32_t>((w[4] & 0x80000000u) ? restX : 1 + low(w[4]) % restX);
    a.regionHeight = static_cast<int32_t>((w[5] & 0x80000000u) ? restY : 1 + low(w[5]) % restY);
    // Bit 30 moves the region to the left or top edge.
    if (w[4] & 0x40000000u) a.regionX = 0;
    if (w[5] & 0x40000000u) a.regionY = 0;
    const int32_t minimumStride = (a.regionWidth + 31) / 32 * 4;
    a.outputStride = minimumStride;
    if (flags & kOutputSlack) a.outputStride += static_cast<int32_t>(4 * (low(w[7]) % 4));
    if (w[7] & 0x80000000u) a.outputStride -= static_cast<int32_t>(1 + low(w[7]) % 4);
    int64_t size = static_cast<int64_t>(a.outputStride) * a.regionHeight;
    if (flags & kSizeOffByOne) size += (w[6] & 1) ? 1 : -1;
    a.outputSize = size < 0 ? 0u : static_cast<uint32_t>(size);
    const int32_t c = static_cast<int32_t>(low(w[10]) % 103) - 51;  // -51 .. 51
    a.contrast = (w[10] & 0x80000000u) ? c : c / 2;
    a.nullImage = (flags & kNullImage) != 0 && (w[8] & 7) == 0;
    a.nullOutput = (flags & kNullOutput) != 0 && (w[9] & 7) == 0;
    return a;
}

Arguments rawArguments(uint8_t flags, const uint32_t* w) {
    Arguments a = {};
    a.imageStride = static_cast<int32_t>(w[0]);
    a.imageHeight = static_cast<int32_t>(w[1]);
    a.regionX = static_cast<int32_t>(w[2]);
    a.regionY = static_cast<int32_t>(w[3]);
    a.regionWidth = static_cast<int32_t>(w[4]);
    a.regionHeight = static_cast<int32_t>(w[5]);
    a.outputSize = w[6];
    a.outputStride = static_cast<int32_t>(w[7]);
    a.contrast = static_cast<int32_t>(w[10]);
    a.nullImage = (flags & kNullImage) != 0;
    a.nullOutput = (flags & kNullOutput) != 0;
    return a;
}

void fillPage(std::vector<uint8_t>& page, const Arguments& a, const uint8_t* data, std::size_t size,
              bool blocky) {
    if (size == 0) {
        std::memset(page.data(), 200, page.size());
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(a.imageStride);
    const std::size_t blocksAcross = (stride + 7) / 8;
    for (std::size_t row = 0; row < static_cast<std::size_t>(a.imageHeight); ++row) {
        for (std::size_t x = 0; x < stride; ++x) {
            const std::size_t i = blocky ? (row / 8) * blocksAcross + x / 8 : row * stride + x;
            page[row * stride + x] = data[i % size];
        }
    }
}

int32_t call(const uint8_t* image, const Arguments& a, int32_t stride, int32_t height, int32_t x,
             int32_t y, uint8_t* output) {
    return Table_Bina_Ex(image, stride, height, x, y, a.regionWidth, a.regionHeight, output,
                         a.outputSize, a.outputStride, a.contrast);
}

// Exact-size heap copy, so that the end of the buffer is the end of the
// allocation for AddressSanitizer.
std::unique_ptr<uint8_t[]> exactBuffer(std::size_t bytes, uint8_t fill) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes == 0 ? 1 : bytes]);
    std::memset(buffer.get(), fill, bytes == 0 ? 1 : bytes);
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t inputSize) {
    if (inputSize < kParamBytes) return 0;
    const uint8_t* params = input + inputSize - kParamBytes;
    const std::size_t dataSize = inputSize - kParamBytes;
    const uint8_t flags = params[0];
    uint32_t w[11];
    for (int i = 0; i < 11; ++i) w[i] = word(params + 1 + 4 * i);
    const Arguments a =
        (flags & kRawArguments) ? rawArguments(flags, w) : shapedArguments(flags, w);

    // The checks decide whether the library may touch the buffers at all.
    const uint8_t probe = 0;
    const int32_t expected = morvane::validateArguments(
        a.nullImage ? nullptr : &probe, a.imageStride, a.imageHeight, a.regionX, a.regionY,
        a.regionWidth, a.regionHeight, a.nullOutput ? nullptr : &probe, a.outputSize,
        a.outputStride, a.contrast);
    const bool valid = expected == RESULT_OK;

    // A refused call gets one-byte buffers: it may read or write none of them.
    std::size_t imageBytes = 1;
    std::size_t outputBytes = 1;
    if (valid) {
        const int64_t declared = static_cast<int64_t>(a.imageStride) * a.imageHeight;
        if (declared > kMaxImageBytes || a.outputSize > kMaxOutputBytes) return 0;
        imageBytes = static_cast<std::size_t>(declared);
        outputBytes = a.outputSize;
    }
    std::vector<uint8_t> pageData(imageBytes, 0);
    if (valid) fillPage(pageData, a, input, dataSize, (flags & kBlockyPixels) != 0);
    auto image = exactBuffer(imageBytes, 0);
    std::memcpy(image.get(), pageData.data(), imageBytes);

    auto first = exactBuffer(outputBytes, kOutputFill);
    auto second = exactBuffer(outputBytes, kOutputFill);
    const uint8_t* imageArg = a.nullImage ? nullptr : image.get();
    const int32_t r1 = call(imageArg, a, a.imageStride, a.imageHeight, a.regionX, a.regionY,
                            a.nullOutput ? nullptr : first.get());
    const int32_t r2 = call(imageArg, a, a.imageStride, a.imageHeight, a.regionX, a.regionY,
                            a.nullOutput ? nullptr : second.get());

    if (r1 != r2) fail("two identical calls returned different results");
    if (r1 != expected && !(valid && (r1 == RESULT_NO_MEMORY))) {
        fail("result differs from the argument checks");
    }
    if (std::memcmp(first.get(), second.get(), outputBytes) != 0) {
        fail("two identical calls wrote different outputs");
    }
    if (!valid) {
        if (first[0] != kOutputFill) fail("a refused call wrote to the output");
        return 0;
    }
    if (r1 != RESULT_OK) fail("a small valid call ran out of memory");

    // Bytes of a row past the region's last column, and the unused low bits
    // of its last byte, stay white.
    const std::size_t stride = static_cast<std::size_t>(a.outputStride);
    const std::size_t usedBytes = (static_cast<std::size_t>(a.regionWidth) + 7) / 8;
    const int spare = static_cast<int>(usedBytes * 8 - static_cast<std::size_t>(a.regionWidth));
    const uint8_t spareMask = static_cast<uint8_t>((1u << spare) - 1u);
    for (std::size_t row = 0; row < static_cast<std::size_t>(a.regionHeight); ++row) {
        const uint8_t* bytes = first.get() + row * stride;
        if ((bytes[usedBytes - 1] & spareMask) != spareMask) fail("a bit past the region is black");
        for (std::size_t b = usedBytes; b < stride; ++b) {
            if (bytes[b] != 0xFF) fail("row padding is not white");
        }
    }

    // The result depends on the region's pixels alone: the same region copied
    // into an image of its own size gives the same output.
    const int32_t compactStride = (a.regionWidth + 3) / 4 * 4;
    const std::size_t compactBytes =
        static_cast<std::size_t>(compactStride) * static_cast<std::size_t>(a.regionHeight);
    auto compact = exactBuffer(compactBytes, 0);
    for (int32_t r = 0; r < a.regionHeight; ++r) {
        const std::size_t from = static_cast<std::size_t>(a.imageHeight - 1 - (a.regionY + r)) *
                                     static_cast<std::size_t>(a.imageStride) +
                                 static_cast<std::size_t>(a.regionX);
        const std::size_t to = static_cast<std::size_t>(a.regionHeight - 1 - r) *
                               static_cast<std::size_t>(compactStride);
        std::memcpy(compact.get() + to, image.get() + from,
                    static_cast<std::size_t>(a.regionWidth));
    }
    auto third = exactBuffer(outputBytes, kOutputFill);
    if (call(compact.get(), a, compactStride, a.regionHeight, 0, 0, third.get()) != RESULT_OK) {
        fail("the compact copy of the region was refused");
    }
    if (std::memcmp(first.get(), third.get(), outputBytes) != 0) {
        fail("the output depends on pixels outside the region");
    }
    return 0;
}
