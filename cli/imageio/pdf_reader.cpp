// qpdf's headers ask which PointerHolder era the code is written for: the
// one of std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4

#include "imageio/pdf_reader.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <string>

#include "imageio/jpeg_io.h"
#include "imageio/orientation.h"
#include "imageio/pdf_support.h"
#include "imageio/reader_support.h"
#include "imageio/tiff_io.h"

namespace morvane::imageio {
namespace {

using detail::kPointsPerInch;
using detail::ScratchFile;
using detail::TiffHandle;

// ---------------------------------------------------------------------------
// qpdf reads the file through this, where it lies.
class SourceInput : public InputSource {
public:
    explicit SourceInput(std::shared_ptr<const ByteSource> source)
        : source_(std::move(source)), size_(static_cast<qpdf_offset_t>(source_->size())) {}

    qpdf_offset_t findAndSkipNextEOL() override {
        char chunk[4096];
        for (;;) {
            const qpdf_offset_t start = position_;
            const std::size_t n = source_->readAt(static_cast<uint64_t>(start),
                                                  reinterpret_cast<uint8_t*>(chunk), sizeof chunk);
            if (n == 0) {
                position_ = size_;
                last_offset = size_;
                return size_;
            }
            std::size_t i = 0;
            while (i < n && chunk[i] != '\r' && chunk[i] != '\n') ++i;
            if (i == n) {
                position_ = start + static_cast<qpdf_offset_t>(n);
                continue;
            }
            const qpdf_offset_t eol = start + static_cast<qpdf_offset_t>(i);
            position_ = eol + 1;
            // Skip the rest of a run of line ends, which may cross a chunk.
            for (char c = 0; readAt(position_, &c) && (c == '\r' || c == '\n');) ++position_;
            return eol;
        }
    }
    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return position_; }
    void seek(qpdf_offset_t offset, int whence) override {
        qpdf_offset_t base = 0;
        if (whence == SEEK_CUR)
            base = position_;
        else if (whence == SEEK_END)
            base = size_;
        if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > LLONG_MAX - base))
            throw std::runtime_error("seek outside the file");
        position_ = base + offset;
    }
    void rewind() override { position_ = 0; }
    std::size_t read(char* out, std::size_t length) override {
        last_offset = position_;
        const std::size_t n = position_ >= size_
                                  ? 0
                                  : source_->readAt(static_cast<uint64_t>(position_),
                                                    reinterpret_cast<uint8_t*>(out), length);
        position_ += static_cast<qpdf_offset_t>(n);
        return n;
    }
    void unreadCh(char) override {
        if (position_ > 0) --position_;
    }

private:
    bool readAt(qpdf_offset_t at, char* c) const {
        return at < size_ &&
               source_->readAt(static_cast<uint64_t>(at), reinterpret_cast<uint8_t*>(c), 1) == 1;
    }

    std::shared_ptr<const ByteSource> source_;
    qpdf_offset_t size_;
    qpdf_offset_t position_ = 0;
    std::string name_ = "PDF";
};

[[noreturn]] void damaged(const std::string& what) {
    throw ImageError(ErrorKind::Corrupt, "damaged PDF: " + what);
}

// qpdf's and the standard library's exceptions as the command's errors.
[[noreturn]] void rethrowAsImageError() {
    try {
        throw;
    } catch (const ImageError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const QPDFExc& e) {
        if (e.getErrorCode() == qpdf_e_password)
            throw ImageError(ErrorKind::Unsupported, "encrypted PDF: it needs a password to open");
        damaged(e.getMessageDetail());
    } catch (const std::exception& e) {
        damaged(e.what());
    }
}

// ---------------------------------------------------------------------------
// What a page shows and where.

struct PageGeometry {
    QPDFObjectHandle::Rectangle box;  // the crop box, in user space units
    double unit = 1;                  // /UserUnit: the points a unit of user space is
    int rotate = 0;                   // 0, 90, 180 or 270, clockwise
    double width() const { return box.urx - box.llx; }
    double height() const { return box.ury - box.lly; }
};

QPDFObjectHandle::Rectangle normalised(QPDFObjectHandle::Rectangle r) {
    if (r.llx > r.urx) std::swap(r.llx, r.urx);
    if (r.lly > r.ury) std::swap(r.lly, r.ury);
    return r;
}

bool hasArea(const QPDFObjectHandle::Rectangle& r) {
    return r.urx - r.llx > 0 && r.ury - r.lly > 0;
}

// The largest /UserUnit readers take (a unit of 75000 points makes the
// largest page about 238 km a side).
constexpr double kMaxUserUnit = 75000;

// The page's box: its crop box where it has one with an area, else its media
// box. A media box that is missing and one of no area ([0 0 0 0]) are alike
// damage: nothing says what the page's size is, and a guessed one would
// make up the output's size and resolution.
PageGeometry geometryOf(QPDFPageObjectHelper& page) {
    PageGeometry g;
    QPDFObjectHandle crop = page.getCropBox(false, false);
    QPDFObjectHandle media = page.getMediaBox(false);
    if (!media.isRectangle() || !hasArea(normalised(media.getArrayAsRectangle())))
        damaged("a page without a valid /MediaBox");
    g.box = normalised(media.getArrayAsRectangle());
    if (crop.isRectangle() && hasArea(normalised(crop.getArrayAsRectangle())))
        g.box = normalised(crop.getArrayAsRectangle());
    // Anything but a positive number up to the largest is taken as absent.
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    double u = 1;
    if (unit.getValueAsNumber(u) && u > 0 && u <= kMaxUserUnit) g.unit = u;
    QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
    if (rotate.isInteger()) {
        const long long r = rotate.getIntValue() % 360;
        if (r % 90 == 0) g.rotate = static_cast<int>((r + 360) % 360);
    }
    return g;
}

// Finds the image of a page whose content does nothing but draw one image
// XObject over the whole crop box, as a scanner writes it: q, cm, Do and Q,
// and text that is never seen (render mode 3, the layer an OCR program puts
// over a scan to make it searchable), in the content or in forms that hold
// nothing else. Anything else (visible text, paths, a second image, any
// other form) is for poppler.
class ScanPageFinder : public QPDFObjectHandle::ParserCallbacks {
public:
    // xobjects: the page's /XObject resources. A form's own content is
    // parsed by a finder of its own (form true, the text render mode it is
    // drawn in), which takes no XObject.
    ScanPageFinder(const PageGeometry& page, QPDFObjectHandle xobjects, bool form = false,
                   bool invisible = false)
        : page_(page), xobjects_(xobjects), form_(form), invisible_(invisible) {}

    void handleObject(QPDFObjectHandle object, std::size_t, std::size_t) override {
        if (!object.isOperator()) {
            if (operands_.size() >= 6) return refuse();
            operands_.push_back(object);
            return;
        }
        const std::string op = object.getOperatorValue();
        // An invisible text layer has an operator or two a word: those are
        // not counted, as they cost no more than the stream's own bytes.
        if (inText_ ? !textOperator(op) : op == "BT" ? !operands_.empty() : false) return refuse();
        if (op == "BT" || inText_) {
            inText_ = op != "ET";
            operands_.clear();
            return;
        }
        if (++operators_ > kMaxOperators) return refuse();
        if (op == "q" && operands_.empty()) {
            if (saved_.size() >= 32) return refuse();
            saved_.push_back({ctm_, invisible_});
        } else if (op == "Q" && operands_.empty()) {
            if (saved_.empty()) return refuse();
            ctm_ = saved_.back().ctm;
            invisible_ = saved_.back().invisible;
            saved_.pop_back();
        } else if (op == "Tr" && operands_.size() == 1 && operands_[0].isInteger()) {
            invisible_ = operands_[0].getIntValue() == 3;
        } else if (op == "cm" && operands_.size() == 6) {
            double v[6];
            for (int i = 0; i < 6; ++i)
                if (!operands_[static_cast<std::size_t>(i)].getValueAsNumber(v[i])) return refuse();
            // The new matrix applies first: CTM' = M x CTM.
            ctm_ = multiply(QPDFMatrix(v[0], v[1], v[2], v[3], v[4], v[5]), ctm_);
        } else if (op == "Do" && operands_.size() == 1 && operands_[0].isName() && !form_) {
            const std::string name = operands_[0].getName();
            QPDFObjectHandle xobject = xobjects_.getKeyIfDict(name);
            QPDFObjectHandle subtype =
                xobject.isStream() ? xobject.getDict().getKey("/Subtype") : QPDFObjectHandle();
            if (subtype.isName() && subtype.getName() == "/Form") {
                if (++forms_ > kMaxForms) return refuse();
                ScanPageFinder text(page_, QPDFObjectHandle(), true, invisible_);
                xobject.parseAsContents(&text);
                if (!text.onlyInvisibleText()) return refuse();
            } else if (name_.empty()) {
                name_ = name;  // an image, or for the caller to refuse
                drawn_ = ctm_;
            } else {
                return refuse();
            }
        } else {
            return refuse();
        }
        operands_.clear();
    }
    void handleEOF() override {}

    // A form's content: text never seen, with q, Q and cm about it.
    bool onlyInvisibleText() const { return !refused_ && !inText_ && name_.empty(); }

    // The XObject's name, empty unless the page is one image over the box.
    std::string imageName() const {
        if (refused_ || inText_ || name_.empty()) return {};
        const QPDFMatrix& m = drawn_;
        const double w = page_.width();
        const double h = page_.height();
        const double tolerance = 0.01;  // of skew, in the matrix's own units
        // Within 1 % of the page's side plus half a point, for writers that
        // round the page's size and the image's matrix differently.
        auto near = [](double a, double b, double scale) {
            return std::fabs(a - b) <= 0.01 * scale + 0.5;
        };
        if (std::fabs(m.b) > tolerance || std::fabs(m.c) > tolerance) return {};
        if (!(m.a > 0) || !(m.d > 0)) return {};
        if (!near(m.e, page_.box.llx, w) || !near(m.f, page_.box.lly, h) || !near(m.a, w, w) ||
            !near(m.d, h, h))
            return {};
        return name_;
    }

private:
    static constexpr int kMaxOperators = 64;
    static constexpr int kMaxForms = 8;

    struct Saved {
        QPDFMatrix ctm;
        bool invisible;
    };

    // Within BT and ET: text state, placement and shown text, which must be
    // drawn in render mode 3 (set before BT or within it).
    bool textOperator(const std::string& op) {
        if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") return invisible_;
        if (op == "Tr") {
            if (operands_.size() != 1 || !operands_[0].isInteger()) return false;
            invisible_ = operands_[0].getIntValue() == 3;
            return true;
        }
        static const char* const kState[] = {"ET", "Tf", "Tm", "Td", "TD", "T*",
                                             "Tc", "Tw", "Tz", "TL", "Ts"};
        return std::any_of(std::begin(kState), std::end(kState),
                           [&](const char* n) { return op == n; });
    }

    static QPDFMatrix multiply(const QPDFMatrix& m, const QPDFMatrix& n) {
        return QPDFMatrix(m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c,
                          m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e,
                          m.e * n.b + m.f * n.d + n.f);
    }
    void refuse() {
        refused_ = true;
        terminateParsing();
    }

    const PageGeometry& page_;
    QPDFObjectHandle xobjects_;
    bool form_;
    std::vector<QPDFObjectHandle> operands_;
    std::vector<Saved> saved_;
    QPDFMatrix ctm_;
    bool inText_ = false;
    bool invisible_;  // text render mode 3
    int forms_ = 0;
    QPDFMatrix drawn_;
    std::string name_;
    int operators_ = 0;
    bool refused_ = false;
};

// ---------------------------------------------------------------------------
// Image XObjects.

enum class Model { Gray, Rgb, Cmyk };

int componentsOf(Model model) { return model == Model::Gray ? 1 : model == Model::Rgb ? 3 : 4; }

struct ColourSpace {
    ColourSpace() = default;
    explicit ColourSpace(Model m) : model(m), components(componentsOf(m)) {}
    Model model = Model::Gray;
    int components = 1;
    bool indexed = false;
    int highest = 0;               // indexed: the largest index
    std::vector<uint8_t> palette;  // indexed: (highest + 1) x base components, 8-bit
};

bool simpleSpace(QPDFObjectHandle space, ColourSpace* out) {
    std::string name;
    if (space.isName()) {
        name = space.getName();
    } else if (space.isArray() && space.getArrayNItems() >= 1 && space.getArrayItem(0).isName()) {
        name = space.getArrayItem(0).getName();
        if (name == "/ICCBased") {
            QPDFObjectHandle profile =
                space.getArrayNItems() == 2 ? space.getArrayItem(1) : QPDFObjectHandle();
            if (!profile.isStream()) return false;
            QPDFObjectHandle n = profile.getDict().getKey("/N");
            if (!n.isInteger()) return false;
            switch (n.getIntValue()) {
                case 1: name = "/DeviceGray"; break;
                case 3: name = "/DeviceRGB"; break;
                case 4: name = "/DeviceCMYK"; break;
                default: return false;
            }
        }
    } else {
        return false;
    }
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray")
        *out = ColourSpace(Model::Gray);
    else if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB")
        *out = ColourSpace(Model::Rgb);
    else if (name == "/DeviceCMYK" || name == "/CMYK")
        *out = ColourSpace(Model::Cmyk);
    else
        return false;
    return true;
}

// False for the spaces left to poppler (Lab, Separation, DeviceN, named
// resources and the like).
bool readColourSpace(QPDFObjectHandle space, ColourSpace* out) {
    if (simpleSpace(space, out)) return true;
    if (!space.isArray() || space.getArrayNItems() != 4) return false;
    QPDFObjectHandle kind = space.getArrayItem(0);
    if (!kind.isName() || (kind.getName() != "/Indexed" && kind.getName() != "/I")) return false;
    ColourSpace base;
    if (!simpleSpace(space.getArrayItem(1), &base)) return false;
    QPDFObjectHandle highest = space.getArrayItem(2);
    if (!highest.isInteger() || highest.getIntValue() < 0 || highest.getIntValue() > 255)
        return false;
    const std::size_t entries = static_cast<std::size_t>(highest.getIntValue()) + 1;
    const std::size_t need = entries * static_cast<std::size_t>(base.components);
    QPDFObjectHandle lookup = space.getArrayItem(3);
    std::string table;
    if (lookup.isString()) {
        table = lookup.getStringValue();
    } else if (lookup.isStream()) {
        // A lookup table is at most 1024 bytes; its stream is read only
        // when it is no longer than that before decoding, bounding a bomb.
        QPDFObjectHandle length = lookup.getDict().getKey("/Length");
        if (!length.isInteger() || length.getIntValue() < 0 || length.getIntValue() > 4096)
            return false;
        std::shared_ptr<Buffer> data = lookup.getStreamData(qpdf_dl_generalized);
        table.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    } else {
        return false;
    }
    if (table.size() < need) damaged("an indexed colour space's table is too short");
    *out = base;
    out->indexed = true;
    out->components = 1;
    out->highest = static_cast<int>(entries) - 1;
    out->palette.assign(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(need));
    return true;
}

// True when /Decode is absent or the default; *inverted when it maps every
// component the other way round ([1 0] and so on). Any other mapping is
// left to poppler.
bool readDecode(QPDFObjectHandle decode, int components, double maxValue, bool* inverted) {
    *inverted = false;
    if (decode.isNull()) return true;
    if (!decode.isArray() || decode.getArrayNItems() != 2 * components) return false;
    bool plain = true;
    bool flipped = true;
    for (int i = 0; i < components; ++i) {
        double lo = 0;
        double hi = 0;
        if (!decode.getArrayItem(2 * i).getValueAsNumber(lo) ||
            !decode.getArrayItem(2 * i + 1).getValueAsNumber(hi))
            return false;
        plain = plain && lo == 0 && hi == maxValue;
        flipped = flipped && lo == maxValue && hi == 0;
    }
    *inverted = flipped && !plain;
    return plain || flipped;
}

std::vector<std::string> filterNames(QPDFObjectHandle filter, bool* ok) {
    std::vector<std::string> names;
    *ok = true;
    if (filter.isNull()) return names;
    if (filter.isName()) {
        names.push_back(filter.getName());
    } else if (filter.isArray()) {
        for (int i = 0; i < filter.getArrayNItems() && *ok; ++i) {
            QPDFObjectHandle item = filter.getArrayItem(i);
            if (item.isName())
                names.push_back(item.getName());
            else
                *ok = false;
        }
    } else {
        *ok = false;
    }
    return names;
}

bool losslessFilter(const std::string& name) {
    static const char* const kNames[] = {"/FlateDecode",     "/Fl", "/LZWDecode",      "/LZW",
                                         "/RunLengthDecode", "/RL", "/ASCIIHexDecode", "/AHx",
                                         "/ASCII85Decode",   "/A85"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return name == n; });
}

uint32_t sampleAt(const uint8_t* row, std::size_t index, int bits) {
    switch (bits) {
        case 8: return row[index];
        case 16:
            return static_cast<uint32_t>(row[2 * index] << 8 | row[2 * index + 1]);  // big-endian
        default: {
            const std::size_t bit = index * static_cast<std::size_t>(bits);
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return (static_cast<uint32_t>(row[bit / 8]) >> shift) & ((1u << bits) - 1);
        }
    }
}

// One row of decoded samples to gray by the common rule.
struct RowConverter {
    ColourSpace space;
    int bits = 8;
    bool inverted = false;

    void convert(const uint8_t* row, int32_t width, uint8_t* out) const {
        const uint32_t m = bits == 16 ? 65535u : (1u << bits) - 1;
        const int n = space.components;
        for (int32_t x = 0; x < width; ++x) {
            const std::size_t first = static_cast<std::size_t>(x) * static_cast<std::size_t>(n);
            uint32_t v[4] = {};
            for (int c = 0; c < n; ++c) {
                v[c] = sampleAt(row, first + static_cast<std::size_t>(c), bits);
                if (inverted) v[c] = m - v[c];
            }
            uint32_t scale = m;
            if (space.indexed) {
                const int index = std::min<int>(static_cast<int>(v[0]), space.highest);
                const int baseComponents = componentsOf(space.model);
                const uint8_t* entry =
                    space.palette.data() +
                    static_cast<std::size_t>(index) * static_cast<std::size_t>(baseComponents);
                for (int c = 0; c < baseComponents; ++c) v[c] = entry[c];
                scale = 255;
            }
            out[x] = toGray(v, scale);
        }
    }

    uint8_t toGray(const uint32_t* v, uint32_t m) const {
        switch (space.model) {
            case Model::Gray: return detail::toGray8(v[0], m, m);
            case Model::Rgb: return detail::toGray8(detail::luma(v[0], v[1], v[2]), m, m);
            case Model::Cmyk: {
                // Ink subtracts from white: R = (M - C)(M - K) / M, and so on.
                const uint64_t k = m - v[3];
                auto channel = [&](uint32_t ink) {
                    return static_cast<uint32_t>(((m - ink) * k + m / 2) / m);
                };
                return detail::toGray8(detail::luma(channel(v[0]), channel(v[1]), channel(v[2])), m,
                                       m);
            }
        }
        return 0;
    }
};

// Receives the decoded stream and turns it into gray rows as they arrive,
// so that the page grows with the data. More data than the declared image
// needs stops the decoding: a stream that inflates past its image is a bomb
// or a lie, and either way not this image.
class RowPipeline : public Pipeline {
public:
    struct Overflow {};

    RowPipeline(GrayImage* page, const RowConverter& converter, std::size_t rowBytes)
        : Pipeline("image rows", nullptr), page_(page), converter_(converter), row_(rowBytes) {}

    void write(unsigned char const* data, std::size_t length) override {
        while (length > 0) {
            if (rows_ == page_->height) {
                overflow_ = true;
                throw Overflow();
            }
            const std::size_t n = std::min(length, row_.size() - filled_);
            std::memcpy(row_.data() + filled_, data, n);
            filled_ += n;
            data += n;
            length -= n;
            if (filled_ == row_.size()) {
                detail::growPixels(page_, int64_t{rows_} + 1);
                converter_.convert(
                    row_.data(), page_->width,
                    page_->pixels.data() +
                        static_cast<std::size_t>(rows_) * static_cast<std::size_t>(page_->width));
                ++rows_;
                filled_ = 0;
            }
        }
    }
    void finish() override {}

    int32_t rows() const { return rows_; }
    bool overflowed() const { return overflow_; }

private:
    GrayImage* page_;
    RowConverter converter_;
    std::vector<uint8_t> row_;
    std::size_t filled_ = 0;
    int32_t rows_ = 0;
    bool overflow_ = false;
};

void invertPixels(GrayImage* page) {
    for (uint8_t& p : page->pixels) p = static_cast<uint8_t>(255 - p);
}

// The orientation that turns a page clockwise by a multiple of 90 degrees,
// as /Rotate asks.
int orientationOfRotate(int degrees) {
    return degrees == 90 ? 6 : degrees == 180 ? 3 : degrees == 270 ? 8 : kUpright;
}

// Group 4 data, as a stream holds them, through the TIFF reader: they are
// put in a one-strip TIFF whose photometric makes the reader's gray the
// image's sample value (0 or 255) before /Decode.
std::vector<uint8_t> ccittAsTiff(const std::vector<uint8_t>& data, int32_t width, int32_t height,
                                 bool blackIs1) {
    ScratchFile scratch;
    {
        TiffHandle tif(scratch.openTiff("w"));
        if (!tif) damaged("cannot stage the CCITT data");
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // The decoder gives black runs as 1 bits; a PDF sample is 0 for
        // black unless /BlackIs1.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                     blackIs1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(height));
        if (TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data.data()),
                              static_cast<tmsize_t>(data.size())) < 0 ||
            TIFFWriteDirectory(t) == 0)
            damaged("cannot stage the CCITT data");
    }
    return scratch.bytes();
}

bool dictFlag(QPDFObjectHandle dict, const char* key) {
    QPDFObjectHandle v = dict.isDictionary() ? dict.getKey(key) : QPDFObjectHandle::newNull();
    return v.isBool() && v.getBoolValue();
}

// The single decode parameters of a one-filter stream.
QPDFObjectHandle singleParms(QPDFObjectHandle parms) {
    if (parms.isArray())
        return parms.getArrayNItems() == 1 ? parms.getArrayItem(0) : QPDFObjectHandle::newNull();
    return parms;
}

// An image XObject as the reader takes it at its pixels.
struct ImageKind {
    long long width = 0;
    long long height = 0;
    int bits = 8;
    ColourSpace space;
    bool inverted = false;   // /Decode maps every component the other way round
    bool dct = false;        // DCT, the last filter
    bool dctBehind = false;  // DCT behind lossless filters (an optimiser's Flate over a JPEG)
    bool ccitt = false;      // one CCITT filter, Group 4
    bool blackIs1 = false;   // CCITT: /BlackIs1
};

// What drawing a page would cost poppler, counted with qpdf before poppler
// is handed the page: every operator of its content, of the forms it draws
// (a form drawn twice counted twice, so that forms nested n deep that each
// draw the next twice count 2^n times), of its annotations' appearances and
// of the glyphs of its Type 3 fonts, and every image it draws, whose
// declared size is held to the page limits and whose pixels count one
// operation per 64. Each form is parsed once; its cost for one draw is kept.
class DrawCost {
public:
    DrawCost(const ReadLimits& limits) : limits_(limits) {}

    // Throws TooLarge when the page would cost more than the limit.
    void checkPage(QPDFPageObjectHelper& page) {
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        add(costOfContent(
            [&](QPDFObjectHandle::ParserCallbacks* callbacks) { page.parseContents(callbacks); },
            resources, 0));
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        for (int i = 0; annots.isArray() && i < annots.getArrayNItems(); ++i) {
            QPDFObjectHandle normal = annots.getArrayItem(i).getKeyIfDict("/AP").getKeyIfDict("/N");
            if (normal.isStream()) {
                add(costOfForm(normal, resources, 0));
            } else if (normal.isDictionary()) {
                for (const std::string& key : normal.getKeys())
                    if (normal.getKey(key).isStream())
                        add(costOfForm(normal.getKey(key), resources, 0));
            }
        }
    }

private:
    // Deeper than this a form is refused: poppler stops nesting far sooner,
    // and the walk's own stack stays small.
    static constexpr int kMaxDepth = 64;
    static constexpr uint64_t kPixelsPerOperation = 64;

    class Counter : public QPDFObjectHandle::ParserCallbacks {
    public:
        Counter(DrawCost& cost, QPDFObjectHandle resources, int depth)
            : cost_(cost), resources_(std::move(resources)), depth_(depth) {}
        void handleObject(QPDFObjectHandle object, std::size_t, std::size_t) override {
            if (!object.isOperator()) {
                // Operands are kept only as far as an operator needs them:
                // the name of Do and Tf, and an inline image's dictionary.
                if (operands_.size() < 64) operands_.push_back(object);
                if (object.isString()) textBytes_ += object.getStringValue().size();
                if (object.isArray())
                    for (int i = 0; i < object.getArrayNItems() && i < 1 << 20; ++i)
                        if (object.getArrayItem(i).isString())
                            textBytes_ += object.getArrayItem(i).getStringValue().size();
                return;
            }
            const std::string op = object.getOperatorValue();
            total_ = saturate(total_ + 1);
            if (op == "Do" && !operands_.empty() && operands_.back().isName()) {
                QPDFObjectHandle x =
                    resources_.getKeyIfDict("/XObject").getKeyIfDict(operands_.back().getName());
                if (x.isStream()) {
                    QPDFObjectHandle subtype = x.getDict().getKey("/Subtype");
                    if (subtype.isName() && subtype.getName() == "/Image")
                        total_ =
                            saturate(total_ + cost_.costOfImage(x.getDict(), "/Width", "/Height"));
                    else if (subtype.isName() && subtype.getName() == "/Form")
                        total_ = saturate(total_ + cost_.costOfForm(x, resources_, depth_ + 1));
                }
            } else if (op == "ID") {
                QPDFObjectHandle dict = QPDFObjectHandle::newDictionary();
                for (std::size_t i = 0; i + 1 < operands_.size(); i += 2)
                    if (operands_[i].isName())
                        dict.replaceKey(operands_[i].getName(), operands_[i + 1]);
                const bool longNames = dict.hasKey("/Width");
                total_ = saturate(total_ + cost_.costOfImage(dict, longNames ? "/Width" : "/W",
                                                             longNames ? "/Height" : "/H"));
            } else if (op == "Tf" && !operands_.empty() && operands_.front().isName()) {
                glyphCost_ = cost_.costOfType3(
                    resources_.getKeyIfDict("/Font").getKeyIfDict(operands_.front().getName()),
                    depth_ + 1);
            } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
                // Each byte may draw one glyph of a Type 3 font.
                if (glyphCost_ > 0) total_ = saturate(total_ + cost_.times(glyphCost_, textBytes_));
            }
            if (op != "BI") operands_.clear();
            textBytes_ = 0;
            if (total_ > cost_.limits_.pdfRenderOperations) terminateParsing();
        }
        void handleEOF() override {}
        uint64_t total() const { return total_; }

    private:
        uint64_t saturate(uint64_t v) const {
            return std::min<uint64_t>(v, cost_.limits_.pdfRenderOperations + 1);
        }
        DrawCost& cost_;
        QPDFObjectHandle resources_;
        int depth_;
        std::vector<QPDFObjectHandle> operands_;
        uint64_t textBytes_ = 0;
        uint64_t glyphCost_ = 0;
        uint64_t total_ = 0;
    };

    void add(uint64_t cost) {
        spent_ = std::min<uint64_t>(spent_ + cost, limits_.pdfRenderOperations + 1);
        if (spent_ > limits_.pdfRenderOperations)
            throw ImageError(ErrorKind::TooLarge, "PDF page: drawing it takes more than " +
                                                      std::to_string(limits_.pdfRenderOperations) +
                                                      " operations (--pdf-operations)");
    }

    uint64_t times(uint64_t a, uint64_t b) const {
        const uint64_t cap = limits_.pdfRenderOperations + 1;
        return a != 0 && b > cap / a ? cap : std::min(a * b, cap);
    }

    uint64_t costOfContent(const std::function<void(QPDFObjectHandle::ParserCallbacks*)>& parse,
                           QPDFObjectHandle resources, int depth) {
        if (depth > kMaxDepth) damaged("forms nested more than 64 deep");
        Counter counter(*this, std::move(resources), depth);
        try {
            parse(&counter);
        } catch (const QPDFExc&) {
            // Content qpdf cannot parse to its end: what came before it is
            // counted, and poppler says what is wrong with the rest.
        }
        return counter.total();
    }

    // One draw of a form; a form without resources of its own uses those
    // of what draws it, so such a form is not kept for another caller.
    uint64_t costOfForm(QPDFObjectHandle form, QPDFObjectHandle callerResources, int depth) {
        QPDFObjectHandle own = form.getDict().getKey("/Resources");
        const bool keep = own.isDictionary() && form.isIndirect();
        const QPDFObjGen id = form.getObjGen();
        if (keep) {
            const auto known = forms_.find(id);
            if (known != forms_.end()) {
                if (known->second == kDrawing) damaged("a form that draws itself");
                return known->second;
            }
            forms_[id] = kDrawing;
        }
        if (form.isIndirect()) {
            if (!drawing_.insert(id).second) damaged("a form that draws itself");
        }
        const uint64_t cost = costOfContent(
            [&](QPDFObjectHandle::ParserCallbacks* callbacks) { form.parseAsContents(callbacks); },
            own.isDictionary() ? own : callerResources, depth);
        if (form.isIndirect()) drawing_.erase(id);
        if (keep) forms_[id] = cost;
        return cost;
    }

    // The largest cost of one glyph of a Type 3 font; 0 for other fonts.
    uint64_t costOfType3(QPDFObjectHandle font, int depth) {
        QPDFObjectHandle subtype = font.getKeyIfDict("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/Type3") return 0;
        QPDFObjectHandle procs = font.getKey("/CharProcs");
        QPDFObjectHandle resources = font.getKey("/Resources");
        uint64_t most = 1;
        if (!procs.isDictionary()) return most;
        for (const std::string& key : procs.getKeys()) {
            QPDFObjectHandle proc = procs.getKey(key);
            if (proc.isStream()) most = std::max(most, costOfForm(proc, resources, depth));
        }
        return most;
    }

    // An image's declared size against the page limits, and its pixels.
    uint64_t costOfImage(QPDFObjectHandle dict, const char* widthKey, const char* heightKey) const {
        QPDFObjectHandle w = dict.getKey(widthKey);
        QPDFObjectHandle h = dict.getKey(heightKey);
        if (!w.isInteger() || !h.isInteger()) return 1;  // poppler refuses it
        detail::checkDimensions(w.getIntValue(), h.getIntValue(), limits_, "PDF image");
        const uint64_t pixels =
            static_cast<uint64_t>(w.getIntValue()) * static_cast<uint64_t>(h.getIntValue());
        return 1 + pixels / kPixelsPerOperation;
    }

    static constexpr uint64_t kDrawing = UINT64_MAX;
    const ReadLimits& limits_;
    uint64_t spent_ = 0;
    std::map<QPDFObjGen, uint64_t> forms_;
    std::set<QPDFObjGen> drawing_;
};

// A stream's bytes into a buffer that keeps its memory from stream to
// stream.
class RawPipeline : public Pipeline {
public:
    explicit RawPipeline(std::vector<uint8_t>* out) : Pipeline("raw stream", nullptr), out_(out) {
        out_->clear();
    }
    void write(unsigned char const* data, std::size_t length) override {
        out_->insert(out_->end(), data, data + length);
    }
    void finish() override {}

private:
    std::vector<uint8_t>* out_;
};

}  // namespace

// ---------------------------------------------------------------------------

struct PdfPages::State {
    std::shared_ptr<const ByteSource> source;
    ReadLimits limits;
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    std::size_t next = 0;
    bool repaired = false;
    std::string repair;  // qpdf's first warning
    std::string why;     // why the last page is rendered
    // Loaded at the first page that needs rendering.
    std::shared_ptr<Buffer> renderCopy;  // what poppler reads, kept while it does
    std::unique_ptr<poppler::document> rendered;

    // False when the page is not one image over the page, or its image is of
    // a kind left to poppler.
    bool takeImage(QPDFPageObjectHelper& page, const PageGeometry& geometry, GrayImage* out,
                   const PageAdmission& admit);
    // The image over the last page, whether it was taken at its pixels or
    // is of a kind that the page is rendered for.
    QPDFObjGen scan;
    bool decodeImage(QPDFObjectHandle image, GrayImage* out, const PageAdmission& admit);
    // What the image is and whether it is read at its pixels: false for an
    // image left to poppler.
    bool readImageKind(QPDFObjectHandle dict, ImageKind* kind);
    bool readCcittParms(QPDFObjectHandle parms, ImageKind* kind);
    // DCT through the JPEG reader, Group 4 through the TIFF reader.
    bool decodeThroughReader(QPDFObjectHandle image, const ImageKind& kind, GrayImage* out);
    bool jpegBehindFilters(QPDFObjectHandle image, const ImageKind& kind,
                           std::vector<uint8_t>* jpeg);
    bool decodeLossless(QPDFObjectHandle image, const ImageKind& kind, GrayImage* out);
    // Draws page index into picture.
    void render(std::size_t index, double unit, const PageAdmission& admit);
    void takePicture(GrayImage* out);
    void takePicture(LaidOutPage* out);
    poppler::image picture;          // the page poppler drew last, until it is taken
    uint64_t workingBytes = 0;       // of the page being read, beside its own buffers
    int rotation = kUpright;         // the orientation /Rotate gives the page being read
    std::vector<uint8_t> rawStream;  // a DCT or CCITT image's stream, as stored
};

bool PdfPages::State::takeImage(QPDFPageObjectHelper& page, const PageGeometry& geometry,
                                GrayImage* out, const PageAdmission& admit) {
    why = "its content is not one image over the page";
    if (!(geometry.width() > 0) || !(geometry.height() > 0)) return false;
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    ScanPageFinder finder(geometry, resources.getKeyIfDict("/XObject"));
    try {
        page.parseContents(&finder);
    } catch (const QPDFExc&) {
        return false;  // poppler says what is wrong with it
    }
    const std::string name = finder.imageName();
    if (name.empty()) return false;
    QPDFObjectHandle image = resources.getKeyIfDict("/XObject").getKeyIfDict(name);
    if (!image.isStream()) return false;
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Image") return false;
    scan = image.getObjGen();
    why = "its image is of a kind only rendering reads";
    rotation = orientationOfRotate(geometry.rotate);
    if (!decodeImage(image, out, admit)) return false;
    out->dpiX = plausibleDpi(out->width / (geometry.width() * geometry.unit / kPointsPerInch));
    out->dpiY = plausibleDpi(out->height / (geometry.height() * geometry.unit / kPointsPerInch));
    orientPage(out, orientationOfRotate(geometry.rotate));
    return true;
}

bool PdfPages::State::decodeImage(QPDFObjectHandle image, GrayImage* out,
                                  const PageAdmission& admit) {
    ImageKind kind;
    if (!readImageKind(image.getDict(), &kind)) return false;
    workingBytes = orientationBytes(rotation, kind.width, kind.height);
    const bool swaps = swapsSides(rotation);
    if (admit)
        admit(static_cast<int32_t>(swaps ? kind.height : kind.width),
              static_cast<int32_t>(swaps ? kind.width : kind.height));
    detail::startPage(out);
    out->width = static_cast<int32_t>(kind.width);
    out->height = static_cast<int32_t>(kind.height);
    if (kind.dct || kind.ccitt) return decodeThroughReader(image, kind, out);
    return decodeLossless(image, kind, out);
}

bool PdfPages::State::readImageKind(QPDFObjectHandle dict, ImageKind* kind) {
    if (dictFlag(dict, "/ImageMask") || !dict.getKey("/SMask").isNull() ||
        !dict.getKey("/Mask").isNull())
        return false;
    QPDFObjectHandle w = dict.getKey("/Width");
    QPDFObjectHandle h = dict.getKey("/Height");
    QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
    if (!w.isInteger() || !h.isInteger()) damaged("an image without a /Width or /Height");
    const long long width = w.getIntValue();
    const long long height = h.getIntValue();
    detail::checkDimensions(width, height, limits, "PDF image");
    kind->width = width;
    kind->height = height;
    bool filtersOk = false;
    const std::vector<std::string> filters = filterNames(dict.getKey("/Filter"), &filtersOk);
    if (!filtersOk) return false;
    const bool dct = !filters.empty() &&
                     (filters.back() == "/DCTDecode" || filters.back() == "/DCT") &&
                     std::all_of(filters.begin(), filters.end() - 1, losslessFilter);
    const bool ccitt =
        filters.size() == 1 && (filters[0] == "/CCITTFaxDecode" || filters[0] == "/CCF");
    const bool lossless = std::all_of(filters.begin(), filters.end(), losslessFilter);
    kind->dctBehind = dct && filters.size() > 1;
    if (!dct && !ccitt && !lossless) {
        why = "its image is " + (filters.empty() ? std::string("?") : filters.back().substr(1)) +
              " data";
        return false;  // JBIG2, JPX and the like
    }
    kind->dct = dct;
    kind->ccitt = ccitt;

    const int bits = bpc.isInteger() ? static_cast<int>(bpc.getIntValue()) : (ccitt ? 1 : 0);
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) return false;
    kind->bits = bits;
    ColourSpace& space = kind->space;
    QPDFObjectHandle spaceObject = dict.getKey("/ColorSpace");
    if (ccitt && spaceObject.isNull())
        space = ColourSpace(Model::Gray);
    else if (!readColourSpace(spaceObject, &space))
        return false;
    const double maxSample = space.indexed ? (1 << bits) - 1 : 1;
    bool& inverted = kind->inverted;
    if (!readDecode(dict.getKey("/Decode"), space.components, maxSample, &inverted)) return false;
    if (space.indexed && inverted) return false;

    if (ccitt && (bits != 1 || space.model != Model::Gray || space.indexed)) return false;
    if (dct && (bits != 8 || space.indexed || space.model == Model::Cmyk ||
                (inverted && space.model != Model::Gray)))
        return false;
    return !ccitt || readCcittParms(singleParms(dict.getKey("/DecodeParms")), kind);
}

bool PdfPages::State::readCcittParms(QPDFObjectHandle parms, ImageKind* kind) {
    if (!parms.isDictionary()) return false;
    QPDFObjectHandle k = parms.getKey("/K");
    QPDFObjectHandle columns = parms.getKey("/Columns");
    QPDFObjectHandle rows = parms.getKey("/Rows");
    // Group 4 only; Group 3 and byte-aligned data are rendered.
    if (!k.isInteger() || k.getIntValue() >= 0 || dictFlag(parms, "/EncodedByteAlign"))
        return false;
    if (!(columns.isNull() ? kind->width == 1728
                           : columns.isInteger() && columns.getIntValue() == kind->width))
        return false;
    if (!rows.isNull() &&
        !(rows.isInteger() && (rows.getIntValue() == kind->height || rows.getIntValue() == 0)))
        return false;
    kind->blackIs1 = dictFlag(parms, "/BlackIs1");
    return true;
}

namespace {

// Bytes up to a cap; past it, the rest is refused.
class CappedBuffer : public Pipeline {
public:
    struct Full {};
    CappedBuffer(std::vector<uint8_t>* bytes, std::size_t cap)
        : Pipeline("capped", nullptr), bytes_(bytes), cap_(cap) {
        bytes_->clear();
    }
    void write(unsigned char const* data, std::size_t length) override {
        if (length > cap_ - bytes_->size()) {
            full_ = true;
            throw Full();
        }
        bytes_->insert(bytes_->end(), data, data + length);
    }
    void finish() override {}
    bool full() const { return full_; }

private:
    std::vector<uint8_t>* bytes_;
    std::size_t cap_;
    bool full_ = false;
};

}  // namespace

// The JPEG data behind an image's lossless filters: the raw data in a
// stream of their own with those filters alone, decoded by qpdf. A JPEG
// is smaller than its pixels but for a few segments; data that inflate
// past the pixels and a megabyte are not read (the page is rendered).
bool PdfPages::State::jpegBehindFilters(QPDFObjectHandle image, const ImageKind& kind,
                                        std::vector<uint8_t>* jpeg) {
    QPDFObjectHandle dict = image.getDict();
    QPDFObjectHandle filters = dict.getKey("/Filter");
    QPDFObjectHandle parms = dict.getKey("/DecodeParms");
    const int n = filters.getArrayNItems() - 1;
    QPDFObjectHandle ahead = QPDFObjectHandle::newArray();
    QPDFObjectHandle aheadParms = QPDFObjectHandle::newArray();
    for (int i = 0; i < n; ++i) {
        ahead.appendItem(filters.getArrayItem(i));
        aheadParms.appendItem(parms.isArray() && i < parms.getArrayNItems()
                                  ? parms.getArrayItem(i)
                                  : QPDFObjectHandle::newNull());
    }
    const std::shared_ptr<Buffer> raw = image.getRawStreamData();
    QPDFObjectHandle staged = pdf.newStream(raw);
    staged.getDict().replaceKey("/Filter", ahead);
    staged.getDict().replaceKey("/DecodeParms", aheadParms);
    const uint64_t pixels = static_cast<uint64_t>(kind.width) * static_cast<uint64_t>(kind.height) *
                            static_cast<uint64_t>(kind.space.components);
    CappedBuffer out(jpeg, static_cast<std::size_t>(pixels + (uint64_t{1} << 20)));
    bool decoded = false;
    try {
        decoded = staged.pipeStreamData(&out, 0, qpdf_dl_generalized);
    } catch (const CappedBuffer::Full&) {
    }
    // The stream is in no page; its copy of the data is let go.
    staged.replaceStreamData("", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    if (out.full()) {
        why = "its image's JPEG data inflate past its pixels";
        return false;
    }
    if (!decoded) damaged("cannot decode an image stream");
    return true;
}

bool PdfPages::State::decodeThroughReader(QPDFObjectHandle image, const ImageKind& kind,
                                          GrayImage* out) {
    // The raw stream (no larger than the file) into a buffer kept from page
    // to page, and decoded into the page's own buffer, which the caller
    // keeps too: a document of scanned pages maps their memory once. A JPEG
    // behind lossless filters is that buffer once they are undone.
    if (kind.dctBehind) {
        if (!jpegBehindFilters(image, kind, &rawStream)) {
            *out = GrayImage();
            return false;
        }
    } else {
        RawPipeline raw(&rawStream);
        bool filtered = false;
        if (!image.pipeStreamData(&raw, &filtered, 0, qpdf_dl_none))
            damaged("cannot read an image stream");
    }
    std::vector<uint8_t> staged;
    if (kind.ccitt) staged = ccittAsTiff(rawStream, out->width, out->height, kind.blackIs1);
    auto memory = kind.ccitt ? std::make_shared<MemorySource>(staged.data(), staged.size())
                             : std::make_shared<MemorySource>(rawStream.data(), rawStream.size());
    const int32_t width = out->width;
    const int32_t height = out->height;
    try {
        std::unique_ptr<PageReader> reader =
            kind.dct ? detail::openJpegData(memory, limits) : detail::openTiffPages(memory, limits);
        if (!reader->next(out)) damaged("an empty image stream");
    } catch (const ImageError& e) {
        // Group 4 data that end early are the PDF's, said as for its other
        // images (the TIFF they are staged in is the reader's own).
        if (!kind.dct && e.kind() == ErrorKind::Truncated)
            throw ImageError(ErrorKind::Truncated,
                             "truncated PDF: an image's data end before the image does");
        // The JPEG or TIFF reader's words, said of the PDF's image.
        throw ImageError(e.kind(), std::string("PDF image: ") + e.what());
    }
    if (out->width != width || out->height != height)
        damaged("an image stream whose size differs from its dictionary's");
    if (kind.inverted) invertPixels(out);
    return true;
}

// Flate, LZW, RunLength and the ASCII filters, with their predictors.
bool PdfPages::State::decodeLossless(QPDFObjectHandle image, const ImageKind& kind,
                                     GrayImage* out) {
    RowConverter converter{kind.space, kind.bits, kind.inverted};
    const uint64_t rowBits = static_cast<uint64_t>(kind.width) *
                             static_cast<uint64_t>(kind.space.components) *
                             static_cast<uint64_t>(kind.bits);
    // Without a pipeline qpdf only says whether it can decode the stream
    // (not when a predictor or a parameter is one it does not know: then
    // it would pass the raw data on).
    bool attempted = false;
    image.pipeStreamData(nullptr, &attempted, 0, qpdf_dl_specialized, true, false);
    if (!attempted) {
        *out = GrayImage();
        return false;
    }
    RowPipeline rows(out, converter, static_cast<std::size_t>((rowBits + 7) / 8));
    bool decoded = false;
    try {
        decoded = image.pipeStreamData(&rows, &attempted, 0, qpdf_dl_specialized, true, false);
    } catch (const RowPipeline::Overflow&) {
    }
    if (rows.overflowed()) damaged("an image stream inflates past the image it declares");
    if (rows.rows() < out->height)
        throw ImageError(ErrorKind::Truncated,
                         "truncated PDF: an image's data end before the image does");
    if (!decoded) damaged("cannot decode an image stream");
    return true;
}

namespace {

void quietPoppler(const std::string&, void*) {}

// poppler reports through one process-wide function; the command shows
// nothing of it, and an unreadable page is an error of its own.
void silencePoppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(quietPoppler, nullptr); });
}

}  // namespace

void PdfPages::State::render(std::size_t index, double unit, const PageAdmission& admit) {
    silencePoppler();
    DrawCost(limits).checkPage(pages[index]);
    if (!rendered) {
        // poppler is handed the document as qpdf writes it out again, not the
        // file's own bytes: a damaged cross-reference table makes poppler
        // rebuild it and size its table by the largest object number it finds
        // in the bytes, gigabytes for a small file. qpdf has already read
        // the document (rebuilding what it had to within the file's size);
        // its copy has a sound table of the objects that exist.
        std::shared_ptr<Buffer> copy;
        try {
            QPDFWriter writer(pdf);
            writer.setOutputMemory();
            writer.setPreserveEncryption(false);
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setDeterministicID(true);
            writer.write();
            copy = writer.getBufferSharedPointer();
        } catch (...) {
            rethrowAsImageError();
        }
        if (!copy || copy->getSize() > static_cast<std::size_t>(INT_MAX))
            throw ImageError(ErrorKind::TooLarge, "PDF: a file over 2 GB cannot be rendered");
        renderCopy = std::move(copy);
        rendered.reset(poppler::document::load_from_raw_data(
            reinterpret_cast<const char*>(renderCopy->getBuffer()),
            static_cast<int>(renderCopy->getSize())));
        if (!rendered) damaged("poppler cannot open it");
        if (rendered->is_locked())
            throw ImageError(ErrorKind::Unsupported, "encrypted PDF: it needs a password to open");
    }
    if (static_cast<int>(index) >= rendered->pages())
        damaged("poppler finds fewer pages than qpdf");
    std::unique_ptr<poppler::page> page(rendered->create_page(static_cast<int>(index)));
    if (!page) damaged("poppler cannot read page " + std::to_string(index + 1));
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    // poppler draws a unit of user space as a point: a page whose unit is
    // larger is drawn at that many times the resolution, so that its pixels
    // are of the resolution asked for.
    const double dpi = limits.pdfRenderDpi * unit;
    double pw = box.width() * dpi / kPointsPerInch;
    double ph = box.height() * dpi / kPointsPerInch;
    const poppler::page::orientation_enum turn = page->orientation();
    if (turn == poppler::page::landscape || turn == poppler::page::seascape) std::swap(pw, ph);
    // poppler rounds the page to whole pixels; the limits are checked on
    // the next pixel up, before anything of the page's size is taken.
    if (!(pw >= 0.5) || !(ph >= 0.5)) damaged("a page of no size");
    const double side = static_cast<double>(limits.maxDimension) + 2;
    detail::checkDimensions(static_cast<int64_t>(std::ceil(std::min(pw, side))),
                            static_cast<int64_t>(std::ceil(std::min(ph, side))), limits,
                            "PDF page");
    const int32_t width = static_cast<int32_t>(std::ceil(pw));
    const int32_t height = static_cast<int32_t>(std::ceil(ph));
    // poppler draws into a bitmap of its own, with an alpha plane, and
    // hands back a copy of it: three bytes a pixel, rows padded to 4 bytes,
    // held together while the copy is made (measured: a 29167 x 29167 page
    // peaks at 2.95 bytes a pixel), before the page's own buffers are filled.
    workingBytes =
        3 * static_cast<uint64_t>((int64_t{width} + 3) / 4 * 4) * static_cast<uint64_t>(height);
    if (admit) admit(width, height);
    poppler::page_renderer renderer;
    renderer.set_image_format(poppler::image::format_gray8);
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    picture = renderer.render_page(page.get(), dpi, dpi);
    if (!picture.is_valid() || picture.format() != poppler::image::format_gray8)
        damaged("poppler cannot render page " + std::to_string(index + 1));
    detail::checkDimensions(picture.width(), picture.height(), limits, "PDF page");
}

// The rendered picture into the page, row by row, then let go.
void PdfPages::State::takePicture(GrayImage* out) {
    detail::startPage(out);
    out->width = picture.width();
    out->height = picture.height();
    out->dpiX = out->dpiY = limits.pdfRenderDpi;
    out->pixels.resize(static_cast<std::size_t>(out->width) *
                       static_cast<std::size_t>(out->height));
    const std::size_t width = static_cast<std::size_t>(out->width);
    const std::size_t stride = static_cast<std::size_t>(picture.bytes_per_row());
    for (int32_t y = 0; y < out->height; ++y)
        std::memcpy(out->pixels.data() + static_cast<std::size_t>(y) * width,
                    picture.const_data() + static_cast<std::size_t>(y) * stride, width);
    picture = poppler::image();
}

void PdfPages::State::takePicture(LaidOutPage* out) {
    out->shape(picture.width(), picture.height());
    out->dpiX = out->dpiY = limits.pdfRenderDpi;
    const std::size_t width = static_cast<std::size_t>(out->width);
    const std::size_t stride = static_cast<std::size_t>(picture.bytes_per_row());
    for (int32_t y = 0; y < out->height; ++y)
        std::memcpy(out->row(y), picture.const_data() + static_cast<std::size_t>(y) * stride,
                    width);
    picture = poppler::image();
}

PdfPages::PdfPages(std::shared_ptr<const ByteSource> source, const ReadLimits& limits)
    : state_(std::make_unique<State>()) {
    state_->source = std::move(source);
    state_->limits = limits;
    if (state_->source->size() == 0) throw ImageError(ErrorKind::Truncated, "the file is empty");
    try {
        state_->pdf.setSuppressWarnings(true);
        state_->pdf.processInputSource(std::make_shared<SourceInput>(state_->source), "");
        state_->pages = QPDFPageDocumentHelper(state_->pdf).getAllPages();
        state_->repaired = state_->pdf.anyWarnings();
        if (state_->repaired) {
            const std::vector<QPDFExc> warnings = state_->pdf.getWarnings();
            state_->repair =
                warnings.empty() ? std::string("damaged") : warnings.front().getMessageDetail();
        }
    } catch (...) {
        rethrowAsImageError();
    }
    if (state_->pages.empty()) damaged("no pages");
    if (static_cast<int64_t>(state_->pages.size()) > limits.maxPages)
        throw ImageError(ErrorKind::TooLarge,
                         "PDF has more than " + std::to_string(limits.maxPages) + " pages");
}

PdfPages::~PdfPages() = default;

int64_t PdfPages::pageCount() { return static_cast<int64_t>(state_->pages.size()); }

bool PdfPages::next(GrayImage* page, const PageAdmission& admit) {
    State& s = *state_;
    if (s.next >= s.pages.size()) return false;
    const std::size_t index = s.next++;
    try {
        if (readPage(index, page, admit)) s.takePicture(page);
    } catch (...) {
        rethrowAsImageError();
    }
    return true;
}

bool PdfPages::nextLaidOut(LaidOutPage* page, GrayImage* staging, const PageAdmission& admit) {
    State& s = *state_;
    if (s.next >= s.pages.size()) return false;
    const std::size_t index = s.next++;
    try {
        if (readPage(index, staging, admit)) {
            s.takePicture(page);
        } else {
            layOut(*staging, page);
            staging->pixels.clear();
        }
    } catch (...) {
        rethrowAsImageError();
    }
    return true;
}

uint64_t PdfPages::workingBytes() const { return state_->workingBytes; }

bool PdfPages::readPage(std::size_t index, GrayImage* staging, const PageAdmission& admit) {
    State& s = *state_;
    notes_.clear();
    s.workingBytes = 0;
    if (index == 0 && s.repaired) notes_.push_back("damaged PDF, repaired by qpdf: " + s.repair);
    QPDFPageObjectHelper& helper = s.pages[index];
    const PageGeometry geometry = geometryOf(helper);
    lastOrigin_ = PdfPageOrigin();
    lastOrigin_.index = index;
    lastOrigin_.rotate = geometry.rotate;
    s.scan = QPDFObjGen();
    const bool taken = s.takeImage(helper, geometry, staging, admit);
    lastOrigin_.imageObject = s.scan.getObj();
    lastOrigin_.imageGeneration = s.scan.getGen();
    if (taken) {
        lastSource_ = PdfPageSource::Image;
        return false;
    }
    lastOrigin_.rendered = true;
    s.render(index, geometry.unit, admit);
    lastSource_ = PdfPageSource::Rendered;
    std::string dpi = std::to_string(s.limits.pdfRenderDpi);
    dpi.erase(dpi.find_last_not_of('0') + 1);
    if (!dpi.empty() && dpi.back() == '.') dpi.pop_back();
    notes_.push_back("rendered by poppler at " + dpi + " dpi: " + s.why);
    return true;
}

bool PdfPages::repaired() const { return state_->repaired; }

QPDF& PdfPages::document() { return state_->pdf; }

std::vector<GrayImage> decodePdf(const uint8_t* data, std::size_t size, const ReadLimits& limits) {
    PdfPages reader(std::make_shared<MemorySource>(data, size), limits);
    std::vector<GrayImage> pages;
    GrayImage page;
    while (reader.next(&page)) pages.push_back(std::move(page));
    return pages;
}

namespace detail {
std::unique_ptr<PageReader> openPdfPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits) {
    return std::make_unique<PdfPages>(std::move(source), limits);
}
}  // namespace detail

}  // namespace morvane::imageio
