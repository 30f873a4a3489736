// JPEG through libjpeg(-turbo). Like libpng it leaves by longjmp on error,
// so the decoding frame holds nothing with a destructor.
//
// Colour: a YCbCr file gives its luma channel Y as stored, which the encoder
// formed with the same weights as the common rule; an RGB file is converted
// by the common rule; CMYK and YCCK files (written inverted, as is usual for
// them) become RGB as R = C K / 255 and so on before the rule.
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "image_io.h"
#include "image_io_internal.h"

namespace morvane::imageio {
namespace {

constexpr double kCentimetresPerInch = 2.54;

struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    bool truncated = false;
    bool tooLarge = false;
    char message[JMSG_LENGTH_MAX] = {};
};

void onJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg only warns when the data ends early and pads the image with gray;
// a page with a made-up bottom is refused instead.
void onJpegMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        errors->truncated = true;
        std::longjmp(errors->jump, 1);
    }
}

void onJpegOutput(j_common_ptr) {}

struct DecodeState {
    GrayImage page;
    std::vector<uint8_t> row;
    int64_t declaredWidth = 0;
    int64_t declaredHeight = 0;
};

bool decodeBody(jpeg_decompress_struct* cinfo, JpegErrors* errors, const uint8_t* data,
                std::size_t size, const ReadLimits& limits, DecodeState* state) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    state->declaredWidth = cinfo->image_width;
    state->declaredHeight = cinfo->image_height;
    if (state->declaredWidth > limits.maxDimension || state->declaredHeight > limits.maxDimension ||
        state->declaredWidth * state->declaredHeight > limits.maxPixels) {
        errors->tooLarge = true;
        return false;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    if (cmyk) cinfo->out_color_space = JCS_CMYK;
    else if (cinfo->jpeg_color_space == JCS_RGB) cinfo->out_color_space = JCS_RGB;
    else cinfo->out_color_space = JCS_GRAYSCALE;
    if (cinfo->density_unit == 1 || cinfo->density_unit == 2) {
        const double scale = cinfo->density_unit == 2 ? kCentimetresPerInch : 1.0;
        state->page.dpiX = cinfo->X_density * scale;
        state->page.dpiY = cinfo->Y_density * scale;
    }
    jpeg_start_decompress(cinfo);
    const int32_t width = static_cast<int32_t>(cinfo->output_width);
    const int32_t height = static_cast<int32_t>(cinfo->output_height);
    const int components = cinfo->output_components;
    state->page.width = width;
    state->page.height = height;
    state->page.pixels.resize(static_cast<std::size_t>(width) * height);
    state->row.resize(static_cast<std::size_t>(width) * components);
    while (cinfo->output_scanline < cinfo->output_height) {
        const int32_t y = static_cast<int32_t>(cinfo->output_scanline);
        JSAMPROW rows[1] = {state->row.data()};
        jpeg_read_scanlines(cinfo, rows, 1);
        uint8_t* out = state->page.pixels.data() + static_cast<std::size_t>(y) * width;
        const uint8_t* in = state->row.data();
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p = in + static_cast<std::size_t>(x) * components;
            if (components == 1) {
                out[x] = p[0];
            } else if (components == 3) {
                out[x] = detail::toGray8(detail::luma(p[0], p[1], p[2]), 255, 255);
            } else {
                const uint32_t k = p[3];
                out[x] = detail::toGray8(
                    detail::luma((p[0] * k + 127) / 255, (p[1] * k + 127) / 255, (p[2] * k + 127) / 255),
                    255, 255);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

std::vector<GrayImage> decodeJpeg(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8)
        throw ImageError(ErrorKind::Unsupported, "not a JPEG file");
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.emit_message = onJpegMessage;
    errors.manager.output_message = onJpegOutput;
    DecodeState state;
    const bool ok = decodeBody(&cinfo, &errors, data, size, limits, &state);
    jpeg_destroy_decompress(&cinfo);
    if (errors.tooLarge)
        detail::checkDimensions(state.declaredWidth, state.declaredHeight, limits, "JPEG");
    if (errors.truncated)
        throw ImageError(ErrorKind::Truncated, "truncated JPEG: the data ends before the image does");
    if (!ok) throw ImageError(ErrorKind::Corrupt, std::string("damaged JPEG: ") + errors.message);
    std::vector<GrayImage> pages;
    pages.push_back(std::move(state.page));
    return pages;
}

}  // namespace morvane::imageio
