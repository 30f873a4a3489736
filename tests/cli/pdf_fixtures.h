// PDF test inputs built with qpdf's object model (not through the reader
// under test): pages that draw one image, or content of their own.
#ifndef MORVANE_TESTS_CLI_PDF_FIXTURES_H
#define MORVANE_TESTS_CLI_PDF_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::fixtures {

struct PdfPage {
    // The image XObject /Im0. With no filter its data are stored raw and
    // the writer deflates them; with one they are stored as given.
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;
    std::string colorSpace = "/DeviceGray";  // PDF syntax
    std::string filter;                      // "", a filter name or an array of them
    std::string decodeParms;                 // PDF syntax, or empty
    std::string decode;                      // PDF syntax, or empty
    std::vector<uint8_t> data;
    // The page: its box in points, /Rotate, and its content; by default
    // the image drawn over the whole box.
    double pageWidth = 0;
    double pageHeight = 0;
    int rotate = 0;
    std::string content;
    // With content: a form XObject /Tx0 beside the image, of this content.
    std::string form;
    // Forms /Fm0 ... nested this deep, each drawing the next twice, the
    // last drawing the image; the content may draw /Fm0.
    int nestedForms = 0;
    // More entries of the page's dictionary, PDF syntax ("/UserUnit 2"),
    // and a /MediaBox array that replaces the one of pageWidth x pageHeight.
    std::string pageKeys;
    std::string mediaBox;
};

// A PDF of the pages. With a user password the file needs it to open.
std::vector<uint8_t> pdf(const std::vector<PdfPage>& pages, const std::string& userPassword = "",
                         const std::string& ownerPassword = "");

// The PDF with what a document keeps beside its pages' pixels: on every
// page the font /F1 (Helvetica, for text in content), a crop box a quarter
// point inside the media box and a link annotation; an outline entry to each
// page, and /Info and XMP metadata.
std::vector<uint8_t> withDocumentParts(const std::vector<uint8_t>& pdf);

// A page of 8-bit gray pixels (rows top-down), deflated, at dpi.
PdfPage grayPdfPage(int32_t width, int32_t height, const std::vector<uint8_t>& pixels, double dpi);

}  // namespace morvane::fixtures

#endif
