#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "imageio/image_io.h"
#include "morvane.h"
#include "run/binarize.h"
#include "run/explain.h"
#include "run/progress.h"
#include "run/run.h"
#include "sample/sample_form.h"
#include "thread_pool.h"

namespace morvane {
namespace {

// Byte column of row in rows stride bytes apart; every value is on the page.
std::size_t byteAt(int64_t row, int64_t stride, int64_t column) {
    return static_cast<std::size_t>(row * stride + column);
}

using cli::Region;
using imageio::GrayImage;

// The library's own layout, built independently of binarizePage: rows
// bottom-up, stride a multiple of 4, and the 1-bit result read back with
// the documented bit address.
std::vector<bool> referenceWhite(const GrayImage& page, const Region& r, int32_t contrast) {
    const int32_t stride = (page.width + 3) / 4 * 4;
    std::vector<uint8_t> source(byteAt(page.height, stride, 0), 0xFF);
    for (int32_t y = 0; y < page.height; ++y)
        for (int32_t x = 0; x < page.width; ++x)
            source[byteAt(page.height - 1 - y, stride, x)] = page.at(x, y);
    const int32_t outStride = (r.width + 31) / 32 * 4;
    std::vector<uint8_t> out(byteAt(r.height, outStride, 0));
    EXPECT_EQ(Table_Bina_Ex(source.data(), stride, page.height, r.x, r.y, r.width, r.height,
                            out.data(), static_cast<uint32_t>(out.size()), outStride, contrast),
              RESULT_OK);
    std::vector<bool> white;
    for (int32_t row = 0; row < r.height; ++row)
        for (int32_t c = 0; c < r.width; ++c)
            white.push_back(
                (out[byteAt(r.height - 1 - row, outStride, c / 8)] & (0x80 >> (c % 8))) != 0);
    return white;
}

// Same order as referenceWhite, row by row from the top, so the two lists compare element by
// element.
std::vector<bool> whiteOf(const imageio::BilevelImage& image) {
    std::vector<bool> white;
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) white.push_back(image.white(x, y));
    return white;
}

// Odd widths exercise the stride padding, regions the page-to-region offset
// and the flip between top-down files and the bottom-up library.
TEST(BinarizePage, MatchesTheLibraryCallInItsOwnLayout) {
    const GrayImage page = fixtures::formPage(203, 157, 4);
    const Region regions[] = {{0, 0, 203, 157}, {17, 9, 101, 64}, {150, 100, 53, 57}};
    for (const Region& r : regions) {
        for (int32_t contrast : {0, 30, -30}) {
            SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " contrast " << contrast);
            const cli::PageResult plain = cli::binarizePage(page, r, contrast, false);
            const cli::PageResult traced = cli::binarizePage(page, r, contrast, true);
            ASSERT_EQ(plain.code, RESULT_OK);
            EXPECT_EQ(whiteOf(plain.image), referenceWhite(page, r, contrast));
            EXPECT_EQ(traced.image.bits, plain.image.bits);  // explaining changes nothing
            EXPECT_DOUBLE_EQ(plain.image.dpiX, 200);
            const std::size_t rowBytes = plain.image.rowBytes();
            const uint8_t pad = static_cast<uint8_t>(0xFFu >> (r.width % 8));
            if (r.width % 8 != 0) {
                for (int32_t y = 0; y < r.height; ++y) {
                    ASSERT_EQ(
                        plain.image.bits[static_cast<std::size_t>(y) * rowBytes + rowBytes - 1] &
                            pad,
                        pad);
                }
            }
        }
    }
}

// Counts the runs an executor is given, so that a test knows a call was
// spread over it.
class CountingExecutor final : public Executor {
public:
    explicit CountingExecutor(Executor& inner) : inner_(inner) {}
    int32_t threads() const override { return inner_.threads(); }
    void run(int32_t count, Task task, void* context) override {
        ++runs;
        inner_.run(count, task, context);
    }
    int runs = 0;

private:
    Executor& inner_;
};

// A page over 1 MP spread over 2, 3 or 8 threads of a pool, in buffers kept
// from a larger page, gives the bits of the plain form; one thread is the
// plain call.
TEST(BinarizeLaidOut, SpreadOverThreadsGivesThePlainBits) {
    const GrayImage page = fixtures::formPage(1103, 997, 9);  // 1.05 MP, odd width
    const Region region{0, 0, page.width, page.height};
    const cli::PageResult plain = cli::binarizePage(page, region, 0, false);
    ASSERT_EQ(plain.code, RESULT_OK);
    for (const int32_t threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        frontend::ThreadPool pool(threads);
        CountingExecutor counted(pool);
        cli::PageBuffers buffers;
        imageio::layOut(fixtures::formPage(1200, 1100, 3), &buffers.source);
        buffers.output.assign(1 << 20, 0);
        imageio::layOut(page, &buffers.source);
        ASSERT_EQ(cli::binarizeLaidOut(&buffers, region, 0, &counted, nullptr).result, RESULT_OK);
        EXPECT_EQ(counted.runs > 0, threads > 1);
        EXPECT_EQ(buffers.image.bits, plain.image.bits);
        EXPECT_EQ(buffers.image.width, plain.image.width);
    }
}

// A page is spread over the run's threads divided by the files not done
// yet (or, when the run does not count them, the files in flight), at least one.
TEST(RunThreads, APageGetsItsShareOfTheFilesLeft) {
    cli::RunThreads threads(8, 10);
    struct Step {
        std::size_t left;
        int32_t share;
    };
    const Step steps[] = {{10, 1}, {9, 1}, {8, 1}, {7, 1}, {5, 1},
                          {4, 2},  {3, 2}, {2, 4}, {1, 8}, {0, 8}};
    std::size_t left = 10;
    for (const Step& step : steps) {
        for (; left > step.left; --left) threads.fileDone();
        EXPECT_EQ(threads.shareForPage(), step.share) << left << " files left";
    }
    EXPECT_EQ(cli::RunThreads(1, 1).shareForPage(), 1);

    // Not told the files: those in flight count.
    cli::RunThreads calls(8);
    struct Case {
        int files;
        int32_t share;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {2, 4}, {3, 2}, {4, 2}, {5, 1}, {8, 1}, {9, 1}};
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<cli::RunThreads::File>> files;
        for (int f = 0; f < c.files; ++f)
            files.push_back(std::make_unique<cli::RunThreads::File>(&calls));
        EXPECT_EQ(calls.shareForPage(), c.share) << c.files << " files in flight";
    }
    // Counted files left and files in flight: the larger.
    cli::RunThreads both(8, 2);
    std::vector<std::unique_ptr<cli::RunThreads::File>> files;
    for (int f = 0; f < 4; ++f) files.push_back(std::make_unique<cli::RunThreads::File>(&both));
    EXPECT_EQ(both.shareForPage(), 2);
}

// The progress line: the bar and counts, the rate once a page is written,
// the time left once a file is done and until the last one is.
TEST(Progress, GivesPagesPerSecondAndTheTimeLeft) {
    struct Case {
        std::size_t pages, done, total;
        double seconds;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, 10, 0.0, "[..............................] 0 pages, 0/10 files"},
        {1, 0, 10, 0.5, "[..............................] 1 page, 0/10 files, 2.0 pages/s"},
        {12, 3, 10, 4.0,
         "[#########.....................] 12 pages, 3/10 files, 3.0 pages/s, 0:09 left"},
        {250, 1, 2, 2.0,
         "[###############...............] 250 pages, 1/2 files, 125 pages/s, 0:02 left"},
        {9, 1, 1000, 3.9,
         "[..............................] 9 pages, 1/1000 files, 2.3 pages/s, 1:04:56 left"},
        {40, 10, 10, 20.0, "[##############################] 40 pages, 10/10 files, 2.0 pages/s"},
        {0, 0, 0, 0.0, "[##############################] 0 pages, 0/0 files"}};
    for (const Case& c : cases)
        EXPECT_EQ(cli::progressLine(c.pages, c.done, c.total, c.seconds), c.line);
}

// A page pays for one thread per 2 MP (2^21 pixels) begun, at most 8.
TEST(RunThreads, APageIsSpreadOnlyOverTheThreadsItPaysFor) {
    struct Case {
        int32_t width;
        int32_t height;
        int32_t threads;
    };
    const Case cases[] = {{0, 0, 1},
                          {1, 1, 1},
                          {2048, 1024, 1},
                          {2048, 1025, 2},
                          {2048, 2048, 2},
                          {2048, 2049, 3},
                          {2480, 3508, 5},
                          {2048, 7168, 7},
                          {2048, 7169, 8},
                          {2048, 8193, 8},
                          {7000, 5000, 8},
                          {100000, 10737, 8},
                          {INT32_MAX, INT32_MAX, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(cli::threadsThatPay(c.width, c.height), c.threads)
            << c.width << " x " << c.height;
}

// Without -j a run takes the cores, capped by MORVANE_THREADS when set.
TEST(RunThreads, TheDefaultIsTheCoresCappedByTheVariable) {
    struct Case {
        const char* cap;
        int32_t threads;  // on 8 cores; -1: refused
    };
    const Case cases[] = {{nullptr, 8}, {"", 8},    {"1", 1},    {"7", 7},
                          {"8", 8},     {"9", 8},   {"0", -1},   {"-2", -1},
                          {" 3", -1},   {"3x", -1}, {"abc", -1}, {"99999999999999999999", 8}};
    for (const Case& c : cases)
        EXPECT_EQ(cli::defaultThreadCount(c.cap, 8), c.threads) << (c.cap ? c.cap : "(unset)");
}

// A page whose call is spread takes the bands' work memory besides: only
// when the call is spread, which needs 1 MP (2^20 pixels) and 128 rows.
TEST(PageMemory, CountsTheBandsOfASpreadCall) {
    struct Case {
        int32_t width;
        int32_t height;
        bool spread;
    };
    const Case cases[] = {{2480, 3508, true},
                          {8192, 128, true},
                          {16384, 127, false},
                          {1024, 1024, true},
                          {1024, 1023, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(cli::pageMemory(c.width, c.height, false, 8) >
                      cli::pageMemory(c.width, c.height, false, 1),
                  c.spread);
        EXPECT_EQ(cli::pageMemory(c.width, c.height, false, 1),
                  cli::pageMemory(c.width, c.height, false));
    }
    // More bands, more memory; 64 bands at most.
    EXPECT_LT(cli::pageMemory(2480, 3508, false, 2), cli::pageMemory(2480, 3508, false, 8));
    EXPECT_EQ(cli::pageMemory(2480, 8000, false, 64), cli::pageMemory(2480, 8000, false, 65));
}

TEST(ResolveRegion, AcceptsOnlyRegionsInsideThePage) {
    GrayImage page;
    page.width = 40;
    page.height = 30;
    struct Case {
        Region region;
        bool fits;
    };
    const Case cases[] = {
        {{0, 0, 40, 30}, true}, {{35, 25, 5, 5}, true},        {{36, 0, 5, 5}, false},
        {{0, 26, 5, 5}, false}, {{0, 0, 4, 10}, false},        {{0, 0, 10, 4}, false},
        {{-1, 0, 5, 5}, false}, {{1, 1, INT32_MAX, 5}, false},
    };
    for (const Case& c : cases) {
        Region resolved;
        EXPECT_EQ(cli::resolveRegion(c.region, page, &resolved).empty(), c.fits)
            << c.region.x << "," << c.region.y << "," << c.region.width << "," << c.region.height;
    }
    Region whole;
    EXPECT_TRUE(cli::resolveRegion(std::nullopt, page, &whole).empty());
    EXPECT_EQ(whole.width, 40);
    EXPECT_EQ(whole.height, 30);
}

// The committed sample is what the generator draws (regenerate it with
// build/.../cli/morvane_sample samples/form.png after changing the generator).
TEST(SampleForm, CommittedPictureMatchesTheGenerator) {
    const std::vector<GrayImage> committed = imageio::readImageFile(MORVANE_SAMPLE_PNG);
    ASSERT_EQ(committed.size(), 1u);
    const GrayImage drawn = sample::generateSampleForm();
    EXPECT_EQ(committed[0].width, drawn.width);
    EXPECT_EQ(committed[0].height, drawn.height);
    // PNG stores resolution as whole pixels per metre, so it comes back slightly rounded, by at
    // most about 0.013 dpi.
    EXPECT_NEAR(committed[0].dpiX, sample::kSampleDpi, 0.05);
    EXPECT_TRUE(committed[0].pixels == drawn.pixels);
}

// The command's --explain record for the sample: complete, consistent with
// itself, and the same analysis that produced the written image.
TEST(Explain, SampleRecordIsCompleteAndConsistent) {
    char folder[] = "/tmp/morvane-explain-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string command =
        std::string(MORVANE_CLI_PATH) + " -q \"" MORVANE_SAMPLE_PNG "\" -o " + dir +
        "/bw.pbm --contrast 12 --region 40,60,1100,1500 --explain " + dir + "/e.json";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(dir + "/e.json");
    const nlohmann::json doc = nlohmann::json::parse(in);
    ASSERT_EQ(doc["files"].size(), 1u);
    const nlohmann::json& file = doc["files"][0];
    EXPECT_EQ(file["status"], "ok");
    ASSERT_EQ(file["pages"].size(), 1u);
    const nlohmann::json& p = file["pages"][0];

    EXPECT_EQ(p["region"],
              nlohmann::json({{"x", 40}, {"y", 60}, {"width", 1100}, {"height", 1500}}));
    EXPECT_EQ(p["result"], "RESULT_OK");
    EXPECT_TRUE(p["histogramType"] == 1 || p["histogramType"] == 2);
    ASSERT_EQ(p["histogram"].size(), 256u);
    int64_t sum = 0;
    for (const auto& count : p["histogram"]) sum += count.get<int64_t>();
    EXPECT_EQ(sum, p["pixelCount"].get<int64_t>());
    EXPECT_EQ(p["histogram"][0], 0);
    EXPECT_EQ(p["histogram"][1], 0);
    int32_t lastPeak = -1;
    for (const auto& m : p["modes"]) {
        EXPECT_GT(m["peakLevel"].get<int32_t>(), lastPeak);
        lastPeak = m["peakLevel"];
        EXPECT_LE(m["lowerBound"].get<int32_t>(), m["upperBound"].get<int32_t>());
    }
    for (const char* cuts : {"rowCuts", "columnCuts"}) {
        const nlohmann::json& list = p[cuts];
        ASSERT_GE(list.size(), 2u) << cuts;
        EXPECT_EQ(list.front()["position"], 0);
        EXPECT_EQ(list.back()["position"], std::string(cuts) == "rowCuts" ? 1499 : 1099);
    }
    EXPECT_EQ(p["contrast"], 12);
    const nlohmann::json& t = p["thresholds"];
    ASSERT_TRUE(t.is_object());
    // Positive contrast moves only the edge threshold.
    EXPECT_EQ(t["afterContrast"]["base"], t["beforeContrast"]["base"]);
    EXPECT_EQ(t["afterContrast"]["global"], t["beforeContrast"]["global"]);
    EXPECT_LE(t["afterContrast"]["edge"].get<int32_t>(),
              t["beforeContrast"]["edge"].get<int32_t>());
    EXPECT_TRUE(p["blockTolerance"].is_number());
    for (const auto& c : p["shadedCells"]) {
        EXPECT_LT(c["left"].get<int32_t>(), c["right"].get<int32_t>());
        EXPECT_LT(c["top"].get<int32_t>(), c["bottom"].get<int32_t>());
    }
    EXPECT_EQ(p["blocks"]["columns"], (1100 + 31) / 32);
    EXPECT_EQ(p["blocks"]["rows"], (1500 + 31) / 32);
    ASSERT_EQ(p["blocks"]["thresholds"].size(), (1500u + 31) / 32);

    // Same figures and the same image as the analysis run in this process.
    const GrayImage page = imageio::readImageFile(MORVANE_SAMPLE_PNG)[0];
    const Region region{40, 60, 1100, 1500};
    const cli::PageResult here = cli::binarizePage(page, region, 12, true);
    ASSERT_TRUE(here.analysis.has_value());
    EXPECT_EQ(nlohmann::json(cli::explainPage(1, page, region, here.contrast, *here.analysis)), p);
    const std::vector<GrayImage> written = imageio::readImageFile(dir + "/bw.pbm");
    ASSERT_EQ(written.size(), 1u);
    std::vector<bool> white;
    for (uint8_t v : written[0].pixels) white.push_back(v == 255);
    EXPECT_EQ(white, whiteOf(here.image));

    std::remove((dir + "/e.json").c_str());
    std::remove((dir + "/bw.pbm").c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace morvane
