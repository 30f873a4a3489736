// Planning a run: its inputs listed, each job's format and output names
// decided, and every write checked before anything is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "run/run.h"

namespace morvane::cli {

namespace fs = std::filesystem;
using imageio::ImageError;
using imageio::OutputFormat;

namespace {

std::string lowerExtension(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

bool isRegularOrMissing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// A device, a FIFO, or a name of one of the process's descriptors.
bool isStream(const std::string& path) {
    std::error_code ec;
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    return !isRegularOrMissing(path) || absolute.rfind("/dev/", 0) == 0 ||
           absolute.rfind("/proc/", 0) == 0;
}

// Why a named input cannot be opened, or "" when it can: found while
// planning, so that a missing input stops the run before anything is
// written. A FIFO or device is looked at, not opened: opening it would let
// a writer waiting on it start, and the data would be read only later.
std::string openProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::string("cannot open: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

// Counts the pages of a job's input for its names. A stream is kept, since
// it cannot be read again; a failure refuses the job with its reason.
void countPages(JobPlan* job, const imageio::InputOptions& input,
                const imageio::ReadLimits& limits) {
    try {
        std::shared_ptr<const imageio::ByteSource> source =
            job->heldInput
                ? job->heldInput
                : imageio::openInput(job->inputPath.empty() ? job->input : job->inputPath, input);
        if (source->data() != nullptr) job->heldInput = source;  // read from a stream
        job->plannedPages = imageio::openPages(source, limits)->pageCount();
    } catch (const ImageError& e) {
        job->refusalCode = exitCodeFor(e.kind());
        job->refusal = e.what();
    }
}

}  // namespace

// Page files are numbered (by the pages' own numbers) when more than one is written.
std::string JobPlan::outputPath(std::size_t pageIndex) const {
    return imageio::rowOf(format).onePagePerFile && pages.count(plannedPages) > 1 && !streamOutput
               ? numberedPath(output, pageIndex + 1)
               : output;
}

std::string JobPlan::overlayPath(std::size_t pageIndex) const {
    return pages.count(plannedPages) > 1 ? numberedPath(overlayBase, pageIndex + 1) : overlayBase;
}

std::vector<PlannedWrite> JobPlan::writes() const {
    std::vector<PlannedWrite> list;
    const std::size_t pageSlots = static_cast<std::size_t>(std::max<int64_t>(plannedPages, 1));
    // Pages left out by --pages write nothing; an uncounted file is one slot.
    const auto taken = [&](std::size_t i) {
        return plannedPages == 0 || pages.contains(static_cast<int64_t>(i) + 1, plannedPages);
    };
    if (imageio::rowOf(format).onePagePerFile) {
        for (std::size_t i = 0; i < pageSlots; ++i)
            if (taken(i)) list.push_back({outputPath(i), "output"});
    } else {
        list.push_back({output, "output"});
    }
    if (!overlayBase.empty())
        for (std::size_t i = 0; i < pageSlots; ++i)
            if (taken(i)) list.push_back({overlayPath(i), "overlay"});
    return list;
}

namespace {

// One input of the run: a file named on the command line, a file found in
// a folder (with its folder below the folder given, for mirroring), or "-".
struct InputEntry {
    std::string name;    // for messages
    std::string path;    // what is opened
    fs::path subfolder;  // below the folder it was found in
    std::string error;   // found in a folder but not readable: why
    // Of a file found in a folder: where its output goes when -o names no
    // place, the folder beside the one given ("scans" -> "scans-bw").
    std::string besideFolder;
    bool named = false;  // given on the command line, not found in a folder
};

bool isFolder(const std::string& path) {
    std::error_code ec;
    return path != "-" && fs::is_directory(path, ec);
}

// The folder beside a folder input that takes its outputs when no -o is
// given: "scans/" and "scans" give "scans-bw". Outputs never go into the
// folder read, where the next run would take them for inputs. A name that
// ends in "." or ".." is taken by its absolute form; the root, which has no
// folder beside it, gives "".
std::string besideFolderOf(const std::string& folder) {
    fs::path p = fs::path(folder).lexically_normal();
    if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
    if (p.filename() == "." || p.filename() == "..") {
        std::error_code ec;
        p = fs::absolute(p, ec).lexically_normal();
        if (!p.has_filename()) p = p.parent_path();
    }
    if (!p.has_relative_path()) return {};
    return (p.parent_path() / (p.filename().string() + "-bw")).string();
}

// The regular files of a folder (and of its subfolders when recursive, not
// following links to folders), in name order; those whose first bytes name
// no format the readers know are listed as unsupported. What cannot be
// read (a file or folder without permission, a path too long to open) is
// an input of its own that fails with its reason, never passed over: a
// batch that skipped it would end as if it were done.
void listFolder(const std::string& folder, bool recursive, std::vector<InputEntry>* entries,
                std::vector<std::string>* unsupported) {
    const std::string beside = besideFolderOf(folder);
    std::vector<InputEntry> found;
    std::vector<fs::path> pending{fs::path(folder)};
    const auto below = [&](const fs::path& file) {
        fs::path relative = file.parent_path().lexically_relative(folder);
        if (relative == ".") relative.clear();
        return relative;
    };
    const auto unreadable = [&](const fs::path& path, const std::error_code& ec) {
        found.push_back(
            {path.string(), path.string(), {}, "cannot open: " + ec.message(), {}, false});
    };
    while (!pending.empty()) {
        const fs::path dir = pending.back();
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const fs::directory_entry& e = *it;
            std::error_code statError;
            const fs::file_status status = e.status(statError);
            if (fs::is_regular_file(status)) {
                found.push_back(
                    {e.path().string(), e.path().string(), below(e.path()), {}, {}, false});
            } else if (fs::is_directory(status)) {
                std::error_code linkError;
                if (recursive && !e.is_symlink(linkError)) pending.push_back(e.path());
            } else if (statError && statError != std::errc::no_such_file_or_directory &&
                       statError != std::errc::too_many_symbolic_link_levels) {
                // A dangling or looping link names no file; anything else
                // that cannot be looked up is a file the run cannot read.
                unreadable(e.path(), statError);
            }
        }
        if (ec) unreadable(dir, ec);
    }
    std::sort(found.begin(), found.end(), [](const InputEntry& a, const InputEntry& b) {
        return fs::path(a.path) < fs::path(b.path);  // by component, as listed before
    });
    for (InputEntry& entry : found) {
        if (entry.error.empty()) {
            uint8_t head[imageio::kFormatHeadBytes] = {};
            FILE* f = std::fopen(entry.path.c_str(), "rb");
            // A file that cannot be opened is left to its job, which says why.
            if (f != nullptr) {
                const std::size_t n = std::fread(head, 1, sizeof head, f);
                std::fclose(f);
                if (imageio::detectFormat(head, n) == imageio::InputFormat::Unknown) {
                    unsupported->push_back(entry.path);
                    continue;
                }
            }
        }
        entry.besideFolder = beside;
        entries->push_back(std::move(entry));
    }
}

// Something is at the path (a link to nothing counts), also through a
// folder not made yet and "..", which names what is there once it is made.
bool pathTaken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) || imageio::identifyFile(path).exists;
}

}  // namespace

bool PageList::parse(const std::string& text, std::string* error) {
    ranges_.clear();
    text_ = text;
    std::size_t at = 0;
    const auto number = [&](int64_t* value) {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        int64_t v = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            if (v > (INT64_MAX - 9) / 10) return false;
            v = v * 10 + (text[at++] - '0');
        }
        *value = v;
        return true;
    };
    const auto bound = [&](Bound* b) {
        b->fromEnd = at < text.size() && (text[at] == 'z' || text[at] == 'r');
        if (b->fromEnd && text[at] == 'z') {
            ++at;
            b->value = 1;
            return true;
        }
        if (b->fromEnd) ++at;
        return number(&b->value);
    };
    const std::string expected = "expected page numbers such as 1,3-5, 7- or r2-z";
    for (;;) {
        const std::size_t from = at;
        Bound first{};
        if (!bound(&first)) {
            *error = expected;
            return false;
        }
        Bound last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (at == text.size() || text[at] == ',')
                last = {1, true};  // "N-": to the last page
            else if (!bound(&last)) {
                *error = expected;
                return false;
            }
        }
        const std::string range = text.substr(from, at - from);
        if (first.value < 1 || last.value < 1) {
            *error = first.fromEnd || last.fromEnd ? "pages from the end are counted from r1 (z)"
                                                   : "pages are counted from 1";
            return false;
        }
        if (first.fromEnd && !last.fromEnd) {
            *error = "the range " + range +
                     " counts its start from the end and its end from the start; end it at z or "
                     "rN";
            return false;
        }
        if (first.fromEnd == last.fromEnd &&
            (first.fromEnd ? last.value > first.value : last.value < first.value)) {
            *error = "the range " + range + " runs backwards";
            return false;
        }
        ranges_.emplace_back(first, last);
        if (at == text.size()) return true;
        // Only a comma and another range may follow.
        if (text[at] != ',' || ++at == text.size()) {
            ranges_.clear();
            *error = expected;
            return false;
        }
    }
}

bool PageList::contains(int64_t page, int64_t pageCount) const {
    if (ranges_.empty()) return true;
    for (const auto& [first, last] : ranges_)
        if (page >= first.in(pageCount) && page <= last.in(pageCount)) return true;
    return false;
}

int64_t PageList::count(int64_t pageCount) const {
    if (ranges_.empty()) return pageCount;
    // Each range as pages of this file, within 1 ... pageCount.
    std::vector<std::pair<int64_t, int64_t>> sorted;
    for (const auto& [first, last] : ranges_) {
        const int64_t from = std::max<int64_t>(first.in(pageCount), 1);
        const int64_t to = std::min(last.in(pageCount), pageCount);
        if (from <= to) sorted.emplace_back(from, to);
    }
    std::sort(sorted.begin(), sorted.end());
    int64_t n = 0;
    int64_t next = 1;  // the first page not yet counted
    for (const auto& [first, last] : sorted) {
        const int64_t from = std::max(first, next);
        if (from <= last) n += last - from + 1;
        next = std::max(next, last + 1);
    }
    return n;
}

namespace {

// What the options say of the run as a whole, before any job is planned.
struct RunShape {
    bool formatGiven = false;
    OutputFormat forced = OutputFormat::Png;  // --format's
    bool jpegOverlay = false;
    bool several = false;  // more than one input, or a folder: names are made per input
    bool toStdout = false;
    bool toFolder = false;
    bool toStream = false;                        // -o names a device or FIFO
    std::string outputPath;                       // -o as it is opened; empty: beside each input
    OutputFormat fileFormat = OutputFormat::Png;  // what -o's extension names
};

// --format and --overlay, which need no input to check.
int checkFormats(const RunRequest& request, RunShape* shape, std::string* error) {
    shape->formatGiven = !request.format.empty();
    if (shape->formatGiven && !imageio::outputFormatForExtension(request.format, &shape->forced)) {
        *error = "--format " + request.format + ": expected png, tiff, pdf or pbm";
        return kExitUsage;
    }
    if (!request.overlayPath.empty()) {
        const std::string e = lowerExtension(request.overlayPath);
        shape->jpegOverlay = e == ".jpg" || e == ".jpeg";
        if (e != ".png" && !shape->jpegOverlay) {
            *error = "--overlay " + request.overlayPath + ": name it .png, or .jpg for a JPEG";
            return kExitUsage;
        }
    }
    return kExitOk;
}

// The inputs, folders listed; *stdinGiven when "-" is one of them.
int collectInputs(const RunRequest& request, std::vector<InputEntry>* entries, bool* stdinGiven,
                  RunPlan* plan, std::string* error) {
    bool folderGiven = false;
    for (const std::string& in : request.inputs) {
        if (in == "-") {
            if (*stdinGiven) {
                *error = "- (standard input) is given more than once";
                return kExitUsage;
            }
            if (request.stdinTerminal) {
                *error =
                    "- reads an image from standard input, which is a terminal; "
                    "redirect a file or a pipe into it";
                return kExitUsage;
            }
            *stdinGiven = true;
            entries->push_back({in, kStandardInput, {}, {}, {}, true});
        } else if (isFolder(in)) {
            if (request.output.empty() && besideFolderOf(in).empty()) {
                *error = in + ": a folder's outputs go to the folder beside it, which " + in +
                         " has none; give -o FOLDER";
                return kExitUsage;
            }
            folderGiven = true;
            listFolder(in, request.recursive, entries, &plan->unsupported);
        } else {
            entries->push_back({in, in, {}, {}, {}, true});
        }
    }
    plan->fromFolder = folderGiven;
    return kExitOk;
}

// Where the run writes: one file, a folder, standard output or beside each
// input, and the format -o's name gives.
int decideOutput(const RunRequest& request, bool stdinGiven, RunShape* shape, RunPlan* plan,
                 std::string* error) {
    shape->toStdout =
        request.output == "-" || (request.output.empty() && stdinGiven && !shape->several);
    if (!request.output.empty() && request.output != "-") {
        std::error_code ec;
        shape->toFolder = request.output.back() == '/' || fs::is_directory(request.output, ec);
        if (shape->several && !shape->toFolder) {
            OutputFormat named = OutputFormat::Png;
            if (imageio::outputFormatForExtension(lowerExtension(request.output), &named) ||
                isStream(request.output) || pathTaken(request.output)) {
                *error = "-o " + request.output +
                         " names one file, but there are several inputs; give a folder (" +
                         request.output + "/)";
                return kExitUsage;
            }
            shape->toFolder = true;  // a new name with no image extension: the folder to make
        }
    }
    if (shape->several && shape->toStdout) {
        *error = "-o - (standard output) takes one input";
        return kExitUsage;
    }
    plan->explainPath =
        request.explainPath == "-" ? std::string(kStandardOutput) : request.explainPath;
    if (shape->toStdout && request.explainPath == "-") {
        *error =
            "--explain - and the image would both go to standard output; give one of them a file";
        return kExitUsage;
    }
    if ((shape->toStdout || request.explainPath == "-") && request.stdoutClosed) {
        *error = "standard output is closed";
        return kExitWrite;
    }
    if (shape->toStdout && request.stdoutTerminal) {
        *error =
            "standard output is a terminal, where the image would be binary noise; "
            "redirect it to a file or a pipe, or give -o FILE";
        return kExitUsage;
    }
    shape->outputPath = shape->toStdout ? std::string(kStandardOutput) : request.output;
    // A device or FIFO (-o /dev/stdout) has no extension to go by: it gets
    // what the input would get beside it.
    const std::string& out = shape->outputPath;
    shape->toStream = !out.empty() && !shape->toFolder && isStream(out);
    if (!out.empty() && !shape->toFolder && !shape->formatGiven && !shape->toStream &&
        !imageio::outputFormatForExtension(lowerExtension(out), &shape->fileFormat)) {
        *error =
            "-o " + out +
            ": cannot tell the output format; name it .png, .tif, .pdf or .pbm, or give --format";
        return kExitUsage;
    }
    return kExitOk;
}

// One input's job: its format, names and pages, or why it cannot run.
JobPlan planJob(const InputEntry& entry, const RunRequest& request, const RunShape& shape,
                const imageio::InputOptions& input, const imageio::ReadLimits& limits) {
    JobPlan job;
    job.input = entry.name;
    job.inputPath = entry.path;
    job.pages = request.pages;
    job.jpegOverlay = shape.jpegOverlay;
    const bool fromStdin = entry.name == "-";
    if (!entry.error.empty()) {
        job.refusalCode = kExitUnreadable;
        job.refusal = entry.error;
    } else if (entry.named && !fromStdin) {
        job.refusal = openProblem(entry.path);
        job.unopened = !job.refusal.empty();
        if (job.unopened) job.refusalCode = kExitUnreadable;
    }
    if (fromStdin) {
        // Read once, here: a pipe cannot be read again, and its bytes
        // name its format.
        try {
            job.heldInput = imageio::openInput(entry.path, input);
        } catch (const ImageError& e) {
            job.refusalCode = exitCodeFor(e.kind());
            job.refusal = e.what();
        }
    }
    job.format =
        shape.formatGiven ? shape.forced
        : fromStdin
            ? (job.heldInput ? imageio::besideOutputForBytes(*job.heldInput) : OutputFormat::Png)
            : imageio::besideOutputForName(fs::path(entry.name).extension().string());
    const std::string named = fromStdin ? std::string("stdin") : entry.name;
    if (shape.outputPath.empty() && !entry.besideFolder.empty()) {
        job.output = inFolderPath(entry.besideFolder, entry.subfolder, named, job.format);
    } else if (shape.outputPath.empty()) {
        job.output = besideInputPath(named, job.format);
    } else if (shape.toFolder) {
        job.output = inFolderPath(request.output, entry.subfolder, named, job.format);
    } else {
        job.output = shape.outputPath;
        if (!shape.formatGiven && !shape.toStream) job.format = shape.fileFormat;
    }
    if (!request.overlayPath.empty())
        job.overlayBase = overlayPathFor(request.overlayPath, named, shape.several);
    const imageio::FormatRow& written = imageio::rowOf(job.format);
    if (job.refusal.empty() && (written.onePagePerFile || !job.overlayBase.empty()))
        countPages(&job, input, limits);
    job.streamOutput = isStream(job.output);
    if (job.refusal.empty() && written.onePagePerFile && job.streamOutput &&
        job.pages.count(job.plannedPages) > 1) {
        job.refusalCode = kExitUsage;
        job.refusal = std::string("a ") + written.name + " holds one page and " +
                      std::to_string(job.pages.count(job.plannedPages)) + " would go to " +
                      (shape.toStdout ? std::string("standard output") : job.output) +
                      "; pick one with --pages, or give --format tiff, pdf or pbm";
    }
    if (request.noClobber && job.refusal.empty() && !job.streamOutput) {
        for (const PlannedWrite& w : job.writes())
            if (w.role == "output" && pathTaken(w.path)) job.skipped = true;
    }
    return job;
}

// Every write against every input and every other write: a clash refuses
// the later job, or the whole run when --explain's file is in it.
int checkWrites(RunPlan* plan, std::string* error) {
    WritePlan writes;
    for (const JobPlan& job : plan->jobs)
        writes.addJob(job.inputPath, job.skipped ? std::vector<PlannedWrite>{} : job.writes());
    if (!plan->explainPath.empty()) writes.addRunWrite({plan->explainPath, "--explain"});
    const WritePlan::Verdict verdict = writes.check();
    if (!verdict.runRefusal.empty()) {
        *error = verdict.runRefusal;
        return kExitWrite;
    }
    for (std::size_t j = 0; j < plan->jobs.size(); ++j) {
        JobPlan& job = plan->jobs[j];
        if (!verdict.jobRefusals[j].empty() && job.refusal.empty()) {
            job.refusalCode = kExitWrite;
            job.refusal = verdict.jobRefusals[j];
        }
    }
    return kExitOk;
}

}  // namespace

int planRun(const RunRequest& request, const imageio::InputOptions& input,
            const imageio::ReadLimits& limits, RunPlan* plan, std::string* error) {
    RunShape shape;
    if (const int code = checkFormats(request, &shape, error); code != kExitOk) return code;
    plan->jobs.clear();
    plan->unsupported.clear();
    std::vector<InputEntry> entries;
    bool stdinGiven = false;
    if (const int code = collectInputs(request, &entries, &stdinGiven, plan, error);
        code != kExitOk)
        return code;
    shape.several = entries.size() > 1 || plan->fromFolder;
    if (const int code = decideOutput(request, stdinGiven, &shape, plan, error); code != kExitOk)
        return code;
    for (const InputEntry& entry : entries)
        plan->jobs.push_back(planJob(entry, request, shape, input, limits));
    // The folder -o names is made (a failure shows when files are written),
    // unless an input cannot be opened: then the command writes nothing.
    const bool inputsOpen =
        std::none_of(plan->jobs.begin(), plan->jobs.end(),
                     [](const JobPlan& j) { return j.refusalCode == kExitUnreadable; });
    if (shape.toFolder && inputsOpen) {
        std::error_code ec;
        fs::create_directories(request.output, ec);
    }
    return checkWrites(plan, error);
}

}  // namespace morvane::cli
