// TIFF through libtiff, read from and written to memory. Error messages are
// collected per handle (not through libtiff's process-wide handlers), so
// files decoded on several threads keep their own reasons.
#include "imageio/tiff_io.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>

#include "imageio/orientation.h"
#include "imageio/reader_support.h"

namespace morvane::imageio {
namespace {

constexpr double kCentimetresPerInch = 2.54;
constexpr uint16_t kMostSamples = 16;  // samples per pixel the scanline reader takes

struct TiffStream {
    const ByteSource* source = nullptr;  // reading
    uint64_t size = 0;
    std::vector<uint8_t>* sink = nullptr;  // writing
    uint64_t position = 0;
    bool readPastEnd = false;
    int errors = 0;  // errors libtiff reported
    char message[240] = {};
    int systemError = 0;          // errno when libtiff reported its first error
    bool dataEndedEarly = false;  // a fax strip ended before its rows
};

uint64_t streamSize(const TiffStream* s) { return s->sink != nullptr ? s->sink->size() : s->size; }

tmsize_t streamRead(thandle_t handle, void* buffer, tmsize_t count) {
    auto* s = static_cast<TiffStream*>(handle);
    if (count < 0) return -1;
    std::size_t n = 0;
    if (s->sink != nullptr) {
        if (s->position < s->sink->size()) {
            n = static_cast<std::size_t>(
                std::min<uint64_t>(static_cast<uint64_t>(count), s->sink->size() - s->position));
            std::memcpy(buffer, s->sink->data() + s->position, n);
        }
    } else {
        n = s->source->readAt(s->position, static_cast<uint8_t*>(buffer),
                              static_cast<std::size_t>(count));
    }
    if (n < static_cast<uint64_t>(count)) s->readPastEnd = true;
    s->position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t streamWrite(thandle_t handle, void* buffer, tmsize_t count) {
    auto* s = static_cast<TiffStream*>(handle);
    if (s->sink == nullptr || count < 0) return -1;
    const uint64_t end = s->position + static_cast<uint64_t>(count);
    if (end > s->sink->size()) s->sink->resize(static_cast<std::size_t>(end));
    std::memcpy(s->sink->data() + s->position, buffer, static_cast<std::size_t>(count));
    s->position = end;
    return count;
}

toff_t streamSeek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<TiffStream*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->position;
    else if (whence == SEEK_END)
        base = streamSize(s);
    s->position = base + offset;
    return s->position;
}

int streamClose(thandle_t) { return 0; }
toff_t streamSizeProc(thandle_t handle) { return streamSize(static_cast<TiffStream*>(handle)); }
// Nothing is mapped: libtiff reads every file through streamRead, whether
// its bytes are in memory (standard input, the Python module) or on disk,
// so the same bytes take the same paths in libtiff and get the same answer.
// (Its renderer reads uncompressed tiles of a mapped file only; readDirect
// and readRendered keep clear of that.)
int noMap(thandle_t, void**, toff_t*) { return 0; }
void noUnmap(thandle_t, void*, toff_t) {}

int collectError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* s = static_cast<TiffStream*>(user);
    if (s->errors++ == 0) s->systemError = errno;
    if (s->message[0] == '\0') {
        char text[200];
        std::vsnprintf(text, sizeof text, format, args);
        std::snprintf(s->message, sizeof s->message, "%s%s%s", module != nullptr ? module : "",
                      module != nullptr ? ": " : "", text);
    }
    return 1;
}

// Warnings are what libtiff mended, and are not shown, but one: the fax
// decoders' "Premature EOF" / "Premature EOL", said when a strip's data end
// before its rows do. libtiff fills the rest with white; the reader would
// then make up the rest of the page.
int noteWarning(TIFF*, void* user, const char*, const char* format, va_list) {
    if (format != nullptr && std::strncmp(format, "Premature EO", 12) == 0)
        static_cast<TiffStream*>(user)->dataEndedEarly = true;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TIFFOpenOptions* handlerOptions(TiffStream* stream) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, collectError, stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options, noteWarning, stream);
    return options;
}

// maxAllocation bounds every buffer libtiff takes for itself (0: none),
// such as a tile or strip buffer sized by the header.
TiffHandle openStream(TiffStream* stream, const char* mode, uint64_t maxAllocation = 0) {
    TIFFOpenOptions* options = handlerOptions(stream);
    if (maxAllocation > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(
            options, static_cast<tmsize_t>(std::min<uint64_t>(maxAllocation, uint64_t{1} << 62)));
    TIFF* tif = TIFFClientOpenExt("memory", mode, stream, streamRead, streamWrite, streamSeek,
                                  streamClose, streamSizeProc, noMap, noUnmap, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

[[noreturn]] void failRead(const TiffStream& stream, const char* what) {
    if (stream.readPastEnd)
        throw ImageError(ErrorKind::Truncated,
                         "truncated TIFF: the data ends before the image does");
    std::string message = std::string("damaged TIFF: ") + what;
    if (stream.message[0] != '\0') message += std::string(" (") + stream.message + ")";
    throw ImageError(ErrorKind::Corrupt, message);
}

// The file is read in place, so data cut short shows as a failed decode, not
// as a short read: a strip or tile that ends past the file's end tells the
// two apart.
[[noreturn]] void failDecode(TIFF* tif, const TiffStream& stream) {
    const uint32_t n = TIFFNumberOfStrips(tif);  // tiles too
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        const uint64_t count = TIFFGetStrileByteCount(tif, i);
        if (offset > stream.size || count > stream.size - offset)
            throw ImageError(ErrorKind::Truncated,
                             "truncated TIFF: the data ends before the image does");
    }
    failRead(stream, "cannot decode the image data");
}

uint32_t unpackSample(const uint8_t* row, uint64_t index, int bits) {
    switch (bits) {
        case 8: return row[index];
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + index * 2, 2);  // libtiff delivers host order
            return v;
        }
        default: {
            const uint64_t bit = index * static_cast<uint64_t>(bits);
            const uint32_t byte = row[bit / 8];
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return (byte >> shift) & ((1u << bits) - 1);
        }
    }
}

void readResolution(TIFF* tif, GrayImage* page) {
    float x = 0;
    float y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 0 || !(x > 0)) return;
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 0 || !(y > 0)) y = x;
    const double scale = unit == RESUNIT_CENTIMETER ? kCentimetresPerInch
                         : unit == RESUNIT_INCH     ? 1.0
                                                    : 0.0;
    page->dpiX = plausibleDpi(x * scale);
    page->dpiY = plausibleDpi(y * scale);
}

// How a page's samples are laid out, for readDirect.
struct SampleLayout {
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t photometric = 0;
    int colourSamples = 0;  // 1 (gray or palette index) or 3 (RGB)
    int alphaSample = -1;   // the first extra sample when the file calls it alpha
    bool premultiplied = false;
    uint16_t* red = nullptr;  // the palette's colour map
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
};

// The layout of a page readDirect reads: whole samples in one plane, gray,
// RGB or palette; false for what readRendered takes.
bool readSampleLayout(TIFF* tif, const TiffStream& stream, SampleLayout* s) {
    uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s->bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s->samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s->photometric) == 0)
        s->photometric = s->samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const uint16_t bits = s->bits;
    const uint16_t photometric = s->photometric;
    if (planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT) return false;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
        s->colourSamples = 1;
    else if (photometric == PHOTOMETRIC_RGB && (bits == 8 || bits == 16))
        s->colourSamples = 3;
    else if (photometric == PHOTOMETRIC_PALETTE && bits <= 8)
        s->colourSamples = 1;
    else
        return false;
    if (s->samples < s->colourSamples) return false;
    // A scanline is read whole before any of it is used, so its size must
    // follow from what a page can be, not from the header alone: colour,
    // alpha and a few extra channels, 16 bits each, are at most 32 bytes a
    // pixel. A header that claims thousands of samples is refused before
    // that buffer is taken.
    if (s->samples > kMostSamples)
        throw ImageError(ErrorKind::Unsupported,
                         "unsupported TIFF variant: " + std::to_string(s->samples) +
                             " samples per pixel (at most " + std::to_string(kMostSamples) + ")");

    // The first extra sample is alpha when the file says so.
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    if (s->samples > s->colourSamples &&
        TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) != 0 && extraCount > 0 &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
        s->alphaSample = s->colourSamples;
        s->premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    if (photometric == PHOTOMETRIC_PALETTE &&
        TIFFGetField(tif, TIFFTAG_COLORMAP, &s->red, &s->green, &s->blue) == 0)
        failRead(stream, "palette image without a colour map");
    return true;
}

// Rows of samples to gray by the common rule.
class SampleConverter {
public:
    explicit SampleConverter(const SampleLayout& layout)
        : s_(layout),
          maxValue_(layout.bits == 16 ? 65535u : (1u << layout.bits) - 1),
          // One gray sample a pixel, no palette and no alpha (scans and
          // faxes): every sample value's gray level from a table, made by
          // the rule below, and a byte of 1-bit samples eight pixels at once.
          tabled_(layout.colourSamples == 1 && layout.photometric != PHOTOMETRIC_PALETTE &&
                  layout.alphaSample < 0),
          bitmap_(tabled_ && layout.bits == 1 && layout.samples == 1),
          level_(tabled_ ? maxValue_ + 1 : 0) {
        for (uint32_t v = 0; v < level_.size(); ++v)
            level_[v] = detail::toGray8(
                s_.photometric == PHOTOMETRIC_MINISWHITE ? maxValue_ - v : v, maxValue_, maxValue_);
        if (bitmap_)
            for (uint32_t b = 0; b < 256; ++b)
                for (uint32_t i = 0; i < 8; ++i) octets_[b][i] = level_[(b >> (7 - i)) & 1u];
    }

    // count pixels from the start of a row of samples (a scanline, or a
    // tile's part of one, which starts on a byte) into out.
    void convert(const uint8_t* line, uint8_t* out, int32_t count) const {
        const int bits = s_.bits;
        const uint16_t samples = s_.samples;
        if (bitmap_) {
            const std::size_t whole = static_cast<std::size_t>(count) / 8;
            for (std::size_t i = 0; i < whole; ++i) std::memcpy(out + i * 8, octets_[line[i]], 8);
            if (count % 8 != 0)
                std::memcpy(out + whole * 8, octets_[line[whole]],
                            static_cast<std::size_t>(count % 8));
            return;
        }
        if (tabled_ && bits == 8) {
            for (int32_t x = 0; x < count; ++x)
                out[x] = level_[line[static_cast<std::size_t>(x) * samples]];
            return;
        }
        if (tabled_) {
            for (int32_t x = 0; x < count; ++x)
                out[x] = level_[unpackSample(line, static_cast<uint64_t>(x) * samples, bits)];
            return;
        }
        for (int32_t x = 0; x < count; ++x)
            out[x] = pixel(line, static_cast<uint64_t>(x) * samples);
    }

private:
    // The pixel whose samples start at sample first of line: colour, palette
    // or gray, composited over white when it has alpha.
    uint8_t pixel(const uint8_t* line, uint64_t first) const {
        const int bits = s_.bits;
        uint32_t luma = 0;
        uint32_t m = maxValue_;
        if (s_.photometric == PHOTOMETRIC_PALETTE) {
            const uint32_t index = unpackSample(line, first, bits);
            luma = detail::luma(s_.red[index], s_.green[index], s_.blue[index]);
            m = 65535;
        } else if (s_.colourSamples == 3) {
            luma =
                detail::luma(unpackSample(line, first, bits), unpackSample(line, first + 1, bits),
                             unpackSample(line, first + 2, bits));
        } else {
            luma = unpackSample(line, first, bits);
            if (s_.photometric == PHOTOMETRIC_MINISWHITE) luma = maxValue_ - luma;
        }
        uint32_t alpha = m;
        if (s_.alphaSample >= 0) {
            alpha = unpackSample(line, first + static_cast<uint64_t>(s_.alphaSample), bits);
            if (m != maxValue_) alpha = alpha * 65535u / maxValue_;  // palette: to the map's scale
        }
        return s_.premultiplied ? detail::premultipliedToGray8(luma, alpha, m)
                                : detail::toGray8(luma, alpha, m);
    }

    const SampleLayout s_;
    const uint32_t maxValue_;
    const bool tabled_;
    const bool bitmap_;
    std::vector<uint8_t> level_;
    uint8_t octets_[256][8] = {};
};

uint8_t* pageRow(GrayImage* page, int64_t y) {
    return page->pixels.data() +
           static_cast<std::size_t>(y) * static_cast<std::size_t>(page->width);
}

void readStrips(TIFF* tif, const TiffStream& stream, const SampleConverter& converter,
                GrayImage* page) {
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0) failRead(stream, "bad scanline size");
    std::vector<uint8_t> line(static_cast<std::size_t>(lineSize));
    for (int32_t y = 0; y < page->height; ++y) {
        if (TIFFReadScanline(tif, line.data(), static_cast<uint32_t>(y), 0) < 0)
            failDecode(tif, stream);
        detail::growPixels(page, int64_t{y} + 1);
        converter.convert(line.data(), pageRow(page, y), page->width);
    }
}

// Tiles: a row of tiles at a time, each read whole (libtiff's tile reader
// also works on files it does not map, where its renderer does not for
// uncompressed tiles) and its rows converted into the page. maxTile bounds
// the one tile buffer, whose size only the header gives.
void readTiles(TIFF* tif, const TiffStream& stream, const SampleLayout& layout,
               const SampleConverter& converter, uint64_t maxTile, GrayImage* page) {
    const int32_t width = page->width;
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength);
    const tmsize_t tileSize = TIFFTileSize(tif);
    const tmsize_t tileRowSize = TIFFTileRowSize(tif);
    // Tiles are whole bytes across, so each tile's part of a row starts on a
    // byte: tile widths are multiples of 16 in valid files.
    if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 || tileRowSize <= 0 ||
        (static_cast<uint64_t>(tileWidth) * layout.samples * layout.bits) % 8 != 0)
        failRead(stream, "bad tile size");
    if (static_cast<uint64_t>(tileSize) > maxTile)
        throw ImageError(ErrorKind::TooLarge, "TIFF tiles of " + std::to_string(tileWidth) + " x " +
                                                  std::to_string(tileLength) +
                                                  " pixels are too large");
    std::vector<uint8_t> tile(static_cast<std::size_t>(tileSize));
    for (int64_t top = 0; top < page->height; top += tileLength) {
        const int32_t rows =
            static_cast<int32_t>(std::min<int64_t>(tileLength, page->height - top));
        for (int64_t left = 0; left < width; left += tileWidth) {
            if (TIFFReadTile(tif, tile.data(), static_cast<uint32_t>(left),
                             static_cast<uint32_t>(top), 0, 0) < 0)
                failDecode(tif, stream);
            // The band's rows are taken once its first tile has decoded.
            if (left == 0) detail::growPixels(page, top + rows);
            const int32_t count = static_cast<int32_t>(std::min<int64_t>(tileWidth, width - left));
            for (int32_t r = 0; r < rows; ++r)
                converter.convert(tile.data() + static_cast<std::size_t>(r) *
                                                    static_cast<std::size_t>(tileRowSize),
                                  pageRow(page, top + r) + left, count);
        }
    }
}

// Gray, RGB and palette pages of whole samples in one plane, in strips or
// in tiles, a row of samples at a time; false for what readRendered takes.
// maxTile bounds the one tile buffer, whose size only the header gives.
bool readDirect(TIFF* tif, const TiffStream& stream, uint64_t maxTile, GrayImage* page) {
    SampleLayout layout;
    if (!readSampleLayout(tif, stream, &layout)) return false;
    const SampleConverter converter(layout);
    if (TIFFIsTiled(tif))
        readTiles(tif, stream, layout, converter, maxTile, page);
    else
        readStrips(tif, stream, converter, page);
    return true;
}

// Everything else libtiff can render (tiles, separate planes, YCbCr, CMYK,
// CIE Lab, ...) goes through its RGBA renderer, 8 bits per channel with the
// colour premultiplied by alpha, a band of rows at a time.
void readRendered(TIFF* tif, const TiffStream& stream, GrayImage* page) {
    // libtiff's renderer cannot read uncompressed tiles in separate planes
    // from a file it does not map (it reports a wrong tile byte count).
    uint16_t compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE && planar == PLANARCONFIG_SEPARATE)
        throw ImageError(ErrorKind::Unsupported,
                         "unsupported TIFF variant: uncompressed tiles in separate planes");
    char reason[1024] = {};
    if (TIFFRGBAImageOK(tif, reason) == 0)
        throw ImageError(ErrorKind::Unsupported,
                         std::string("unsupported TIFF variant: ") + reason);
    TIFFRGBAImage image{};
    // Stop at the first decode error rather than render around it.
    if (TIFFRGBAImageBegin(&image, tif, 1, reason) == 0)
        throw ImageError(ErrorKind::Unsupported,
                         std::string("unsupported TIFF variant: ") + reason);
    // The pixels as stored, as the strips are read: the page is turned
    // upright afterwards, for every orientation alike (libtiff's renderer
    // would flip some and transpose none).
    image.req_orientation = image.orientation;
    // Bands of about a megabyte, at least one row: the band is taken before
    // any of the page's data has been read.
    const int32_t width = page->width;
    const int32_t kBand = std::max<int32_t>(1, std::min<int32_t>(64, (1 << 18) / width));
    std::vector<uint32_t> band(static_cast<std::size_t>(width) * static_cast<std::size_t>(kBand));
    for (int32_t top = 0; top < page->height; top += kBand) {
        const int32_t rows = std::min(kBand, page->height - top);
        image.row_offset = top;
        image.col_offset = 0;
        if (TIFFRGBAImageGet(&image, band.data(), static_cast<uint32_t>(width),
                             static_cast<uint32_t>(rows)) == 0) {
            TIFFRGBAImageEnd(&image);
            failDecode(tif, stream);
        }
        detail::growPixels(page, int64_t{top} + rows);
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t x = 0; x < width; ++x) {
                const std::size_t at =
                    static_cast<std::size_t>(r) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x);
                const uint32_t abgr = band[at];
                const uint32_t luma = detail::luma(TIFFGetR(abgr), TIFFGetG(abgr), TIFFGetB(abgr));
                page->pixels[static_cast<std::size_t>(top) * static_cast<std::size_t>(width) + at] =
                    detail::premultipliedToGray8(luma, TIFFGetA(abgr), 255);
            }
    }
    TIFFRGBAImageEnd(&image);
}

// True when the header is whole but points at a first page past the file's
// end: a file cut short, which libtiff reports only as an unreadable
// directory.
bool firstPagePastEnd(const ByteSource& source) {
    uint8_t data[16] = {};
    const std::size_t size = source.readAt(0, data, sizeof data);
    const uint64_t fileSize = source.size();
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return false;
    const bool little = data[0] == 'I';
    auto read = [&](std::size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(
                     data[at + static_cast<std::size_t>(little ? i : bytes - 1 - i)])
                 << (8 * i);
        return v;
    };
    const uint64_t version = read(2, 2);
    if (version == 42) return read(4, 4) + 2 > fileSize;  // classic: 2-byte entry count
    if (version == 43 && size >= 16) return read(8, 8) > fileSize - 8;  // big: 8-byte count
    return false;
}

class TiffPages : public PageReader {
public:
    TiffPages(std::shared_ptr<const ByteSource> source, const ReadLimits& limits)
        : source_(std::move(source)), limits_(limits) {
        stream_.source = source_.get();
        stream_.size = source_->size();
        memoryBound_ = readerMemoryBound(InputFormat::Tiff, stream_.size, limits);
        tif_ = openStream(&stream_, "r", memoryBound_);
        if (!tif_) {
            if (firstPagePastEnd(*source_)) stream_.readPastEnd = true;
            failRead(stream_, "cannot read the header");
        }
    }

    int64_t pageCount() override {
        const int64_t count = TIFFNumberOfDirectories(tif_.get());
        if (count > limits_.maxPages) tooManyPages();
        return count;
    }

    bool next(GrayImage* page, const PageAdmission& admit) override {
        if (done_) return false;
        if (read_ >= limits_.maxPages) tooManyPages();
        TIFF* tif = tif_.get();
        uint32_t width = 0;
        uint32_t height = 0;
        if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 0 ||
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 0)
            failRead(stream_, "a page without a size");
        detail::checkDimensions(width, height, limits_, "TIFF");
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        working_ = orientationBytes(orientation, width, height);
        const bool swaps = swapsSides(orientation);
        if (admit)
            admit(static_cast<int32_t>(swaps ? height : width),
                  static_cast<int32_t>(swaps ? width : height));
        detail::startPage(page);
        page->width = static_cast<int32_t>(width);
        page->height = static_cast<int32_t>(height);
        readResolution(tif, page);
        // Only what goes wrong while this page's data is decoded counts here;
        // libtiff also reports what it mended in the directories.
        stream_.errors = 0;
        stream_.message[0] = '\0';
        stream_.dataEndedEarly = false;
        if (!readDirect(tif, stream_, memoryBound_, page)) readRendered(tif, stream_, page);
        if (stream_.errors > 0) failDecode(tif, stream_);
        if (stream_.dataEndedEarly)
            throw ImageError(ErrorKind::Truncated,
                             "truncated TIFF: the data ends before the image does");
        orientPage(page, orientation);
        ++read_;
        if (TIFFLastDirectory(tif) != 0)
            done_ = true;
        else if (TIFFReadDirectory(tif) == 0)
            failRead(stream_, "cannot read the next page");
        return true;
    }

    // A page that its orientation turns: its second buffer.
    uint64_t workingBytes() const override { return working_; }

private:
    [[noreturn]] void tooManyPages() const {
        throw ImageError(ErrorKind::TooLarge,
                         "TIFF has more than " + std::to_string(limits_.maxPages) + " pages");
    }

    std::shared_ptr<const ByteSource> source_;
    ReadLimits limits_;
    TiffStream stream_;
    // What any one buffer of libtiff's or ours may take for this file.
    uint64_t memoryBound_ = 0;
    TiffHandle tif_;
    int64_t read_ = 0;
    bool done_ = false;
    uint64_t working_ = 0;
};

// One page of a Group 4 TIFF; index counts from 0.
void writeG4Page(TIFF* t, const BilevelImage& page, std::size_t index, uint16_t pageCount,
                 const std::function<void(const char*)>& fail) {
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Fax convention: 0 is white.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(page.height));
    TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(index > 65535 ? 65535 : index),
                 pageCount);
    if (page.dpiX > 0 && page.dpiY > 0) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(page.dpiX));
        TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(page.dpiY));
    }
    const std::size_t rowBytes = page.rowBytes();
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* source = page.bits.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::size_t b = 0; b < rowBytes; ++b) row[b] = static_cast<uint8_t>(~source[b]);
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0)
            fail("cannot encode a row");
    }
    if (TIFFWriteDirectory(t) == 0) fail("cannot finish a page");
}

[[noreturn]] void failEncode(const TiffStream& stream, const char* what) {
    // A file that cannot take its bytes (a full disk, the size limit) is
    // said as every other write says it, not in libtiff's words.
    const int e = stream.errors > 0 ? stream.systemError : 0;
    if (e == ENOSPC || e == EFBIG || e == EDQUOT || e == EIO)
        throw ImageError(ErrorKind::WriteFailed, std::string("cannot write: ") + std::strerror(e));
    throw ImageError(
        ErrorKind::WriteFailed,
        std::string("TIFF encoder: ") + what +
            (stream.message[0] != '\0' ? std::string(" (") + stream.message + ")" : std::string()));
}

}  // namespace

namespace detail {
std::unique_ptr<PageReader> openTiffPages(std::shared_ptr<const ByteSource> source,
                                          const ReadLimits& limits) {
    return std::make_unique<TiffPages>(std::move(source), limits);
}
}  // namespace detail

std::vector<uint8_t> encodeBilevelTiffG4(const std::vector<BilevelImage>& pages) {
    std::vector<uint8_t> bytes;
    TiffStream stream;
    stream.sink = &bytes;
    const auto fail = [&](const char* what) { failEncode(stream, what); };
    {
        TiffHandle tif = openStream(&stream, "w");
        if (!tif) fail("cannot start");
        const uint16_t pageCount =
            static_cast<uint16_t>(pages.size() > 65535 ? 65535 : pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            writeG4Page(tif.get(), pages[i], i, pageCount, fail);
    }
    return bytes;
}

struct TiffG4Writer::State {
    TiffStream stream;  // for its error messages
    TiffHandle tif;
    uint16_t pageCount = 0;
    std::size_t written = 0;
};

TiffG4Writer::TiffG4Writer(int fd, uint16_t pageCount) : state_(std::make_unique<State>()) {
    state_->pageCount = pageCount;
    // libtiff closes the descriptor it is given; it gets a copy.
    const int own = ::dup(fd);
    if (own < 0) failEncode(state_->stream, "cannot start");
    TIFFOpenOptions* options = handlerOptions(&state_->stream);
    state_->tif.reset(TIFFFdOpenExt(own, "output", "w", options));
    TIFFOpenOptionsFree(options);
    if (!state_->tif) {
        ::close(own);
        failEncode(state_->stream, "cannot start");
    }
}

TiffG4Writer::~TiffG4Writer() = default;

void TiffG4Writer::addPage(const BilevelImage& page) {
    const auto fail = [&](const char* what) { failEncode(state_->stream, what); };
    if (!state_->tif) fail("already finished");
    writeG4Page(state_->tif.get(), page, state_->written++, state_->pageCount, fail);
}

void TiffG4Writer::finish() {
    if (!state_->tif) return;
    TIFFFlush(state_->tif.get());
    state_->tif.reset();  // TIFFClose
    if (state_->stream.errors > 0) failEncode(state_->stream, "cannot finish the file");
}

std::vector<GrayImage> decodeTiff(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    return detail::readAllPages(
        detail::openTiffPages(std::make_shared<MemorySource>(data, size), limits));
}

namespace {

class TiffWriter : public PageWriter {
public:
    // A page count past the PageNumber field's is written as its largest.
    TiffWriter(int fd, int64_t pageCount)
        : writer_(fd, static_cast<uint16_t>(std::min<int64_t>(pageCount, 65535))) {}
    void addPage(const BilevelImage& page) override { writer_.addPage(page); }
    void finish() override { writer_.finish(); }

private:
    TiffG4Writer writer_;
};

}  // namespace

namespace detail {
std::unique_ptr<PageWriter> openTiffWriter(const WriteTarget& target, int64_t pageCount) {
    return std::make_unique<TiffWriter>(target.fd, pageCount);
}
}  // namespace detail

}  // namespace morvane::imageio
