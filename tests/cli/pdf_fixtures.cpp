// Builds PDF files in memory from page descriptions and hands them back as bytes. One path turns
// the page structs into qpdf objects: an image stream, optional forms that draw it, a page
// dictionary and a content stream, appended in list order. The other reopens finished bytes and
// adds crop boxes, links, an outline and metadata. Both end in a QPDFWriter that writes through a
// pipeline into a vector, which is complete only after write() returns.
#define POINTERHOLDER_TRANSITION 4

#include "pdf_fixtures.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <sstream>

namespace morvane::fixtures {
namespace {

// Last link of a qpdf pipeline chain, hence the null next pipeline. It appends to a vector it does
// not own, so that vector must outlive it. Bytes are stored as they arrive, which leaves finish()
// nothing to flush.
class VectorPipeline : public Pipeline {
public:
    explicit VectorPipeline(std::vector<uint8_t>* out) : Pipeline("fixture", nullptr), out_(out) {}
    void write(unsigned char const* data, std::size_t length) override {
        out_->insert(out_->end(), data, data + length);
    }
    void finish() override {}

private:
    std::vector<uint8_t>* out_;
};

// Default stream formatting keeps six significant digits and drops trailing zeros: 86.4 stays
// "86.4" and 14400.0 becomes "14400". From a million up it switches to exponents, which PDF
// numbers do not have, so page sizes must stay below that.
std::string number(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

}  // namespace

// Values given as PDF syntax are parsed without checks against the image data, so a test can
// declare sizes or filters that the data contradict. Either password turns encryption on; with the
// owner's alone the user password is empty and the file opens without one.
std::vector<uint8_t> pdf(const std::vector<PdfPage>& pages, const std::string& userPassword,
                         const std::string& ownerPassword) {
    QPDF doc;
    doc.emptyPDF();
    for (const PdfPage& p : pages) {
        QPDFObjectHandle image = doc.newStream(std::string(p.data.begin(), p.data.end()));
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
        dict.replaceKey("/Width", QPDFObjectHandle::newInteger(p.width));
        dict.replaceKey("/Height", QPDFObjectHandle::newInteger(p.height));
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(p.bits));
        dict.replaceKey("/ColorSpace", QPDFObjectHandle::parse(p.colorSpace));
        // An empty string leaves its key out of the dictionary altogether. With a filter set, the
        // data must already be encoded that way.
        if (!p.filter.empty()) dict.replaceKey("/Filter", QPDFObjectHandle::parse(p.filter));
        if (!p.decodeParms.empty())
            dict.replaceKey("/DecodeParms", QPDFObjectHandle::parse(p.decodeParms));
        if (!p.decode.empty()) dict.replaceKey("/Decode", QPDFObjectHandle::parse(p.decode));
        // A given mediaBox is pasted in as it stands, so "null" yields a page without a box.
        const std::string box =
            p.mediaBox.empty() ? "[0 0 " + number(p.pageWidth) + " " + number(p.pageHeight) + "]"
                               : p.mediaBox;
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox " + box +
                                                        " /Resources << >> " + p.pageKeys + " >>");
        page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
        if (!p.form.empty()) {
            QPDFObjectHandle form = doc.newStream(p.form);
            form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1000 1000]"));
            page.getKey("/Resources").getKey("/XObject").replaceKey("/Tx0", form);
        }
        // Works from the innermost form outwards, so the page's /Fm0 ends up as the outermost.
        // With nestedForms = 2, depth 1 draws the image twice and depth 0 draws that form twice:
        // four draws from two forms, and 2^40 from forty.
        for (int depth = p.nestedForms - 1; depth >= 0; --depth) {
            // Each form draws the one below it (the image at the bottom) twice.
            const bool last = depth == p.nestedForms - 1;
            // The render cost test counts these operators: five in the innermost form, two in the
            // others. Changing either string moves its limit of 17.
            QPDFObjectHandle form =
                doc.newStream(last ? std::string("q 1 0 0 1 0 0 cm /Im0 Do Q /Im0 Do")
                                   : std::string("/Fm0 Do /Fm0 Do"));
            form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
            QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
            form.getDict().replaceKey("/Resources",
                                      QPDFObjectHandle::parse("<< /XObject << >> >>"));
            // The form takes a copy of the page's XObjects before /Fm0 is replaced below, so its
            // own /Fm0 still means the previous, deeper form. Sharing the dictionary would make
            // the form draw itself.
            form.getDict().getKey("/Resources").replaceKey("/XObject", xobjects.shallowCopy());
            page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm0", form);
        }
        if (p.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        // An image fills the unit square, so the default matrix scales it to pageWidth x
        // pageHeight; a mediaBox override does not change it.
        const std::string content =
            p.content.empty()
                ? "q " + number(p.pageWidth) + " 0 0 " + number(p.pageHeight) + " 0 0 cm /Im0 Do Q"
                : p.content;
        page.replaceKey("/Contents", doc.newStream(content));
        // False appends the page after those already there, which keeps the caller's order.
        QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(doc.makeIndirectObject(page)),
                                            false);
    }
    std::vector<uint8_t> bytes;
    VectorPipeline out(&bytes);
    QPDFWriter writer(doc);
    writer.setOutputPipeline(&out);
    // A fixed /ID in place of a generated one, so it does not vary between runs.
    writer.setStaticID(true);
    if (!userPassword.empty() || !ownerPassword.empty())
        writer.setR6EncryptionParameters(userPassword.c_str(), ownerPassword.c_str(), true, true,
                                         true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    return bytes;
}

// qpdf reads stream data from the caller's buffer as it is needed, so the input must stay
// unchanged until write() is done.
std::vector<uint8_t> withDocumentParts(const std::vector<uint8_t>& pdf) {
    QPDF doc;
    doc.processMemoryFile("fixture", reinterpret_cast<const char*>(pdf.data()), pdf.size());
    QPDFObjectHandle root = doc.getRoot();
    QPDFObjectHandle outlines =
        doc.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
    QPDFObjectHandle previous;
    int count = 0;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(doc).getAllPages()) {
        QPDFObjectHandle object = page.getObjectHandle();
        // Read from the page's own dictionary, so the box must be there and not inherited from the
        // page tree.
        const QPDFObjectHandle::Rectangle media = object.getKey("/MediaBox").getArrayAsRectangle();
        // A 72-point side becomes 71.5 points, which the keep test expects as 143 pixels at 144
        // dpi.
        object.replaceKey("/CropBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
                                          media.llx + 0.25, media.lly + 0.25, media.urx - 0.25,
                                          media.ury - 0.25)));
        object.getKey("/Resources")
            .replaceKey("/Font",
                        QPDFObjectHandle::parse("<< /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                                "/Helvetica /Encoding /WinAnsiEncoding >> >>"));
        // The count goes up inside this expression, and the outline title below reuses it: the
        // first page gets link 1 and "Page 1".
        object.replaceKey(
            "/Annots",
            QPDFObjectHandle::parse("[<< /Type /Annot /Subtype /Link /Rect [2 2 20 20] "
                                    "/Border [0 0 0] /A << /S /URI /URI (https://example.org/" +
                                    std::to_string(++count) + ") >> >>]"));
        QPDFObjectHandle item = doc.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Title (Page " + std::to_string(count) + ") >>"));
        item.replaceKey("/Parent", outlines);
        // The null holds the place of the page reference, which is set on the next line as an
        // object because the parsed text has no way to name it.
        item.replaceKey("/Dest", QPDFObjectHandle::parse("[null /Fit]"));
        item.getKey("/Dest").setArrayItem(0, object);
        // The handle is uninitialized only on the first page, whose item becomes /First; later
        // items are linked both ways with the one before.
        if (previous.isInitialized()) {
            previous.replaceKey("/Next", item);
            item.replaceKey("/Prev", previous);
        } else {
            outlines.replaceKey("/First", item);
        }
        // Overwritten on each pass, so it ends at the last page's item.
        outlines.replaceKey("/Last", item);
        previous = item;
    }
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    root.replaceKey("/Outlines", outlines);
    QPDFObjectHandle metadata = doc.newStream(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "</x:xmpmeta><?xpacket end='w'?>");
    metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    root.replaceKey("/Metadata", metadata);
    doc.getTrailer().replaceKey(
        "/Info", doc.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (Kept form) >>")));
    std::vector<uint8_t> bytes;
    VectorPipeline out(&bytes);
    QPDFWriter writer(doc);
    writer.setOutputPipeline(&out);
    writer.setStaticID(true);
    writer.write();
    return bytes;
}

// At 72 points to the inch, 400 pixels at 100 dpi make a 288-point side. The page size is fixed
// here and does not follow later changes to width or height, and dpi must not be zero. The pixel
// count is not checked, so callers may pass none and fill in data afterwards.
PdfPage grayPdfPage(int32_t width, int32_t height, const std::vector<uint8_t>& pixels, double dpi) {
    PdfPage p;
    p.width = width;
    p.height = height;
    p.data = pixels;
    p.pageWidth = width * 72.0 / dpi;
    p.pageHeight = height * 72.0 / dpi;
    return p;
}

}  // namespace morvane::fixtures
