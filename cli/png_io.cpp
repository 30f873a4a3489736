// PNG through libpng. libpng reports errors by longjmp, so each function
// that calls it keeps every object with a destructor outside the frame that
// holds the setjmp, and turns a jump into an ImageError afterwards.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "image_io.h"
#include "image_io_internal.h"

namespace morvane::imageio {
namespace {

constexpr double kMetresPerInch = 0.0254;

struct PngContext {
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::vector<uint8_t>* sink = nullptr;
    ErrorKind kind = ErrorKind::Corrupt;
    char message[200] = {};
};

void onPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->message[0] == '\0')
        std::snprintf(context->message, sizeof context->message, "%s", message);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (count > context->size - context->position) {
        context->kind = ErrorKind::Truncated;
        png_error(png, "the data ends before the image does");
    }
    std::memcpy(out, context->data + context->position, count);
    context->position += count;
}

void writeToMemory(png_structp png, png_bytep data, png_size_t count) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    context->sink->insert(context->sink->end(), data, data + count);
}

void flushMemory(png_structp) {}

// Converts one row of libpng's output (after expansion: 1 to 4 channels of
// 8 or 16 bits, 16-bit samples big-endian) to gray.
void convertRow(const uint8_t* row, int channels, int bitDepth, int32_t width, uint8_t* out) {
    const uint32_t maxValue = bitDepth == 16 ? 65535 : 255;
    const int bytesPerSample = bitDepth == 16 ? 2 : 1;
    auto sample = [&](int32_t x, int c) -> uint32_t {
        const uint8_t* p = row + (static_cast<std::size_t>(x) * channels + c) * bytesPerSample;
        return bytesPerSample == 2 ? (uint32_t{p[0]} << 8 | p[1]) : p[0];
    };
    for (int32_t x = 0; x < width; ++x) {
        uint32_t y = 0;
        uint32_t alpha = maxValue;
        switch (channels) {
        case 1: y = sample(x, 0); break;
        case 2: y = sample(x, 0); alpha = sample(x, 1); break;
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
    GrayImage page;
    std::vector<uint8_t> decoded;
    std::vector<png_bytep> rows;
    bool tooLarge = false;
    png_uint_32 declaredWidth = 0;
    png_uint_32 declaredHeight = 0;
};

// Returns false after a libpng error; context holds the reason.
bool decodeBody(png_structp png, png_infop info, PngContext* context, const ReadLimits& limits,
                DecodeState* state) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, context, readFromMemory);
    // The limits are checked here rather than by libpng, for one message.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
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
    png_set_expand(png);  // palette to RGB, low-depth gray to 8 bits, tRNS to alpha
    const int passes = interlace != PNG_INTERLACE_NONE ? png_set_interlace_handling(png) : 1;
    png_read_update_info(png, info);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);

    png_uint_32 resX = 0;
    png_uint_32 resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        state->page.dpiX = resX * kMetresPerInch;
        state->page.dpiY = resY * kMetresPerInch;
    }
    state->page.width = static_cast<int32_t>(width);
    state->page.height = static_cast<int32_t>(height);
    state->page.pixels.resize(static_cast<std::size_t>(width) * height);
    uint8_t* out = state->page.pixels.data();
    if (passes == 1) {
        state->decoded.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, state->decoded.data(), nullptr);
            convertRow(state->decoded.data(), channels, depth, static_cast<int32_t>(width),
                       out + static_cast<std::size_t>(y) * width);
        }
    } else {
        // Interlaced passes fill rows repeatedly, so the whole image is needed.
        state->decoded.resize(rowBytes * height);
        state->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            state->rows[y] = state->decoded.data() + rowBytes * y;
        png_read_image(png, state->rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            convertRow(state->rows[y], channels, depth, static_cast<int32_t>(width),
                       out + static_cast<std::size_t>(y) * width);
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
    png_set_write_fn(png, context, writeToMemory, flushMemory);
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

std::vector<uint8_t> encodePng(const EncodeRequest& request) {
    std::vector<uint8_t> bytes;
    PngContext context;
    context.sink = &bytes;
    context.kind = ErrorKind::WriteFailed;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) throw ImageError(ErrorKind::WriteFailed, "cannot start the PNG encoder");
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && encodeBody(png, info, &context, request);
    png_destroy_write_struct(&png, &info);
    if (!ok) throw ImageError(ErrorKind::WriteFailed, std::string("PNG encoder: ") + context.message);
    return bytes;
}

}  // namespace

std::vector<GrayImage> decodePng(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        throw ImageError(ErrorKind::Unsupported, "not a PNG file");
    PngContext context;
    context.data = data;
    context.size = size;
    DecodeState state;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, onPngError, onPngWarning);
    if (png == nullptr) throw ImageError(ErrorKind::Corrupt, "cannot start the PNG decoder");
    png_infop info = png_create_info_struct(png);
    const bool ok = info != nullptr && decodeBody(png, info, &context, limits, &state);
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (!ok) {
        if (context.kind == ErrorKind::Truncated)
            throw ImageError(ErrorKind::Truncated, "truncated PNG: the data ends before the image does");
        throw ImageError(ErrorKind::Corrupt, std::string("damaged PNG: ") + context.message);
    }
    if (state.tooLarge) detail::checkDimensions(state.declaredWidth, state.declaredHeight, limits, "PNG");
    std::vector<GrayImage> pages;
    pages.push_back(std::move(state.page));
    return pages;
}

std::vector<uint8_t> encodeBilevelPng(const BilevelImage& page) {
    return encodePng({page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, page.bits.data(),
                      page.rowBytes(), page.dpiX, page.dpiY});
}

std::vector<uint8_t> encodeGrayPng(const GrayImage& page) {
    return encodePng({page.width, page.height, 8, PNG_COLOR_TYPE_GRAY, page.pixels.data(),
                      static_cast<std::size_t>(page.width), page.dpiX, page.dpiY});
}

std::vector<uint8_t> encodeRgbPng(const RgbImage& image) {
    return encodePng({image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.pixels.data(),
                      static_cast<std::size_t>(image.width) * 3, 0, 0});
}

}  // namespace morvane::imageio
