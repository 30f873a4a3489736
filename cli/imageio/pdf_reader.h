// PDF pages read one at a time, with qpdf for the file's structure and
// image streams and poppler for rendering. A page whose content does nothing
// but draw one image over the whole page (what scanners write) is taken at
// the image's own pixels: its stream decoded (Flate, LZW, RunLength, the
// ASCII filters; DCT through the JPEG reader; Group 4 CCITT through the TIFF
// reader), its /Decode and colour space applied, then the common gray rule;
// its resolution is the image's size over the page's, and /Rotate turns the
// pixels. Any other page is rendered by poppler in gray at
// ReadLimits::pdfRenderDpi.
#ifndef MORVANE_CLI_IMAGEIO_PDF_READER_H
#define MORVANE_CLI_IMAGEIO_PDF_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/byte_source.h"
#include "imageio/image.h"
#include "imageio/page_reader.h"

class QPDF;

namespace morvane::imageio {

// How the reader took each page, for tests and the --explain record.
enum class PdfPageSource { Image, Rendered };

// Where the last page came from in the document, for the writer that keeps
// it: its place, the /Rotate its pixels were turned by, the image XObject
// the page shows (object number 0 when it is not one image over the page),
// and whether the pixels are a render of the page (for an image of a kind
// only rendering reads, that image as the page shows it).
struct PdfPageOrigin {
    std::size_t index = 0;
    int rotate = 0;
    int imageObject = 0;
    int imageGeneration = 0;
    bool rendered = false;
};

class PdfPages : public PageReader {
public:
    PdfPages(std::shared_ptr<const ByteSource> source, const ReadLimits& limits);
    ~PdfPages() override;
    int64_t pageCount() override;
    bool next(GrayImage* page, const PageAdmission& admit = {}) override;
    // A rendered page is copied from poppler's picture into the layout.
    bool nextLaidOut(LaidOutPage* page, GrayImage* staging,
                     const PageAdmission& admit = {}) override;
    // A rendered page: poppler's pictures of it, 3 bytes a pixel; a page
    // taken at its pixels and turned by /Rotate 90 or 270: its second buffer.
    uint64_t workingBytes() const override;
    // How the last page next() gave was taken.
    PdfPageSource lastSource() const { return lastSource_; }
    PdfPageOrigin lastOrigin() const { return lastOrigin_; }
    // The document as qpdf holds it, which the document-keeping writer
    // changes and writes out once the pages are read.
    QPDF& document();
    // True when qpdf had to mend the file (a damaged cross-reference table,
    // wrong stream lengths) to read it.
    bool repaired() const;
    // A rendered page says why it was not taken at its pixels; the first
    // page of a repaired file says what qpdf mended.
    std::vector<std::string> notes() const override { return notes_; }

private:
    // The page's image into staging (false), or the page drawn (true).
    bool readPage(std::size_t index, GrayImage* staging, const PageAdmission& admit);
    struct State;
    std::unique_ptr<State> state_;
    PdfPageSource lastSource_ = PdfPageSource::Image;
    PdfPageOrigin lastOrigin_;
    std::vector<std::string> notes_;
};

namespace detail {
std::unique_ptr<PageReader> openPdfPages(std::shared_ptr<const ByteSource> source,
                                         const ReadLimits& limits);
}

// Every page of a PDF in memory.
std::vector<GrayImage> decodePdf(const uint8_t* data, std::size_t size,
                                 const ReadLimits& limits = {});

}  // namespace morvane::imageio

#endif
