// qpdf's headers ask which PointerHolder era the code is written for: the
// one of std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4

#include "imageio/pdf_keep.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <set>
#include <string>
#include <vector>

#include "imageio/pdf_spool.h"
#include "imageio/pdf_writer.h"

namespace morvane::imageio {

// Works by scattering: each white page pixel is put where it sat in the unturned image. Degrees
// other than 0, 90 and 180 take the 270 branch, so the caller must pass one of the four values.
BilevelImage unrotated(const BilevelImage& page, int degrees) {
    if (degrees == 0) return page;
    const bool quarter = degrees != 180;
    BilevelImage out;
    out.width = quarter ? page.height : page.width;
    out.height = quarter ? page.width : page.height;
    // The resolutions change places with the sides: a page read at 300 x 200 dpi after a quarter
    // turn goes back as 200 x 300.
    out.dpiX = quarter ? page.dpiY : page.dpiX;
    out.dpiY = quarter ? page.dpiX : page.dpiY;
    // Zero bits are black, so the loop below only has to set the white pixels.
    out.bits.assign(out.rowBytes() * static_cast<std::size_t>(out.height), 0);
    // Pixel (x, y) of the page as the reader turned it came from (sx, sy)
    // of the image; this is that map run the other way.
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x) {
            if (!page.white(x, y)) continue;
            int32_t sx = 0;
            int32_t sy = 0;
            // A 2 x 3 image turned by 90 is a 3 x 2 page. Its pixel (0, 0) came from (0, 2), the
            // image's bottom left, and its pixel (2, 1) from (1, 0), the top right.
            if (degrees == 90) {
                sx = y;
                sy = out.height - 1 - x;
            } else if (degrees == 180) {
                sx = out.width - 1 - x;
                sy = out.height - 1 - y;
            } else {
                sx = out.width - 1 - y;
                sy = x;
            }
            // The leftmost pixel is a byte's highest bit: sx = 10 is byte 1, mask 0x20.
            out.bits[static_cast<std::size_t>(sy) * out.rowBytes() +
                     static_cast<std::size_t>(sx) / 8] |= static_cast<uint8_t>(0x80u >> (sx % 8));
        }
    return out;
}

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw ImageError(ErrorKind::WriteFailed, "PDF writer: " + what);
}

using detail::SinkPipeline;
using detail::Spool;

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }

// A PDF rectangle may name either pair of opposite corners. They are put in order so that the
// differences replaceContent scales by are not negative.
QPDFObjectHandle::Rectangle visibleBox(QPDFPageObjectHelper& page) {
    QPDFObjectHandle box = page.getCropBox(false, false);
    if (!box.isRectangle()) box = page.getMediaBox(false);
    if (!box.isRectangle()) fail("a page without a valid /MediaBox");
    QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    if (r.llx > r.urx) std::swap(r.llx, r.urx);
    if (r.lly > r.ury) std::swap(r.lly, r.ury);
    return r;
}

}  // namespace

struct PdfKeepWriter::State {
    ByteSink* sink = nullptr;
    // Borrowed, like the sink. Replacements are made in the reader's own document, so when a later
    // page draws an image already replaced, the reader meets it in its new form.
    PdfPages* reader = nullptr;
    std::vector<QPDFPageObjectHelper> pages;
    // Shared with the data providers that fill() leaves in the document, which outlives this
    // writer.
    std::shared_ptr<Spool> store = std::make_shared<Spool>();
    std::set<QPDFObjGen> replaced;  // an image drawn on several pages is replaced once
    // Also the index the next page must have.
    std::size_t added = 0;
    bool finished = false;

    // The stream's data replaced by the page's Group 4 data.
    void fill(QPDFObjectHandle image, const BilevelImage& page) {
        const std::vector<uint8_t> strip = encodeG4Strip(page);
        const uint64_t at = store->append(strip);
        const uint64_t count = strip.size();
        QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
        parms.replaceKey("/K", QPDFObjectHandle::newInteger(-1));
        parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(page.width));
        parms.replaceKey("/Rows", QPDFObjectHandle::newInteger(page.height));
        // Black runs decode to 0, black in DeviceGray: ink shows black.
        parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));
        QPDFObjectHandle dict = image.getDict();
        // The old entries may describe, say, 8-bit RGB; left in place they would misread the new
        // one-bit samples.
        dict.replaceKey("/ColorSpace", name("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(1));
        // The reader's pixels already had /Decode applied; a kept [1 0] would invert them again.
        dict.removeKey("/Decode");
        // A local copy lets the lambda hold the spool itself rather than this State, which is gone
        // once the writer is destroyed.
        const std::shared_ptr<Spool> held = store;
        image.replaceStreamData([held, at, count](Pipeline* out) { held->copy(at, count, out); },
                                name("/CCITTFaxDecode"), parms);
    }

    void replaceImage(const PdfPageOrigin& origin, const BilevelImage& page) {
        const QPDFObjGen id(origin.imageObject, origin.imageGeneration);
        // Later pages that draw the same image return here, so the first page's pixels serve for
        // them all.
        if (!replaced.insert(id).second) return;
        QPDFObjectHandle image = reader->document().getObject(id);
        if (!image.isStream()) fail("a page's image is gone");
        QPDFObjectHandle dict = image.getDict();
        if (origin.rendered) {
            // The render of the page stands in for the image it shows, at
            // the render's size; what made the image one for rendering
            // (masks, stencils, alternates for print) goes with its pixels.
            dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
            dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
            for (const char* key : {"/SMask", "/Mask", "/ImageMask", "/SMaskInData", "/Alternates"})
                dict.removeKey(key);
        } else if (!dict.getKey("/Width").isInteger() ||
                   dict.getKey("/Width").getIntValue() != page.width ||
                   !dict.getKey("/Height").isInteger() ||
                   dict.getKey("/Height").getIntValue() != page.height) {
            // An image read at its pixels keeps its /Width and /Height, so data of another size
            // would not fit the dictionary.
            fail("a page's image is not the size it was read at");
        }
        fill(image, page);
    }

    // The page's content becomes its image over the visible box; the
    // page's other keys (annotations, boxes, /Rotate) stay.
    void replaceContent(QPDFPageObjectHelper& helper, const BilevelImage& page) {
        QPDF& pdf = reader->document();
        const QPDFObjectHandle::Rectangle box = visibleBox(helper);
        QPDFObjectHandle image = pdf.newStream();
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", name("/XObject"));
        dict.replaceKey("/Subtype", name("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(page.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(page.height));
        fill(image, page);
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        // An image fills the unit square, so the matrix scales it to the box and moves it to the
        // lower left corner: a box [10 20 605 862] gives 595 0 0 842 10 20.
        const std::string content =
            "q " +
            QPDFMatrix(box.urx - box.llx, 0, 0, box.ury - box.lly, box.llx, box.lly).unparse() +
            " cm /Im0 Do Q";
        QPDFObjectHandle pageObject = helper.getObjectHandle();
        // Set on the page itself, a new dictionary overrides inherited resources and leaves those
        // shared with other pages alone.
        pageObject.replaceKey("/Resources", resources);
        pageObject.replaceKey("/Contents", pdf.newStream(content));
        pageObject.removeKey("/Group");  // of the content it had
    }
};

PdfKeepWriter::PdfKeepWriter(ByteSink& sink, PdfPages& reader) : state_(std::make_unique<State>()) {
    state_->sink = &sink;
    state_->reader = &reader;
    try {
        state_->pages = QPDFPageDocumentHelper(reader.document()).getAllPages();
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// Defined here because unique_ptr needs the complete State to delete it.
PdfKeepWriter::~PdfKeepWriter() = default;

void PdfKeepWriter::addPage(const BilevelImage& page) {
    State& s = *state_;
    if (s.finished) fail("already finished");
    const PdfPageOrigin origin = s.reader->lastOrigin();
    // Adding one page twice fails too: after page 0 the count is 1 while the reader's last index
    // is still 0.
    if (origin.index != s.added || origin.index >= s.pages.size())
        fail("the pages are not the document's, in order");
    try {
        // The page keeps its /Rotate, so pixels stored as read would be turned twice. A 2480 x
        // 3508 image under /Rotate 90 is read as 3508 x 2480 and goes back as 2480 x 3508.
        const BilevelImage upright = unrotated(page, origin.rotate);
        // Object number 0 belongs to no PDF object; the reader leaves it when it finds no single
        // image over the page.
        if (origin.imageObject != 0)
            s.replaceImage(origin, upright);  // the page's content kept
        else
            s.replaceContent(s.pages[origin.index], upright);
    } catch (const ImageError&) {
        throw;
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // Counted only on success, so after a failed page finish() refuses to write.
    ++s.added;
}

void PdfKeepWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    // Set before the checks: a second call returns at once, even after a failure, and addPage()
    // takes no more pages.
    s.finished = true;
    // Checked before the writer exists, so an incomplete document sends nothing to the sink.
    if (s.added != s.pages.size()) fail("the document's pages are not all written");
    SinkPipeline out(*s.sink);
    try {
        QPDF& pdf = s.reader->document();
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&out);
        // Streams other than the pages' images go out as they came in.
        writer.setDecodeLevel(qpdf_dl_none);
        // Streams stored without a filter, such as the content replaceContent() makes, are
        // deflated on the way out.
        writer.setCompressStreams(true);
        // qpdf cannot derive a deterministic ID for encrypted output, and an encrypted document
        // stays encrypted here.
        if (!pdf.isEncrypted()) writer.setDeterministicID(true);
        writer.write();
    } catch (const ImageError&) {
        throw;
    } catch (const std::exception& e) {
        fail(e.what());
    }
    // The spool is read only while write() pulls the images' data, so its state is asked for
    // afterwards.
    if (s.store->failed()) fail("cannot read back a page's data");
}

}  // namespace morvane::imageio
