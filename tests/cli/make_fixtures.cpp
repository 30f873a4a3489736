// Writes the input files of the command's tests into a folder:
// morvane_cli_fixtures FOLDER
#include <cstdio>
#include <string>

#include "fixtures.h"
#include "imageio/image_io.h"
#include "pdf_fixtures.h"

using namespace morvane;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvane_cli_fixtures FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    const imageio::GrayImage small = fixtures::formPage(200, 150, 1);
    const std::vector<uint8_t> smallPng = imageio::encodeGrayPng(small);
    fixtures::writeFile(dir + "/small.png", smallPng);
    fixtures::writeFile(dir + "/second.png",
                        imageio::encodeGrayPng(fixtures::formPage(120, 90, 2)));
    fixtures::writeFile(dir + "/third.png", imageio::encodeGrayPng(fixtures::formPage(90, 120, 3)));
    fixtures::writeFile(dir + "/small.jpg",
                        fixtures::jpeg(small.width, small.height, 1, small.pixels, 95, 200));

    std::vector<uint8_t> smallRgb;
    for (uint8_t v : small.pixels) smallRgb.insert(smallRgb.end(), {v, v, v});
    fixtures::writeFile(dir + "/small.webp",
                        fixtures::webp(small.width, small.height, 3, smallRgb, true));
    std::string pgm = "P5\n200 150\n255\n";
    pgm.append(small.pixels.begin(), small.pixels.end());
    fixtures::writeFile(dir + "/small.pgm", std::vector<uint8_t>(pgm.begin(), pgm.end()));

    // Two pages over 1 MP, which a run may spread over its threads; the
    // second smaller, in the buffers of the first.
    std::string large;
    for (const imageio::GrayImage& p :
         {fixtures::formPage(1301, 1757, 7), fixtures::formPage(1240, 1100, 8)}) {
        large += "P5\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
        large.append(p.pixels.begin(), p.pixels.end());
    }
    fixtures::writeFile(dir + "/large.pgm", std::vector<uint8_t>(large.begin(), large.end()));

    std::vector<fixtures::TiffPage> pages;
    for (uint32_t i = 0; i < 3; ++i) {
        const imageio::GrayImage p =
            fixtures::formPage(200 - 20 * static_cast<int32_t>(i), 150, 10 + i);
        fixtures::TiffPage t;
        t.width = p.width;
        t.height = p.height;
        t.data = p.pixels;
        t.dpi = 300;
        pages.push_back(t);
    }
    fixtures::writeFile(dir + "/pages.tif", fixtures::tiff(pages));

    fixtures::writeFile(
        dir + "/truncated.png",
        std::vector<uint8_t>(smallPng.begin(),
                             smallPng.begin() + static_cast<std::ptrdiff_t>(smallPng.size() / 2)));
    const std::string text = "this is a text file, not an image\n";
    fixtures::writeFile(dir + "/notimage.png", std::vector<uint8_t>(text.begin(), text.end()));
    fixtures::writeFile(dir + "/empty.png", {});
    const std::string huge = "P5\n100000 100000\n255\n";
    fixtures::writeFile(dir + "/huge.pgm", std::vector<uint8_t>(huge.begin(), huge.end()));
    // Headers that claim pages far larger than their files, in every format.
    fixtures::writeFile(dir + "/claim.png", fixtures::pngClaiming(32768, 32768, 0, 8, false));
    fixtures::writeFile(dir + "/claim_interlaced16.png",
                        fixtures::pngClaiming(32768, 32768, 6, 16, true));
    fixtures::writeFile(dir + "/claim.tif", fixtures::tiffClaiming(32768, 32768, 1, 1));
    fixtures::writeFile(dir + "/claim_pages.tif", fixtures::tiffClaiming(16384, 16384, 8, 8));
    fixtures::writeFile(dir + "/claim.jpg", fixtures::jpegClaiming(32768, 32768, false));
    fixtures::writeFile(dir + "/claim_progressive.jpg", fixtures::jpegClaiming(32768, 32768, true));
    const std::string claimPgm = "P5\n32768 32768\n255\n";
    fixtures::writeFile(dir + "/claim.pgm", std::vector<uint8_t>(claimPgm.begin(), claimPgm.end()));
    fixtures::writeFile(dir + "/damaged.jpg", fixtures::damagedJpeg(8));
    fixtures::writeFile(dir + "/twelve_bit.jpg", fixtures::twelveBitJpeg());
    // Group 4 data for 200 rows of a page that declares 10 000.
    fixtures::writeFile(dir + "/short_g4.tif", fixtures::shortG4Tiff(400, 10000, 200));
    fixtures::PdfPage shortG4;
    shortG4.width = 400;
    shortG4.height = 10000;
    shortG4.bits = 1;
    shortG4.filter = "/CCITTFaxDecode";
    shortG4.decodeParms = "<< /K -1 /Columns 400 /Rows 10000 >>";
    shortG4.data = fixtures::g4Data(400, 200);
    shortG4.pageWidth = 400 * 72.0 / 300;
    shortG4.pageHeight = 10000 * 72.0 / 300;
    fixtures::writeFile(dir + "/short_g4.pdf", fixtures::pdf({shortG4}));

    // Eight pages of 8192 x 8192: 512 MB together, one at a time is far less.
    fixtures::writeFile(dir + "/big_pages.tif", fixtures::blankPagesTiff(8192, 8192, 8));

    // Enough pages that a run lasts a while, for interrupting it.
    std::vector<fixtures::TiffPage> many;
    for (uint32_t i = 0; i < 6; ++i) {
        const imageio::GrayImage p = fixtures::formPage(1200, 1600, 30 + i);
        fixtures::TiffPage t;
        t.width = p.width;
        t.height = p.height;
        t.data = p.pixels;
        many.push_back(t);
    }
    fixtures::writeFile(dir + "/many.tif", fixtures::tiff(many));

    imageio::GrayImage tiny;
    tiny.width = tiny.height = 4;
    tiny.pixels.assign(16, 128);
    fixtures::writeFile(dir + "/tiny.png", imageio::encodeGrayPng(tiny));

    // Scanned PDFs: two gray pages at 200 dpi, the second 200 x 160 turned
    // by /Rotate (whole bytes a row, which PBMs of other tools pad
    // otherwise); the same behind a password.
    const imageio::GrayImage turned = fixtures::formPage(200, 160, 4);
    std::vector<fixtures::PdfPage> scans = {
        fixtures::grayPdfPage(small.width, small.height, small.pixels, 200),
        fixtures::grayPdfPage(turned.width, turned.height, turned.pixels, 200)};
    scans[1].rotate = 90;
    fixtures::writeFile(dir + "/scan.pdf", fixtures::pdf(scans));
    fixtures::writeFile(dir + "/locked.pdf", fixtures::pdf(scans, "user", "owner"));
    scans[0].content = "0 g 10 10 50 30 re f";  // a vector page, for poppler
    fixtures::writeFile(dir + "/vector.pdf", fixtures::pdf({scans[0]}));
    // Rendered pages that would take poppler minutes or for ever to draw:
    // forty forms nested, each drawing the next twice; a small image stream
    // that claims 100000 x 100000 pixels, drawn over a corner.
    fixtures::PdfPage nested = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 90), 4);
    nested.pageWidth = nested.pageHeight = 72;
    nested.nestedForms = 40;
    nested.content = "/Fm0 Do";
    fixtures::writeFile(dir + "/nested_forms.pdf", fixtures::pdf({nested}));
    fixtures::PdfPage claim = fixtures::grayPdfPage(4, 4, std::vector<uint8_t>(16, 90), 4);
    claim.width = claim.height = 100000;
    claim.pageWidth = claim.pageHeight = 72;
    claim.content = "q 10 0 0 10 0 0 cm /Im0 Do Q";
    fixtures::writeFile(dir + "/claim_rendered.pdf", fixtures::pdf({claim}));
    // A vector page with a tinted box (gray 0.2) behind thin dark strokes
    // at fractional positions, which poppler anti-aliases.
    std::string tinted = "0.2 g 0 14 72 26 re f 0 g";
    for (int32_t k = 0; k < 21; ++k) tinted += " " + std::to_string(4 + 3 * k) + ".3 16 0.5 22 re";
    scans[0].content = tinted + " f";
    fixtures::writeFile(dir + "/tinted.pdf", fixtures::pdf({scans[0]}));
    // A light page with a solid tinted band (gray 50) behind 2-pixel strokes,
    // which contrast 0 turns solid black; and a page that is black and white
    // already, as gray (0 and 255) and as 1-bit, with the header the PBM
    // writer gives.
    imageio::GrayImage band;
    band.width = 240;
    band.height = 160;
    band.pixels.assign(240 * 160, 255);
    auto fill = [](imageio::GrayImage* p, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v) {
        for (int32_t r = y; r < y + h; ++r)
            for (int32_t c = x; c < x + w; ++c)
                p->pixels[static_cast<std::size_t>(r) * static_cast<std::size_t>(p->width) +
                          static_cast<std::size_t>(c)] = v;
    };
    fill(&band, 0, 50, 240, 60, 50);
    for (int32_t x = 10; x < 230; x += 12) {
        fill(&band, x, 60, 2, 40, 0);
        fill(&band, x, 20, 2, 20, 0);
    }
    std::string bandPgm = "P5\n240 160\n255\n";
    bandPgm.append(band.pixels.begin(), band.pixels.end());
    fixtures::writeFile(dir + "/band.pgm", std::vector<uint8_t>(bandPgm.begin(), bandPgm.end()));

    imageio::GrayImage bw;
    bw.width = 203;
    bw.height = 60;
    bw.pixels.assign(203 * 60, 255);
    for (int32_t x = 5; x < 195; x += 9) fill(&bw, x, 5 + x % 7, 1 + x % 3, 40, 0);
    fill(&bw, 0, 55, 203, 1, 0);
    std::string bwPgm = "P5\n203 60\n255\n";
    bwPgm.append(bw.pixels.begin(), bw.pixels.end());
    fixtures::writeFile(dir + "/bw.pgm", std::vector<uint8_t>(bwPgm.begin(), bwPgm.end()));
    std::string bwPbm = "P4\n203 60\n";
    for (int32_t r = 0; r < bw.height; ++r)
        for (int32_t b = 0; b < (bw.width + 7) / 8; ++b) {
            unsigned byte = 0;
            for (int32_t k = 0; k < 8; ++k) {
                const int32_t c = 8 * b + k;
                // PBM: a set bit is black; the padding bits are clear.
                if (c < bw.width && bw.at(c, r) == 0) byte |= 0x80u >> k;
            }
            bwPbm.push_back(static_cast<char>(byte));
        }
    fixtures::writeFile(dir + "/bw.pbm", std::vector<uint8_t>(bwPbm.begin(), bwPbm.end()));

    return 0;
}
