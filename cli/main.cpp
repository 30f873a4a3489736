// morvane: binarizes image files with the library, one file per worker.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binarize.h"
#include "explain.h"
#include "image_io.h"
#include "morvane.h"
#include "overlay.h"

namespace fs = std::filesystem;
using morvane::cli::Region;
using morvane::imageio::ErrorKind;
using morvane::imageio::ImageError;
using morvane::imageio::OutputFormat;
using Json = nlohmann::ordered_json;

namespace {

// Exit codes. A batch exits with the highest code among its files.
enum ExitCode : int {
    kExitOk = 0,
    kExitInternal = 1,    // an unexpected failure inside the tool
    kExitUsage = 2,       // bad options: nothing was processed
    kExitUnreadable = 3,  // an input is missing or cannot be read
    kExitBadImage = 4,    // an input is truncated, damaged, unsupported or too large
    kExitRegion = 5,      // the region does not fit a page
    kExitWrite = 6,       // an output cannot be written
    kExitLibrary = 7,     // the library refused (out of memory)
};

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string format;
    std::string regionText;
    std::optional<Region> region;
    int contrast = 0;
    int jobs = 0;
    std::string explainPath;
    std::string overlayPath;
    bool quiet = false;
};

struct Job {
    std::string input;
    std::string output;  // for PNG with several pages: the name before numbering
    OutputFormat format = OutputFormat::Png;
    std::string overlayBase;  // empty: no overlay; numbered like PNG output
    std::string refusal;  // set when the job cannot run (exit code kExitWrite)
};

struct Outcome {
    int code = kExitOk;
    std::string message;
    Json explain;
};

class Failure {
public:
    Failure(int code, std::string message) : code(code), message(std::move(message)) {}
    int code;
    std::string message;
};

std::string lowerExtension(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    return e;
}

OutputFormat formatForInput(const std::string& input) {
    const std::string e = lowerExtension(input);
    if (e == ".tif" || e == ".tiff") return OutputFormat::Tiff;
    if (e == ".pbm" || e == ".pgm" || e == ".ppm" || e == ".pnm") return OutputFormat::Pbm;
    return OutputFormat::Png;
}

// "name.png" with page n becomes "name-n.png".
std::string numbered(const std::string& path, std::size_t n) {
    const fs::path p(path);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(n) + p.extension().string()))
        .string();
}

bool parseRegion(const std::string& text, Region* region) {
    long long v[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
        return false;
    for (long long x : v)
        if (x < INT32_MIN || x > INT32_MAX) return false;
    *region = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
               static_cast<int32_t>(v[3])};
    return true;
}

class Progress {
public:
    Progress(std::size_t total, bool shown) : total_(total), shown_(shown) {}

    void fileDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        draw();
    }
    void error(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", line.c_str());
        draw();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\n", stderr);
    }

private:
    void draw() {
        if (!shown_) return;
        constexpr std::size_t kWidth = 30;
        const std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
        std::string bar(filled, '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu files", bar.c_str(), done_, total_);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool shown_;
};

int codeForImageError(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Unreadable: return kExitUnreadable;
    case ErrorKind::WriteFailed: return kExitWrite;
    default: return kExitBadImage;
    }
}

Outcome processFile(const Job& job, const Options& options) {
    Outcome outcome;
    Json record;
    record["input"] = job.input;
    try {
        if (!job.refusal.empty()) throw Failure(kExitWrite, job.refusal);
        std::vector<morvane::imageio::GrayImage> pages;
        try {
            pages = morvane::imageio::readImageFile(job.input);
        } catch (const ImageError& e) {
            throw Failure(codeForImageError(e.kind()), e.what());
        }
        const bool analyze = !options.explainPath.empty() || !job.overlayBase.empty();
        std::vector<morvane::imageio::BilevelImage> results;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        Json pageRecords = Json::array();
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const std::string where =
                pages.size() > 1 ? "page " + std::to_string(i + 1) + ": " : std::string();
            Region region;
            const std::string misfit = morvane::cli::resolveRegion(options.region, pages[i], &region);
            if (!misfit.empty()) throw Failure(kExitRegion, where + misfit);
            morvane::cli::PageResult result =
                morvane::cli::binarizePage(pages[i], region, options.contrast, analyze);
            if (result.code != RESULT_OK)
                throw Failure(result.code == RESULT_NO_MEMORY ? kExitLibrary : kExitInternal,
                              where + "the library returned " + morvane::cli::resultName(result.code));
            if (result.analysis) {
                pageRecords.push_back(morvane::cli::explainPage(static_cast<int>(i + 1), pages[i],
                                                                region, options.contrast,
                                                                *result.analysis));
                if (!job.overlayBase.empty()) {
                    const std::string name =
                        pages.size() > 1 ? numbered(job.overlayBase, i + 1) : job.overlayBase;
                    files.emplace_back(name, morvane::imageio::encodeRgbPng(morvane::cli::drawOverlay(
                                                 pages[i], region, *result.analysis)));
                }
            }
            results.push_back(std::move(result.image));
        }
        // Every page is encoded before any file is written.
        switch (job.format) {
        case OutputFormat::Tiff:
            files.emplace_back(job.output, morvane::imageio::encodeBilevelTiffG4(results));
            break;
        case OutputFormat::Pbm:
            files.emplace_back(job.output, morvane::imageio::encodeBilevelPbm(results));
            break;
        case OutputFormat::Png:
            for (std::size_t i = 0; i < results.size(); ++i)
                files.emplace_back(results.size() > 1 ? numbered(job.output, i + 1) : job.output,
                                   morvane::imageio::encodeBilevelPng(results[i]));
            break;
        }
        Json written = Json::array();
        for (const auto& [name, bytes] : files) {
            try {
                morvane::imageio::writeFileAtomically(name, bytes);
            } catch (const ImageError& e) {
                throw Failure(kExitWrite, std::string("output ") + name + ": " + e.what());
            }
            written.push_back(name);
        }
        record["status"] = "ok";
        record["written"] = written;
        record["pages"] = pageRecords;
    } catch (const Failure& f) {
        outcome.code = f.code;
        outcome.message = "morvane: " + job.input + ": " + f.message;
        record["status"] = "error";
        record["exitCode"] = f.code;
        record["error"] = f.message;
    } catch (const std::bad_alloc&) {
        outcome.code = kExitLibrary;
        outcome.message = "morvane: " + job.input + ": out of memory";
        record["status"] = "error";
        record["exitCode"] = outcome.code;
        record["error"] = "out of memory";
    } catch (const std::exception& e) {
        outcome.code = kExitInternal;
        outcome.message = "morvane: " + job.input + ": " + e.what();
        record["status"] = "error";
        record["exitCode"] = outcome.code;
        record["error"] = e.what();
    }
    outcome.explain = std::move(record);
    return outcome;
}

// Decides every output name before any work starts, so that the names do
// not depend on the order in which workers finish.
int planJobs(const Options& options, std::vector<Job>* jobs) {
    OutputFormat forced = OutputFormat::Png;
    const bool formatGiven = !options.format.empty();
    if (formatGiven && !morvane::imageio::outputFormatForExtension(options.format, &forced)) {
        std::fprintf(stderr, "morvane: --format %s: expected png, tiff or pbm\n", options.format.c_str());
        return kExitUsage;
    }
    bool toFolder = false;
    if (!options.output.empty()) {
        std::error_code ec;
        toFolder = options.inputs.size() > 1 || options.output.back() == '/' ||
                   fs::is_directory(options.output, ec);
    }
    OutputFormat fileFormat = OutputFormat::Png;
    if (!options.output.empty() && !toFolder && !formatGiven &&
        !morvane::imageio::outputFormatForExtension(lowerExtension(options.output), &fileFormat)) {
        std::fprintf(stderr,
                     "morvane: -o %s: cannot tell the output format; name it .png, .tif or .pbm, "
                     "or give --format\n",
                     options.output.c_str());
        return kExitUsage;
    }
    if (toFolder) {
        std::error_code ec;
        fs::create_directories(options.output, ec);  // a failure shows when files are written
    }
    const std::size_t totalInputs = options.inputs.size();
    std::map<std::string, std::string> claimed;  // output name -> the input that has it
    for (const std::string& input : options.inputs) {
        Job job;
        job.input = input;
        job.format = formatGiven ? forced : formatForInput(input);
        const fs::path in(input);
        if (options.output.empty()) {
            job.output = (in.parent_path() / (in.stem().string() + "-bw" +
                                              morvane::imageio::extensionFor(job.format))).string();
        } else if (toFolder) {
            job.output = (fs::path(options.output) /
                          (in.stem().string() + morvane::imageio::extensionFor(job.format))).string();
        } else {
            job.output = options.output;
            if (!formatGiven) job.format = fileFormat;
        }
        if (!options.overlayPath.empty()) {
            if (totalInputs == 1) {
                job.overlayBase = options.overlayPath;
            } else {
                const fs::path o(options.overlayPath);
                job.overlayBase = (o.parent_path() / (o.stem().string() + "-" + in.stem().string() +
                                                      o.extension().string())).string();
            }
        }
        std::error_code ec;
        if (fs::exists(job.output, ec) && fs::equivalent(job.output, input, ec))
            job.refusal = "output " + job.output + " would replace the input";
        const auto [it, fresh] = claimed.emplace(fs::path(job.output).lexically_normal().string(), input);
        if (!fresh) job.refusal = "output " + job.output + " is already the output of " + it->second;
        jobs->push_back(job);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"morvane: binarizes scans of printed forms and tables into 1-bit images.\n"
                 "Reads PNG, TIFF (every page), JPEG and PBM/PGM/PPM; writes 1-bit PNG, TIFF\n"
                 "(CCITT Group 4, every page) or PBM.",
                 "morvane"};
    app.set_version_flag("--version", "morvane " MORVANE_VERSION);
    app.add_option("inputs", options.inputs, "Image files to binarize")->required();
    app.add_option("-o,--output", options.output,
                   "Output file (one input) or folder (several inputs, or an existing folder). "
                   "Default: NAME-bw.EXT beside each input");
    app.add_option("--format", options.format,
                   "Output format: png, tiff or pbm. Default: from the -o name, else tiff for TIFF "
                   "input, pbm for PNM input, png otherwise");
    app.add_option("--region", options.regionText,
                   "X,Y,W,H: binarize only this rectangle, in pixels from the page's top left "
                   "(at least 5 x 5)");
    app.add_option("--contrast", options.contrast,
                   "-50 .. 50: positive marks more stroke edges, negative lightens (default 0)");
    app.add_option("-j,--jobs", options.jobs, "Files processed at once (default: number of cores)");
    app.add_option("--explain", options.explainPath,
                   "Write the analysis of every page (histogram, modes, cuts, thresholds, "
                   "cells, block thresholds) to this JSON file");
    app.add_option("--overlay", options.overlayPath,
                   "Write a colour picture of the page with the detected cuts and shaded cells "
                   "to this PNG file (numbered per page and per input when there are several)");
    app.add_flag("-q,--quiet", options.quiet, "No progress bar and no summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "morvane: %s (see --help)\n", e.what());
        return kExitUsage;
    }

    if (options.contrast < -50 || options.contrast > 50) {
        std::fprintf(stderr, "morvane: --contrast %d is outside -50 .. 50\n", options.contrast);
        return kExitUsage;
    }
    if (!options.regionText.empty()) {
        Region region;
        if (!parseRegion(options.regionText, &region)) {
            std::fprintf(stderr, "morvane: --region %s: expected X,Y,W,H (four integers)\n",
                         options.regionText.c_str());
            return kExitUsage;
        }
        if (region.x < 0 || region.y < 0) {
            std::fprintf(stderr, "morvane: --region %s: X and Y must not be negative\n",
                         options.regionText.c_str());
            return kExitUsage;
        }
        if (region.width < morvane::cli::kMinRegionSide ||
            region.height < morvane::cli::kMinRegionSide) {
            std::fprintf(stderr, "morvane: --region %s: the region must be at least 5 x 5 pixels\n",
                         options.regionText.c_str());
            return kExitUsage;
        }
        options.region = region;
    }
    if (options.jobs < 0) {
        std::fprintf(stderr, "morvane: -j %d: expected a positive number of jobs\n", options.jobs);
        return kExitUsage;
    }
    if (!options.explainPath.empty() && !options.output.empty() &&
        options.explainPath == options.output) {
        std::fprintf(stderr, "morvane: --explain and -o name the same file\n");
        return kExitUsage;
    }

    std::vector<Job> jobs;
    if (const int code = planJobs(options, &jobs); code != kExitOk) return code;

    std::size_t workers = options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                           : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min(workers, jobs.size());
    Progress progress(jobs.size(), !options.quiet && jobs.size() > 1 && ::isatty(STDERR_FILENO));
    std::vector<Outcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            outcomes[i] = processFile(jobs[i], options);
            if (outcomes[i].code != kExitOk) progress.error(outcomes[i].message);
            progress.fileDone();
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    progress.finish();

    int exitCode = kExitOk;
    std::size_t failed = 0;
    for (const Outcome& o : outcomes) {
        exitCode = std::max(exitCode, o.code);
        if (o.code != kExitOk) ++failed;
    }
    if (!options.explainPath.empty()) {
        Json document;
        document["tool"] = "morvane";
        document["version"] = MORVANE_VERSION;
        Json files = Json::array();
        for (Outcome& o : outcomes) files.push_back(std::move(o.explain));
        document["files"] = std::move(files);
        const std::string text = document.dump(1) + "\n";
        try {
            morvane::imageio::writeFileAtomically(options.explainPath,
                                                  std::vector<uint8_t>(text.begin(), text.end()));
        } catch (const ImageError& e) {
            std::fprintf(stderr, "morvane: %s: %s\n", options.explainPath.c_str(), e.what());
            exitCode = std::max<int>(exitCode, kExitWrite);
        }
    }
    if (!options.quiet && jobs.size() > 1)
        std::fprintf(stderr, "morvane: %zu of %zu files binarized%s\n", jobs.size() - failed,
                     jobs.size(), failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
    return exitCode;
}
