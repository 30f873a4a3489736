// A PDF written back as the document it was read from, its pixels alone
// replaced, everything else it holds (content streams and their text,
// annotations, outlines, metadata, page boxes, /Rotate) kept as it was:
// - a page the reader took at its image's pixels gets that image XObject
//   back as the binarized 1-bit Group 4 image of the same pixel size;
// - a page that shows one image of a kind only rendering reads (JBIG2,
//   JPX, masked) gets that image back as its binarized render, at the
//   render's size, drawn where the image was;
// - any other page is rendered: nothing of its content can take the
//   pixels back, so its content becomes its binarized render drawn over
//   the crop box (its visible text is then pixels), and the page keeps its
//   annotations, boxes and place in the outlines.
#ifndef MORVANE_CLI_IMAGEIO_PDF_KEEP_H
#define MORVANE_CLI_IMAGEIO_PDF_KEEP_H

#include <memory>

#include "imageio/byte_sink.h"
#include "imageio/formats.h"
#include "imageio/image.h"
#include "imageio/pdf_reader.h"

namespace morvane::imageio {

// Each page is added just after the reader gave it (its origin is the
// reader's last), every page of the document in order; the reader outlives
// the writer, whose finish() writes the reader's document to the sink.
class PdfKeepWriter : public PageWriter {
public:
    PdfKeepWriter(ByteSink& sink, PdfPages& reader);
    ~PdfKeepWriter() override;
    PdfKeepWriter(const PdfKeepWriter&) = delete;
    PdfKeepWriter& operator=(const PdfKeepWriter&) = delete;
    void addPage(const BilevelImage& page) override;
    void finish() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A page turned back by degrees (0, 90, 180 or 270) against /Rotate's
// clockwise turn: counter-clockwise.
BilevelImage unrotated(const BilevelImage& page, int degrees);

}  // namespace morvane::imageio

#endif
