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

std::string number(double v) {
    std::ostringstream text;
    text << v;
    return text.str();
}

}  // namespace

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
        if (!p.filter.empty()) dict.replaceKey("/Filter", QPDFObjectHandle::newName(p.filter));
        if (!p.decodeParms.empty())
            dict.replaceKey("/DecodeParms", QPDFObjectHandle::parse(p.decodeParms));
        if (!p.decode.empty()) dict.replaceKey("/Decode", QPDFObjectHandle::parse(p.decode));
        const std::string box =
            p.mediaBox.empty() ? "[0 0 " + number(p.pageWidth) + " " + number(p.pageHeight) + "]"
                               : p.mediaBox;
        QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox " + box +
                                                        " /Resources << >> " + p.pageKeys + " >>");
        page.getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
        page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image);
        for (int depth = p.nestedForms - 1; depth >= 0; --depth) {
            // Each form draws the one below it (the image at the bottom) twice.
            const bool last = depth == p.nestedForms - 1;
            QPDFObjectHandle form =
                doc.newStream(last ? std::string("q 1 0 0 1 0 0 cm /Im0 Do Q /Im0 Do")
                                   : std::string("/Fm0 Do /Fm0 Do"));
            form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
            QPDFObjectHandle xobjects = page.getKey("/Resources").getKey("/XObject");
            form.getDict().replaceKey("/Resources",
                                      QPDFObjectHandle::parse("<< /XObject << >> >>"));
            form.getDict().getKey("/Resources").replaceKey("/XObject", xobjects.shallowCopy());
            page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm0", form);
        }
        if (p.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(p.rotate));
        const std::string content =
            p.content.empty()
                ? "q " + number(p.pageWidth) + " 0 0 " + number(p.pageHeight) + " 0 0 cm /Im0 Do Q"
                : p.content;
        page.replaceKey("/Contents", doc.newStream(content));
        QPDFPageDocumentHelper(doc).addPage(QPDFPageObjectHelper(doc.makeIndirectObject(page)),
                                            false);
    }
    std::vector<uint8_t> bytes;
    VectorPipeline out(&bytes);
    QPDFWriter writer(doc);
    writer.setOutputPipeline(&out);
    writer.setStaticID(true);
    if (!userPassword.empty() || !ownerPassword.empty())
        writer.setR6EncryptionParameters(userPassword.c_str(), ownerPassword.c_str(), true, true,
                                         true, true, true, true, qpdf_r3p_full, true);
    writer.write();
    return bytes;
}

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
