// PNG through libpng. libpng reports errors by longjmp, so each function
// that calls it keeps every object with a destructor outside the frame that
// holds the setjmp, and turns a jump into an ImageError afterwards.
#include "imageio/png_io.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imageio/png_fast.h"
#include "imageio/reader_support.h"

namespace morvane::imageio {
namespace {

constexpr double kMetresPerInch = 0.0254;

// Deflate cannot expand data by more than 1032 times (a 258-byte match in
// two bits); rounded up for the zlib framing.
constexpr uint64_t kDeflateMaxRatio = 1040;

struct PngContext {
    detail::BufferedReader* reader = nullptr;
    ByteSink* sink = nullptr;
    ErrorKind kind = ErrorKind::Corrupt;
    bool damaged = false;  // a warning about the image data or a checksum
    char message[200] = {};
    // No single buffer of libpng's may pass the reader's memory bound: one
    // that would can only be a chunk length the data does not back.
    uint64_t maxAllocation = UINT64_MAX;
};

png_voidp boundedMalloc(png_structp png, png_alloc_size_t size) {
    auto* context = static_cast<PngContext*>(png_get_mem_ptr(png));
    if (size > context->maxAllocation) {
        context->kind = ErrorKind::Truncated;
        png_error(png, "the data ends before a chunk it claims");
    }
    return std::malloc(size);
}

void plainFree(png_structp, png_voidp p) { std::free(p); }

void onPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->message[0] == '\0')
        std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng only warns about some damage to the pixel data (surplus or
// undecodable image data, a bad checksum of an ancillary chunk); a page
// built from damaged data is refused like any other damage.
void onPngWarning(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    const std::string text = message;
    if (text.find("IDAT") != std::string::npos || text.find("image data") != std::string::npos ||
        text.find("compressed data") != std::string::npos ||
        text.find("CRC") != std::string::npos) {
        context->damaged = true;
        if (context->message[0] == '\0')
            std::snprintf(context->message, sizeof context->message, "%s", message);
    }
}

void readFromSource(png_structp png, png_bytep out, png_size_t count) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (context->reader->read(out, count) < count) {
        context->kind = ErrorKind::Truncated;
        png_error(png, "the data ends before the image does");
    }
}

// Writes cannot throw through libpng: a failed write becomes a libpng error.
void writeToSink(png_structp png, png_bytep data, png_size_t count) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    try {
        context->sink->write(data, count);
    } catch (const ImageError& e) {
        std::snprintf(context->message, sizeof context->message, "%s", e.what());
        png_error(png, "write failed");
    }
}

void flushMemory(png_structp) {}

// Converts one row of libpng's output (after expansion: 1 to 4 channels of
// 8 or 16 bits, 16-bit samples big-endian) to gray.
void convertRow(const uint8_t* row, int channels, int bitDepth, int32_t width, uint8_t* out) {
    // Gray 8-bit without alpha is its own gray level under the rule.
    if (channels == 1 && bitDepth == 8) {
        std::memcpy(out, row, static_cast<std::size_t>(width));
        return;
    }
    const uint32_t maxValue = bitDepth == 16 ? 65535 : 255;
    const int bytesPerSample = bitDepth == 16 ? 2 : 1;
    auto sample = [&](int32_t x, int c) -> uint32_t {
        const uint8_t* p = row + (static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                                  static_cast<std::size_t>(c)) *
                                     static_cast<std::size_t>(bytesPerSample);
        return bytesPerSample == 2 ? (uint32_t{p[0]} << 8 | p[1]) : p[0];
    };
    for (int32_t x = 0; x < width; ++x) {
        uint32_t y = 0;
        uint32_t alpha = maxValue;
        switch (channels) {
            case 1: y = sample(x, 0); break;
            case 2:
                y = sample(x, 0);
                alpha = sample(x, 1);
                break;
            case 3: y = detail::luma(sample(x, 0), sample(x, 1), sample(x, 2)); break;
            default:
                y = detail::luma(sample(x, 0), sample(x, 1), sample(x, 2));
                alpha = sample(x, 3);
                break;
        }
        out[x] = detail::toGray8(y, alpha, maxValue);
    }
}

struct DecodeState {
    GrayImage* page = nullptr;
    const PageAdmission* admit = nullptr;
    uint64_t idatBytes = 0;
    std::vector<uint8_t> decoded;
    std::vector<uint8_t> gray;
    bool tooLarge = false;
    bool tooLittleData = false;
    png_uint_32 declaredWidth = 0;
    png_uint_32 declaredHeight = 0;
};

// Returns false after a libpng error; context holds the reason.
bool decodeBody(png_structp png, png_infop info, PngContext* context, const ReadLimits& limits,
                DecodeState* state) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, context, readFromSource);
    // The limits are checked here rather than by libpng, for one message.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // A bad checksum on any chunk is damage, not only on the critical ones.
    png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    state->declaredWidth = width;
    state->declaredHeight = height;
    if (static_cast<int64_t>(width) > limits.maxDimension ||
        static_cast<int64_t>(height) > limits.maxDimension ||
        static_cast<int64_t>(width) * static_cast<int64_t>(height) > limits.maxPixels) {
        state->tooLarge = true;
        return true;
    }
    // The filtered rows hold at least width x height x bits per pixel; if
    // the compressed data present cannot expand to that, the file is short,
    // whatever its header says, and nothing of the page's size is taken.
    const uint64_t bitsPerPixel =
        uint64_t{png_get_channels(png, info)} * static_cast<uint64_t>(bitDepth);
    if ((state->idatBytes + 64) * kDeflateMaxRatio < uint64_t{width} * height * bitsPerPixel / 8) {
        state->tooLittleData = true;
        return true;
    }
    png_set_expand(png);  // palette to RGB, low-depth gray to 8 bits, tRNS to alpha
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);

    GrayImage& page = *state->page;
    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        page.dpiX = plausibleDpi(resX * kMetresPerInch);
        page.dpiY = plausibleDpi(resY * kMetresPerInch);
    }
    if (*state->admit) (*state->admit)(static_cast<int32_t>(width), static_cast<int32_t>(height));
    page.width = static_cast<int32_t>(width);
    page.height = static_cast<int32_t>(height);
    state->decoded.resize(rowBytes);
    if (interlace == PNG_INTERLACE_NONE) {
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, state->decoded.data(), nullptr);
            detail::growPixels(&page, int64_t{y} + 1);
            convertRow(state->decoded.data(), channels, depth, static_cast<int32_t>(width),
                       page.pixels.data() + static_cast<std::size_t>(y) * width);
        }
        return true;
    }
    // Interlaced: each of the seven passes is a small image of its own,
    // read a row at a time and converted to gray before it is put in place,
    // so that only the gray page spans the whole image (the check above
    // bounds it by the data).
    page.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    state->gray.resize(width);
    // Adam7: where each pass starts and how far apart its pixels lie.
    constexpr png_uint_32 kStartColumn[7] = {0, 4, 0, 2, 0, 1, 0};
    constexpr png_uint_32 kColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
    constexpr png_uint_32 kStartRow[7] = {0, 0, 4, 0, 2, 0, 1};
    constexpr png_uint_32 kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 columns =
            width > kStartColumn[pass]
                ? (width - kStartColumn[pass] + kColumnStep[pass] - 1) / kColumnStep[pass]
                : 0;
        const png_uint_32 rows =
            height > kStartRow[pass]
                ? (height - kStartRow[pass] + kRowStep[pass] - 1) / kRowStep[pass]
                : 0;
        if (columns == 0 || rows == 0) continue;  // libpng skips an empty pass too
        for (png_uint_32 r = 0; r < rows; ++r) {
            png_read_row(png, state->decoded.data(), nullptr);
            convertRow(state->decoded.data(), channels, depth, static_cast<int32_t>(columns),
                       state->gray.data());
            const std::size_t y = kStartRow[pass] + r * kRowStep[pass];
            uint8_t* out = page.pixels.data() + y * width;
            for (png_uint_32 c = 0; c < columns; ++c)
                out[kStartColumn[pass] + c * kColumnStep[pass]] = state->gray[c];
        }
    }
    return true;
}

struct EncodeRequest {
    int32_t width;
    int32_t height;
    int bitDepth;
    int colorType;
    const uint8_t* rows;
    std::size_t rowBytes;
    double dpiX;
    double dpiY;
};

bool encodeBody(png_structp png, png_infop info, PngContext* context, const EncodeRequest& r) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, context, writeToSink, flushMemory);
    png_set_IHDR(png, info, static_cast<png_uint_32>(r.width), static_cast<png_uint_32>(r.height),
                 r.bitDepth, r.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (r.dpiX > 0 && r.dpiY > 0)
        png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(r.dpiX / kMetresPerInch)),
                     static_cast<png_uint_32>(std::lround(r.dpiY / kMetresPerInch)),
                     PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (int32_t y = 0; y < r.height; ++y)
        png_write_row(png, r.rows + static_cast<std::size_t>(y) * r.rowBytes);
    png_write_end(png, nullptr);
    return true;
}

void encodePng(const EncodeRequest& request, ByteSink& sink) {
    PngContext context;
    context.sink = &sink;
    context.kind = ErrorKind::WriteFailed;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) throw ImageError(ErrorKind::WriteFailed, "cannot start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && encodeBody(png, info, &context, request);
    png_destroy_write_struct(&png, &info);
    if (!ok)
        throw ImageError(ErrorKind::WriteFailed, std::string("PNG encoder: ") + context.message);
}

std::vector<uint8_t> encodeToMemory(const EncodeRequest& request) {
    std::vector<uint8_t> bytes;
    VectorSink sink(&bytes);
    encodePng(request, sink);
    return bytes;
}

// The common layouts go through the fast path; every other file, and every
// file the fast path hands back, through libpng.
class PngPages : public detail::SinglePageReader {
public:
    PngPages(std::shared_ptr<const ByteSource> source, const ReadLimits& limits, bool fast)
        : SinglePageReader(std::move(source), limits), fast_(fast) {}

    bool next(GrayImage* page, const PageAdmission& admit) override {
        return !started_ && SinglePageReader::next(page, admit);
    }
    // The fast path's rows go straight into the layout.
    bool nextLaidOut(LaidOutPage* page, GrayImage* staging, const PageAdmission& admit) override;

private:
    void decode(GrayImage* page, const PageAdmission& admit) override;
    void checkSignature() const;
    void decodeWithLibpng(GrayImage* page, const PageAdmission& admit);
    bool fast_;
    bool started_ = false;  // the page was read, by either entry
};

void PngPages::checkSignature() const {
    uint8_t signature[8] = {};
    if (source_->readAt(0, signature, 8) < 8 || png_sig_cmp(signature, 0, 8) != 0)
        throw ImageError(ErrorKind::Unsupported, "not a PNG file");
}

bool PngPages::nextLaidOut(LaidOutPage* page, GrayImage* staging, const PageAdmission& admit) {
    if (started_ || !fast_) return PageReader::nextLaidOut(page, staging, admit);
    started_ = true;
    checkSignature();
    bool admitted = false;
    if (detail::decodePngFastLaidOut(*source_, limits_, page, admit, &admitted) ==
        detail::FastPng::Decoded)
        return true;
    detail::startPage(staging);
    decodeWithLibpng(staging, admitted ? PageAdmission() : admit);
    layOut(*staging, page);
    staging->pixels.clear();
    return true;
}

void PngPages::decode(GrayImage* page, const PageAdmission& admit) {
    started_ = true;
    checkSignature();
    bool admitted = false;
    if (fast_ && detail::decodePngFast(*source_, limits_, page, admit, &admitted) ==
                     detail::FastPng::Decoded)
        return;
    detail::startPage(page);
    decodeWithLibpng(page, admitted ? PageAdmission() : admit);
}

void PngPages::decodeWithLibpng(GrayImage* page, const PageAdmission& admit) {
    detail::BufferedReader reader(*source_);
    PngContext context;
    context.reader = &reader;
    DecodeState state;
    state.page = page;
    state.admit = &admit;
    state.idatBytes = detail::pngIdatBytes(*source_);
    context.maxAllocation = readerMemoryBound(InputFormat::Png, source_->size(), limits_);
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &context, onPngError,
                                               onPngWarning, &context, boundedMalloc, plainFree);
    if (png == nullptr) throw ImageError(ErrorKind::Corrupt, "cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    try {
        ok = info != nullptr && decodeBody(png, info, &context, limits_, &state);
    } catch (...) {  // from the admission, which libpng never sees
        png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        throw;
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!ok && context.kind == ErrorKind::Truncated) state.tooLittleData = true;
    if (state.tooLittleData)
        throw ImageError(ErrorKind::Truncated,
                         "truncated PNG: the data ends before the image does");
    if (!ok || context.damaged)
        throw ImageError(ErrorKind::Corrupt, std::string("damaged PNG: ") + context.message);
    if (state.tooLarge)
        detail::checkDimensions(state.declaredWidth, state.declaredHeight, limits_, "PNG");
}

}  // namespace

namespace detail {
std::unique_ptr<PageReader> openPngPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits) {
    return std::make_unique<PngPages>(std::move(source), limits, true);
}

std::vector<GrayImage> decodePngWithLibpng(const uint8_t* data, std::size_t size,
                                           const ReadLimits& limits) {
    PngPages reader(std::make_shared<MemorySource>(data, size), limits, false);
    std::vector<GrayImage> pages(1);
    reader.next(&pages[0], PageAdmission());
    return pages;
}
}  // namespace detail

namespace detail {
void writeBilevelPngLibpng(const BilevelImage& page, ByteSink& sink) {
    encodePng({page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, page.bits.data(), page.rowBytes(),
               page.dpiX, page.dpiY},
              sink);
}
}  // namespace detail

void writeBilevelPng(const BilevelImage& page, ByteSink& sink) {
    detail::writeBilevelPngDeflate(page, sink);
}

void writeRgbPng(const RgbImage& image, ByteSink& sink) {
    encodePng({image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.pixels.data(),
               static_cast<std::size_t>(image.width) * 3, 0, 0},
              sink);
}

std::vector<uint8_t> encodeBilevelPng(const BilevelImage& page) {
    std::vector<uint8_t> bytes;
    VectorSink sink(&bytes);
    writeBilevelPng(page, sink);
    return bytes;
}

std::vector<uint8_t> encodeGrayPng(const GrayImage& page) {
    return encodeToMemory({page.width, page.height, 8, PNG_COLOR_TYPE_GRAY, page.pixels.data(),
                           static_cast<std::size_t>(page.width), page.dpiX, page.dpiY});
}

std::vector<GrayImage> decodePng(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return detail::readAllPages(
        detail::openPngPages(std::make_shared<MemorySource>(data, size), limits));
}

namespace {

class PngWriter : public PageWriter {
public:
    explicit PngWriter(ByteSink& sink) : sink_(sink) {}
    void addPage(const BilevelImage& page) override { writeBilevelPng(page, sink_); }

private:
    ByteSink& sink_;
};

}  // namespace

namespace detail {
std::unique_ptr<PageWriter> openPngWriter(const WriteTarget& target, int64_t) {
    return std::make_unique<PngWriter>(target.sink);
}
}  // namespace detail

}  // namespace morvane::imageio
