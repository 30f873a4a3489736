// The PDF reader on pages made by qpdf in the test, and the Group 4 PDF
// writer checked by qpdf and poppler's own tools.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>

#include "fixtures.h"
#include "imageio/image_io.h"
#include "imageio/pdf_keep.h"
#include "morvane.h"
#include "pdf_fixtures.h"
#include "run/binarize.h"

namespace morvane {
namespace {

using fixtures::PdfPage;
using imageio::BilevelImage;
using imageio::ErrorKind;
using imageio::GrayImage;
using imageio::ImageError;
using imageio::PdfPageSource;

std::vector<uint8_t> ramp(int32_t width, int32_t height) {
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            pixels.push_back(static_cast<uint8_t>((x * 7 + y * 13) % 256));
    return pixels;
}

// All that the reader reports about one file. The three vectors run in parallel, with one entry
// per page; repaired concerns the file as a whole.
struct Read {
    std::vector<GrayImage> pages;
    std::vector<PdfPageSource> sources;
    std::vector<std::vector<std::string>> notes;
    bool repaired = false;
};

Read readPdf(const std::vector<uint8_t>& bytes, const imageio::ReadLimits& limits = {}) {
    imageio::PdfPages reader(std::make_shared<imageio::MemorySource>(bytes.data(), bytes.size()),
                             limits);
    Read read;
    GrayImage page;
    while (reader.next(&page)) {
        read.pages.push_back(page);
        read.sources.push_back(reader.lastSource());
        read.notes.push_back(reader.notes());
    }
    read.repaired = reader.repaired();
    EXPECT_EQ(static_cast<int64_t>(read.pages.size()), reader.pageCount());
    return read;
}

// Produces zlib-wrapped data, the form that /FlateDecode expects. The buffer starts at the
// worst-case size, compress2 sets size to the length really used, and the rest is cut off.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

BilevelImage bilevelOf(const GrayImage& gray) {
    BilevelImage b;
    b.width = gray.width;
    b.height = gray.height;
    b.dpiX = gray.dpiX;
    b.dpiY = gray.dpiY;
    b.bits.assign(b.rowBytes() * static_cast<std::size_t>(b.height), 0xFF);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            if (gray.at(x, y) < 128)
                b.bits[static_cast<std::size_t>(y) * b.rowBytes() +
                       static_cast<std::size_t>(x / 8)] &=
                    static_cast<uint8_t>(~(0x80u >> (x % 8)));
    return b;
}

// A one-page PDF holding the bilevel page as Group 4 data.
PdfPage ccittPage(const BilevelImage& b, bool blackIs1, const std::string& decode) {
    PdfPage p;
    p.width = b.width;
    p.height = b.height;
    p.bits = 1;
    p.filter = "/CCITTFaxDecode";
    p.decodeParms = "<< /K -1 /Columns " + std::to_string(b.width) + " /Rows " +
                    std::to_string(b.height) + (blackIs1 ? " /BlackIs1 true" : "") + " >>";
    p.decode = decode;
    p.data = imageio::encodeG4Strip(b);
    if (blackIs1) {
        // Coded black runs now decode to 1, white in DeviceGray: the strip
        // of the inverse page shows the page.
        BilevelImage inverse = b;
        for (uint8_t& byte : inverse.bits) byte = static_cast<uint8_t>(~byte);
        p.data = imageio::encodeG4Strip(inverse);
    }
    p.pageWidth = b.width * 72.0 / 300;
    p.pageHeight = b.height * 72.0 / 300;
    return p;
}

// ---------------------------------------------------------------------------
// Scanned pages: one image over the page, taken at its own pixels.

struct ImageCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    PdfPage page;
    std::vector<uint8_t> expected;  // gray, rows top-down
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::vector<ImageCase> imageCases() {
    const int32_t w = 37;
    const int32_t h = 23;
    const std::vector<uint8_t> gray = ramp(w, h);
    std::vector<ImageCase> cases;
    cases.push_back({"flate_gray", fixtures::grayPdfPage(w, h, gray, 300), gray});

    PdfPage inverted = fixtures::grayPdfPage(w, h, gray, 300);
    inverted.decode = "[1 0]";
    std::vector<uint8_t> negative;
    for (uint8_t v : gray) negative.push_back(static_cast<uint8_t>(255 - v));
    cases.push_back({"decode_inverted", inverted, negative});

    // RGB by the common luma rule, 16-bit rounded to nearest.
    PdfPage rgb = fixtures::grayPdfPage(2, 1, {}, 300);
    rgb.colorSpace = "/DeviceRGB";
    rgb.data = {255, 0, 0, 10, 200, 30};
    cases.push_back({"rgb", rgb, {76, 124}});
    // 255 v / 65535 is 127.49.. for 32767 and 127.50.. for 32768, stored big-endian.
    PdfPage deep = fixtures::grayPdfPage(2, 1, {}, 300);
    deep.bits = 16;
    deep.data = {0x7F, 0xFF, 0x80, 0x00};
    cases.push_back({"gray16_rounding", deep, {127, 128}});

    // Two-bit gray scaled to 0..255; an indexed page through its palette.
    PdfPage twoBit = fixtures::grayPdfPage(4, 1, {0x1B}, 300);  // 00 01 10 11
    twoBit.bits = 2;
    cases.push_back({"gray2", twoBit, {0, 85, 170, 255}});
    PdfPage indexed = fixtures::grayPdfPage(3, 1, {2, 0, 1}, 300);
    indexed.colorSpace = "[/Indexed /DeviceRGB 2 <FF0000 00FF00 0000FF>]";
    cases.push_back({"indexed_rgb", indexed, {29, 76, 150}});

    PdfPage cmyk = fixtures::grayPdfPage(2, 1, {0, 0, 0, 0, 0, 0, 0, 255}, 300);
    cmyk.colorSpace = "/DeviceCMYK";
    cases.push_back({"cmyk", cmyk, {255, 0}});

    // Group 4, with either sense of /BlackIs1 and an inverting /Decode.
    GrayImage form = fixtures::formPage(61, 45, 5);
    const BilevelImage bits = bilevelOf(form);
    std::vector<uint8_t> levels;
    for (int32_t y = 0; y < bits.height; ++y)
        for (int32_t x = 0; x < bits.width; ++x) levels.push_back(bits.white(x, y) ? 255 : 0);
    std::vector<uint8_t> flipped;
    for (uint8_t v : levels) flipped.push_back(static_cast<uint8_t>(255 - v));
    cases.push_back({"ccitt_g4", ccittPage(bits, false, ""), levels});
    cases.push_back({"ccitt_g4_black_is_1", ccittPage(bits, true, ""), levels});
    cases.push_back({"ccitt_g4_decode_inverted", ccittPage(bits, false, "[1 0]"), flipped});

    // A JPEG page gives what the JPEG reader gives for the same stream.
    const std::vector<uint8_t> jpeg = fixtures::jpeg(w, h, 1, gray, 90);
    PdfPage dct = fixtures::grayPdfPage(w, h, {}, 300);
    dct.filter = "/DCTDecode";
    dct.data = jpeg;
    cases.push_back({"dct_gray", dct, imageio::decodeJpeg(jpeg.data(), jpeg.size()).at(0).pixels});
    // As an optimiser leaves it: the JPEG deflated again.
    dct.filter = "[/FlateDecode /DCTDecode]";
    dct.data = deflate(jpeg);
    cases.push_back(
        {"dct_behind_flate", dct, imageio::decodeJpeg(jpeg.data(), jpeg.size()).at(0).pixels});

    // Drawn within half a point of the box: still the page's image.
    PdfPage nearly = fixtures::grayPdfPage(w, h, gray, 300);
    nearly.content = "q " + std::to_string(nearly.pageWidth - 0.4) + " 0 0 " +
                     std::to_string(nearly.pageHeight) + " 0.2 0 cm /Im0 Do Q";
    cases.push_back({"nearly_covering", nearly, gray});
    return cases;
}

// Holds no state; it only ties the parameter type to the test below.
class PdfImagePage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(PdfImagePage, TakenAtItsOwnPixels) {
    const ImageCase& c = GetParam();
    const Read read = readPdf(fixtures::pdf({c.page}));
    ASSERT_EQ(read.pages.size(), 1u);
    // Shows that the pixels were taken from the image and not from a rendering of the page.
    EXPECT_EQ(read.sources[0], PdfPageSource::Image);
    const GrayImage& page = read.pages[0];
    EXPECT_EQ(page.width, c.page.width);
    EXPECT_EQ(page.height, c.page.height);
    EXPECT_EQ(page.pixels, c.expected);
    // For nearly_covering this needs the resolution to follow the page box: 37 pixels over the
    // drawn 8.48 points would be 314 dpi.
    EXPECT_NEAR(page.dpiX, 300, 0.5);
    EXPECT_NEAR(page.dpiY, 300, 0.5);
}

// Names each test after its case instead of a running number.
INSTANTIATE_TEST_SUITE_P(Cases, PdfImagePage, ::testing::ValuesIn(imageCases()),
                         [](const ::testing::TestParamInfo<ImageCase>& c) { return c.param.name; });

// A DCT image's EXIF orientation is not the PDF's: the page's matrix and
// /Rotate place the image, so its pixels are taken as stored.
TEST(PdfReader, DctImageOrientationTagIsLeftAlone) {
    const std::vector<uint8_t> gray = ramp(24, 16);
    PdfPage p = fixtures::grayPdfPage(
        24, 16, fixtures::jpeg(24, 16, 1, gray, 100, 0, false, fixtures::exifOrientation(6, false)),
        300);
    p.filter = "/DCTDecode";
    const Read read = readPdf(fixtures::pdf({p}));
    ASSERT_EQ(read.sources.at(0), PdfPageSource::Image);
    EXPECT_EQ(read.pages[0].width, 24);
    EXPECT_EQ(read.pages[0].height, 16);
}

TEST(PdfReader, RotateTurnsThePixelsClockwise) {
    // 3 x 2: a b c / d e f
    const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6};
    struct Turn {
        int rotate;
        int32_t width;
        std::vector<uint8_t> expected;
    };
    // At 90 the left column, read from the bottom up, becomes the top row: d a, then e b, then f
    // c. A rotation of -90 must equal 270.
    for (const Turn& t : {Turn{90, 2, {4, 1, 5, 2, 6, 3}}, Turn{180, 3, {6, 5, 4, 3, 2, 1}},
                          Turn{270, 2, {3, 6, 2, 5, 1, 4}}, Turn{-90, 2, {3, 6, 2, 5, 1, 4}}}) {
        PdfPage p = fixtures::grayPdfPage(3, 2, pixels, 100);
        // Different resolutions across and down show whether they are swapped together with the
        // axes.
        p.pageHeight = 2 * 72.0 / 200;  // 100 dpi across, 200 down
        p.rotate = t.rotate;
        const Read read = readPdf(fixtures::pdf({p}));
        ASSERT_EQ(read.pages.size(), 1u);
        EXPECT_EQ(read.sources[0], PdfPageSource::Image) << t.rotate;
        EXPECT_EQ(read.pages[0].width, t.width) << t.rotate;
        EXPECT_EQ(read.pages[0].pixels, t.expected) << t.rotate;
        // Only quarter turns change the width from 3 to 2, and only they bring the 200 dpi of the
        // vertical axis into dpiX.
        const bool quarter = t.width == 2;
        EXPECT_NEAR(read.pages[0].dpiX, quarter ? 200 : 100, 1e-6) << t.rotate;
    }
}

// Pages that are not one image over the page are rendered by poppler.
TEST(PdfReader, OtherPagesAreRendered) {
    const std::vector<uint8_t> gray(16 * 16, 200);
    struct Rendered {
        const char* name;
        std::string content;  // empty: the image over the page, with filter and parms
        std::string why;
    };
    const std::vector<Rendered> cases = {
        {"vector", "0 g 18 18 36 36 re f", "its content is not one image over the page"},
        {"image_and_a_form_of_visible_text", "q 72 0 0 72 0 0 cm /Im0 Do Q /Tx0 Do",
         "its content is not one image over the page"},
        {"image_over_part_of_the_page", "q 36 0 0 72 0 0 cm /Im0 Do Q",
         "its content is not one image over the page"},
        {"image_and_text", "q 72 0 0 72 0 0 cm /Im0 Do Q BT (x) Tj ET",
         "its content is not one image over the page"},
        {"flipped_image", "q 72 0 0 -72 0 72 cm /Im0 Do Q",
         "its content is not one image over the page"},
        {"predictor_qpdf_does_not_know", "", "its image is of a kind only rendering reads"},
        {"jbig2", "", "its image is JBIG2Decode data"},
        // Past 16 x 16 pixels and a megabyte of JPEG data.
        {"dct_behind_a_bomb", "", "its image's JPEG data inflate past its pixels"},
    };
    for (const Rendered& c : cases) {
        PdfPage p = fixtures::grayPdfPage(16, 16, gray, 16);
        if (std::string(c.name) == "dct_behind_a_bomb") {
            p.filter = "[/FlateDecode /DCTDecode]";
            p.data = deflate(std::vector<uint8_t>(256 + (1 << 20) + 1, 0xff));
        } else if (c.content.empty()) {
            const bool jbig2 = std::string(c.name) == "jbig2";
            p.filter = jbig2 ? "/JBIG2Decode" : "/FlateDecode";
            p.data = deflate(gray);
            p.decodeParms = jbig2 ? "" : "<< /Predictor 99 >>";
        }
        p.pageWidth = 72;
        p.pageHeight = 72;
        p.content = c.content;
        p.form = "BT 3 Tr (x) Tj 0 Tr (y) Tj ET";
        imageio::ReadLimits limits;
        limits.pdfRenderDpi = 72;
        const Read read = readPdf(fixtures::pdf({p}), limits);
        ASSERT_EQ(read.pages.size(), 1u) << c.name;
        EXPECT_EQ(read.sources[0], PdfPageSource::Rendered) << c.name;
        EXPECT_EQ(read.pages[0].width, 72) << c.name;
        EXPECT_EQ(read.pages[0].height, 72) << c.name;
        EXPECT_EQ(read.pages[0].dpiX, 72) << c.name;
        EXPECT_EQ(read.notes[0],
                  std::vector<std::string>{"rendered by poppler at 72 dpi: " + c.why})
            << c.name;
    }
    // The vector square: black inside, white paper around it.
    PdfPage square = fixtures::grayPdfPage(16, 16, gray, 16);
    square.pageWidth = 72;
    square.pageHeight = 72;
    square.content = "0 g 18 18 36 36 re f";
    imageio::ReadLimits limits;
    limits.pdfRenderDpi = 144;
    const GrayImage page = readPdf(fixtures::pdf({square}), limits).pages.at(0);
    ASSERT_EQ(page.width, 144);
    EXPECT_EQ(page.at(72, 72), 0);
    EXPECT_EQ(page.at(37, 37), 0);
    EXPECT_EQ(page.at(35, 35), 255);
    EXPECT_EQ(page.at(108, 108), 255);
    EXPECT_EQ(page.at(72, 72 + 37), 255);
}

// An OCR program's text layer is drawn in render mode 3, which shows
// nothing: the page is still its scan. Text in any other mode is seen.
TEST(PdfReader, InvisibleTextOverTheImageLeavesItTheScan) {
    const std::vector<uint8_t> gray(16 * 16, 200);
    const std::string image = "q 72 0 0 72 0 0 cm /Im0 Do Q ";
    const std::vector<std::pair<std::string, PdfPageSource>> cases = {
        {"BT ET", PdfPageSource::Image},
        {"BT 3 Tr 1 0 0 1 5 5 Tm (x) Tj [(y) 2 (z)] TJ ET", PdfPageSource::Image},
        {"3 Tr BT (x) Tj T* (y) ' ET", PdfPageSource::Image},
        {"BT 3 Tr (x) Tj 0 Tr (y) Tj ET", PdfPageSource::Rendered},
        {"q 3 Tr Q BT (x) Tj ET", PdfPageSource::Rendered},  // Q restores mode 0
        {"BT 7 Tr (x) Tj ET", PdfPageSource::Rendered},      // a clip of the scan
        {"BT 3 Tr (x) Tj", PdfPageSource::Rendered},         // no ET
        {"BT 3 Tr 0 g (x) Tj ET", PdfPageSource::Rendered},
        {"BT BT ET ET", PdfPageSource::Rendered},
        // A text layer in a form of its own, as an OCR program grafts it.
        {"/Tx0 Do", PdfPageSource::Image},
        {"3 Tr /Tx0 Do /Tx0 Do", PdfPageSource::Image},
        {"/Tx0 Do /Im0 Do", PdfPageSource::Rendered},  // a second image
    };
    for (const auto& [text, source] : cases) {
        PdfPage p = fixtures::grayPdfPage(16, 16, gray, 16);
        p.content = image + text;
        p.form = "q 1 0 0 1 2 2 cm BT 3 Tr (x) Tj ET Q";
        imageio::ReadLimits limits;
        limits.pdfRenderDpi = 16;
        const Read read = readPdf(fixtures::pdf({p}), limits);
        ASSERT_EQ(read.sources.size(), 1u) << text;
        EXPECT_EQ(read.sources[0], source) << text;
    }
}

// A rendered page is costed before poppler draws it: its operators, its
// forms' as often as they are drawn, its images' declared sizes against the
// page limits and their pixels one per 64.
TEST(PdfReader, RenderedPageCostIsBoundedBeforeDrawing) {
    // Two forms: the page's "/Fm0 Do" (1), the outer form's two Do (2) and
    // twice the inner one: "q cm Do Q Do" (5) and its two 4 x 4 images (1
    // each), 17 in all. The 64 x 64 image drawn once: q cm Do Q and 1 + 64.
    PdfPage forms = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 90), 4);
    forms.pageWidth = forms.pageHeight = 72;
    forms.nestedForms = 2;
    forms.content = "/Fm0 Do";
    PdfPage image = fixtures::grayPdfPage(64, 64, std::vector<uint8_t>(64 * 64, 90), 64);
    image.pageWidth = image.pageHeight = 72;
    image.content = "q 36 0 0 36 0 0 cm /Im0 Do Q";
    struct Limit {
        const char* name;
        const PdfPage* page;
        uint64_t operations;
        bool read;
    };
    const Limit limits[] = {
        {"forms_at_the_limit", &forms, 17, true},
        {"forms_one_over", &forms, 16, false},
        {"image_at_the_limit", &image, 69, true},
        {"image_one_over", &image, 68, false},
    };
    for (const Limit& c : limits) {
        imageio::ReadLimits limit;
        limit.pdfRenderDpi = 72;
        limit.pdfRenderOperations = c.operations;
        try {
            const Read read = readPdf(fixtures::pdf({*c.page}), limit);
            EXPECT_TRUE(c.read) << c.name;
            EXPECT_EQ(read.sources.at(0), PdfPageSource::Rendered) << c.name;
        } catch (const ImageError& e) {
            EXPECT_FALSE(c.read) << c.name << ": " << e.what();
            EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << c.name;
        }
    }

    // At the defaults: forty nested forms (2^40 draws of the image), and a
    // small image stream that claims 100000 x 100000 pixels drawn over a
    // corner, both refused before poppler draws anything.
    PdfPage nested = forms;
    nested.nestedForms = 40;
    PdfPage claim = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 90), 4);
    claim.width = claim.height = 100000;
    claim.pageWidth = claim.pageHeight = 72;
    claim.content = "q 10 0 0 10 0 0 cm /Im0 Do Q";
    for (const PdfPage* p : {&nested, &claim}) {
        try {
            readPdf(fixtures::pdf({*p}));
            ADD_FAILURE() << "a hostile page was rendered";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << e.what();
        }
    }
}

// /UserUnit makes a unit of user space that many points: the page's
// physical size, so its pixels' resolution, follows it, whether the page is
// taken at its image's pixels or rendered. A page with no size, its
// /MediaBox missing or empty, is damage either way.
TEST(PdfReader, UserUnitAndPageBox) {
    const std::vector<uint8_t> gray = ramp(40, 30);
    PdfPage scan = fixtures::grayPdfPage(40, 30, gray, 300);
    scan.pageKeys = "/UserUnit 2";
    PdfPage vector = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 0), 4);
    vector.pageWidth = vector.pageHeight = 36;
    vector.content = "0 g 0 0 18 18 re f";
    vector.pageKeys = "/UserUnit 2";
    PdfPage plain = vector;
    plain.pageKeys = "/UserUnit -1";  // not a unit: taken as absent
    imageio::ReadLimits limits;
    limits.pdfRenderDpi = 72;
    const Read read = readPdf(fixtures::pdf({scan, vector, plain}), limits);
    ASSERT_EQ(read.pages.size(), 3u);
    EXPECT_EQ(read.sources[0], PdfPageSource::Image);
    EXPECT_NEAR(read.pages[0].dpiX, 150, 1e-6);
    EXPECT_NEAR(read.pages[0].dpiY, 150, 1e-6);
    EXPECT_EQ(read.pages[0].pixels, gray);
    EXPECT_EQ(read.sources[1], PdfPageSource::Rendered);
    EXPECT_EQ(read.pages[1].width, 72);
    EXPECT_EQ(read.pages[1].height, 72);
    EXPECT_EQ(read.pages[1].dpiX, 72);
    EXPECT_EQ(read.pages[1].at(10, 60), 0);  // the square: half the page a side
    EXPECT_EQ(read.pages[1].at(40, 30), 255);
    EXPECT_EQ(read.pages[2].width, 36);

    for (const char* box : {"null", "[0 0 0 0]", "[10 10 10 50]"}) {
        PdfPage p = vector;
        p.mediaBox = box;
        try {
            readPdf(fixtures::pdf({p}), limits);
            ADD_FAILURE() << box << " was read";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Corrupt) << box;
            EXPECT_STREQ(e.what(), "damaged PDF: a page without a valid /MediaBox") << box;
        }
    }
    // A crop box of no area is taken as absent: the media box holds.
    PdfPage cropped = vector;
    cropped.pageKeys = "/CropBox [0 0 0 0]";
    EXPECT_EQ(readPdf(fixtures::pdf({cropped}), limits).pages.at(0).width, 36);
}

// An image counts as the page's within 1 % of the page's side plus half a
// point, 1.22 points on a 72-point page.
TEST(PdfReader, ImageOverThePageWithinItsTolerance) {
    struct Placed {
        std::string matrix;
        PdfPageSource source;
    };
    // The cases come in pairs around the limit of 1.22: an offset, a missing width or an extra
    // height of 1.2 passes, while 1.25 does not. The last two tilt the image instead, where far
    // less is allowed: 0.01 passes and 0.02 is rendered.
    for (const Placed& c : {Placed{"72 0 0 72 1.2 0", PdfPageSource::Image},
                            Placed{"72 0 0 72 1.25 0", PdfPageSource::Rendered},
                            Placed{"72 0 0 72 0 -1.2", PdfPageSource::Image},
                            Placed{"72 0 0 72 0 -1.25", PdfPageSource::Rendered},
                            Placed{"70.8 0 0 72 0 0", PdfPageSource::Image},
                            Placed{"70.75 0 0 72 0 0", PdfPageSource::Rendered},
                            Placed{"72 0 0 73.2 0 0", PdfPageSource::Image},
                            Placed{"72 0 0 73.25 0 0", PdfPageSource::Rendered},
                            Placed{"72 0.01 0 72 0 0", PdfPageSource::Image},
                            Placed{"72 0 0.02 72 0 0", PdfPageSource::Rendered}}) {
        PdfPage p = fixtures::grayPdfPage(16, 16, std::vector<uint8_t>(256, 90), 16);
        p.content = "q " + c.matrix + " cm /Im0 Do Q";
        imageio::ReadLimits limits;
        // Matches the image's 16 pixels per 72 points and keeps the rendered pages small.
        limits.pdfRenderDpi = 16;
        EXPECT_EQ(readPdf(fixtures::pdf({p}), limits).sources.at(0), c.source) << c.matrix;
    }
}

// The pages differ in size, gray level and resolution, so a swapped or repeated page would show. A
// drawn page after two scanned ones checks that the source is decided page by page.
TEST(PdfReader, EveryPageInOrder) {
    PdfPage first = fixtures::grayPdfPage(8, 4, std::vector<uint8_t>(32, 10), 300);
    PdfPage second = fixtures::grayPdfPage(5, 9, std::vector<uint8_t>(45, 240), 150);
    PdfPage drawn = fixtures::grayPdfPage(8, 8, std::vector<uint8_t>(64, 0), 300);
    drawn.content = "0.5 g 0 0 10 10 re f";
    imageio::ReadLimits limits;
    limits.pdfRenderDpi = 72;
    const Read read = readPdf(fixtures::pdf({first, second, drawn}), limits);
    ASSERT_EQ(read.pages.size(), 3u);
    EXPECT_EQ(read.pages[0].width, 8);
    EXPECT_EQ(read.pages[0].pixels, std::vector<uint8_t>(32, 10));
    EXPECT_EQ(read.pages[1].height, 9);
    EXPECT_NEAR(read.pages[1].dpiX, 150, 1e-6);
    EXPECT_EQ(read.sources[2], PdfPageSource::Rendered);
}

TEST(PdfReader, RefusedFiles) {
    const std::vector<uint8_t> gray = ramp(40, 30);
    const std::vector<uint8_t> plain = fixtures::pdf({fixtures::grayPdfPage(40, 30, gray, 300)});
    struct Refused {
        const char* name;
        std::vector<uint8_t> bytes;
        ErrorKind kind;
    };
    std::vector<Refused> cases;
    cases.push_back({"needs_a_password",
                     fixtures::pdf({fixtures::grayPdfPage(40, 30, gray, 300)}, "user", "owner"),
                     ErrorKind::Unsupported});
    cases.push_back({"not_a_pdf",
                     std::vector<uint8_t>{'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 'x'},
                     ErrorKind::Corrupt});

    // A stream that inflates past the image it declares: a megabyte of
    // zeros behind a 40 x 30 image.
    PdfPage bomb = fixtures::grayPdfPage(40, 30, {}, 300);
    bomb.filter = "/FlateDecode";
    bomb.data = deflate(std::vector<uint8_t>(1 << 20, 0));
    cases.push_back({"inflates_past_its_image", fixtures::pdf({bomb}), ErrorKind::Corrupt});
    // One byte too many is as wrong; one too few is data that end early.
    PdfPage longer = bomb;
    longer.data = deflate(std::vector<uint8_t>(40 * 30 + 1, 0));
    cases.push_back({"one_byte_too_many", fixtures::pdf({longer}), ErrorKind::Corrupt});
    PdfPage shorter = bomb;
    shorter.data = deflate(std::vector<uint8_t>(40 * 30 - 1, 0));
    cases.push_back({"one_byte_short", fixtures::pdf({shorter}), ErrorKind::Truncated});

    // Damaged JPEG data in a scanned page: the JPEG reader's refusal.
    PdfPage damagedJpeg = fixtures::grayPdfPage(40, 30, fixtures::damagedJpeg(8), 300);
    damagedJpeg.filter = "/DCTDecode";
    cases.push_back({"damaged_jpeg", fixtures::pdf({damagedJpeg}), ErrorKind::Corrupt});

    PdfPage huge = fixtures::grayPdfPage(40, 30, gray, 300);
    huge.width = 200000;
    cases.push_back({"declares_a_huge_image", fixtures::pdf({huge}), ErrorKind::TooLarge});
    PdfPage vast = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 0), 300);
    vast.pageWidth = 14400;
    vast.pageHeight = 14400;
    vast.content = "0 g 0 0 10 10 re f";  // rendered: 60000 x 60000 at 300 dpi
    cases.push_back({"page_too_large_to_render", fixtures::pdf({vast}), ErrorKind::TooLarge});

    for (const Refused& c : cases) {
        try {
            readPdf(c.bytes);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ImageError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
            if (std::string(c.name) == "damaged_jpeg") {
                EXPECT_EQ(std::string(e.what()).rfind("PDF image: damaged JPEG: ", 0), 0u)
                    << e.what();
            }
        }
    }

    // A file cut short: qpdf may rebuild its table, but the page's image
    // is not all there.
    const std::vector<uint8_t> cut(plain.begin(),
                                   plain.begin() + static_cast<std::ptrdiff_t>(plain.size() / 2));
    try {
        readPdf(cut);
        ADD_FAILURE() << "a truncated file was read";
    } catch (const ImageError& e) {
        EXPECT_TRUE(e.kind() == ErrorKind::Truncated || e.kind() == ErrorKind::Corrupt) << e.what();
    }
}

// A cross-reference table that points nowhere: qpdf rebuilds it, and the
// first page says so.
TEST(PdfReader, RepairedFileIsReadWithANote) {
    const std::vector<uint8_t> gray = ramp(12, 7);
    std::vector<uint8_t> bytes = fixtures::pdf(
        {fixtures::grayPdfPage(12, 7, gray, 300), fixtures::grayPdfPage(12, 7, gray, 300)});
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = '9';  // the table's offset, now wrong
    const Read read = readPdf(bytes);
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_EQ(read.pages[1].pixels, gray);
    EXPECT_TRUE(read.repaired);
    ASSERT_EQ(read.notes[0].size(), 1u);
    EXPECT_EQ(read.notes[0][0].rfind("damaged PDF, repaired by qpdf: ", 0), 0u) << read.notes[0][0];
    EXPECT_TRUE(read.notes[1].empty());
    EXPECT_FALSE(readPdf(fixtures::pdf({fixtures::grayPdfPage(12, 7, gray, 300)})).repaired);
}

TEST(PdfReader, OwnerPasswordOnlyIsRead) {
    const std::vector<uint8_t> gray = ramp(12, 7);
    const Read read =
        readPdf(fixtures::pdf({fixtures::grayPdfPage(12, 7, gray, 300)}, "", "owner"));
    ASSERT_EQ(read.pages.size(), 1u);
    EXPECT_EQ(read.pages[0].pixels, gray);
}

TEST(PdfReader, AdmissionBeforeThePagesPixels) {
    const std::vector<uint8_t> gray = ramp(40, 30);
    const std::vector<uint8_t> bytes = fixtures::pdf({fixtures::grayPdfPage(40, 30, gray, 300)});
    imageio::PdfPages reader(std::make_shared<imageio::MemorySource>(bytes.data(), bytes.size()),
                             {});
    GrayImage page;
    int32_t admitted = 0;
    EXPECT_THROW(reader.next(&page,
                             [&](int32_t w, int32_t h) {
                                 admitted = w * h;
                                 throw ImageError(ErrorKind::TooLarge, "over the budget");
                             }),
                 ImageError);
    EXPECT_EQ(admitted, 40 * 30);
    EXPECT_TRUE(page.pixels.empty());

    // A page poppler draws takes its pictures beside the page's buffers,
    // known when the page is admitted: 75 x 75 at 75 dpi, rows of 76 bytes.
    PdfPage vector = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 0), 4);
    vector.pageWidth = vector.pageHeight = 72;
    vector.content = "0 g 0 0 10 10 re f";
    const std::vector<uint8_t> both =
        fixtures::pdf({fixtures::grayPdfPage(40, 30, gray, 300), vector});
    imageio::ReadLimits limits;
    limits.pdfRenderDpi = 75;
    imageio::PdfPages pages(std::make_shared<imageio::MemorySource>(both.data(), both.size()),
                            limits);
    std::vector<uint64_t> working;
    const imageio::PageAdmission record = [&](int32_t, int32_t) {
        working.push_back(pages.workingBytes());
    };
    imageio::LaidOutPage laidOut;
    GrayImage staging;
    while (pages.nextLaidOut(&laidOut, &staging, record)) {
    }
    EXPECT_EQ(working, (std::vector<uint64_t>{0, 3 * 76 * 75}));
    EXPECT_EQ(laidOut.width, 75);
    EXPECT_EQ(*laidOut.row(74), 0);  // the square's corner, bottom left
    EXPECT_EQ(*laidOut.row(0), 255);
}

// ---------------------------------------------------------------------------
// The writer.

std::string scratchPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/morvane-pdf-test-" +
           std::to_string(::getpid()) + "-" + name;
}

// Returns the raw status from std::system, so callers compare it only with 0. The command goes
// through a shell, which is why callers quote their paths.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The 8-bit gray levels of a PGM that pdftoppm wrote.
GrayImage readPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0;
    int height = 0;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    GrayImage page;
    page.width = width;
    page.height = height;
    page.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    in.read(reinterpret_cast<char*>(page.pixels.data()),
            static_cast<std::streamsize>(page.pixels.size()));
    return page;
}

TEST(PdfWriter, ReadBackThroughTheReader) {
    const GrayImage form = fixtures::formPage(203, 157, 9);
    BilevelImage b = bilevelOf(form);
    b.dpiX = 200;
    b.dpiY = 100;
    BilevelImage second = bilevelOf(fixtures::formPage(64, 64, 3));
    second.dpiX = second.dpiY = 0;  // none: placed at 300 dpi
    const Read read = readPdf(imageio::encodeBilevelPdfG4({b, second}));
    ASSERT_EQ(read.pages.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const BilevelImage& want = i == 0 ? b : second;
        EXPECT_EQ(read.sources[i], PdfPageSource::Image);
        ASSERT_EQ(read.pages[i].width, want.width);
        ASSERT_EQ(read.pages[i].height, want.height);
        EXPECT_EQ(bilevelOf(read.pages[i]).bits, want.bits) << i;
    }
    EXPECT_NEAR(read.pages[0].dpiX, 200, 1e-3);
    EXPECT_NEAR(read.pages[0].dpiY, 100, 1e-3);
    EXPECT_NEAR(read.pages[1].dpiX, imageio::kPdfDefaultDpi, 1e-3);

    // Pages up to 14 400 points a side are written in points; a larger one
    // (600 pixels at 2 dpi: 21 600 points) in units of 2 points, the file
    // then PDF 1.6, and read back at its own resolution.
    BilevelImage edge = bilevelOf(fixtures::formPage(600, 40, 3));
    edge.dpiX = edge.dpiY = 3;  // 14 400 points: the largest in points
    BilevelImage wide = edge;
    wide.dpiX = wide.dpiY = 2;
    const std::vector<uint8_t> bytes = imageio::encodeBilevelPdfG4({edge, wide});
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("%PDF-1.6\n", 0), 0u);
    EXPECT_NE(text.find("/MediaBox [ 0 0 14400 960 ]"), std::string::npos);
    EXPECT_NE(text.find("/MediaBox [ 0 0 10800 720 ]"), std::string::npos);
    const std::size_t unit = text.find("/UserUnit 2");
    ASSERT_NE(unit, std::string::npos);
    EXPECT_EQ(text.find("/UserUnit", unit + 1), std::string::npos);  // the wide page's alone
    const Read units = readPdf(bytes);
    ASSERT_EQ(units.pages.size(), 2u);
    EXPECT_NEAR(units.pages[0].dpiX, 3, 1e-9);
    EXPECT_NEAR(units.pages[1].dpiX, 2, 1e-9);
    EXPECT_NEAR(units.pages[1].dpiY, 2, 1e-9);
    EXPECT_EQ(bilevelOf(units.pages[1]).bits, wide.bits);
    const std::vector<uint8_t> points = imageio::encodeBilevelPdfG4({edge});
    EXPECT_NE(std::string(points.begin(), points.begin() + 9), "%PDF-1.6\n");
    EXPECT_EQ(std::string(points.begin(), points.end()).find("/UserUnit"), std::string::npos);
}

// A gray scan in, the library's bits out as a Group 4 PDF: qpdf finds
// nothing wrong with it, and poppler shows the same bits. poppler smooths
// an image drawn at its own size, so the page is rendered at four times the
// image's resolution, where each pixel is a 4 x 4 square, and read at the
// squares' centres.
TEST(PdfWriter, RoundTripThroughQpdfAndPoppler) {
    if (run("command -v qpdf && command -v pdftoppm") != 0)
        GTEST_SKIP() << "qpdf or pdftoppm missing";
    GrayImage scan = fixtures::formPage(400, 300, 11);
    scan.dpiX = scan.dpiY = 100;
    const std::vector<uint8_t> input =
        fixtures::pdf({fixtures::grayPdfPage(400, 300, scan.pixels, 100)});
    const GrayImage page = readPdf(input).pages.at(0);
    ASSERT_EQ(page.pixels, scan.pixels);
    const cli::Region whole{0, 0, page.width, page.height};
    const cli::PageResult result = cli::binarizePage(page, whole, 0, false);
    ASSERT_EQ(result.code, RESULT_OK);
    const std::vector<uint8_t> output = imageio::encodeBilevelPdfG4({result.image});
    EXPECT_LT(output.size() * 10, input.size()) << output.size() << " bytes for " << input.size();

    const std::string pdfPath = scratchPath("out.pdf");
    const std::string pgmBase = scratchPath("render");
    fixtures::writeFile(pdfPath, output);
    EXPECT_EQ(run("qpdf --check '" + pdfPath + "'"), 0);
    ASSERT_EQ(run("pdftoppm -gray -singlefile -r 400 '" + pdfPath + "' '" + pgmBase + "'"), 0);
    const GrayImage shown = readPgm(pgmBase + ".pgm");
    std::remove(pdfPath.c_str());
    std::remove((pgmBase + ".pgm").c_str());
    ASSERT_EQ(shown.width, 4 * page.width);
    ASSERT_EQ(shown.height, 4 * page.height);
    int differ = 0;
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x)
            differ += (shown.at(4 * x + 2, 4 * y + 2) >= 128) != result.image.white(x, y);
    EXPECT_EQ(differ, 0);
}

std::string pdfText(const std::vector<uint8_t>& bytes, const std::string& name) {
    const std::string path = scratchPath(name + ".pdf");
    const std::string text = scratchPath(name + ".txt");
    fixtures::writeFile(path, bytes);
    std::string shown;
    if (run("pdftotext '" + path + "' '" + text + "'") == 0) {
        std::ifstream in(text);
        shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    std::remove(text.c_str());
    return shown;
}

// A scanned document binarized into a PDF is the same document: its scans'
// image XObjects hold the binarized bits at their own pixel size and turn,
// the rendered page holds its render, and the text layer, links, outline,
// boxes and metadata are still there.
TEST(PdfKeepWriter, KeepsTheDocumentAroundItsBinarizedPixels) {
    const std::string layer = " BT /F1 10 Tf 3 Tr 5 5 Td (searchable words) Tj ET";
    const GrayImage scan = fixtures::formPage(120, 90, 5);
    PdfPage turned = fixtures::grayPdfPage(scan.width, scan.height, scan.pixels, 100);
    turned.rotate = 90;
    turned.content = "q 86.4 0 0 64.8 0 0 cm /Im0 Do Q" + layer;
    PdfPage vector = fixtures::grayPdfPage(16, 16, std::vector<uint8_t>(256, 90), 16);
    vector.content = "0 g 10 10 30 20 re f";
    PdfPage inverted = fixtures::grayPdfPage(scan.width, scan.height, scan.pixels, 150);
    inverted.decode = "[1 0]";
    inverted.rotate = 180;
    const std::vector<uint8_t> input =
        fixtures::withDocumentParts(fixtures::pdf({turned, vector, inverted}));

    imageio::ReadLimits limits;
    limits.pdfRenderDpi = 144;
    imageio::PdfPages reader(std::make_shared<imageio::MemorySource>(input.data(), input.size()),
                             limits);
    std::vector<uint8_t> output;
    imageio::VectorSink sink(&output);
    std::vector<BilevelImage> binarized;
    {
        imageio::PdfKeepWriter writer(sink, reader);
        GrayImage page;
        while (reader.next(&page)) {
            const cli::PageResult result =
                cli::binarizePage(page, {0, 0, page.width, page.height}, 0, false);
            ASSERT_EQ(result.code, RESULT_OK);
            binarized.push_back(result.image);
            writer.addPage(result.image);
        }
        writer.finish();
    }
    ASSERT_EQ(binarized.size(), 3u);

    // Read back, every page is one image again, with the same bits the
    // same way up.
    const Read read = readPdf(output);
    ASSERT_EQ(read.pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.sources[i], PdfPageSource::Image) << i;
        ASSERT_EQ(read.pages[i].width, binarized[i].width) << i;
        ASSERT_EQ(read.pages[i].height, binarized[i].height) << i;
        EXPECT_EQ(bilevelOf(read.pages[i]).bits, binarized[i].bits) << i;
    }
    EXPECT_EQ(read.pages[0].width, 90);       // turned by /Rotate
    EXPECT_NEAR(read.pages[0].dpiX, 100, 1);  // of the crop box
    EXPECT_EQ(read.pages[1].width, 143);      // the crop box of 71.5 points rendered at 144 dpi

    QPDF kept;
    kept.processMemoryFile("kept", reinterpret_cast<const char*>(output.data()), output.size());
    QPDF original;
    original.processMemoryFile("original", reinterpret_cast<const char*>(input.data()),
                               input.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(kept).getAllPages();
    std::vector<QPDFPageObjectHelper> before = QPDFPageDocumentHelper(original).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        QPDFObjectHandle page = pages[i].getObjectHandle();
        QPDFObjectHandle was = before[i].getObjectHandle();
        for (const char* key : {"/MediaBox", "/CropBox", "/Rotate", "/Annots"})
            EXPECT_EQ(page.getKey(key).unparseResolved(), was.getKey(key).unparseResolved())
                << i << " " << key;
        QPDFObjectHandle image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        QPDFObjectHandle dict = image.getDict();
        EXPECT_EQ(dict.getKey("/Filter").unparse(), "/CCITTFaxDecode") << i;
        EXPECT_EQ(dict.getKey("/BitsPerComponent").getIntValue(), 1) << i;
        EXPECT_TRUE(dict.getKey("/Decode").isNull()) << i;
    }
    // The scans keep their own pixel size, untouched by the turn.
    EXPECT_EQ(pages[0]
                  .getObjectHandle()
                  .getKey("/Resources")
                  .getKey("/XObject")
                  .getKey("/Im0")
                  .getDict()
                  .getKey("/Width")
                  .getIntValue(),
              120);
    auto contentOf = [](QPDFPageObjectHelper& page) {
        const std::shared_ptr<Buffer> data =
            page.getObjectHandle().getKey("/Contents").getStreamData();
        return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    };
    EXPECT_EQ(contentOf(pages[0]), contentOf(before[0]));
    EXPECT_EQ(contentOf(pages[1]).find(" re f"), std::string::npos);
    EXPECT_EQ(kept.getRoot().getKey("/Outlines").getKey("/Count").getIntValue(), 3);
    EXPECT_EQ(kept.getRoot()
                  .getKey("/Outlines")
                  .getKey("/First")
                  .getKey("/Dest")
                  .getArrayItem(0)
                  .getObjGen(),
              pages[0].getObjectHandle().getObjGen());
    EXPECT_TRUE(kept.getRoot().getKey("/Metadata").isStream());
    EXPECT_EQ(kept.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Kept form");

    if (run("command -v qpdf && command -v pdftotext") != 0)
        GTEST_SKIP() << "qpdf or pdftotext missing";
    const std::string path = scratchPath("kept.pdf");
    fixtures::writeFile(path, output);
    EXPECT_EQ(run("qpdf --check '" + path + "'"), 0);
    std::remove(path.c_str());
    // The text layer of the scan is the same text.
    EXPECT_EQ(pdfText(output, "kept"), pdfText(input, "original"));
    EXPECT_NE(pdfText(output, "kept").find("searchable words"), std::string::npos);
}

// /Rotate's turn, undone: each quarter turn back puts the reader's pixel
// where the image had it.
TEST(PdfKeepWriter, UnrotatedUndoesEachTurn) {
    BilevelImage page;
    page.width = 3;
    page.height = 2;
    page.bits = {0x20, 0x00};  // white at (2, 0) alone, in a 3 x 2 page
    const BilevelImage quarter = imageio::unrotated(page, 90);
    ASSERT_EQ(quarter.width, 2);
    ASSERT_EQ(quarter.height, 3);
    // The reader's 90-degree turn takes (x, y) from (y, h - 1 - x) of the
    // image: (2, 0) of the page came from (0, 0).
    EXPECT_TRUE(quarter.white(0, 0));
    EXPECT_FALSE(quarter.white(1, 2));
    EXPECT_TRUE(imageio::unrotated(page, 180).white(0, 1));
    EXPECT_TRUE(imageio::unrotated(page, 270).white(1, 2));
    EXPECT_EQ(imageio::unrotated(page, 0).bits, page.bits);
}

}  // namespace
}  // namespace morvane
