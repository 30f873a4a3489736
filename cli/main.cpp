// morvane: binarizes image files with the library, one file per worker.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/pipeline.h"
#include "run/explain.h"
#include "run/progress.h"
#include "run/run.h"

using morvane::cli::Region;
using morvane::imageio::ImageError;
using Json = nlohmann::ordered_json;
using namespace morvane::cli;  // the exit codes

namespace {

struct Options {
    std::vector<std::string> inputs;
    std::string output;
    std::string format;
    std::string regionText;
    std::optional<Region> region;
    std::string contrastText = morvane::frontend::kAutoContrast;
    ContrastSetting contrast;  // contrastText parsed; none: auto
    int jobs = 0;
    bool jobsGiven = false;
    int32_t threads = 1;  // the run's: -j, else the default
    std::string explainPath;
    std::string overlayPath;
    int memoryMb = 1024;
    bool quiet = false;
    bool verbose = false;
    bool noClobber = false;
    bool recursive = false;
    std::string pagesText;
    PageList pages;  // pagesText parsed
    double dpi = 0;
    bool dpiGiven = false;
    uint64_t pdfOperations = morvane::imageio::ReadLimits().pdfRenderOperations;
};

// The write end of the self-pipe: the signal handler's only business is to
// write the signal's number there (write is async-signal-safe).
int signalPipe = -1;

// Runs in whichever thread the signal interrupts, so it takes no lock and allocates nothing.
// Signal numbers fit in one byte, which the pipe passes whole to the thread in watchSignals.
extern "C" void onTerminate(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // A handler has no way to report a failed write, so the result is taken only to keep the
    // compiler from warning about it.
    [[maybe_unused]] const ssize_t n = write(signalPipe, &number, 1);
}

// A thread waits on the self-pipe. On SIGINT, SIGTERM or SIGHUP it removes
// every temporary file of the run (the registry lets no worker create one
// after that) and leaves as the shell reports a death by that signal: 128
// plus its number.
void watchSignals(morvane::imageio::TempRegistry* temps) {
    int fds[2];
    if (pipe(fds) != 0) return;  // then the signals keep their default action
    signalPipe = fds[1];
    // The thread gets copies of the read end and the pointer, since watchSignals returns at once.
    // It is never joined: it sits in read for the whole run and ends with the process.
    std::thread([reader = fds[0], temps] {
        unsigned char number = 0;
        // A read cut short by a signal returns -1 and is tried again. The write end is never
        // closed, so the loop ends only with a signal's number in hand.
        while (read(reader, &number, 1) != 1) {
        }
        temps->removeAllAndClose();
        // Workers may still be running here. _exit ends the process without destructors or exit
        // handlers, which could otherwise wait on them or pull objects from under them. SIGINT,
        // number 2, gives 130.
        _exit(128 + number);
    }).detach();
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // Installed last: the handler writes to signalPipe, so the pipe has to exist before the first
    // signal can reach it.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    // A reader that goes away is seen as a write error (EPIPE), so that the
    // run's temporary files are removed before it ends (endForGoneReader).
    signal(SIGPIPE, SIG_IGN);
}

// The reader of an output pipe went away (`morvane x.png -o - | head -c 10`):
// the command ends as other tools end there, quietly and by SIGPIPE's
// default action (a shell's status 141), once every temporary file of the
// run is removed. Nothing else is said or written.
[[noreturn]] void endForGoneReader(morvane::imageio::TempRegistry* temps) {
    temps->removeAllAndClose();
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
}

// Standard input, output and error that the caller closed get /dev/null,
// before anything else is opened: otherwise the first file or pipe the
// command opens takes the number, and an image would go into the signal
// pipe, or the signal pipe be read as the image. Returns which were closed.
std::array<bool, 3> openClosedStandardFiles() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed[static_cast<std::size_t>(fd)] = true;
        // The lowest free number: fd itself, as the lower ones are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd) _exit(kExitInternal);
    }
    return closed;
}

// Reads X,Y,W,H and writes *region only on success. The extra %c catches anything after the fourth
// number: "1,2,30,40" converts four items and passes, "1,2,30,40x" converts five and "1,2,30"
// three, and both are refused. Signs and sizes are left to main, which has a message for each.
bool parseRegion(const std::string& text, Region* region) {
    long long v[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
        return false;
    // Checked before narrowing: as an int32_t, 4294967301 would turn into 5 and pass for a small,
    // valid number.
    for (long long x : v)
        if (x < INT32_MIN || x > INT32_MAX) return false;
    *region = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
               static_cast<int32_t>(v[3])};
    return true;
}

class Progress {
public:
    Progress(std::size_t total, bool shown)
        : total_(total), shown_(shown), start_(std::chrono::steady_clock::now()) {}

    void fileDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        draw();
    }
    void pageDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++pages_;
        draw();
    }
    // A line of the log: names in it are written escaped, so that each
    // file's line is one line whatever its name holds.
    void error(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", escapedText(line, true).c_str());
        draw();
    }
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shown_) std::fputs("\n", stderr);
    }

private:
    void draw() {
        if (!shown_) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // The line is rewritten in place; "\033[K" clears what a longer one left.
        std::fprintf(stderr, "\r%s\033[K", progressLine(pages_, done_, total_, seconds).c_str());
        std::fflush(stderr);
    }

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t pages_ = 0;
    bool shown_;
    std::chrono::steady_clock::time_point start_;
};

// The line -v gives a file: its name, pages, size, each page's contrast
// under auto, time and what came of it.
std::string fileLine(const JobPlan& job, const JobOutcome& o) {
    if (o.skipped) return "morvane: " + job.input + ": skipped, " + job.output + " exists";
    char line[160];
    std::snprintf(line, sizeof line, ": %lld page%s, %d x %d, ", static_cast<long long>(o.pages),
                  o.pages == 1 ? "" : "s", o.width, o.height);
    std::string text = "morvane: " + job.input + line;
    if (!o.contrasts.empty()) {
        text += "auto contrast";
        for (const std::string& word : o.contrasts) text += " " + word;
        text += ", ";
    }
    std::snprintf(line, sizeof line, "%.2f s, ok", o.seconds);
    std::string where = job.output == kStandardOutput ? "standard output" : job.output;
    return text + line + " -> " + where;
}

// The option table.
void addOptions(CLI::App& app, Options* options) {
    app.set_version_flag("-V,--version", "morvane " MORVANE_VERSION);
    app.add_option("inputs", options->inputs,
                   "Image files or folders to binarize; - reads standard input (its format from "
                   "its bytes)")
        ->required();
    app.add_option("-o,--output", options->output,
                   "Output file (one input), - for standard output, or folder (several inputs, a "
                   "folder input, a name ending in /, or an existing folder); a missing folder is "
                   "made. Default: NAME-bw.EXT beside each input, a folder input's files into "
                   "FOLDER-bw beside it; standard output for - input");
    app.add_flag("-r,--recursive", options->recursive,
                 "Folder inputs: walk their subfolders too, mirroring the tree under -o");
    app.add_flag("-n,--no-clobber", options->noClobber,
                 "Skip an input whose output exists already (counted as skipped, exit 0): "
                 "resumes an interrupted batch. Default: replace it");
    app.add_option(
        "--pages", options->pagesText,
        "1,3-5, 7-, z, r3-z: only these pages of each input, counted from 1 (z: the last, rN: "
        "the Nth from the end, N-: N to the end); the others are read past");
    app.add_option("--dpi", options->dpi,
                   "The resolution to write into the outputs, dots per inch, and the one at which "
                   "a PDF page that is not one scanned image is rendered. Default: the input's "
                   "(rendered PDF pages: 300)");
    app.add_option("--pdf-operations", options->pdfOperations,
                   "The most a rendered PDF page may take to draw, counted before it is drawn: "
                   "its operators, those of the forms it draws as often as it draws them, and "
                   "its images' pixels, one per 64 (default 50000000); a page over it is refused");
    app.add_option("--format", options->format,
                   "Output format: png, tiff, pdf or pbm. Default: from the -o name, else tiff for "
                   "TIFF input, pdf for PDF input, pbm for PNM input, png otherwise");
    app.add_option("--region", options->regionText,
                   "X,Y,W,H: binarize only this rectangle, in pixels from the page's top left "
                   "(at least " +
                       smallestRegionText() + ")");
    app.add_option("--contrast", options->contrastText,
                   "auto, or " + contrastRangeText() +
                       ": positive marks more stroke edges, negative lightens. Default auto: "
                       "chosen per page from " +
                       std::to_string(morvane::frontend::kLightestContrast) + " .. " +
                       std::to_string(morvane::frontend::kDarkestContrast) +
                       ", and a page that is black and white already is written as it is");
    app.add_option("-j,--jobs", options->jobs,
                   "Threads, 1 or more: files processed at once, and, when fewer files than that "
                   "are in flight, the spare threads spread the pages in flight over them (pages "
                   "of 1 MP and more, a thread per 2 MP, at most 8). Default: the cores this "
                   "process may run on, at most $MORVANE_THREADS");
    app.add_option("--explain", options->explainPath,
                   "Write the analysis of every page (histogram, modes, cuts, thresholds, "
                   "cells, block thresholds) to this JSON file; - for standard output");
    app.add_option("--overlay", options->overlayPath,
                   "Write a colour picture of the page with the detected cuts and shaded cells "
                   "to this .png or .jpg file (numbered per page and per input when there are "
                   "several)");
    app.add_option("--memory", options->memoryMb,
                   "Memory budget in MB shared by all jobs (default 1024): a page waits until "
                   "its share fits; a larger page runs alone");
    app.add_flag("-q,--quiet", options->quiet, "Nothing on standard error but errors");
    app.add_flag("-v,--verbose", options->verbose,
                 "One line per file on standard error (name, pages, size, each page's contrast "
                 "under auto, time, result; also a batch's default when standard error is not a "
                 "terminal), and how a page was read "
                 "where it is worth knowing (a PDF page rendered, a damaged PDF repaired)");
}

// The command line into options; an exit code when the command ends here
// (--help, --version, a parse error), else nothing.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv, Options* options) {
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
    options->dpiGiven = app.count("--dpi") > 0;
    options->jobsGiven = app.count("--jobs") > 0;
    return std::nullopt;
}

// --region's text into options->region; false, said, when it is not a region.
bool checkRegion(Options* options) {
    if (options->regionText.empty()) return true;
    const char* text = options->regionText.c_str();
    Region region;
    if (!parseRegion(options->regionText, &region)) {
        std::fprintf(stderr, "morvane: --region %s: expected X,Y,W,H (four integers)\n", text);
        return false;
    }
    if (region.x < 0 || region.y < 0) {
        std::fprintf(stderr, "morvane: --region %s: X and Y must not be negative\n", text);
        return false;
    }
    if (region.width < morvane::kMinimumRegionSide || region.height < morvane::kMinimumRegionSide) {
        std::fprintf(stderr, "morvane: --region %s: the region must be at least %s pixels\n", text,
                     smallestRegionText().c_str());
        return false;
    }
    options->region = region;
    return true;
}

// The run's threads: -j's, else the default; false, said, when
// MORVANE_THREADS is set but not a positive number.
bool resolveThreads(Options* options) {
    if (options->jobsGiven) {
        options->threads = options->jobs;
        return true;
    }
    const char* cap = std::getenv("MORVANE_THREADS");
    options->threads = defaultThreadCount(cap, morvane::frontend::ThreadPool::usableCores());
    if (options->threads > 0) return true;
    std::fprintf(stderr, "morvane: MORVANE_THREADS=%s: expected a positive number of threads\n",
                 escapedText(cap, true).c_str());
    return false;
}

// The options' values, each against its own range; kExitOk or kExitUsage,
// with the reason on standard error.
int checkOptions(Options* options) {
    std::string why;
    if (!parseContrast(options->contrastText, &options->contrast, &why)) {
        std::fprintf(stderr, "morvane: %s\n", why.c_str());
        return kExitUsage;
    }
    if (!checkRegion(options)) return kExitUsage;
    if (!options->pagesText.empty()) {
        if (!options->pages.parse(options->pagesText, &why)) {
            std::fprintf(stderr, "morvane: --pages %s: %s\n", options->pagesText.c_str(),
                         why.c_str());
            return kExitUsage;
        }
    }
    if (options->dpiGiven && !(options->dpi >= 1 && options->dpi <= 100000)) {
        std::fprintf(stderr, "morvane: --dpi %g: expected 1 .. 100000 dots per inch\n",
                     options->dpi);
        return kExitUsage;
    }
    if (options->pdfOperations < 1) {
        std::fprintf(stderr, "morvane: --pdf-operations 0: expected at least 1\n");
        return kExitUsage;
    }
    if (options->quiet && options->verbose) {
        std::fprintf(stderr, "morvane: -q and -v contradict each other; give one\n");
        return kExitUsage;
    }
    if (options->jobsGiven && options->jobs < 1) {
        std::fprintf(stderr, "morvane: -j %d: expected a positive number of threads\n",
                     options->jobs);
        return kExitUsage;
    }
    if (!resolveThreads(options)) return kExitUsage;
    if (options->memoryMb < 16) {
        std::fprintf(stderr, "morvane: --memory %d: expected at least 16 (MB)\n",
                     options->memoryMb);
        return kExitUsage;
    }
    return kExitOk;
}

JobSettings settingsFor(const Options& options, uint64_t budgetBytes, MemoryBudget* budget,
                        morvane::imageio::TempRegistry* temps) {
    JobSettings settings;
    settings.region = options.region;
    settings.contrast = options.contrast;
    settings.explain = !options.explainPath.empty();
    settings.input.maxStreamBytes = budgetBytes;
    settings.budget = budget;
    settings.temps = temps;
    settings.dpi = options.dpi;
    // A rendered PDF page has the resolution it is drawn at: drawing it at
    // the resolution the outputs are to carry keeps its page size.
    if (options.dpi > 0) settings.limits.pdfRenderDpi = options.dpi;
    settings.limits.pdfRenderOperations = options.pdfOperations;
    return settings;
}

RunRequest requestFor(const Options& options, const std::array<bool, 3>& closedAtStart) {
    RunRequest request;
    request.stdinTerminal = ::isatty(STDIN_FILENO) != 0;
    request.stdoutTerminal = ::isatty(STDOUT_FILENO) != 0;
    request.stdoutClosed = closedAtStart[STDOUT_FILENO];
    request.inputs = options.inputs;
    request.output = options.output;
    request.format = options.format;
    request.explainPath = options.explainPath;
    request.overlayPath = options.overlayPath;
    request.recursive = options.recursive;
    request.noClobber = options.noClobber;
    request.pages = options.pages;
    return request;
}

// Every job of the plan, one file per worker, with the progress bar or the
// per-file lines on standard error.
std::vector<JobOutcome> runJobs(const RunPlan& plan, const Options& options, JobSettings settings) {
    const std::vector<JobPlan>& jobs = plan.jobs;
    // The run's threads (-j, or the default): one file per worker, and the threads no file keeps
    // busy spread the pages in flight over them, up to a page's most bands.
    const int32_t threads = options.threads;
    RunThreads runThreads(std::min(threads, morvane::kMostBands), jobs.size(), kMostPageThreads);
    const std::size_t workers = std::min(static_cast<std::size_t>(threads), jobs.size());
    const bool batch = jobs.size() > 1 || plan.fromFolder;
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    // A batch logs its files where no one watches a bar: in a log file.
    const bool fileLines = options.verbose || (batch && !options.quiet && !terminal);
    Progress progress(jobs.size(), !options.quiet && !options.verbose && batch && terminal);
    settings.pageDone = [&progress] { progress.pageDone(); };
    if (options.verbose)
        for (const std::string& name : plan.unsupported)
            progress.error("morvane: " + name + ": skipped, not an image file the command reads");
    std::vector<JobOutcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        Workspace workspace;
        workspace.threads = &runThreads;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            outcomes[i] = runJob(jobs[i], settings, &workspace);
            if (outcomes[i].readerGone) endForGoneReader(settings.temps);
            runThreads.fileDone();
            if (outcomes[i].code != kExitOk)
                progress.error("morvane: " + outcomes[i].message);
            else if (fileLines)
                progress.error(fileLine(jobs[i], outcomes[i]));
            if (options.verbose)
                for (const std::string& note : outcomes[i].notes)
                    progress.error("morvane: " + jobs[i].input + ": " + note);
            progress.fileDone();
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    progress.finish();
    return outcomes;
}

// The --explain record of every job, written whole or not at all; the exit
// code of a failure to write it, else kExitOk.
int writeExplain(const RunPlan& plan, std::vector<JobOutcome>* outcomes, const Options& options,
                 morvane::imageio::TempRegistry* temps) {
    Json document;
    document["tool"] = "morvane";
    document["version"] = MORVANE_VERSION;
    Json files = Json::array();
    for (JobOutcome& o : *outcomes) files.push_back(std::move(o.record));
    document["files"] = std::move(files);
    // Names that are not UTF-8 are written escaped (JSON holds only UTF-8);
    // whatever is still invalid is replaced rather than ending the run.
    escapeStrings(&document);
    const std::string text =
        document.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    try {
        morvane::imageio::OutputFile file(plan.explainPath, temps);
        file.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        file.commit();
    } catch (const morvane::imageio::ReaderGone&) {
        endForGoneReader(temps);
    } catch (const ImageError& e) {
        std::fprintf(stderr, "morvane: %s: %s\n", escapedText(options.explainPath, true).c_str(),
                     e.what());
        return kExitWrite;
    }
    return kExitOk;
}

// True when an input that does not exist is the last of two names with no
// -o, and its extension names an image format: `morvane in.png out.png`,
// written in the habit of tools whose last name is the output.
bool meantAsOutput(const std::string& input, const Options& options) {
    if (!options.output.empty() || options.inputs.size() != 2 || input != options.inputs[1])
        return false;
    struct stat info {};
    if (::lstat(input.c_str(), &info) == 0 || errno != ENOENT) return false;
    std::string extension = std::filesystem::path(input).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    morvane::imageio::OutputFormat format;
    const std::vector<std::string> read = morvane::imageio::readableExtensions();
    return morvane::imageio::outputFormatForExtension(extension, &format) ||
           std::find(read.begin(), read.end(), extension) != read.end();
}

// An input that cannot be opened stops the run before any file is written:
// each is named, and the run exits 3 having done nothing, so that a
// mistyped name costs no half-done batch. kExitOk when every input opens.
int refuseUnopenedInputs(const RunPlan& plan, const Options& options) {
    int code = kExitOk;
    for (const JobPlan& job : plan.jobs) {
        if (!job.unopened) continue;
        code = kExitUnreadable;
        std::string line = "morvane: " + job.input + ": " + job.refusal;
        if (meantAsOutput(job.input, options)) line += "; to write to it, give -o " + job.input;
        std::fprintf(stderr, "%s\n", escapedText(line, true).c_str());
    }
    return code;
}

// A batch's closing line (or a run's with files skipped): files done,
// skipped and failed, and the folders' other files left alone.
void printSummary(const RunPlan& plan, const std::vector<JobOutcome>& outcomes) {
    std::size_t failed = 0;
    std::size_t skipped = 0;
    for (const JobOutcome& o : outcomes) {
        if (o.code != kExitOk) ++failed;
        if (o.skipped) ++skipped;
    }
    const bool batch = plan.jobs.size() > 1 || plan.fromFolder;
    if (!batch && skipped == 0) return;
    std::string tail;
    if (skipped > 0) tail += ", " + std::to_string(skipped) + " skipped (output exists)";
    if (failed > 0) tail += ", " + std::to_string(failed) + " failed";
    if (!plan.unsupported.empty())
        tail += "; " + std::to_string(plan.unsupported.size()) + " other file" +
                (plan.unsupported.size() == 1 ? "" : "s") + " left alone";
    std::fprintf(stderr, "morvane: %zu of %zu files binarized%s\n",
                 outcomes.size() - failed - skipped, outcomes.size(), tail.c_str());
}

}  // namespace

// The command once the process is set up; main() adds the last word on
// anything thrown.
int runCommand(int argc, char** argv, const std::array<bool, 3>& closedAtStart) {
    Options options;
    CLI::App app{
        "morvane: binarizes scans of printed forms and tables into 1-bit images.\n"
        "Reads PNG, TIFF (every page), JPEG, PDF (every page), WebP and PBM/PGM/PPM; writes\n"
        "1-bit PNG, TIFF or PDF (CCITT Group 4, every page) or PBM.",
        "morvane"};
    addOptions(app, &options);
    if (const std::optional<int> done = parseCommandLine(app, argc, argv, &options)) return *done;
    if (const int code = checkOptions(&options); code != kExitOk) return code;

#if defined(__GLIBC__)
    // Every buffer of a megabyte or more straight from the system and back
    // to it when freed: glibc would otherwise raise this threshold after the
    // first large page and keep later pages' buffers in each worker's
    // arena, so that the process would hold more than the memory budget.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    morvane::imageio::TempRegistry temps;
    watchSignals(&temps);

    const uint64_t budgetBytes = static_cast<uint64_t>(options.memoryMb) << 20;
    MemoryBudget budget(budgetBytes);
    const JobSettings settings = settingsFor(options, budgetBytes, &budget, &temps);
    RunPlan plan;
    std::string planError;
    if (const int code = planRun(requestFor(options, closedAtStart), settings.input,
                                 settings.limits, &plan, &planError);
        code != kExitOk) {
        std::fprintf(stderr, "morvane: %s\n", escapedText(planError, true).c_str());
        return code;
    }
    if (const int code = refuseUnopenedInputs(plan, options); code != kExitOk) return code;
    std::vector<JobOutcome> outcomes = runJobs(plan, options, settings);
    int exitCode = kExitOk;
    for (const JobOutcome& o : outcomes) exitCode = std::max(exitCode, o.code);
    if (!plan.explainPath.empty())
        exitCode = std::max(exitCode, writeExplain(plan, &outcomes, options, &temps));
    if (!options.quiet) printSummary(plan, outcomes);
    return exitCode;
}

int main(int argc, char** argv) {
    const std::array<bool, 3> closedAtStart = openClosedStandardFiles();
    // A file that reaches the size limit (ulimit -f) is a write error
    // (EFBIG, "File too large") like a full disk, with the temporary files
    // removed, not a death by signal that leaves them.
    signal(SIGXFSZ, SIG_IGN);
    // Nothing thrown ends the command with an abort and a core: it is a
    // failure of the tool, said in one line. (Temporary files are removed
    // as the objects that own them unwind.)
    try {
        return runCommand(argc, argv, closedAtStart);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "morvane: out of memory\n");
        return kExitLibrary;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvane: internal error: %s\n", escapedText(e.what(), true).c_str());
        return kExitInternal;
    } catch (...) {
        std::fprintf(stderr, "morvane: internal error\n");
        return kExitInternal;
    }
}
