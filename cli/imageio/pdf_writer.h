// PDF written: one file, a page per image, each page the size of its image
// at the image's resolution, the image 1-bit with CCITT Group 4 data that
// are the TIFF writer's own, built with qpdf's object model.
#ifndef MORVANE_CLI_IMAGEIO_PDF_WRITER_H
#define MORVANE_CLI_IMAGEIO_PDF_WRITER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "imageio/byte_sink.h"
#include "imageio/formats.h"
#include "imageio/image.h"

namespace morvane::imageio {

// Pages appended one by one; the file is written to the sink by finish().
// A page without a resolution is placed at kPdfDefaultDpi.
constexpr double kPdfDefaultDpi = 300;

class PdfG4Writer {
public:
    explicit PdfG4Writer(ByteSink& sink);  // the sink stays the caller's
    ~PdfG4Writer();
    PdfG4Writer(const PdfG4Writer&) = delete;
    PdfG4Writer& operator=(const PdfG4Writer&) = delete;
    void addPage(const BilevelImage& page);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::vector<uint8_t> encodeBilevelPdfG4(const std::vector<BilevelImage>& pages);

// The Group 4 data of one page, exactly as the TIFF writer encodes it (one
// strip, most significant bit first, black runs black).
std::vector<uint8_t> encodeG4Strip(const BilevelImage& page);

namespace detail {
// Its writer, for the format table.
std::unique_ptr<PageWriter> openPdfWriter(const WriteTarget& target, int64_t pageCount);
}  // namespace detail

}  // namespace morvane::imageio

#endif
