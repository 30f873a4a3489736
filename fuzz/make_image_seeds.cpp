// Writes the seed corpora of the image reader fuzz targets: small valid files
// in the variants the readers convert, written with the image libraries
// through the command's test fixture writers. Deterministic.
//     fuzz_make_image_seeds fuzz/corpus
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "imageio/image_io.h"
#include "pdf_fixtures.h"

namespace fx = morvane::fixtures;

namespace {

// A width divisible by 8 fills whole bytes at 1 bit: 3 bytes a row, 48 a page. The raw PNM headers
// below spell 24 and 16 out as text, so a change here must be made there too.
constexpr int32_t kW = 24;
constexpr int32_t kH = 16;

// Packs one form page as interleaved rows, top row first as page.at counts them. At 1 bit the
// channel count is ignored and each row starts on a new byte; 24 x 16 with 4 channels of 16 bits
// gives 3072 bytes.
std::vector<uint8_t> samples(int32_t w, int32_t h, int channels, int bits) {
    const morvane::imageio::GrayImage page = fx::formPage(w, h, 5);
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y) {
        if (bits == 1) {
            for (int32_t x = 0; x < w; x += 8) {
                uint8_t byte = 0;
                // The leftmost pixel goes to the top bit, and a set bit means light. The test on x
                // + b leaves the spare bits of a last partial byte at 0.
                for (int32_t b = 0; b < 8 && x + b < w; ++b)
                    if (page.at(x + b, y) > 128) byte |= static_cast<uint8_t>(0x80 >> b);
                out.push_back(byte);
            }
            continue;
        }
        for (int32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Channels differ by 17 so that mixing them up changes the result; the cast wraps,
                // so 250 becomes 11 in the second channel.
                const uint8_t v = static_cast<uint8_t>(page.at(x, y) + 17 * c);
                out.push_back(v);
                // The second byte never equals the first, so reading the two in the wrong order
                // gives another value.
                if (bits == 16) out.push_back(static_cast<uint8_t>(v ^ 0x5A));
            }
    }
    return out;
}

std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

int main(int argc, char** argv) {
    const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
    auto put = [&](const std::string& folder, const std::string& name,
                   const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(root + "/" + folder);
        fx::writeFile(root + "/" + folder + "/" + name, bytes);
    };

    // PNG colour types 0, 2, 3, 4, 6 at several depths.
    put("read_png", "gray8", fx::png(kW, kH, 0, 8, samples(kW, kH, 1, 8), {}, {}, 300));
    put("read_png", "gray1", fx::png(kW, kH, 0, 1, samples(kW, kH, 1, 1)));
    put("read_png", "gray16", fx::png(kW, kH, 0, 16, samples(kW, kH, 1, 16)));
    put("read_png", "rgb8", fx::png(kW, kH, 2, 8, samples(kW, kH, 3, 8)));
    std::vector<uint8_t> palette;
    // Entry 200 is (200, 55, 100). The three transparency values passed with this palette cover
    // entries 0 to 2; PNG treats the remaining entries as opaque.
    for (int i = 0; i < 256; ++i)
        palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    put("read_png", "palette_trns",
        fx::png(kW, kH, 3, 8, samples(kW, kH, 1, 8), palette, {0, 128, 255}));
    put("read_png", "gray_alpha", fx::png(kW, kH, 4, 8, samples(kW, kH, 2, 8)));
    put("read_png", "rgba8", fx::png(kW, kH, 6, 8, samples(kW, kH, 4, 8)));
    put("read_png", "rgba16", fx::png(kW, kH, 6, 16, samples(kW, kH, 4, 16)));

    // TIFF: compressions, tiles (1-bit, separate planes), palette, RGB, 16-bit,
    // 1-bit, two pages.
    auto tiffPage = [](int bits, int spp, int photometric, int compression, bool tiled) {
        fx::TiffPage p;
        p.width = tiled ? 32 : kW;
        p.height = tiled ? 32 : kH;
        p.bitsPerSample = bits;
        p.samplesPerPixel = spp;
        p.photometric = photometric;
        p.compression = compression;
        p.tiled = tiled;
        // Uses the page's own size, since tiled pages are 32 x 32 and not kW x kH.
        p.data = samples(p.width, p.height, spp, bits);
        return p;
    };
    put("read_tiff", "gray8", fx::tiff({tiffPage(8, 1, 1, 1, false)}));
    put("read_tiff", "gray8_lzw", fx::tiff({tiffPage(8, 1, 1, 5, false)}));
    put("read_tiff", "gray8_packbits_tiled", fx::tiff({tiffPage(8, 1, 1, 32773, true)}));
    // Photometric 0 makes zero white, so the light pixels that samples stores as set bits read as
    // black here.
    put("read_tiff", "bilevel_tiled", fx::tiff({tiffPage(1, 1, 0, 1, true)}));
    fx::TiffPage planes = tiffPage(8, 3, 2, 8, true);
    planes.separatePlanes = true;
    put("read_tiff", "rgb8_planes_deflate_tiled", fx::tiff({planes}));
    put("read_tiff", "white_is_zero_1bit", fx::tiff({tiffPage(1, 1, 0, 1, false)}));
    put("read_tiff", "gray16", fx::tiff({tiffPage(16, 1, 1, 1, false)}));
    put("read_tiff", "rgb8_deflate", fx::tiff({tiffPage(8, 3, 2, 8, false)}));
    fx::TiffPage indexed = tiffPage(8, 1, 3, 1, false);
    // TIFF stores a colour map as the full red table, then green, then blue, hence the channel in
    // the outer loop. Blue wraps past 16 bits from entry 226 on: 226 * 3 * 97 = 65766 becomes 230.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            indexed.colormap.push_back(static_cast<uint16_t>((i * (c + 1) * 97) & 0xFFFF));
    put("read_tiff", "palette8", fx::tiff({indexed}));
    // Orientation 8 swaps the axes: the stored 24 x 16 page is meant to be seen as 16 x 24.
    fx::TiffPage turned = tiffPage(8, 1, 1, 1, false);
    turned.orientation = 8;
    put("read_tiff", "orientation_8", fx::tiff({turned}));
    // The pages differ in depth and compression (none, then Group 4), so state kept from the first
    // page would spoil the second.
    put("read_tiff", "two_pages",
        fx::tiff({tiffPage(8, 1, 1, 1, false), tiffPage(1, 1, 1, 4, false)}));

    put("read_jpeg", "gray_q75", fx::jpeg(kW, kH, 1, samples(kW, kH, 1, 8), 75, 200));
    put("read_jpeg", "rgb_q50", fx::jpeg(kW, kH, 3, samples(kW, kH, 3, 8), 50));
    // EXIF orientation in both byte orders: the APP1 reader's offsets to mutate.
    put("read_jpeg", "exif_6_mm",
        fx::jpeg(kW, kH, 1, samples(kW, kH, 1, 8), 75, 0, false, fx::exifOrientation(6, true)));
    // Orientation 7 mirrors as well as turns, where 6 only turns.
    put("read_jpeg", "exif_7_ii",
        fx::jpeg(kW, kH, 1, samples(kW, kH, 1, 8), 75, 0, false, fx::exifOrientation(7, false)));

    // PNM, plain and raw.
    put("read_pnm", "p1", text("P1\n# plain bitmap\n6 2\n0 1 0 1 1 0\n1 1 1 0 0 0\n"));
    // A maximum of 15 makes 15 white, so samples cannot be taken as 8-bit values directly.
    put("read_pnm", "p2", text("P2\n4 2\n15\n0 3 7 15\n15 7 3 0\n"));
    put("read_pnm", "p3", text("P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  9 9 9\n"));
    std::vector<uint8_t> p4 = text("P4\n12 3\n");
    // Rows of 12 pixels are padded to 2 bytes, so three rows take 6 bytes and the low four bits of
    // every second byte are padding. In PBM a set bit is black: F0 30 is 4 black, 6 white, 2
    // black.
    p4.insert(p4.end(), {0xF0, 0x30, 0x0F, 0xC0, 0xAA, 0x50});
    put("read_pnm", "p4", p4);
    std::vector<uint8_t> p5 = text("P5 24 16 255\n");
    const std::vector<uint8_t> gray = samples(kW, kH, 1, 8);
    p5.insert(p5.end(), gray.begin(), gray.end());
    put("read_pnm", "p5", p5);
    // A maximum above 255 means two bytes a sample, high byte first, which is the order samples
    // writes.
    std::vector<uint8_t> p5wide = text("P5\n24 16\n65535\n");
    const std::vector<uint8_t> gray16 = samples(kW, kH, 1, 16);
    p5wide.insert(p5wide.end(), gray16.begin(), gray16.end());
    put("read_pnm", "p5_16bit", p5wide);
    std::vector<uint8_t> p6 = text("P6\n24 16\n255\n");
    const std::vector<uint8_t> rgb = samples(kW, kH, 3, 8);
    p6.insert(p6.end(), rgb.begin(), rgb.end());
    put("read_pnm", "p6", p6);
    const std::vector<uint8_t> webpRgb = samples(kW, kH, 3, 8);
    std::vector<uint8_t> webpRgba;
    // Steps by whole RGB pixels and gives each an alpha that climbs by 15 and wraps: pixel 17 has
    // 255, pixel 18 has 14.
    for (std::size_t i = 0; i < webpRgb.size(); i += 3)
        webpRgba.insert(webpRgba.end(),
                        {webpRgb[i], webpRgb[i + 1], webpRgb[i + 2], static_cast<uint8_t>(i * 5)});
    put("read_webp", "lossless_rgb", fx::webp(kW, kH, 3, webpRgb, true));
    put("read_webp", "lossless_rgba", fx::webp(kW, kH, 4, webpRgba, true));
    put("read_webp", "lossy_rgb", fx::webp(kW, kH, 3, webpRgb, false, 75));
    put("read_webp", "lossy_rgba", fx::webp(kW, kH, 4, webpRgba, false, 75));

    // Headers that claim the largest page the harness admits, with no data:
    // a reader that sizes anything by the claim breaks the memory bound.
    put("read_png", "claim_4096", fx::pngClaiming(4096, 4096, 0, 8, false));
    // At 8 bytes a pixel the claim is 128 MiB of raw samples, and interlacing spreads each region
    // over several passes, which tempts a decoder to hold the whole image.
    put("read_png", "claim_4096_interlaced16", fx::pngClaiming(4096, 4096, 6, 16, true));
    // 8192 x 8192 is 1 << 26 pixels, exactly what fuzzLimits allows for TIFF; the other formats
    // stop at 4096 and 1 << 24. Keep these sizes in step with those limits, or a claim may be
    // refused for its size alone.
    put("read_tiff", "claim_8192", fx::tiffClaiming(8192, 8192, 1, 1));
    put("read_tiff", "claim_8192_pages", fx::tiffClaiming(8192, 8192, 8, 8));
    put("read_jpeg", "claim_4096", fx::jpegClaiming(4096, 4096, false));
    // Progressive scans refine the same coefficients repeatedly, so a decoder normally keeps them
    // for the whole image.
    put("read_jpeg", "claim_4096_progressive", fx::jpegClaiming(4096, 4096, true));
    put("read_jpeg", "damaged", fx::damagedJpeg(8));
    put("read_pnm", "claim_4096", text("P5\n4096 4096\n255\n"));
    // A lossless WebP header of 4096 x 4096 and four bytes of data.
    put("read_webp", "claim_4096",
        {'R', 'I', 'F', 'F', 22, 0,    0,    0,    'W',  'E',  'B', 'P', 'V', 'P', '8',
         'L', 9,   0,   0,   0,  0x2f, 0xff, 0xff, 0xff, 0x03, 0,   0,   0,   0,   0});

    // PDF: scanned pages of each filter (the deflated gray page, JPEG, Group
    // 4 from the writer), a rotated RGB page, a vector page for poppler, and
    // a page claiming the largest image the harness admits.
    fx::PdfPage flate = fx::grayPdfPage(kW, kH, samples(kW, kH, 1, 8), 300);
    fx::PdfPage rgbPage = fx::grayPdfPage(kW, kH, samples(kW, kH, 3, 8), 300);
    // The data has three bytes a pixel, so the colour space must say so.
    rgbPage.colorSpace = "/DeviceRGB";
    rgbPage.rotate = 90;
    // Each pair runs from 1 to 0, which inverts that component: 0 reads as full intensity.
    rgbPage.decode = "[1 0 1 0 1 0]";
    fx::PdfPage dct = fx::grayPdfPage(kW, kH, fx::jpeg(kW, kH, 1, samples(kW, kH, 1, 8), 75), 300);
    dct.filter = "/DCTDecode";
    fx::PdfPage vector = fx::grayPdfPage(kW, kH, samples(kW, kH, 1, 8), 300);
    // A filled blue rectangle and an empty text object come before the image, so the page is not
    // one scanned image and has to be rendered.
    vector.content = "0 0 1 rg 1 1 3 2 re f BT ET q 2 0 0 2 0 0 cm /Im0 Do Q";
    put("read_pdf", "scanned", fx::pdf({flate, rgbPage, dct}));
    put("read_pdf", "vector", fx::pdf({vector}));
    morvane::imageio::BilevelImage bits;
    bits.width = kW;
    bits.height = kH;
    bits.bits = samples(kW, kH, 1, 1);
    put("read_pdf", "group4", morvane::imageio::encodeBilevelPdfG4({bits}));
    // The image dictionary claims 4096 x 4096 over an empty stream.
    fx::PdfPage claim = fx::grayPdfPage(4096, 4096, {}, 300);
    claim.filter = "/FlateDecode";
    put("read_pdf", "claim_4096", fx::pdf({claim}));
    return 0;
}
