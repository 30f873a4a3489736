// JPEG through libjpeg(-turbo). Like libpng it leaves by longjmp on error,
// so the decoding frame holds nothing with a destructor.
//
// Colour: a YCbCr file gives its luma channel Y as stored, which the encoder
// formed with the same weights as the common rule; an RGB file is converted
// by the common rule; CMYK and YCCK files (written inverted, as is usual for
// them) become RGB as R = C K / 255 and so on before the rule.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "imageio/jpeg_io.h"
#include "imageio/orientation.h"
#include "imageio/reader_support.h"

namespace morvane::imageio {
namespace {

constexpr double kCentimetresPerInch = 2.54;

// A progressive file is decoded into coefficient buffers of the whole image
// before any row comes out. They may take ReadLimits::upFrontBytes plus this
// many times the file's size; beyond that the file cannot be a real scan.
constexpr uint64_t kProgressivePerFileByte = 256;

struct JpegErrors {
    jpeg_error_mgr manager;
    jmp_buf jump;
    bool truncated = false;
    bool tooLarge = false;
    bool damaged = false;
    char message[JMSG_LENGTH_MAX] = {};
};

void onJpegError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg only warns when the data ends early (and pads the image with
// gray) or is corrupt (and guesses around it); a page with a made-up part is
// refused instead. The warnings about metadata alone leave the pixels alone.
void onJpegMessage(j_common_ptr cinfo, int level) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (level != -1) return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
    if (code == JWRN_JPEG_EOF)
        errors->truncated = true;
    else
        errors->damaged = true;
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// The data source: the file through a BufferedReader. At the end of the
// data it gives libjpeg an end-of-image marker and warns, as libjpeg's own
// sources do, and the warning above refuses the page.
struct JpegSource {
    jpeg_source_mgr manager;
    detail::BufferedReader* reader;
    JOCTET buffer[16384];
};

void sourceInit(j_decompress_ptr) {}

boolean sourceFill(j_decompress_ptr cinfo) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    std::size_t n = source->reader->read(source->buffer, sizeof source->buffer);
    if (n == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        n = 2;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = n;
    return TRUE;
}

void sourceSkip(j_decompress_ptr cinfo, long count) {
    auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
    while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
        count -= static_cast<long>(source->manager.bytes_in_buffer);
        sourceFill(cinfo);
    }
    if (count > 0) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
    }
}

void sourceTerm(j_decompress_ptr) {}

void onJpegOutput(j_common_ptr) {}

struct DecodeState {
    GrayImage* page = nullptr;
    const PageAdmission* admit = nullptr;
    std::vector<uint8_t> row;
    int64_t declaredWidth = 0;
    int64_t declaredHeight = 0;
    bool orient = true;  // apply the EXIF orientation
    int orientation = kUpright;
    uint64_t* working = nullptr;  // the reader's bytes beside the page
};

// The EXIF orientation among the APP1 segments libjpeg kept.
int orientationOf(const jpeg_decompress_struct* cinfo) {
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        const int orientation = exifOrientation(m->data, m->data_length);
        if (orientation != kUpright) return orientation;
    }
    return kUpright;
}

bool decodeBody(jpeg_decompress_struct* cinfo, JpegErrors* errors, JpegSource* source,
                uint64_t fileSize, const ReadLimits& limits, DecodeState* state) {
    if (setjmp(errors->jump)) return false;
    jpeg_create_decompress(cinfo);
    source->manager.init_source = sourceInit;
    source->manager.fill_input_buffer = sourceFill;
    source->manager.skip_input_data = sourceSkip;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = sourceTerm;
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
    cinfo->src = &source->manager;
    const uint64_t allowed =
        static_cast<uint64_t>(limits.upFrontBytes) + kProgressivePerFileByte * fileSize;
    cinfo->mem->max_memory_to_use =
        static_cast<long>(std::min<uint64_t>(allowed, static_cast<uint64_t>(LONG_MAX)));
    // APP1 segments are kept for the EXIF orientation: at most 64 KB each,
    // within the memory limit above.
    if (state->orient) jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    state->declaredWidth = cinfo->image_width;
    state->declaredHeight = cinfo->image_height;
    if (state->declaredWidth > limits.maxDimension || state->declaredHeight > limits.maxDimension ||
        state->declaredWidth * state->declaredHeight > limits.maxPixels) {
        errors->tooLarge = true;
        return false;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    if (cmyk)
        cinfo->out_color_space = JCS_CMYK;
    else if (cinfo->jpeg_color_space == JCS_RGB)
        cinfo->out_color_space = JCS_RGB;
    else
        cinfo->out_color_space = JCS_GRAYSCALE;
    GrayImage& page = *state->page;
    if (cinfo->density_unit == 1 || cinfo->density_unit == 2) {
        const double scale = cinfo->density_unit == 2 ? kCentimetresPerInch : 1.0;
        page.dpiX = plausibleDpi(cinfo->X_density * scale);
        page.dpiY = plausibleDpi(cinfo->Y_density * scale);
    }
    if (state->orient) state->orientation = orientationOf(cinfo);
    *state->working =
        orientationBytes(state->orientation, state->declaredWidth, state->declaredHeight);
    const bool swaps = swapsSides(state->orientation);
    if (*state->admit)
        (*state->admit)(static_cast<int32_t>(swaps ? cinfo->image_height : cinfo->image_width),
                        static_cast<int32_t>(swaps ? cinfo->image_width : cinfo->image_height));
    jpeg_start_decompress(cinfo);
    const int32_t width = static_cast<int32_t>(cinfo->output_width);
    const int32_t height = static_cast<int32_t>(cinfo->output_height);
    const int components = cinfo->output_components;
    page.width = width;
    page.height = height;
    if (components != 1)
        state->row.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(components));
    while (cinfo->output_scanline < cinfo->output_height) {
        const int32_t y = static_cast<int32_t>(cinfo->output_scanline);
        if (components == 1) {
            // Gray rows are the page's own: decoded straight into it.
            detail::growPixels(&page, int64_t{y} + 1);
            JSAMPROW rows[1] = {page.pixels.data() +
                                static_cast<std::size_t>(y) * static_cast<std::size_t>(width)};
            jpeg_read_scanlines(cinfo, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {state->row.data()};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) continue;
        detail::growPixels(&page, int64_t{y} + 1);
        uint8_t* out =
            page.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const uint8_t* in = state->row.data();
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* p =
                in + static_cast<std::size_t>(x) * static_cast<std::size_t>(components);
            if (components == 1) {
                out[x] = p[0];
            } else if (components == 3) {
                out[x] = detail::toGray8(detail::luma(p[0], p[1], p[2]), 255, 255);
            } else {
                const uint32_t k = p[3];
                out[x] =
                    detail::toGray8(detail::luma((p[0] * k + 127) / 255, (p[1] * k + 127) / 255,
                                                 (p[2] * k + 127) / 255),
                                    255, 255);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

class JpegPages : public detail::SinglePageReader {
public:
    // orient: whether the EXIF orientation is applied (a JPEG file), or
    // the pixels are taken as stored (a JPEG image inside a PDF, which the
    // PDF's own matrix places).
    JpegPages(std::shared_ptr<const ByteSource> source, const ReadLimits& limits, bool orient)
        : SinglePageReader(std::move(source), limits), orient_(orient) {}
    // A page that the orientation turns: its second buffer.
    uint64_t workingBytes() const override { return working_; }

private:
    void decode(GrayImage* page, const PageAdmission& admit) override;
    bool orient_;
    uint64_t working_ = 0;
};

void JpegPages::decode(GrayImage* page, const PageAdmission& admit) {
    uint8_t head[3] = {};
    if (source_->readAt(0, head, 3) < 3 || head[0] != 0xFF || head[1] != 0xD8)
        throw ImageError(ErrorKind::Unsupported, "not a JPEG file");
    detail::BufferedReader reader(*source_);
    auto source = std::make_unique<JpegSource>();
    source->reader = &reader;
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onJpegError;
    errors.manager.emit_message = onJpegMessage;
    errors.manager.output_message = onJpegOutput;
    DecodeState state;
    state.page = page;
    state.admit = &admit;
    state.orient = orient_;
    state.working = &working_;
    bool ok = false;
    try {
        ok = decodeBody(&cinfo, &errors, source.get(), source_->size(), limits_, &state);
    } catch (...) {  // from the admission, which libjpeg never sees
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    const bool outOfBudget = !ok && errors.manager.msg_code == JERR_NO_BACKING_STORE;
    // A valid file of a variant the decoder does not take (12-bit samples,
    // arithmetic coding) is not a damaged one.
    const int precision = errors.manager.msg_parm.i[0];
    const bool otherPrecision = !ok && errors.manager.msg_code == JERR_BAD_PRECISION;
    const bool arithmetic = !ok && errors.manager.msg_code == JERR_ARITH_NOTIMPL;
    jpeg_destroy_decompress(&cinfo);
    if (errors.tooLarge)
        detail::checkDimensions(state.declaredWidth, state.declaredHeight, limits_, "JPEG");
    if (errors.truncated)
        throw ImageError(ErrorKind::Truncated,
                         "truncated JPEG: the data ends before the image does");
    if (outOfBudget)
        throw ImageError(ErrorKind::TooLarge,
                         "JPEG: a progressive image of " + std::to_string(state.declaredWidth) +
                             " x " + std::to_string(state.declaredHeight) +
                             " pixels needs more memory than a file of this size can fill");
    if (otherPrecision)
        throw ImageError(ErrorKind::Unsupported, "unsupported JPEG: " + std::to_string(precision) +
                                                     "-bit samples (8-bit JPEG is read)");
    if (arithmetic) throw ImageError(ErrorKind::Unsupported, "unsupported JPEG: arithmetic coding");
    if (!ok || errors.damaged)
        throw ImageError(ErrorKind::Corrupt, std::string("damaged JPEG: ") + errors.message);
    orientPage(page, state.orientation);
}

}  // namespace

namespace {

// The frame that libjpeg may leave by longjmp holds nothing with a
// destructor: the compressed bytes are in libjpeg's own memory buffer.
bool compressRgb(const RgbImage& image, unsigned char** out, unsigned long* size,
                 JpegErrors* errors) {
    jpeg_compress_struct cinfo;
    cinfo.err = jpeg_std_error(&errors->manager);
    errors->manager.error_exit = onJpegError;
    errors->manager.output_message = onJpegOutput;
    if (setjmp(errors->jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

void writeRgbJpeg(const RgbImage& image, ByteSink& sink) {
    JpegErrors errors;
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    const bool ok = compressRgb(image, &bytes, &size, &errors);
    const std::unique_ptr<unsigned char, void (*)(void*)> owned(bytes, std::free);
    if (!ok) throw ImageError(ErrorKind::WriteFailed, std::string("JPEG: ") + errors.message);
    sink.write(bytes, static_cast<std::size_t>(size));
}

namespace detail {
std::unique_ptr<PageReader> openJpegPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits) {
    return std::make_unique<JpegPages>(std::move(source), limits, true);
}
std::unique_ptr<PageReader> openJpegData(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits) {
    return std::make_unique<JpegPages>(std::move(source), limits, false);
}
}  // namespace detail

std::vector<GrayImage> decodeJpeg(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return detail::readAllPages(
        detail::openJpegPages(std::make_shared<MemorySource>(data, size), limits));
}

}  // namespace morvane::imageio
