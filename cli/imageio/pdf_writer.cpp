// qpdf's headers ask which PointerHolder era the code is written for: the
// one of std::shared_ptr only.
#define POINTERHOLDER_TRANSITION 4

#include "imageio/pdf_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>

#include "imageio/pdf_spool.h"
#include "imageio/pdf_support.h"
#include "imageio/tiff_io.h"

namespace morvane::imageio {

using detail::kPointsPerInch;
using detail::ScratchFile;
using detail::TiffHandle;

// The Group 4 data are the TIFF writer's, read back from a one-page TIFF.
std::vector<uint8_t> encodeG4Strip(const BilevelImage& page) {
    ScratchFile scratch;
    {
        // The block ends the TIFF writer before the file is read back, and finish() comes first so
        // that the strip and the directory describing it are complete.
        TiffG4Writer writer(scratch.fd(), 1);
        writer.addPage(page);
        writer.finish();
    }
    TiffHandle tif(scratch.openTiff("r"));
    // The PDF filter takes one continuous Group 4 stream, while each TIFF strip starts its coding
    // afresh, so the data of several strips could not simply be joined.
    if (!tif || TIFFNumberOfStrips(tif.get()) != 1)
        throw ImageError(ErrorKind::WriteFailed, "PDF writer: cannot read back the Group 4 data");
    const uint64_t count = TIFFGetStrileByteCount(tif.get(), 0);
    std::vector<uint8_t> strip(static_cast<std::size_t>(count));
    // The raw read returns the bytes still compressed. A short read is an error, because a cut
    // strip would lose the page's last rows.
    if (count > 0 && TIFFReadRawStrip(tif.get(), 0, strip.data(), static_cast<tmsize_t>(count)) !=
                         static_cast<tmsize_t>(count))
        throw ImageError(ErrorKind::WriteFailed, "PDF writer: cannot read back the Group 4 data");
    return strip;
}

namespace {

using detail::SinkPipeline;
using detail::Spool;

QPDFObjectHandle name(const char* n) { return QPDFObjectHandle::newName(n); }
QPDFObjectHandle integer(long long v) { return QPDFObjectHandle::newInteger(v); }

}  // namespace

namespace {

// The largest page side readers take, in units of user space.
constexpr double kMaxPageUnits = 14400;

}  // namespace

// What the pages share until finish(): addPage() puts compressed data into the spool and objects
// into the document, and the document's streams point back to the spool by offset and length.
struct PdfG4Writer::State {
    ByteSink* sink = nullptr;
    std::shared_ptr<Spool> spool = std::make_shared<Spool>();
    QPDF pdf;
    bool userUnit = false;  // a page has one: the file is PDF 1.6
    bool finished = false;
};

PdfG4Writer::PdfG4Writer(ByteSink& sink) : state_(std::make_unique<State>()) {
    state_->sink = &sink;
    state_->pdf.emptyPDF();
}

// Defined here, where State is complete, as the unique_ptr needs to delete it.
PdfG4Writer::~PdfG4Writer() = default;

void PdfG4Writer::addPage(const BilevelImage& page) {
    if (state_->finished) throw ImageError(ErrorKind::WriteFailed, "PDF writer: already finished");
    const std::vector<uint8_t> strip = encodeG4Strip(page);
    // Each axis has its own resolution, so a fax of 204 by 98 dpi keeps its shape; zero or a
    // negative value falls back to the default.
    const double dpiX = page.dpiX > 0 ? page.dpiX : kPdfDefaultDpi;
    const double dpiY = page.dpiY > 0 ? page.dpiY : kPdfDefaultDpi;
    // Readers take pages of at most 14 400 units a side; a larger page (a
    // 2 dpi scan) is given a /UserUnit, the points one unit stands for, of
    // the smallest whole number that brings it within.
    const double unit = std::max(1.0, std::ceil(std::max(page.width * kPointsPerInch / dpiX,
                                                         page.height * kPointsPerInch / dpiY) /
                                                kMaxPageUnits));
    // A page 1000 pixels wide and less high at 2 dpi is 36000 points, 2.5 times the limit, so the
    // unit is 3 and the width 12000. An ordinary 2550 by 3300 page at 300 dpi keeps unit 1 and
    // measures 612 by 792.
    const double width = page.width * kPointsPerInch / dpiX / unit;
    const double height = page.height * kPointsPerInch / dpiY / unit;
    try {
        QPDF& pdf = state_->pdf;
        // The offset is kept with the length, since they are all that later finds this page's data
        // among the others in the file.
        const uint64_t at = state_->spool->append(strip);
        const uint64_t count = strip.size();
        QPDFObjectHandle image = pdf.newStream();
        QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
        // A negative K means pure two-dimensional coding, which is Group 4.
        parms.replaceKey("/K", integer(-1));
        // The filter assumes 1728 columns when none are given, so the real width has to be stated.
        parms.replaceKey("/Columns", integer(page.width));
        parms.replaceKey("/Rows", integer(page.height));
        // Black runs decode to 0, black in DeviceGray: ink shows black.
        parms.replaceKey("/BlackIs1", QPDFObjectHandle::newBool(false));
        QPDFObjectHandle dict = image.getDict();
        dict.replaceKey("/Type", name("/XObject"));
        dict.replaceKey("/Subtype", name("/Image"));
        dict.replaceKey("/Width", integer(page.width));
        dict.replaceKey("/Height", integer(page.height));
        dict.replaceKey("/ColorSpace", name("/DeviceGray"));
        dict.replaceKey("/BitsPerComponent", integer(1));
        const std::shared_ptr<Spool> spool = state_->spool;
        // Nothing is read here: the function runs when qpdf writes the stream. It holds its own
        // reference to the spool and reads from a fixed offset, so the order in which streams are
        // written does not matter.
        image.replaceStreamData([spool, at, count](Pipeline* out) { spool->copy(at, count, out); },
                                name("/CCITTFaxDecode"), parms);

        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        // PDF draws an image into a unit square, so this matrix stretches it over the whole page
        // from the lower left corner.
        const std::string content =
            "q " + QPDFMatrix(width, 0, 0, height, 0, 0).unparse() + " cm /Im0 Do Q";
        QPDFObjectHandle pageDict = QPDFObjectHandle::newDictionary();
        pageDict.replaceKey("/Type", name("/Page"));
        pageDict.replaceKey("/MediaBox", QPDFObjectHandle::newArray(
                                             QPDFObjectHandle::Rectangle(0, 0, width, height)));
        if (unit > 1) {
            pageDict.replaceKey("/UserUnit", QPDFObjectHandle::newReal(unit, 0, true));
            state_->userUnit = true;
        }
        pageDict.replaceKey("/Resources", resources);
        pageDict.replaceKey("/Contents", pdf.newStream(content));
        // False appends the page at the end, which keeps the order of the addPage() calls.
        QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(pageDict)),
                                            false);
    } catch (const ImageError&) {
        throw;  // already said as the writer's
    } catch (const std::exception& e) {
        throw ImageError(ErrorKind::WriteFailed, std::string("PDF writer: ") + e.what());
    }
}

void PdfG4Writer::finish() {
    if (state_->finished) return;
    // Set before writing, so that even after a failed write nothing more reaches the sink: a
    // second finish() returns at once and addPage() throws.
    state_->finished = true;
    SinkPipeline out(*state_->sink);
    try {
        QPDFWriter writer(state_->pdf);
        writer.setOutputPipeline(&out);
        // The file's ID is derived from its content instead of the time, so equal pages give equal
        // files.
        writer.setDeterministicID(true);
        writer.setCompressStreams(true);
        if (state_->userUnit) writer.setMinimumPDFVersion("1.6");  // where /UserUnit came in
        writer.write();
        // A failed read of the spool may not surface as an exception from write(), so the flag is
        // checked before success is reported.
        if (state_->spool->failed())
            throw ImageError(ErrorKind::WriteFailed, "PDF writer: cannot read back a page's data");
    } catch (const ImageError&) {
        throw;
    } catch (const std::exception& e) {
        throw ImageError(ErrorKind::WriteFailed, std::string("PDF writer: ") + e.what());
    }
}

std::vector<uint8_t> encodeBilevelPdfG4(const std::vector<BilevelImage>& pages) {
    std::vector<uint8_t> bytes;
    VectorSink sink(&bytes);
    PdfG4Writer writer(sink);
    for (const BilevelImage& page : pages) writer.addPage(page);
    // The bytes arrive only here; without this call the vector stays empty.
    writer.finish();
    return bytes;
}

namespace {

class PdfWriter : public PageWriter {
public:
    explicit PdfWriter(ByteSink& sink) : writer_(sink) {}
    void addPage(const BilevelImage& page) override { writer_.addPage(page); }
    void finish() override { writer_.finish(); }

private:
    PdfG4Writer writer_;
};

}  // namespace

namespace detail {
// The page count is not needed, as pages are appended until finish(). The writer keeps a pointer
// to the target's sink, which must outlive it.
std::unique_ptr<PageWriter> openPdfWriter(const WriteTarget& target, int64_t) {
    return std::make_unique<PdfWriter>(target.sink);
}
}  // namespace detail

}  // namespace morvane::imageio
