#include "imageio/image_io.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "fixtures.h"
#include "imageio/orientation.h"
#include "imageio/reader_support.h"

namespace morvane {
namespace {

// Byte column of row in rows stride bytes apart; every value is on the page.
std::size_t byteAt(int64_t row, int64_t stride, int64_t column) {
    return static_cast<std::size_t>(row * stride + column);
}

using imageio::ErrorKind;
using imageio::GrayImage;
using Bytes = std::vector<uint8_t>;

// The bytes of the string without a terminating null, so raw samples can be appended directly
// behind a header.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Decodes through decodeImage, which is not told the format, so recognising it is part of each
// check. The page count uses EXPECT because a fatal assertion cannot stand in a function that
// returns a value; with no page the empty result then fails the caller's comparison as well.
std::vector<uint8_t> firstPage(const Bytes& bytes) {
    const std::vector<GrayImage> pages = imageio::decodeImage(bytes.data(), bytes.size());
    EXPECT_EQ(pages.size(), 1u);
    return pages.empty() ? std::vector<uint8_t>() : pages[0].pixels;
}

// A deterministic noisy gray page, poorly compressible, for cutting files short.
std::vector<uint8_t> noise(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    // The seed itself is the running state, wrapping at 32 bits. The top byte is taken because the
    // low bits of such a generator repeat after short periods. Seed 0 works too: the first state
    // is 12345.
    for (auto& x : v) x = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return v;
}

// ---------------------------------------------------------------------------
// Every reader turns its variants into gray by one rule:
//   Y = (299 R + 587 G + 114 B + 500) / 1000, composited on white by alpha,
//   rounded to 8 bits. Expected values below are worked by hand.

struct ConversionCase {
    // Becomes part of the test's name, so it must be unique in its suite and made of letters,
    // digits and underscores.
    const char* name;
    // A function and not the bytes, so that the file is built when its test runs and not while the
    // program registers its tests.
    std::function<Bytes()> file;
    // One gray level per pixel, row after row, from the first and only page.
    std::vector<uint8_t> expected;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheDocumentedGrayLevels) {
    EXPECT_EQ(firstPage(GetParam().file()), GetParam().expected);
}

fixtures::TiffPage tiffPage(int32_t w, int32_t h, int bits, int samples, int photometric,
                            Bytes data) {
    fixtures::TiffPage p;
    p.width = w;
    p.height = h;
    p.bitsPerSample = bits;
    p.samplesPerPixel = samples;
    p.photometric = photometric;
    p.data = std::move(data);
    return p;
}

// Copies each value with the machine's own byte order, the order in which libtiff expects 16-bit
// samples to be handed over.
Bytes hostOrder16(std::initializer_list<uint16_t> values) {
    Bytes out(values.size() * 2);
    std::size_t at = 0;
    for (uint16_t v : values) {
        std::memcpy(out.data() + at, &v, 2);
        at += 2;
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Png, Conversion,
    ::testing::Values(
        ConversionCase{"Gray8PassesUnchanged",
                       [] {
                           return fixtures::png(3, 1, PNG_COLOR_TYPE_GRAY, 8, {0, 128, 255});
                       },
                       {0, 128, 255}},
        ConversionCase{"Gray16RoundsToNearest",
                       [] {
                           return fixtures::png(4, 1, PNG_COLOR_TYPE_GRAY, 16,
                                                {0, 0, 0x80, 0, 0xFF, 0xFF, 0x7F, 0x7F});
                       },
                       {0, 128, 255, 127}},
        ConversionCase{"Gray1ExpandsToBlackAndWhite",
                       [] { return fixtures::png(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0xA0}); },
                       {255, 0, 255}},
        ConversionCase{"RgbUsesLumaWeights",
                       [] {
                           return fixtures::png(4, 1, PNG_COLOR_TYPE_RGB, 8,
                                                {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 200, 30});
                       },
                       {76, 150, 29, 124}},
        ConversionCase{"AlphaCompositesOnWhite",
                       [] {
                           return fixtures::png(
                               4, 1, PNG_COLOR_TYPE_RGBA, 8,
                               {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 128, 200, 200, 200, 64});
                       },
                       {255, 0, 127, 241}},
        ConversionCase{"Gray16AlphaCompositesOnWhite",
                       [] {
                           return fixtures::png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16,
                                                {0, 0, 0, 0, 0, 0, 0xFF, 0xFF});
                       },
                       {255, 0}},
        ConversionCase{"PaletteWithTransparency",
                       [] {
                           return fixtures::png(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2},
                                                {255, 0, 0, 0, 0, 0, 10, 200, 30}, {255, 0});
                       },
                       {76, 255, 124}}),
    [](const auto& c) { return std::string(c.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tiff, Conversion,
    ::testing::Values(
        ConversionCase{"Gray16InHostOrder",
                       [] {
                           return fixtures::tiff({tiffPage(3, 1, 16, 1, PHOTOMETRIC_MINISBLACK,
                                                           hostOrder16({0, 65535, 32768}))});
                       },
                       {0, 255, 128}},
        ConversionCase{
            "Gray4Scaled",
            [] {
                return fixtures::tiff({tiffPage(4, 1, 4, 1, PHOTOMETRIC_MINISBLACK, {0xF0, 0x80})});
            },
            {255, 0, 136, 0}},
        ConversionCase{
            "MinIsWhiteBilevel",
            [] { return fixtures::tiff({tiffPage(3, 1, 1, 1, PHOTOMETRIC_MINISWHITE, {0xA0})}); },
            {0, 255, 0}},
        ConversionCase{"PaletteOf16BitColours",
                       [] {
                           fixtures::TiffPage p = tiffPage(2, 1, 8, 1, PHOTOMETRIC_PALETTE, {0, 1});
                           p.colormap.assign(3 * 256, 0);
                           p.colormap[0] = 65535;  // entry 0 red
                           p.colormap[1] = 65535;  // entry 1 white
                           p.colormap[256 + 1] = 65535;
                           p.colormap[512 + 1] = 65535;
                           return fixtures::tiff({p});
                       },
                       {76, 255}},
        ConversionCase{"UnassociatedAlpha",
                       [] {
                           fixtures::TiffPage p = tiffPage(2, 1, 8, 4, PHOTOMETRIC_RGB,
                                                           {0, 0, 0, 128, 200, 200, 200, 64});
                           p.extraSample = EXTRASAMPLE_UNASSALPHA;
                           return fixtures::tiff({p});
                       },
                       {127, 241}},
        ConversionCase{"AssociatedAlpha",
                       [] {
                           fixtures::TiffPage p = tiffPage(2, 1, 8, 4, PHOTOMETRIC_RGB,
                                                           {0, 0, 0, 128, 64, 64, 64, 128});
                           p.extraSample = EXTRASAMPLE_ASSOCALPHA;
                           return fixtures::tiff({p});
                       },
                       {127, 191}}),
    [](const auto& c) { return std::string(c.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Pnm, Conversion,
    ::testing::Values(
        ConversionCase{"PlainBitmap",
                       [] { return text("P1\n3 2\n1 0 1\n0 1 0\n"); },
                       {0, 255, 0, 255, 0, 255}},
        ConversionCase{"PlainBitmapPackedDigits", [] { return text("P1 3 1 101"); }, {0, 255, 0}},
        ConversionCase{"PlainGrayWithComment",
                       [] { return text("P2\n# scanner\n2 1\n15\n0 15\n"); },
                       {0, 255}},
        ConversionCase{"PlainColour", [] { return text("P3\n1 1\n255\n255 0 0\n"); }, {76}},
        ConversionCase{"RawBitmap",
                       [] {
                           Bytes b = text("P4\n3 1\n");
                           b.push_back(0xA0);
                           return b;
                       },
                       {0, 255, 0}},
        ConversionCase{"RawGray16BigEndian",
                       [] {
                           Bytes b = text("P5\n2 1\n65535\n");
                           b.insert(b.end(), {0, 0, 0xFF, 0xFF});
                           return b;
                       },
                       {0, 255}},
        ConversionCase{"RawColour",
                       [] {
                           Bytes b = text("P6\n1 1\n255\n");
                           b.insert(b.end(), {0, 255, 0});
                           return b;
                       },
                       {150}}),
    [](const auto& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Pages, orientation and resolution.

TEST(TiffReader, ReadsEveryPageWithItsSizeAndResolution) {
    std::vector<fixtures::TiffPage> pages;
    for (int32_t i = 0; i < 3; ++i) {
        fixtures::TiffPage p = tiffPage(
            20 + i, 10 + i, 8, 1, PHOTOMETRIC_MINISBLACK,
            noise(static_cast<std::size_t>((20 + i) * (10 + i)), static_cast<uint32_t>(i)));
        p.dpi = 100 + 100 * i;
        p.compression = i == 1 ? COMPRESSION_LZW : COMPRESSION_NONE;
        pages.push_back(p);
    }
    const Bytes file = fixtures::tiff(pages);
    const std::vector<GrayImage> read = imageio::decodeTiff(file.data(), file.size());
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const int32_t n = static_cast<int32_t>(i);
        EXPECT_EQ(read[i].width, 20 + n);
        EXPECT_EQ(read[i].height, 10 + n);
        EXPECT_DOUBLE_EQ(read[i].dpiX, 100 + 100 * n);
        EXPECT_EQ(read[i].pixels, pages[i].data) << "page " << i;
    }
}

// A stated resolution is passed on only inside what the writers can keep
// (1 ... 50 000 000 dpi); past either end, as a hostile or broken file may
// state it, the page has none, so that no writer overflows its field and no
// PDF page is drawn at an absurd size. Cases just on each side of both ends.
TEST(Readers, StatedResolutionOutsideWhatWritersKeepIsNone) {
    struct Case {
        const char* what;
        bool png;       // PNG pHYs (dots per metre, an integer), else TIFF (a float)
        double stated;  // dpi as the fixture writes it
        double read;    // what the page must carry
    };
    const double perMetre = 0.0254;
    const Case cases[] = {
        {"TIFF just under 1 dpi", false, 0.99, 0},
        {"TIFF at 1 dpi", false, 1, 1},
        {"TIFF at 1e30 dpi", false, 1e30, 0},
        {"TIFF at the top", false, 50000000, 50000000},
        {"PNG just under the top", true, 1968503937 * perMetre, 1968503937 * perMetre},
        {"PNG just over the top", true, 1968503938 * perMetre, 0},
    };
    for (const Case& c : cases) {
        const Bytes file =
            c.png ? fixtures::png(2, 2, PNG_COLOR_TYPE_GRAY, 8, Bytes(4, 128), {}, {}, c.stated)
                  : [&] {
                        fixtures::TiffPage p =
                            tiffPage(2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, Bytes(4, 128));
                        p.dpi = c.stated;
                        return fixtures::tiff({p});
                    }();
        const std::vector<GrayImage> read = imageio::decodeImage(file.data(), file.size());
        ASSERT_EQ(read.size(), 1u) << c.what;
        EXPECT_NEAR(read[0].dpiX, c.read, 1e-3) << c.what;
        EXPECT_NEAR(read[0].dpiY, c.read, 1e-3) << c.what;
    }
}

// Interlaced PNG is read pass by pass, each pass's pixels put in place:
// the page must be the one the same rows give without interlacing.
TEST(PngReader, InterlacedGivesTheSamePageAsPlain) {
    struct Variant {
        int colorType;
        int bitDepth;
        int channels;
    };
    for (const Variant v :
         {Variant{PNG_COLOR_TYPE_GRAY, 1, 1}, Variant{PNG_COLOR_TYPE_GRAY, 8, 1},
          Variant{PNG_COLOR_TYPE_RGB_ALPHA, 16, 4}, Variant{PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2}}) {
        for (const auto& [w, h] : {std::pair<int32_t, int32_t>{1, 1}, {5, 3}, {37, 21}}) {
            SCOPED_TRACE(::testing::Message() << "type " << v.colorType << " depth " << v.bitDepth
                                              << " " << w << " x " << h);
            const std::size_t rowBytes =
                (static_cast<std::size_t>(w) * static_cast<std::size_t>(v.channels) *
                     static_cast<std::size_t>(v.bitDepth) +
                 7) /
                8;
            const Bytes rows =
                noise(rowBytes * static_cast<std::size_t>(h), static_cast<uint32_t>(w * h));
            const Bytes plain = fixtures::png(w, h, v.colorType, v.bitDepth, rows);
            const Bytes interlaced =
                fixtures::png(w, h, v.colorType, v.bitDepth, rows, {}, {}, 0, true);
            ASSERT_NE(plain, interlaced);
            EXPECT_EQ(firstPage(interlaced), firstPage(plain));
        }
    }
}

// Pages come one at a time: each is admitted with its size before its
// pixels are taken, and grows no larger than its rows.
TEST(PageReader, TiffPagesComeOneAtATimeAfterTheirAdmission) {
    std::vector<fixtures::TiffPage> pages;
    for (int32_t i = 0; i < 3; ++i)
        pages.push_back(tiffPage(
            30 + i, 20 - i, 8, 1, PHOTOMETRIC_MINISBLACK,
            noise(static_cast<std::size_t>((30 + i) * (20 - i)), static_cast<uint32_t>(40 + i))));
    const Bytes file = fixtures::tiff(pages);
    const auto reader =
        imageio::openPages(std::make_shared<imageio::MemorySource>(file.data(), file.size()));
    EXPECT_EQ(reader->pageCount(), 3);
    std::vector<std::pair<int32_t, int32_t>> admitted;
    // One page object read into again and again, as a worker does: it keeps
    // the memory of the largest page so far, and never takes more.
    GrayImage page;
    std::size_t largest = 0;
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(
            reader->next(&page, [&](int32_t w, int32_t h) { admitted.emplace_back(w, h); }));
        EXPECT_EQ(page.pixels, pages[static_cast<std::size_t>(i)].data);
        largest = std::max(largest, page.pixels.size());
        EXPECT_LE(page.pixels.capacity(), largest);
        EXPECT_EQ(admitted.back(), std::make_pair(30 + i, 20 - i));
    }
    EXPECT_FALSE(reader->next(&page));
}

TEST(TiffReader, TakesSixteenSamplesAPixel) {
    // Gray and fifteen extra samples: the gray is the page.
    const Bytes file = fixtures::tiff({tiffPage(2, 1, 8, 16, PHOTOMETRIC_MINISBLACK, [] {
        Bytes row(32, 9);
        row[0] = 40;
        row[16] = 200;
        return row;
    }())});
    const std::vector<GrayImage> read = imageio::decodeTiff(file.data(), file.size());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].pixels, (Bytes{40, 200}));
}

// One gray sample a pixel is read through a table of the gray levels (and
// 1-bit rows eight pixels a byte): every depth, both photometrics, an extra
// sample that is not alpha, and widths that end inside a byte give the
// rule's value of each sample, worked here one sample at a time.
TEST(TiffReader, GraySamplesOfEveryDepthFollowTheRule) {
    for (const int bits : {1, 2, 4, 8, 16}) {
        for (const int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
            for (const int samples : {1, 2}) {
                for (const int32_t width : {1, 7, 9, 13}) {
                    SCOPED_TRACE(::testing::Message()
                                 << bits << " bits, photometric " << photometric << ", " << samples
                                 << " samples, " << width << " wide");
                    const int32_t height = 3;
                    const std::size_t rowBytes =
                        (static_cast<std::size_t>(width) * static_cast<std::size_t>(samples) *
                             static_cast<std::size_t>(bits) +
                         7) /
                        8;
                    const Bytes data = noise(rowBytes * height,
                                             static_cast<uint32_t>(bits * 100 + width + samples));
                    const uint32_t maxValue = bits == 16 ? 65535u : (1u << bits) - 1;
                    std::vector<uint8_t> expected;
                    for (int32_t y = 0; y < height; ++y) {
                        const uint8_t* row = data.data() + static_cast<std::size_t>(y) * rowBytes;
                        for (int32_t x = 0; x < width; ++x) {
                            const std::size_t index =
                                static_cast<std::size_t>(x) * static_cast<std::size_t>(samples);
                            uint32_t v = 0;
                            if (bits == 16) {
                                uint16_t w;
                                std::memcpy(&w, row + index * 2, 2);
                                v = w;
                            } else {
                                for (int b = 0; b < bits; ++b) {
                                    const std::size_t bit = index * static_cast<std::size_t>(bits) +
                                                            static_cast<std::size_t>(b);
                                    v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
                                }
                            }
                            if (photometric == PHOTOMETRIC_MINISWHITE) v = maxValue - v;
                            expected.push_back(imageio::detail::toGray8(v, maxValue, maxValue));
                        }
                    }
                    fixtures::TiffPage p =
                        tiffPage(width, height, bits, samples, photometric, data);
                    EXPECT_EQ(firstPage(fixtures::tiff({p})), expected);
                }
            }
        }
    }
}

// Tiles of one plane are read a tile at a time and turned gray by the
// scanline path's rule: every kind of sample, tiled (uncompressed and
// deflated, 37 x 21 pixels in 16 x 16 tiles), gives the page that the same
// samples give in strips, from memory and from a file. libtiff's renderer
// refuses uncompressed tiles of a file that it does not map.
TEST(TiffReader, TiledImagesReadAsTheirStripsDo) {
    struct Kind {
        int bits;
        int samples;
        int photometric;
        int extraSample;
    };
    const Kind kinds[] = {
        {8, 1, PHOTOMETRIC_MINISBLACK, -1},
        {1, 1, PHOTOMETRIC_MINISWHITE, -1},
        {4, 1, PHOTOMETRIC_MINISBLACK, -1},
        {16, 1, PHOTOMETRIC_MINISBLACK, -1},
        {8, 3, PHOTOMETRIC_RGB, -1},
        {16, 3, PHOTOMETRIC_RGB, -1},
        {8, 4, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA},
        {4, 1, PHOTOMETRIC_PALETTE, -1},
    };
    const int32_t width = 37;
    const int32_t height = 21;
    for (const Kind& kind : kinds) {
        const std::size_t rowBytes =
            (static_cast<std::size_t>(width) * static_cast<std::size_t>(kind.samples) *
                 static_cast<std::size_t>(kind.bits) +
             7) /
            8;
        fixtures::TiffPage strips = tiffPage(
            width, height, kind.bits, kind.samples, kind.photometric,
            noise(rowBytes * height, static_cast<uint32_t>(kind.bits * 10 + kind.samples)));
        strips.extraSample = kind.extraSample;
        if (kind.photometric == PHOTOMETRIC_PALETTE) {
            strips.colormap.resize(3u << kind.bits);
            for (std::size_t i = 0; i < strips.colormap.size(); ++i)
                strips.colormap[i] = static_cast<uint16_t>(i * 7919u);
        }
        const Bytes expected = firstPage(fixtures::tiff({strips}));
        for (const int compression : {COMPRESSION_NONE, COMPRESSION_ADOBE_DEFLATE}) {
            SCOPED_TRACE(::testing::Message()
                         << kind.bits << " bits, " << kind.samples << " samples, photometric "
                         << kind.photometric << ", compression " << compression);
            fixtures::TiffPage tiles = strips;
            tiles.tiled = true;
            tiles.compression = compression;
            const Bytes file = fixtures::tiff({tiles});
            EXPECT_EQ(firstPage(file), expected);
            char path[] = "/tmp/morvane-tiles-XXXXXX";
            const int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
            close(fd);
            GrayImage page;
            EXPECT_TRUE(imageio::openPages(imageio::openInput(path))->next(&page));
            unlink(path);
            EXPECT_EQ(page.pixels, expected);
        }
    }

    // Separate planes go through libtiff's renderer, which takes compressed
    // tiles and refuses uncompressed ones, so the reader says so first.
    const Kind rgb = kinds[4];
    fixtures::TiffPage strips = tiffPage(width, height, rgb.bits, rgb.samples, rgb.photometric,
                                         noise(static_cast<std::size_t>(width) * height * 3, 11));
    fixtures::TiffPage planes = strips;
    planes.tiled = true;
    planes.separatePlanes = true;
    planes.compression = COMPRESSION_ADOBE_DEFLATE;
    EXPECT_EQ(firstPage(fixtures::tiff({planes})), firstPage(fixtures::tiff({strips})));
    planes.compression = COMPRESSION_NONE;
    const Bytes uncompressed = fixtures::tiff({planes});
    try {
        (void)imageio::decodeTiff(uncompressed.data(), uncompressed.size());
        ADD_FAILURE() << "uncompressed tiles in separate planes were read";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), imageio::ErrorKind::Unsupported);
        EXPECT_STREQ(e.what(), "unsupported TIFF variant: uncompressed tiles in separate planes");
    }
}

TEST(JpegReader, GrayAndColourWithResolution) {
    std::vector<uint8_t> gray(32 * 16);
    // A ramp across the page, 0, 8 and so on to 248, the same in every row. JPEG is lossy even at
    // quality 100, hence the tolerance of 2 levels below.
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>((i % 32) * 8);
    const Bytes g = fixtures::jpeg(32, 16, 1, gray, 100, 300);
    const std::vector<GrayImage> pages = imageio::decodeJpeg(g.data(), g.size());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_DOUBLE_EQ(pages[0].dpiX, 300);
    for (std::size_t i = 0; i < gray.size(); ++i)
        ASSERT_NEAR(pages[0].pixels[i], gray[i], 2) << "pixel " << i;

    std::vector<uint8_t> red(16 * 16 * 3, 0);
    // Sets only the first of each three samples, so the page is pure red and must come out near
    // 76.
    for (std::size_t i = 0; i < red.size(); i += 3) red[i] = 255;
    const Bytes c = fixtures::jpeg(16, 16, 3, red, 100);
    for (uint8_t v : firstPage(c)) ASSERT_NEAR(v, 76, 2);
}

// The orientation tag turns the page upright as viewers show it, all eight
// values, in the JPEG reader (EXIF, either byte order) and the TIFF reader,
// on a page of six flat 8 x 8 blocks, no two alike, which no turn or mirror
// maps onto itself. The page is admitted at its upright size, with the
// second buffer of a page whose sides swap.
TEST(Readers, OrientationTurnsThePageUpright) {
    const int32_t w = 24;
    const int32_t h = 16;
    std::vector<uint8_t> stored(static_cast<std::size_t>(w * h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            stored[static_cast<std::size_t>(y * w + x)] =
                static_cast<uint8_t>(30 + 40 * (x / 8 + 3 * (y / 8)));
    // Upright pixel (x, y) is stored pixel source(x, y).
    struct Source {
        int32_t x;
        int32_t y;
    };
    const std::function<Source(int, int32_t, int32_t)> source = [&](int o, int32_t x, int32_t y) {
        switch (o) {
            case 2: return Source{w - 1 - x, y};
            case 3: return Source{w - 1 - x, h - 1 - y};
            case 4: return Source{x, h - 1 - y};
            case 5: return Source{y, x};
            case 6: return Source{y, h - 1 - x};
            case 7: return Source{w - 1 - y, h - 1 - x};
            case 8: return Source{w - 1 - y, x};
            default: return Source{x, y};
        }
    };
    for (int o = 1; o <= 8; ++o) {
        const bool swaps = o >= 5;
        std::vector<std::pair<std::string, Bytes>> files;
        fixtures::TiffPage page;
        page.width = w;
        page.height = h;
        page.data = stored;
        page.orientation = o;
        files.emplace_back("tiff", fixtures::tiff({page}));
        for (bool big : {false, true})
            files.emplace_back(
                big ? "jpeg_mm" : "jpeg_ii",
                fixtures::jpeg(w, h, 1, stored, 100, 0, false, fixtures::exifOrientation(o, big)));
        for (const auto& [name, bytes] : files) {
            const std::string what = name + " orientation " + std::to_string(o);
            std::unique_ptr<imageio::PageReader> reader = imageio::openPages(
                std::make_shared<imageio::MemorySource>(bytes.data(), bytes.size()));
            std::vector<int64_t> admitted;
            GrayImage got;
            ASSERT_TRUE(reader->next(&got, [&](int32_t aw, int32_t ah) {
                admitted = {aw, ah, static_cast<int64_t>(reader->workingBytes())};
            })) << what;
            EXPECT_EQ(admitted, (std::vector<int64_t>{got.width, got.height, swaps ? w * h : 0}))
                << what;
            ASSERT_EQ(got.width, swaps ? h : w) << what;
            ASSERT_EQ(got.height, swaps ? w : h) << what;
            for (int32_t y = 0; y < got.height; ++y)
                for (int32_t x = 0; x < got.width; ++x) {
                    const Source s = source(o, x, y);
                    ASSERT_NEAR(got.at(x, y), stored[static_cast<std::size_t>(s.y * w + s.x)], 2)
                        << what << " at " << x << ", " << y;
                }
        }
    }
}

// The EXIF reader takes nothing it has not checked against the segment:
// the segment cut one byte short of the Orientation entry's end reads as
// upright, and any offset, count, type or value that does not fit too.
TEST(ExifOrientation, EveryOffsetCheckedAgainstTheSegment) {
    for (bool big : {false, true}) {
        const Bytes segment = fixtures::exifOrientation(6, big);
        // "Exif\0\0", the 8-byte header, the entry count, two entries.
        const std::size_t entryEnd = 6 + 8 + 2 + 2 * 12;
        for (std::size_t n = 0; n <= segment.size(); ++n)
            ASSERT_EQ(imageio::exifOrientation(segment.data(), n), n >= entryEnd ? 6 : 1)
                << (big ? "MM" : "II") << " cut to " << n;
    }
    struct Damaged {
        const char* name;
        std::size_t at;  // from the segment's start
        uint8_t value;
    };
    const Damaged cases[] = {
        {"not_exif", 0, 'e'},
        {"no_byte_order", 6, 'X'},
        {"not_42", 8, 43},
        {"ifd_past_the_end", 10, 200},
        {"ifd_inside_the_header", 10, 4},
        {"entries_past_the_end", 14, 3},
        {"type_long", 30, 4},
        {"count_two", 32, 2},
        {"value_nine", 36, 9},
        {"value_zero", 36, 0},
    };
    for (const Damaged& c : cases) {
        Bytes segment = fixtures::exifOrientation(6, false);
        segment[c.at] = c.value;
        EXPECT_EQ(imageio::exifOrientation(segment.data(), segment.size()), 1) << c.name;
    }
    Bytes segment = fixtures::exifOrientation(6, false);
    segment[36] = 8;  // the same place, a value in range
    EXPECT_EQ(imageio::exifOrientation(segment.data(), segment.size()), 8);
}

// Raw PGM of 8-bit samples and raw PBM are read a row at a time; the plain
// forms (P2, P1) go sample by sample. The same noise in both forms gives the
// same page, at widths on each side of a whole byte of PBM bits and at
// maxima of 255 (rows copied as they are) and below it (through a table).
TEST(PnmReader, RawRowsMatchThePlainForm) {
    for (const uint32_t width : {1u, 7u, 8u, 9u, 37u}) {
        for (const uint32_t maxValue : {255u, 254u, 15u, 1u}) {
            const uint32_t height = 5;
            std::vector<uint8_t> samples = noise(width * height, width * 31 + maxValue);
            for (uint8_t& v : samples) v = static_cast<uint8_t>(v % (maxValue + 1));
            const std::string head = std::to_string(width) + " " + std::to_string(height) + " " +
                                     std::to_string(maxValue) + "\n";
            Bytes raw = text("P5 " + head);
            raw.insert(raw.end(), samples.begin(), samples.end());
            std::string plain = "P2 " + head;
            for (uint8_t v : samples) plain += std::to_string(v) + " ";
            EXPECT_EQ(firstPage(raw), firstPage(text(plain)))
                << width << " wide, maximum " << maxValue;
        }
        std::vector<uint8_t> bits = noise(((width + 7) / 8) * 3, width);
        const std::string head = std::to_string(width) + " 3\n";
        Bytes raw = text("P4 " + head);
        raw.insert(raw.end(), bits.begin(), bits.end());
        std::string plain = "P1 " + head;
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < width; ++x)
                plain +=
                    (bits[y * ((width + 7) / 8) + x / 8] & (0x80u >> (x % 8))) != 0 ? "1 " : "0 ";
        EXPECT_EQ(firstPage(raw), firstPage(text(plain))) << "PBM " << width << " wide";
    }
    // A sample over the maximum is damage in the raw form as in the plain one.
    Bytes over = text("P5 2 1 200\n");
    over.insert(over.end(), {200, 201});
    EXPECT_THROW(imageio::decodePnm(over.data(), over.size()), imageio::ImageError);
}

// The page in the library's layout, built pixel by pixel from the page as
// next() gives it: rows bottom-up, the stride a multiple of 4, the padding white.
std::vector<uint8_t> laidOutReference(const GrayImage& page) {
    const int32_t stride = (page.width + 3) / 4 * 4;
    std::vector<uint8_t> out(byteAt(page.height, stride, 0), 0xFF);
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x)
            out[byteAt(page.height - 1 - y, stride, x)] = page.at(x, y);
    return out;
}

// A PNM file's raw rows are read straight into the library's layout, into
// one buffer kept from image to image; the other forms (and the other
// readers) go through the page and layOut. Images of every width modulo 4,
// larger and smaller than the one before, so that a row or padding byte the
// reader leaves stale from the last image shows.
TEST(LaidOutPages, MatchThePagesLaidOutOneByOne) {
    struct Image {
        const char* magic;
        uint32_t width;
        uint32_t height;
        uint32_t maxValue;  // 0: a bitmap
    };
    // The large ones start inside the read buffer, end past it and run over
    // more rows than a file reads in one system call.
    const Image images[] = {{"P5", 41, 9, 255},   {"P5", 1501, 1100, 255}, {"P5", 13, 6, 255},
                            {"P5", 6, 1030, 200}, {"P4", 11, 4, 0},        {"P5", 16, 5, 255},
                            {"P2", 7, 3, 255},    {"P4", 3, 2, 0},         {"P6", 5, 5, 255}};
    Bytes file;
    uint32_t seed = 1;
    for (const Image& im : images) {
        const bool bitmap = im.maxValue == 0;
        std::string head = std::string(im.magic) + " " + std::to_string(im.width) + " " +
                           std::to_string(im.height) + "\n";
        if (!bitmap) head += std::to_string(im.maxValue) + "\n";
        const std::size_t samples = bitmap ? (im.width + 7) / 8 * im.height
                                           : im.width * im.height * (im.magic[1] == '6' ? 3 : 1);
        std::vector<uint8_t> raster = noise(samples, seed++);
        if (!bitmap)
            for (uint8_t& v : raster) v = static_cast<uint8_t>(v % (im.maxValue + 1));
        const Bytes h = text(head);
        file.insert(file.end(), h.begin(), h.end());
        if (im.magic[1] == '2') {
            for (uint8_t v : raster) {
                const Bytes t = text(std::to_string(v) + " ");
                file.insert(file.end(), t.begin(), t.end());
            }
        } else {
            file.insert(file.end(), raster.begin(), raster.end());
        }
    }
    const std::vector<GrayImage> pages = imageio::decodeImage(file.data(), file.size());
    ASSERT_EQ(pages.size(), std::size(images));
    char path[] = "/tmp/morvane-laid-out-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    imageio::LaidOutPage laidOut;
    laidOut.pixels.assign(64 * 64, 0x55);  // stale bytes where no page has been
    GrayImage staging;
    const auto laidOutBytes = [&](std::size_t n) {
        return std::vector<uint8_t>(laidOut.pixels.begin(),
                                    laidOut.pixels.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // From memory, and from a file (read in batches of rows straight into place).
    for (const bool fromFile : {false, true}) {
        auto reader = imageio::openPages(
            fromFile ? imageio::openInput(path)
                     : std::make_shared<imageio::MemorySource>(file.data(), file.size()));
        for (const GrayImage& page : pages) {
            SCOPED_TRACE(::testing::Message()
                         << page.width << " x " << page.height << (fromFile ? " from a file" : ""));
            ASSERT_TRUE(reader->nextLaidOut(&laidOut, &staging));
            ASSERT_EQ(laidOut.width, page.width);
            ASSERT_EQ(laidOut.height, page.height);
            ASSERT_EQ(laidOut.stride, (page.width + 3) / 4 * 4);
            const std::vector<uint8_t> expected = laidOutReference(page);
            EXPECT_EQ(laidOutBytes(expected.size()), expected);
            imageio::LaidOutPage alone;
            imageio::layOut(page, &alone);
            EXPECT_EQ(alone.pixels, expected);
        }
        EXPECT_FALSE(reader->nextLaidOut(&laidOut, &staging));
    }
    unlink(path);

    // Readers without rows of their own: the default, through the staging
    // page, kept from page to page (a larger TIFF page, then a smaller one).
    const GrayImage png = fixtures::formPage(23, 11, 3);
    const Bytes pngFile = imageio::encodeGrayPng(png);
    auto pngReader =
        imageio::openPages(std::make_shared<imageio::MemorySource>(pngFile.data(), pngFile.size()));
    ASSERT_TRUE(pngReader->nextLaidOut(&laidOut, &staging));
    EXPECT_EQ(laidOutBytes(laidOutReference(png).size()), laidOutReference(png));
    const Bytes tiffFile =
        fixtures::tiff({tiffPage(31, 17, 8, 1, PHOTOMETRIC_MINISBLACK, noise(31 * 17, 4)),
                        tiffPage(9, 6, 8, 1, PHOTOMETRIC_MINISBLACK, noise(9 * 6, 5))});
    const std::vector<GrayImage> tiffPages = imageio::decodeTiff(tiffFile.data(), tiffFile.size());
    auto tiffReader = imageio::openPages(
        std::make_shared<imageio::MemorySource>(tiffFile.data(), tiffFile.size()));
    for (const GrayImage& page : tiffPages) {
        ASSERT_TRUE(tiffReader->nextLaidOut(&laidOut, &staging));
        EXPECT_EQ(laidOutBytes(laidOutReference(page).size()), laidOutReference(page))
            << page.width << " wide";
    }

    // A sample over the maximum is damage on this path too.
    Bytes over = text("P5 2 1 200\n");
    over.insert(over.end(), {200, 201});
    auto overReader =
        imageio::openPages(std::make_shared<imageio::MemorySource>(over.data(), over.size()));
    EXPECT_THROW(overReader->nextLaidOut(&laidOut, &staging), imageio::ImageError);
}

// WebP: lossless RGB and RGBA give the common rule's gray exactly; lossy
// comes near it; short, damaged and animated files are refused.
TEST(WebpReader, FollowsTheGrayRule) {
    const int32_t w = 13;
    const int32_t h = 7;
    const std::vector<uint8_t> levels = noise(static_cast<std::size_t>(w * h), 5);
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> grayExpected;
    std::vector<uint8_t> alphaExpected;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const uint8_t r = levels[i];
        const uint8_t g = static_cast<uint8_t>(255 - levels[i]);
        const uint8_t b = static_cast<uint8_t>(levels[i] / 2);
        const uint8_t a = static_cast<uint8_t>(i * 37);
        rgb.insert(rgb.end(), {r, g, b});
        rgba.insert(rgba.end(), {r, g, b, a});
        const uint32_t y = (299u * r + 587u * g + 114u * b + 500) / 1000;
        grayExpected.push_back(static_cast<uint8_t>(y));
        alphaExpected.push_back(static_cast<uint8_t>((y * a + 255u * (255u - a) + 127) / 255));
    }
    EXPECT_EQ(firstPage(fixtures::webp(w, h, 3, rgb, true)), grayExpected);
    EXPECT_EQ(firstPage(fixtures::webp(w, h, 4, rgba, true)), alphaExpected);
    const std::vector<GrayImage> lossy =
        imageio::decodeImage(fixtures::webp(w, h, 3, rgb, false, 100).data(),
                             fixtures::webp(w, h, 3, rgb, false, 100).size());
    ASSERT_EQ(lossy.size(), 1u);
    EXPECT_EQ(lossy[0].width, w);
    EXPECT_EQ(lossy[0].height, h);
}

TEST(WebpReader, RefusesShortDamagedAndAnimatedFiles) {
    std::vector<uint8_t> gray(64 * 48 * 3);
    for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 7);
    for (const bool lossless : {true, false}) {
        const Bytes file = fixtures::webp(64, 48, 3, gray, lossless);
        const auto kindOf = [](const Bytes& b) {
            try {
                imageio::decodeImage(b.data(), b.size());
            } catch (const imageio::ImageError& e) {
                return static_cast<int>(e.kind());
            }
            return -1;
        };
        // One byte short of the whole file, and the header alone.
        EXPECT_EQ(kindOf(Bytes(file.begin(), file.end() - 1)),
                  static_cast<int>(ErrorKind::Truncated));
        EXPECT_EQ(kindOf(Bytes(file.begin(), file.begin() + 20)),
                  static_cast<int>(ErrorKind::Truncated));
        // The image data overwritten past the frame header.
        Bytes damaged = file;
        for (std::size_t i = 40; i < damaged.size(); ++i) damaged[i] = 0xFF;
        EXPECT_NE(kindOf(damaged), -1) << (lossless ? "lossless" : "lossy");
        // Bytes after the RIFF chunk are not the image's.
        Bytes longer = file;
        longer.insert(longer.end(), {1, 2, 3});
        EXPECT_EQ(kindOf(longer), -1);
    }
    // An extended header saying "animation", 16 x 16.
    Bytes animated = text("RIFF");
    animated.insert(animated.end(), {22, 0, 0, 0});
    const Bytes rest = text("WEBPVP8X");
    animated.insert(animated.end(), rest.begin(), rest.end());
    animated.insert(animated.end(), {10, 0, 0, 0, 0x02, 0, 0, 0, 15, 0, 0, 15, 0, 0});
    try {
        imageio::decodeImage(animated.data(), animated.size());
        ADD_FAILURE() << "an animation was read";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Unsupported) << e.what();
    }
}

TEST(PnmReader, ReadsConcatenatedImages) {
    // The first image ends after its single sample byte. The line break that opens the second text
    // is whitespace between the two images, which the reader has to skip.
    Bytes b = text("P5\n1 1\n255\n");
    b.push_back(16);
    const Bytes second = text("\nP5 2 1 255\n");
    b.insert(b.end(), second.begin(), second.end());
    b.insert(b.end(), {32, 48});
    const std::vector<GrayImage> pages = imageio::decodePnm(b.data(), b.size());
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].pixels, std::vector<uint8_t>({16}));
    EXPECT_EQ(pages[1].pixels, std::vector<uint8_t>({32, 48}));
}

// ---------------------------------------------------------------------------
// Writers, read back through the readers.

imageio::BilevelImage randomBilevel(int32_t w, int32_t h, uint32_t seed) {
    imageio::BilevelImage page;
    page.width = w;
    page.height = h;
    page.dpiX = page.dpiY = 300;
    // rowBytes is asked only after the width is set. Each row is padded to a whole byte.
    page.bits = noise(page.rowBytes() * static_cast<std::size_t>(h), seed);
    // Bits set to 1 are white. At width 37 the last byte holds 5 pixels, and 0xFF >> 5 = 0x07 sets
    // the three bits after them.
    if (w % 8 != 0)  // bits past the last column are white
        for (int32_t y = 0; y < h; ++y)
            page.bits[static_cast<std::size_t>(y) * page.rowBytes() + page.rowBytes() - 1] |=
                static_cast<uint8_t>(0xFFu >> (w % 8));
    return page;
}

// Compares size first, then every pixel, a white bit against 255 and a black one against 0. A
// fatal failure leaves only this function, so the calling test goes on.
void expectSamePixels(const imageio::BilevelImage& written, const GrayImage& read) {
    ASSERT_EQ(read.width, written.width);
    ASSERT_EQ(read.height, written.height);
    for (int32_t y = 0; y < read.height; ++y)
        for (int32_t x = 0; x < read.width; ++x)
            ASSERT_EQ(read.at(x, y), written.white(x, y) ? 255 : 0) << x << "," << y;
}

TEST(Writers, RoundTripThroughTheReaders) {
    // 37 is not a multiple of 8, so each format has to deal with a partly used last byte.
    const imageio::BilevelImage page = randomBilevel(37, 13, 3);
    struct Format {
        const char* name;
        Bytes bytes;
        // False for PBM, which has no field for a resolution, so the page must come back with 0.
        bool keepsDpi;
    };
    const Format formats[] = {
        {"png", imageio::encodeBilevelPng(page), true},
        {"tiff", imageio::encodeBilevelTiffG4({page}), true},
        {"pbm", imageio::encodeBilevelPbm({page}), false},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::vector<GrayImage> read = imageio::decodeImage(f.bytes.data(), f.bytes.size());
        ASSERT_EQ(read.size(), 1u);
        expectSamePixels(page, read[0]);
        // PNG keeps 300 dpi as 11811 dots per metre, which reads back as 299.9994, so an exact
        // comparison would fail.
        EXPECT_NEAR(read[0].dpiX, f.keepsDpi ? 300 : 0, 0.01);
    }
}

TEST(Writers, TiffIsGroup4MinIsWhiteWithEveryPage) {
    const std::vector<imageio::BilevelImage> pages = {
        randomBilevel(40, 30, 1), randomBilevel(17, 9, 2), randomBilevel(64, 5, 3)};
    const Bytes bytes = imageio::encodeBilevelTiffG4(pages);
    const std::vector<GrayImage> read = imageio::decodeTiff(bytes.data(), bytes.size());
    ASSERT_EQ(read.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) expectSamePixels(pages[i], read[i]);

    char name[] = "/tmp/morvane-g4-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    fixtures::writeFile(name, bytes);
    TIFF* t = TIFFOpen(name, "r");
    ASSERT_NE(t, nullptr);
    uint16_t compression = 0, photometric = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    TIFFClose(t);
    unlink(name);
}

TEST(Writers, PbmConcatenatesPages) {
    // The pages have 2 bytes and 1 byte per row. The second image is found only if the first one's
    // raster has exactly the length that its header implies.
    const Bytes bytes = imageio::encodeBilevelPbm({randomBilevel(9, 2, 1), randomBilevel(3, 3, 2)});
    EXPECT_EQ(imageio::decodePnm(bytes.data(), bytes.size()).size(), 2u);
}

// ---------------------------------------------------------------------------
// Damaged and hostile input: each is refused with the kind of error it is.

struct BadCase {
    // Used in the test's name under the same rules as in ConversionCase; the file is built when
    // its test runs here too.
    const char* name;
    std::function<Bytes()> file;
    ErrorKind kind;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsRefusedWithItsKind) {
    const Bytes bytes = GetParam().file();
    // The error is caught by hand because its kind is checked and not only its type. ADD_FAILURE
    // records the failure when decoding succeeds, and exceptions of other types end the test as
    // failed.
    try {
        imageio::decodeImage(bytes.data(), bytes.size());
        ADD_FAILURE() << "decoded without error";
    } catch (const imageio::ImageError& e) {
        EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
    }
}

Bytes cut(Bytes b, double share) {
    b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * share));
    return b;
}

// Noise hardly compresses, so nearly the whole file is image data and a cut or a changed byte in
// its middle falls there.
Bytes noisyPng() { return fixtures::png(64, 64, PNG_COLOR_TYPE_GRAY, 8, noise(64 * 64, 5)); }

// Patches the declared width and height of a PNG, with a fresh header CRC.
Bytes pngDeclaring(uint32_t width, uint32_t height) {
    Bytes b = noisyPng();
    for (std::size_t i = 0; i < 4; ++i) {
        b[16 + i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        b[20 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    uint32_t crc = 0xFFFFFFFFu;  // CRC-32 of the chunk type and data
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (std::size_t i = 0; i < 4; ++i) b[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(
        BadCase{"Empty", [] { return Bytes(); }, ErrorKind::Truncated},
        BadCase{"Text", [] { return text("hello, world\n"); }, ErrorKind::Unsupported},
        BadCase{"Pam", [] { return text("P7\nWIDTH 1\n"); }, ErrorKind::Unsupported},
        BadCase{"PngTruncated", [] { return cut(noisyPng(), 0.6); }, ErrorKind::Truncated},
        BadCase{"PngHeaderOnly", [] { return cut(noisyPng(), 0.01); }, ErrorKind::Truncated},
        BadCase{"PngDamaged",
                [] {
                    Bytes b = noisyPng();
                    b[b.size() / 2] ^= 0x55;
                    return b;
                },
                ErrorKind::Corrupt},
        BadCase{"PngHuge", [] { return pngDeclaring(200000, 200000); }, ErrorKind::TooLarge},
        BadCase{"TiffTruncated",
                [] {
                    return cut(fixtures::tiff({tiffPage(64, 64, 8, 1, PHOTOMETRIC_MINISBLACK,
                                                        noise(64 * 64, 1))}),
                               0.5);
                },
                ErrorKind::Truncated},
        BadCase{"JpegTruncated",
                [] { return cut(fixtures::jpeg(64, 64, 1, noise(64 * 64, 2), 90), 0.6); },
                ErrorKind::Truncated},
        BadCase{"PgmTruncated", [] { return text("P5\n10 10\n255\n0123456789"); },
                ErrorKind::Truncated},
        BadCase{"PgmHuge", [] { return text("P5\n100000 100001\n255\n"); }, ErrorKind::TooLarge},
        BadCase{"PgmValueOverMaximum", [] { return text("P2\n1 1\n15\n16\n"); },
                ErrorKind::Corrupt},
        BadCase{"PgmZeroWidth", [] { return text("P5\n0 1\n255\n"); }, ErrorKind::Corrupt},
        // A bad checksum, on the image data or on an ancillary chunk.
        BadCase{"PngImageDataChecksum",
                [] {
                    Bytes b = noisyPng();
                    b[b.size() - 12 - 1] ^= 0x01;  // the last IDAT's CRC, before IEND
                    return b;
                },
                ErrorKind::Corrupt},
        BadCase{"PngAncillaryChecksum",
                [] {
                    Bytes b =
                        fixtures::png(8, 8, PNG_COLOR_TYPE_GRAY, 8, noise(64, 3), {}, {}, 300);
                    b[33 + 8 + 9] ^= 0x01;  // pHYs follows IHDR: its CRC
                    return b;
                },
                ErrorKind::Corrupt},
        BadCase{"JpegCorruptData", [] { return fixtures::damagedJpeg(8); }, ErrorKind::Corrupt},
        // Tiles go through libtiff's renderer, which must stop at a decode
        // error rather than render around it.
        BadCase{"TiffDamagedTiles",
                [] {
                    fixtures::TiffPage p =
                        tiffPage(64, 64, 8, 1, PHOTOMETRIC_MINISBLACK, noise(64 * 64, 8));
                    p.tiled = true;
                    p.compression = COMPRESSION_LZW;
                    Bytes b = fixtures::tiff({p});
                    for (std::size_t i = 0; i < 16; ++i) b[b.size() / 4 + i * 37] ^= 0xFF;
                    return b;
                },
                ErrorKind::Corrupt},
        // A scanline is read whole: at most 16 samples a pixel, so that a
        // header claiming thousands cannot size that buffer.
        BadCase{"TiffSeventeenSamples",
                [] {
                    return fixtures::tiff(
                        {tiffPage(2, 1, 8, 17, PHOTOMETRIC_MINISBLACK, Bytes(34, 7))});
                },
                ErrorKind::Unsupported},
        // Headers claiming 32768 x 32768 with no data behind them.
        BadCase{"PngClaim", [] { return fixtures::pngClaiming(32768, 32768, 0, 8, false); },
                ErrorKind::Truncated},
        BadCase{"PngInterlaced16Claim",
                [] { return fixtures::pngClaiming(32768, 32768, 6, 16, true); },
                ErrorKind::Truncated},
        BadCase{"TiffClaim", [] { return fixtures::tiffClaiming(32768, 32768, 1, 1); },
                ErrorKind::Truncated},
        BadCase{"JpegClaim", [] { return fixtures::jpegClaiming(32768, 32768, false); },
                ErrorKind::Truncated},
        BadCase{"JpegProgressiveClaim", [] { return fixtures::jpegClaiming(32768, 32768, true); },
                ErrorKind::TooLarge}),
    [](const auto& c) { return std::string(c.param.name); });

// The size limit applies to every reader at the same boundary: a page of
// exactly maxPixels is read, one pixel fewer allowed is refused.
TEST(ReadLimits, EveryReaderRefusesAtTheSameBoundary) {
    // 24 x 16 is 384 pixels, and every file below holds a page of this size, so one limit fits
    // them all.
    const std::vector<uint8_t> pixels = noise(24 * 16, 9);
    Bytes pgm = text("P5 24 16 255\n");
    pgm.insert(pgm.end(), pixels.begin(), pixels.end());
    const Bytes files[] = {
        fixtures::png(24, 16, PNG_COLOR_TYPE_GRAY, 8, pixels),
        fixtures::tiff({tiffPage(24, 16, 8, 1, PHOTOMETRIC_MINISBLACK, pixels)}),
        fixtures::jpeg(24, 16, 1, pixels, 90),
        pgm,
    };
    for (const Bytes& f : files) {
        // Fresh for each file, so only maxPixels differs from the defaults.
        imageio::ReadLimits limits;
        limits.maxPixels = 24 * 16;
        EXPECT_NO_THROW(imageio::decodeImage(f.data(), f.size(), limits));
        // 383 allowed for 384 pixels. The kind is checked as well, so an error of another sort
        // does not pass for the limit.
        limits.maxPixels = 24 * 16 - 1;
        try {
            imageio::decodeImage(f.data(), f.size(), limits);
            ADD_FAILURE() << "accepted over the limit";
        } catch (const imageio::ImageError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::TooLarge) << e.what();
        }
    }
}

}  // namespace
}  // namespace morvane

// The command package's description names every format of the format table
// after "reads", and every written one, by its name or its extension, after
// "writes".
TEST(FormatTable, IsWhatTheCommandPackageDescribes) {
    std::ifstream in(std::string(MORVANE_SOURCE_DIR) + "/cmake/MorvanePackaging.cmake");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t at = text.find("This package holds the morvane command");
    ASSERT_NE(at, std::string::npos);
    const std::size_t reads = text.find(" reads ", at);
    const std::size_t writes = text.find(" writes ", at);
    const std::size_t end = text.find('"', at);
    ASSERT_LT(reads, writes);
    ASSERT_LT(writes, end);
    const std::string read = text.substr(reads, writes - reads);
    const std::string written = text.substr(writes, end - writes);
    for (const morvane::imageio::FormatRow& row : morvane::imageio::formatTable()) {
        EXPECT_NE(read.find(row.name), std::string::npos) << row.name << " is read";
        if (!row.writes) continue;
        std::string extension = row.writeExtensions[0] + 1;
        for (char& c : extension)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(written.find(row.name) != std::string::npos ||
                    written.find(extension) != std::string::npos)
            << row.name << " is written";
    }
}
