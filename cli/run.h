// A run of the morvane command as a library: the plan of every job and of
// every file it writes, checked before anything is written, and the work of
// one job, page by page. main.cpp adds the options, the workers, the
// progress line and the signals.
#ifndef MORVANE_CLI_RUN_H
#define MORVANE_CLI_RUN_H

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "binarize.h"
#include "image_io.h"
#include "memory_budget.h"
#include "output_file.h"
#include "write_plan.h"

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

struct RunRequest {
    std::vector<std::string> inputs;
    std::string output;       // a file (one input) or a folder; empty: beside each input
    std::string format;       // png, tiff or pbm; empty: from the names
    std::string explainPath;  // empty: no record
    std::string overlayPath;  // empty: no overlay
};

struct JobPlan {
    std::string input;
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

    // Every file the job writes, in order: each output page, each overlay.
    std::vector<PlannedWrite> writes() const;
    std::string outputPath(std::size_t pageIndex) const;
    std::string overlayPath(std::size_t pageIndex) const;
};

struct RunPlan {
    std::vector<JobPlan> jobs;
    std::string explainPath;
};

// Plans the run: names every output, counts pages where names need it and
// checks every write against every input and every other write. Returns
// kExitOk, or the code of a run that must not start (bad options: kExitUsage;
// a clash of --explain: kExitWrite), with the reason in *error. A job that
// cannot run carries its refusal in the plan; the others still run.
int planRun(const RunRequest& request, const imageio::InputOptions& input,
            const imageio::ReadLimits& limits, RunPlan* plan, std::string* error);

struct JobSettings {
    std::optional<Region> region;
    int32_t contrast = 0;
    bool explain = false;
    imageio::ReadLimits limits;
    imageio::InputOptions input;
    MemoryBudget* budget = nullptr;            // none: no limit
    imageio::TempRegistry* temps = nullptr;    // none: not recorded
};

struct JobOutcome {
    int code = kExitOk;
    std::string message;          // for a failure: one line, without "morvane: "
    std::vector<std::string> notes;  // of a job done: the readers' notes, "page N: " first
    nlohmann::ordered_json record;  // the job's part of the --explain record
};

// The budget a page takes: the page, its copy in the library's layout, the
// result, and the overlay picture when there is one.
uint64_t pageMemory(int32_t width, int32_t height, bool overlay);

// Reads, binarizes and writes one job page by page, one page in memory at a
// time. Its files appear together when every page is done, or not at all.
JobOutcome runJob(const JobPlan& job, const JobSettings& settings);

}  // namespace morvane::cli

#endif
