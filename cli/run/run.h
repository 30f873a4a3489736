// A run of the morvane command as a library: the plan of every job and of
// every file it writes, checked before anything is written, and the work of
// one job, page by page. main.cpp adds the options, the workers, the
// progress line and the signals.
#ifndef MORVANE_CLI_RUN_H
#define MORVANE_CLI_RUN_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "files/write_plan.h"
#include "imageio/image_io.h"
#include "run/binarize.h"
#include "run/memory_budget.h"
#include "thread_pool.h"

namespace morvane::cli {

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

int exitCodeFor(imageio::ErrorKind kind);

// The pages a run takes from each input, 1-based, as "1,3-5" names them,
// with qpdf's page ranges: "z" is the last page, "rN" the Nth from the end
// (r1 is z), and "N-" runs to the end. Empty: every page.
class PageList {
public:
    // Parses pages ("N", "z", "rN") and ranges of them ("N-M", "N-", "r3-z")
    // and lists of those; false (with the reason in *error) on anything
    // else, a page 0 or r0, a range that runs backwards, or one that counts
    // its start from the end and its end from the start.
    bool parse(const std::string& text, std::string* error);
    bool all() const { return ranges_.empty(); }
    // Whether page (1-based) of a file of pageCount pages is on the list.
    bool contains(int64_t page, int64_t pageCount) const;
    // How many pages of a file of pageCount pages are on the list.
    int64_t count(int64_t pageCount) const;
    const std::string& text() const { return text_; }

private:
    // A page as written: counted from the first page, or (fromEnd) from the
    // last, which is 1.
    struct Bound {
        int64_t value;
        bool fromEnd;
        int64_t in(int64_t pageCount) const { return fromEnd ? pageCount + 1 - value : value; }
    };
    std::vector<std::pair<Bound, Bound>> ranges_;
    std::string text_;
};

// "-" names standard input (as an input) and standard output (as -o or
// --explain); these are the paths the command opens for it.
inline constexpr const char* kStandardInput = "/dev/stdin";
inline constexpr const char* kStandardOutput = "/dev/stdout";

struct RunRequest {
    std::vector<std::string> inputs;  // files, folders, or "-" for standard input
    std::string output;       // a file (one input), a folder, or "-"; empty: beside each input
    std::string format;       // png, tiff, pdf or pbm; empty: from the names
    std::string explainPath;  // empty: no record; "-": standard output
    std::string overlayPath;  // empty: no overlay; .png or .jpg
    bool recursive = false;   // folders: their subfolders too, mirrored under the output folder
    bool noClobber = false;   // a job whose output exists is skipped
    PageList pages;           // the pages taken from each input
    // What the process found at its standard files when it started: a
    // closed standard output cannot take an image or a record, and a
    // terminal neither gives an image nor shows one.
    bool stdinTerminal = false;
    bool stdoutTerminal = false;
    bool stdoutClosed = false;
};

struct JobPlan {
    std::string input;      // as given ("-" for standard input), for messages
    std::string inputPath;  // the path opened: input, or kStandardInput
    imageio::OutputFormat format = imageio::OutputFormat::Png;
    std::string output;       // before numbering
    std::string overlayBase;  // empty: no overlay; numbered like PNG output
    // Pages counted while planning, when the names depend on it (PNG output
    // or an overlay); otherwise 0. A file whose count changes is refused.
    int64_t plannedPages = 0;
    // A FIFO or device input, read while planning (it cannot be read twice).
    std::shared_ptr<const imageio::ByteSource> heldInput;
    int refusalCode = kExitOk;  // set when the job cannot run
    std::string refusal;
    // Refused because its input, named on the command line, cannot be
    // opened: the command then runs no job.
    bool unopened = false;
    bool skipped = false;       // --no-clobber: its output is there already
    bool jpegOverlay = false;   // the overlay is written as JPEG, not PNG
    bool streamOutput = false;  // the output is a device or FIFO: never numbered
    PageList pages;             // the pages taken; the others are read past

    // Every file the job writes, in order: each output page, each overlay.
    std::vector<PlannedWrite> writes() const;
    std::string outputPath(std::size_t pageIndex) const;
    std::string overlayPath(std::size_t pageIndex) const;
};

struct RunPlan {
    std::vector<JobPlan> jobs;
    std::string explainPath;  // as the command opens it ("-" is kStandardOutput)
    // Files found in input folders that are not images of a format the
    // command reads; they are left alone.
    std::vector<std::string> unsupported;
    bool fromFolder = false;  // an input was a folder: the run is a batch
};

// Plans the run: looks at every named input, names every output, counts
// pages where names need it and checks every write against every input and
// every other write. Returns
// kExitOk, or the code of a run that must not start (bad options: kExitUsage;
// a clash of --explain: kExitWrite), with the reason in *error. A job that
// cannot run carries its refusal in the plan; the others still run.
int planRun(const RunRequest& request, const imageio::InputOptions& input,
            const imageio::ReadLimits& limits, RunPlan* plan, std::string* error);

struct JobSettings {
    std::optional<Region> region;
    ContrastSetting contrast;  // none: auto
    bool explain = false;
    imageio::ReadLimits limits;
    imageio::InputOptions input;
    MemoryBudget* budget = nullptr;          // none: no limit
    imageio::TempRegistry* temps = nullptr;  // none: not recorded
    double dpi = 0;                  // the resolution written to the outputs; 0: the input's
    std::function<void()> pageDone;  // called after each page written; may be empty
};

struct JobOutcome {
    int code = kExitOk;
    std::string message;             // for a failure: one line, without "morvane: "
    std::vector<std::string> notes;  // of a job done: the readers' notes, "page N: " first
    // Of a job done under auto: each page's contrast, or "as-is" for a page
    // taken as it is.
    std::vector<std::string> contrasts;
    nlohmann::ordered_json record;  // the job's part of the --explain record
    bool skipped = false;           // --no-clobber found its output
    bool readerGone = false;        // failed: the output's pipe or FIFO lost its reader
    int64_t pages = 0;              // pages binarized
    int32_t width = 0;              // the first page's size
    int32_t height = 0;
    double seconds = 0;  // from the start of the job to its files in place
};

// The budget a page takes: the page, its copy in the library's layout, the
// result, the overlay picture when there is one, the work memory of the
// bands when its call is spread over threads, and under auto the contrast
// choice's masks of the page.
uint64_t pageMemory(int32_t width, int32_t height, bool overlay, int32_t threads = 1,
                    bool chooseContrast = false);

// The most threads that a page of width x height pays for: one for every
// 2 MP (2^21 pixels) or part of it, at most 8. On A4 (8.7 MP) and 35 MP
// pages, timed at 1 to 15 threads on an idle and a loaded machine
// (bench/page_threads.sh), more threads than these saved nothing, and 12
// and more cost time; the reading and writing around the call do not
// spread at all.
inline constexpr int32_t kMostPageThreads = 8;
int32_t threadsThatPay(int32_t width, int32_t height);

// A run's threads when -j does not say: the cores, at most cap (the
// MORVANE_THREADS variable) when it is set and not empty, as
// OMP_NUM_THREADS caps other tools' default, so that a user or a job
// scheduler can keep runs to fewer cores. -1 when cap is not a positive
// decimal number.
int32_t defaultThreadCount(const char* cap, int32_t cores);

// The threads of a run: one pool of -j threads, shared by its files. A page
// is spread over threads() / N of them, at least 1, where N is the number of
// files in flight or, when the run says how many files it has, of those not
// done yet: while there are as many files left as threads, every page runs
// on its worker's thread alone, and as the last files finish, the pages
// still in flight get the threads that came free.
class RunThreads {
public:
    // A pool of poolThreads (0: threads) threads. The command's has no more
    // than a page may spread over (kMostPageThreads): more would only wake
    // for runs they get no part of.
    explicit RunThreads(int32_t threads, std::size_t files = 0, int32_t poolThreads = 0)
        : threads_(std::max(threads, 1)),
          pool_(poolThreads > 0 ? std::min(poolThreads, threads_) : threads_),
          left_(files) {}
    int32_t threads() const { return threads_; }
    frontend::ThreadPool& pool() { return pool_; }
    // The threads a page starting now may spread over.
    int32_t shareForPage() const {
        const std::size_t files = std::max<std::size_t>({left_.load(), inFlight_.load(), 1});
        return files >= static_cast<std::size_t>(threads())
                   ? 1
                   : threads() / static_cast<int32_t>(files);
    }
    // One of the files counted at the start is done (or skipped, or refused).
    void fileDone() { --left_; }

    // A file in flight for as long as it lives (runJob makes one).
    class File {
    public:
        explicit File(RunThreads* threads) : threads_(threads) {
            if (threads_ != nullptr) ++threads_->inFlight_;
        }
        ~File() {
            if (threads_ != nullptr) --threads_->inFlight_;
        }
        File(const File&) = delete;
        File& operator=(const File&) = delete;

    private:
        RunThreads* threads_;
    };

private:
    int32_t threads_;
    frontend::ThreadPool pool_;
    std::atomic<std::size_t> left_;
    std::atomic<std::size_t> inFlight_{0};
};

// What one worker of a run keeps from page to page and from job to job: the
// buffers of its page's call, and the share of the memory budget that
// covers them, so that what it holds never exceeds its share. Used by one
// thread at a time.
class Workspace {
public:
    PageBuffers buffers;
    // The run's threads, which its pages may spread over; none: each page
    // on the worker's own thread.
    RunThreads* threads = nullptr;

    // Called before a page of the given budget takes any buffer. Keeps the
    // share and the buffers when the share covers the page, is at most twice
    // what it needs, and no other worker waits for the budget; otherwise
    // gives both back and waits for a share of bytes. Without a budget the
    // buffers are always kept.
    void admit(MemoryBudget* budget, uint64_t bytes);
    // Gives back the buffers and the share.
    void release() {
        buffers.clear();
        lease_.release();
    }
    uint64_t share() const { return lease_.bytes(); }

private:
    MemoryBudget::Lease lease_;
};

// Reads, binarizes and writes one job page by page, one page in memory at a
// time, in the workspace's buffers. Its files appear together when every
// page is done, or not at all.
JobOutcome runJob(const JobPlan& job, const JobSettings& settings, Workspace* workspace);
// The same in a workspace of its own, given back at the end.
JobOutcome runJob(const JobPlan& job, const JobSettings& settings);

}  // namespace morvane::cli

#endif
