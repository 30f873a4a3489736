// The PNG reader's fast path against libpng: on every file either both
// give the same page or both refuse it with the same kind of error, and the
// fast path really takes the layouts it is for. The unfilter's vector form
// against its plain form, and the 1-bit writer against libpng's.
#include "imageio/png_fast.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "imageio/image_io.h"
#include "imageio/png_unfilter.h"

namespace morvane {
namespace {

using Bytes = std::vector<uint8_t>;
using imageio::ErrorKind;
using imageio::GrayImage;

Bytes randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

// ---------------------------------------------------------------------------
// Building PNGs chunk by chunk.

void put32(Bytes* b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes chunk(const char* type, const Bytes& data) {
    Bytes c;
    put32(&c, static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) c.push_back(static_cast<uint8_t>(type[i]));
    for (uint8_t b : data) c.push_back(b);
    uLong crc = crc32(0, c.data() + 4, 4);
    if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put32(&c, static_cast<uint32_t>(crc));
    return c;
}

Bytes ihdr(uint32_t w, uint32_t h, uint8_t colour, uint8_t depth = 8) {
    Bytes d;
    put32(&d, w);
    put32(&d, h);
    d.insert(d.end(), {depth, colour, 0, 0, 0});
    return chunk("IHDR", d);
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A zlib stream of raw at level 6 with a window of 2^windowBits bytes.
Bytes zlibStream(const Bytes& raw, int windowBits = 15, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, strategy);
    Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The parts of a PNG, put together by build().
struct Parts {
    Bytes header;       // IHDR
    Bytes before;       // chunks between IHDR and the image data
    Bytes stream;       // the zlib stream
    std::size_t piece;  // IDAT chunk size
    Bytes after;        // chunks after the image data (IEND by default)
};

Bytes build(const Parts& p) {
    Bytes f = kSignature;
    f.insert(f.end(), p.header.begin(), p.header.end());
    f.insert(f.end(), p.before.begin(), p.before.end());
    for (std::size_t at = 0; at < p.stream.size(); at += p.piece) {
        const auto end =
            p.stream.begin() + static_cast<std::ptrdiff_t>(std::min(p.stream.size(), at + p.piece));
        const Bytes c =
            chunk("IDAT", Bytes(p.stream.begin() + static_cast<std::ptrdiff_t>(at), end));
        f.insert(f.end(), c.begin(), c.end());
    }
    f.insert(f.end(), p.after.begin(), p.after.end());
    return f;
}

// Filtered rows: each row a random filter byte (0 ... 4) and random samples
// with runs, so that the stream has matches and every filter is undone.
Bytes filteredRows(std::size_t rowBytes, std::size_t rows, uint32_t seed) {
    Bytes raw = randomBytes((rowBytes + 1) * rows, seed);
    for (std::size_t y = 0; y < rows; ++y) {
        uint8_t* row = raw.data() + y * (rowBytes + 1);
        row[0] %= 5;
        for (std::size_t x = 1; x + 8 < rowBytes; x += 16) std::memset(row + x, row[x] & 3, 8);
    }
    return raw;
}

int channelsOf(uint8_t colour) { return colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4; }

Parts basic(uint8_t colour, uint32_t w = 37, uint32_t h = 9, uint32_t seed = 1) {
    const Bytes raw = filteredRows(w * static_cast<uint32_t>(channelsOf(colour)), h, seed);
    return {ihdr(w, h, colour), {}, zlibStream(raw), 64, chunk("IEND", {})};
}

// ---------------------------------------------------------------------------
// What a decode gives: the page, or the kind of error.

struct Outcome {
    bool ok = false;
    ErrorKind kind = ErrorKind::Unreadable;
    GrayImage page;
};

Outcome outcomeOf(const std::function<std::vector<GrayImage>()>& decode) {
    Outcome o;
    try {
        std::vector<GrayImage> pages = decode();
        o.ok = true;
        o.page = std::move(pages.at(0));
    } catch (const imageio::ImageError& e) {
        o.kind = e.kind();
    }
    return o;
}

Outcome withReader(const Bytes& f) {
    return outcomeOf([&] { return imageio::decodePng(f.data(), f.size()); });
}
Outcome withLibpng(const Bytes& f) {
    return outcomeOf([&] { return imageio::detail::decodePngWithLibpng(f.data(), f.size(), {}); });
}

// The page read straight into the library's layout, as the command reads
// it, turned back into a plain page.
Outcome laidOut(const Bytes& f) {
    return outcomeOf([&] {
        imageio::LaidOutPage laid;
        laid.pixels.assign(64, 0xA5);  // bytes no reader writes
        GrayImage staging;
        auto reader =
            imageio::openPages(std::make_shared<imageio::MemorySource>(f.data(), f.size()));
        std::vector<GrayImage> pages(1);
        if (!reader->nextLaidOut(&laid, &staging)) return pages;
        GrayImage& page = pages[0];
        page.width = laid.width;
        page.height = laid.height;
        page.dpiX = laid.dpiX;
        page.dpiY = laid.dpiY;
        for (int32_t y = 0; y < laid.height; ++y)
            page.pixels.insert(page.pixels.end(), laid.row(y), laid.row(y) + laid.width);
        if (reader->nextLaidOut(&laid, &staging)) page.width = -1;  // a second page
        return pages;
    });
}

bool samePage(const GrayImage& a, const GrayImage& b) {
    return a.width == b.width && a.height == b.height && a.dpiX == b.dpiX && a.dpiY == b.dpiY &&
           a.pixels == b.pixels;
}

// The reader (fast path first), whole and laid out, and libpng alone read f
// alike.
::testing::AssertionResult readAlike(const Bytes& f) {
    const Outcome a = withReader(f);
    const Outcome b = withLibpng(f);
    // The laid-out reader is found by the signature, which a cut may take.
    const bool signed_ = imageio::detectFormat(f.data(), f.size()) == imageio::InputFormat::Png;
    const Outcome c = signed_ ? laidOut(f) : a;
    if (c.ok != a.ok || (!c.ok && c.kind != a.kind) || (c.ok && !samePage(c.page, a.page)))
        return ::testing::AssertionFailure() << "the laid-out page differs from the page";
    if (a.ok != b.ok)
        return ::testing::AssertionFailure() << (a.ok ? "the reader took a file libpng refuses"
                                                      : "the reader refused a file libpng takes");
    if (!a.ok && a.kind != b.kind)
        return ::testing::AssertionFailure() << "error kinds differ: " << static_cast<int>(a.kind)
                                             << " against libpng's " << static_cast<int>(b.kind);
    if (a.ok && !samePage(a.page, b.page))
        return ::testing::AssertionFailure() << "the pages differ";
    return ::testing::AssertionSuccess();
}

bool takenFast(const Bytes& f) {
    imageio::MemorySource source(f.data(), f.size());
    GrayImage page;
    bool admitted = false;
    return imageio::detail::decodePngFast(source, {}, &page, {}, &admitted) ==
           imageio::detail::FastPng::Decoded;
}

// ---------------------------------------------------------------------------
// Files the fast path takes, and files it must leave to libpng, each with
// what libpng makes of it.

struct Case {
    const char* name;
    std::function<Bytes()> file;
    bool fast;       // the fast path decodes it
    bool ok;         // libpng reads it
    ErrorKind kind;  // else the kind of its error
};

Bytes withBefore(Parts p, const Bytes& chunks) {
    p.before.insert(p.before.end(), chunks.begin(), chunks.end());
    return build(p);
}

Bytes physChunk(uint32_t x, uint32_t y, uint8_t unit = 1) {
    Bytes d;
    put32(&d, x);
    put32(&d, y);
    d.push_back(unit);
    return chunk("pHYs", d);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes stringBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes allAncillaries(uint8_t colour, bool oddValues) {
    const Bytes bkgd = colour >= 2 && colour != 4 ? Bytes{1, 44, 0, 0, 0, 7} : Bytes{1, 44};
    return concat(
        {chunk("gAMA", oddValues ? Bytes{0, 0, 0, 0} : Bytes{0, 0, 0xb1, 0x8f}),
         chunk("cHRM", oddValues ? Bytes(32, 0xff) : Bytes(32, 1)),
         chunk("sRGB", {static_cast<uint8_t>(oddValues ? 9 : 0)}),
         chunk("bKGD", oddValues ? bkgd : Bytes(bkgd.size(), 0)),
         chunk("tIME",
               oddValues ? Bytes{7, 0xe9, 13, 40, 25, 61, 61} : Bytes{7, 0xe9, 1, 4, 12, 0, 0}),
         chunk("tEXt", oddValues ? Bytes{} : stringBytes(std::string("Title\0a form", 12))),
         chunk("tEXt", stringBytes(oddValues ? "no separator" : "Author\0x")),
         physChunk(11811, 3937)});
}

// The stream of p with one byte of its deflate data (offset from the end
// when negative) changed.
Parts withStreamByte(Parts p, std::ptrdiff_t at, uint8_t value) {
    p.stream[static_cast<std::size_t>(at < 0 ? static_cast<std::ptrdiff_t>(p.stream.size()) + at
                                             : at)] = value;
    return p;
}

const Case kCases[] = {
    // Every layout the fast path is for, rows split over IDAT chunks of
    // every size from one byte, an IDAT of no bytes among them.
    {"Gray", [] { return build(basic(0)); }, true, true, {}},
    {"GrayAlpha", [] { return build(basic(4)); }, true, true, {}},
    {"Rgb", [] { return build(basic(2)); }, true, true, {}},
    {"Rgba", [] { return build(basic(6)); }, true, true, {}},
    {"TwoByteIdats",
     [] {
         Parts p = basic(0, 5, 3);
         p.piece = 2;
         return build(p);
     },
     true,
     true,
     {}},
    {"EmptyIdatBetween",
     [] {
         Parts p = basic(2);
         Bytes f = build(p);
         const Bytes empty = chunk("IDAT", {});
         f.insert(f.begin() + 8 + 25 + 12 + 64, empty.begin(), empty.end());
         return f;
     },
     true,
     true,
     {}},
    {"WideRows",
     [] {
         Parts p = basic(6, 70000, 2);
         p.piece = 8192;
         return build(p);
     },
     true,
     true,
     {}},
    {"ManyBatches",
     [] {
         Parts p = basic(0, 3000, 200);
         p.piece = 8192;
         return build(p);
     },
     true,
     true,
     {}},
    // The chunks it knows, with sound values and with values libpng warns
    // about and reads on; the resolution comes from pHYs.
    {"KnownChunks", [] { return withBefore(basic(0), allAncillaries(0, false)); }, true, true, {}},
    {"KnownChunksOddValues",
     [] { return withBefore(basic(6), allAncillaries(6, true)); },
     true,
     true,
     {}},
    {"ResolutionPerMetre",
     [] { return withBefore(basic(2), physChunk(7874, 15748)); },
     true,
     true,
     {}},
    {"ResolutionAspectOnly",
     [] { return withBefore(basic(2), physChunk(7874, 15748, 0)); },
     true,
     true,
     {}},
    // A smaller window than 32 KiB, honoured by the stream; nothing read
    // after the stream's last IDAT (no IEND, another IDAT, junk).
    {"SmallWindow",
     [] {
         Parts p = basic(0, 300, 40);
         p.stream = zlibStream(filteredRows(300, 40, 5), 9);
         return build(p);
     },
     true,
     true,
     {}},
    {"NoIend",
     [] {
         Parts p = basic(0);
         p.after.clear();
         return build(p);
     },
     true,
     true,
     {}},
    {"IdatAfterTheStream",
     [] {
         Parts p = basic(0);
         p.after = concat({chunk("IDAT", {1, 2, 3}), chunk("IEND", {})});
         return build(p);
     },
     true,
     true,
     {}},
    {"JunkAfterTheStream",
     [] {
         Parts p = basic(4);
         p.after = {'j', 'u', 'n', 'k'};
         return build(p);
     },
     true,
     true,
     {}},
    // Layouts and chunks it leaves to libpng.
    {"Gray16", [] { return fixtures::png(3, 2, 0, 16, Bytes(12, 9)); }, false, true, {}},
    {"Gray1", [] { return fixtures::png(9, 2, 0, 1, Bytes(4, 0x5a)); }, false, true, {}},
    {"Palette",
     [] {
         return fixtures::png(2, 1, 3, 8, {0, 1}, {0, 0, 0, 255, 255, 255});
     },
     false,
     true,
     {}},
    {"Interlaced",
     [] { return fixtures::png(9, 9, 0, 8, Bytes(81, 3), {}, {}, 0, true); },
     false,
     true,
     {}},
    {"GrayTransparency",
     [] {
         return fixtures::png(2, 1, 0, 8, {4, 5}, {}, {0, 4});
     },
     false,
     true,
     {}},
    {"UnknownAncillary",
     [] {
         return withBefore(basic(0), chunk("prVt", {1, 2}));
     },
     false,
     true,
     {}},
    {"UnknownCritical",
     [] {
         return withBefore(basic(0), chunk("ABCD", {1, 2}));
     },
     false, false, ErrorKind::Corrupt},
    {"DuplicatePhys",
     [] {
         return withBefore(basic(0), concat({physChunk(100, 100), physChunk(200, 200)}));
     },
     false,
     true,
     {}},
    {"PhysShort",
     [] {
         return withBefore(basic(0), chunk("pHYs", {1, 2, 3}));
     },
     false,
     true,
     {}},
    {"AncillaryCrc",
     [] {
         Bytes c = chunk("gAMA", {0, 0, 0xb1, 0x8f});
         c.back() ^= 1;
         return withBefore(basic(0), c);
     },
     false, false, ErrorKind::Corrupt},
    {"TextTooLongForTheFastPath",
     [] { return withBefore(basic(0), chunk("tEXt", Bytes(70000, 'a'))); },
     false,
     true,
     {}},
    // Damage: every one refused, as libpng refuses it.
    {"IhdrCrc",
     [] {
         Bytes f = build(basic(0));
         f[29] ^= 1;
         return f;
     },
     false, false, ErrorKind::Corrupt},
    {"IdatCrc",
     [] {
         Bytes f = build(basic(0));
         f[8 + 25 + 8 + 64] ^= 1;  // the first IDAT's CRC
         return f;
     },
     false, false, ErrorKind::Corrupt},
    {"LastIdatCrc",
     [] {
         Bytes f = build(basic(2));
         f[f.size() - 12 - 1] ^= 1;
         return f;
     },
     false, false, ErrorKind::Corrupt},
    {"BadFilter",
     [] {
         Parts p = basic(0, 8, 4);
         Bytes raw = filteredRows(8, 4, 3);
         raw[2 * 9] = 5;
         p.stream = zlibStream(raw);
         return build(p);
     },
     false, false, ErrorKind::Corrupt},
    {"Adler32",
     [] {
         return build(
             withStreamByte(basic(0), -1, static_cast<uint8_t>(basic(0).stream.back() ^ 1)));
     },
     false, false, ErrorKind::Corrupt},
    {"StreamShortOfARow",
     [] {
         Parts p = basic(0, 8, 4);
         p.stream = zlibStream(filteredRows(8, 3, 3));
         return build(p);
     },
     false, false, ErrorKind::Corrupt},
    {"StreamARowTooLong",
     [] {
         Parts p = basic(0, 8, 4);
         p.stream = zlibStream(filteredRows(8, 5, 3));
         return build(p);
     },
     false, false, ErrorKind::Corrupt},
    {"ExtraBytesInTheLastIdat",
     [] {
         Parts p = basic(0);
         p.stream.push_back(0);
         p.piece = p.stream.size();
         return build(p);
     },
     false, false, ErrorKind::Corrupt},
    {"ChunkBetweenIdats",
     [] {
         Parts p = basic(0);
         Bytes f = build(p);
         const Bytes t = chunk("tEXt", stringBytes("a"));
         f.insert(f.begin() + 8 + 25 + 12 + 64, t.begin(), t.end());
         return f;
     },
     false, false, ErrorKind::Corrupt},
    {"PresetDictionary", [] { return build(withStreamByte(basic(0), 1, 0xbb)); }, false, false,
     ErrorKind::Corrupt},  // 0x78 0xbb: FDICT set, check bits right
    {"HeaderCheckBits", [] { return build(withStreamByte(basic(0), 1, 0x9d)); }, false, false,
     ErrorKind::Corrupt},
    {"WindowOverClaimed",
     [] {
         // A stream that reaches back 32 KiB, its header saying 256 bytes.
         Parts p = basic(0, 1000, 80);
         Bytes raw = filteredRows(1000, 80, 7);
         std::copy(raw.begin() + 1000, raw.begin() + 6000, raw.begin() + 21000);
         for (std::size_t y = 0; y < 80; ++y) raw[y * 1001] %= 5;
         p.stream = zlibStream(raw);
         p.stream[0] = 0x08;
         p.stream[1] = static_cast<uint8_t>(31 - (0x08 * 256) % 31);
         return build(p);
     },
     false, false, ErrorKind::Corrupt},
    {"CutInTheImageData",
     [] {
         Bytes f = build(basic(0));
         f.resize(f.size() - 60);
         return f;
     },
     false, false, ErrorKind::Truncated},
};

class PngFastPath : public ::testing::TestWithParam<Case> {};

TEST_P(PngFastPath, ReadsAsLibpngDoes) {
    const Case& c = GetParam();
    const Bytes f = c.file();
    EXPECT_EQ(takenFast(f), c.fast);
    EXPECT_TRUE(readAlike(f));
    const Outcome o = withLibpng(f);
    EXPECT_EQ(o.ok, c.ok);
    if (!c.ok) {
        EXPECT_EQ(o.kind, c.kind);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PngFastPath, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string(c.param.name); });

// The one difference from libpng that png_fast.h names: a dynamic block
// whose literal/length code leaves codes unassigned (8 x 4 gray zeros coded
// as symbol 0 in one bit and end-of-block in two, the Adler-32 right). zlib
// refuses the stream; ISA-L decodes it, and so the reader takes the file.
TEST(PngFastPath, KnownDifferenceIncompleteHuffmanCode) {
    Parts p = basic(0, 8, 4);
    p.stream = {0x78, 0x9c, 0x05, 0xc0, 0x21, 0x01, 0x00, 0x00, 0x00, 0x80, 0x20, 0xfe,
                0xaf, 0x16, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x24, 0x00, 0x01};
    const Bytes f = build(p);
    EXPECT_TRUE(takenFast(f));
    const Outcome o = withLibpng(f);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.kind, ErrorKind::Corrupt);
}

// Every cut and many single-byte changes of files the fast path takes: the
// reader and libpng agree on each.
TEST(PngFastPath, EveryCutAndByteChangeReadsAsLibpngDoes) {
    const Bytes files[] = {withBefore(basic(0, 11, 5, 4), allAncillaries(0, false)),
                           build(basic(6, 6, 4, 5)), build(basic(4, 30, 6, 6))};
    for (const Bytes& f : files) {
        ASSERT_TRUE(takenFast(f));
        for (std::size_t n = 0; n < f.size(); ++n)
            ASSERT_TRUE(readAlike(Bytes(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n))))
                << "cut at " << n;
        for (std::size_t at = 8; at < f.size(); ++at)
            for (uint8_t change : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
                Bytes g = f;
                g[at] ^= change;
                ASSERT_TRUE(readAlike(g)) << "byte " << at << " ^ " << int(change);
            }
    }
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(folder + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The project's own PNGs and the PNG fuzzer's seeds and regression cases.
TEST(PngFastPath, TheProjectsPngsReadAsLibpngDoes) {
    const std::string root = MORVANE_SOURCE_DIR;
    std::vector<std::string> paths = filesIn(root + "/fuzz/corpus/read_png");
    for (const std::string& p : filesIn(root + "/fuzz/regressions/read_png")) paths.push_back(p);
    for (const std::string& p : filesIn(root + "/docs/images")) paths.push_back(p);
    paths.push_back(root + "/samples/form.png");
    ASSERT_GT(paths.size(), 10u);
    int fast = 0;
    for (const std::string& p : paths) {
        const Bytes f = fileBytes(p);
        EXPECT_TRUE(readAlike(f)) << p;
        fast += takenFast(f) ? 1 : 0;
    }
    EXPECT_GE(fast, 5);  // the seeds of its layouts, the sample form, the pictures
}

// ---------------------------------------------------------------------------
// The unfilter: the vector form gives the plain form's bytes for every
// filter and pixel width, on rows of widths around the vector steps.

TEST(PngUnfilter, VectorFormMatchesPlainForm) {
    for (uint8_t filter = 0; filter < imageio::detail::kFilterCount; ++filter)
        for (std::size_t bpp = 1; bpp <= 8; ++bpp)
            for (std::size_t pixels : {1u, 2u, 3u, 5u, 15u, 16u, 17u, 33u, 64u, 101u}) {
                const std::size_t n = pixels * bpp;
                const Bytes prev = randomBytes(n, static_cast<uint32_t>(n + bpp));
                const Bytes row = randomBytes(n, static_cast<uint32_t>(7 * n + filter));
                // In place, and into a row of its own.
                Bytes plain = row, vector = row, apart(n, 0x5a), plainApart(n, 0xa5);
                imageio::detail::unfilterRowPlain(filter, bpp, plain.data(), plain.data(),
                                                  prev.data(), n);
                imageio::detail::unfilterRow(filter, bpp, vector.data(), vector.data(), prev.data(),
                                             n);
                imageio::detail::unfilterRow(filter, bpp, row.data(), apart.data(), prev.data(), n);
                imageio::detail::unfilterRowPlain(filter, bpp, row.data(), plainApart.data(),
                                                  prev.data(), n);
                ASSERT_EQ(plain, vector)
                    << "filter " << int(filter) << ", " << bpp << " bytes a pixel, " << n;
                ASSERT_EQ(plain, apart) << "filter " << int(filter) << " into another row";
                ASSERT_EQ(plain, plainApart) << "filter " << int(filter) << " plain, apart";
            }
}

// Runs of gray rows of Average and Paeth, undone side by side, give what
// the plain form gives row after row, for every mix of the two.
TEST(PngUnfilter, SerialRowRunsMatchThePlainFormRowByRow) {
    using imageio::detail::kSerialRows;
    for (std::size_t count = 1; count <= kSerialRows; ++count)
        for (unsigned mix = 0; mix < (1u << count); ++mix)
            for (std::size_t n : {1u, 2u, 17u, 300u}) {
                uint8_t filters[kSerialRows];
                std::vector<Bytes> in, plain, out;
                Bytes prev = randomBytes(n, static_cast<uint32_t>(n));
                for (std::size_t k = 0; k < count; ++k) {
                    filters[k] = (mix >> k & 1) ? 4 : 3;
                    in.push_back(randomBytes(n, static_cast<uint32_t>(n * 7 + k + mix)));
                    plain.emplace_back(n);
                    out.emplace_back(n, 0x33);
                    imageio::detail::unfilterRowPlain(filters[k], 1, in[k].data(), plain[k].data(),
                                                      k == 0 ? prev.data() : plain[k - 1].data(),
                                                      n);
                }
                const uint8_t* ins[kSerialRows];
                uint8_t* outs[kSerialRows];
                for (std::size_t k = 0; k < count; ++k) {
                    ins[k] = in[k].data();
                    outs[k] = out[k].data();
                }
                imageio::detail::unfilterSerialRows1(count, filters, ins, outs, prev.data(), n);
                for (std::size_t k = 0; k < count; ++k)
                    ASSERT_EQ(out[k], plain[k]) << count << " rows, mix " << mix << ", row " << k;
            }
}

// The plain form against the filters' definitions on the second pixel of a
// row, its neighbours chosen so that each of Paeth's ties lands on its side.
TEST(PngUnfilter, PlainFormFollowsTheDefinitions) {
    struct Step {
        uint8_t filter, left, above, aboveLeft, stored, expected;
    };
    const Step steps[] = {
        {1, 200, 0, 0, 100, 44},  // Sub: 100 + 200, modulo 256
        {2, 0, 250, 0, 10, 4},    // Up
        {3, 3, 4, 0, 0, 3},       // Average rounds down
        {4, 10, 20, 10, 0, 20},   // Paeth: pb smallest -> above
        {4, 10, 10, 20, 1, 11},   // pa = pb < pc -> left
        {4, 12, 0, 8, 5, 5},      // pb = pc < pa -> above
        {4, 30, 0, 10, 2, 32},    // pa = pc < pb -> left
        {4, 20, 10, 15, 0, 15},   // pc smallest -> above-left
    };
    for (const Step& s : steps) {
        // The first byte is stored so that it comes out as left.
        uint8_t first = s.left;
        if (s.filter == 3) first = static_cast<uint8_t>(s.left - (s.aboveLeft >> 1));
        if (s.filter == 4) first = static_cast<uint8_t>(s.left - s.aboveLeft);
        uint8_t row[2] = {first, s.stored};
        const uint8_t prev[2] = {s.aboveLeft, s.above};
        imageio::detail::unfilterRowPlain(s.filter, 1, row, row, prev, 2);
        EXPECT_EQ(row[1], s.expected) << "filter " << int(s.filter);
    }
}

// ---------------------------------------------------------------------------
// The 1-bit writer.

imageio::BilevelImage bitsOf(const GrayImage& page, uint8_t threshold) {
    imageio::BilevelImage b;
    b.width = page.width;
    b.height = page.height;
    b.dpiX = page.dpiX;
    b.dpiY = page.dpiY;
    b.bits.assign(b.rowBytes() * static_cast<std::size_t>(b.height), 0xFF);
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            if (page.at(x, y) < threshold)
                b.bits[static_cast<std::size_t>(y) * b.rowBytes() +
                       static_cast<std::size_t>(x) / 8] &=
                    static_cast<uint8_t>(~(0x80u >> (x % 8)));
    return b;
}

void expectDecodesTo(const Bytes& png, const imageio::BilevelImage& b) {
    const std::vector<GrayImage> pages =
        imageio::detail::decodePngWithLibpng(png.data(), png.size(), {});
    ASSERT_EQ(pages[0].width, b.width);
    ASSERT_EQ(pages[0].height, b.height);
    EXPECT_NEAR(pages[0].dpiX, b.dpiX, 0.02);  // kept in dots per metre
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            ASSERT_EQ(pages[0].at(x, y), b.white(x, y) ? 255 : 0) << x << "," << y;
}

TEST(BilevelPngWriter, LibpngReadsItBackAndItIsNoLargerThanZlibs) {
    GrayImage form = fixtures::formPage(1240, 1754, 7);
    form.dpiX = form.dpiY = 150;
    const imageio::BilevelImage b = bitsOf(form, 128);
    const Bytes png = imageio::encodeBilevelPng(b);
    expectDecodesTo(png, b);
    Bytes byLibpng;
    imageio::VectorSink sink(&byLibpng);
    imageio::detail::writeBilevelPngLibpng(b, sink);
    EXPECT_LE(png.size(), byLibpng.size());
    EXPECT_NE(png, byLibpng);  // not libpng's output: libdeflate's
}

// Noise does not shrink to a third: libpng's writer takes the page.
TEST(BilevelPngWriter, PageThatDoesNotShrinkIsStillWritten) {
    GrayImage noise;
    noise.width = 203;
    noise.height = 61;
    noise.pixels = randomBytes(203 * 61, 3);
    const imageio::BilevelImage b = bitsOf(noise, 128);
    expectDecodesTo(imageio::encodeBilevelPng(b), b);
}

}  // namespace
}  // namespace morvane
