/*
 * Turns a request into a list of jobs and then carries the jobs out, one input at a time. planRun
 * settles each job's format, file names and page count before any image is written, and checks the
 * planned writes against each other. runJob then reads the chosen pages, binarizes them and fills
 * the output files, which are put in place only after the last page succeeded. A problem with one
 * input travels as a refusal in its JobPlan and becomes a failed JobOutcome, so other jobs can go
 * on; only faults of the whole request make planRun return an error. Page memory is leased from a
 * shared budget through the Workspace, which also keeps buffers from page to page.
 */
#include "run/run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "morvane.h"
#include "pipeline/pipeline.h"
#include "run/explain.h"
#include "run/overlay.h"

namespace morvane::cli {

namespace fs = std::filesystem;
using imageio::ErrorKind;
using imageio::ImageError;
using imageio::OutputFormat;
using Json = nlohmann::ordered_json;

// Kinds without a case of their own count as a bad image, so a new ErrorKind gets that code until
// it is given a case here.
int exitCodeFor(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Unreadable: return kExitUnreadable;
        case ErrorKind::WriteFailed: return kExitWrite;
        default: return kExitBadImage;
    }
}

namespace {

// Thrown inside a job to end it with a chosen exit code. It does not derive from std::exception,
// so runJob needs a handler of its own for it, and guard(), which catches ImageError, lets it
// pass.
class Failure {
public:
    Failure(int exitCode, std::string text) : code(exitCode), message(std::move(text)) {}
    int code;
    std::string message;
};

// The dot stays in the result, so "Scan.PNG" gives ".png" and a name without an extension gives an
// empty string. The lambda takes unsigned char because std::tolower is undefined for negative
// values.
std::string lowerExtension(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// stat follows symbolic links, so a link is judged by its target. When stat fails for whatever
// reason the path counts as missing; an existing folder is neither regular nor missing and gives
// false.
bool isRegularOrMissing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// A device, a FIFO, or a name of one of the process's descriptors.
bool isStream(const std::string& path) {
    std::error_code ec;
    // The path is made absolute and its dots are folded by text alone, so "/tmp/../dev/stdout" is
    // recognised. The prefix test is needed beside stat: /dev/stdout redirected to a regular file
    // looks regular to stat, yet must not be replaced like an ordinary output.
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    return !isRegularOrMissing(path) || absolute.rfind("/dev/", 0) == 0 ||
           absolute.rfind("/proc/", 0) == 0;
}

// Counts the pages of a job's input for its names. A stream is kept, since
// it cannot be read again; a failure refuses the job with its reason.
void countPages(JobPlan* job, const imageio::InputOptions& input,
                const imageio::ReadLimits& limits) {
    // Just ImageError becomes a refusal; other exceptions leave planRun. Bytes already held for
    // standard input are used again here rather than opened a second time.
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
    // The number is the page's place in the input, not its place among the chosen pages: with
    // --pages 3,5 the files are numbered 3 and 5. An uncounted job has plannedPages 0, for which
    // count() gives 0, so its name stays plain.
    return imageio::rowOf(format).onePagePerFile && pages.count(plannedPages) > 1 && !streamOutput
               ? numberedPath(output, pageIndex + 1)
               : output;
}

// Follows the same numbering rule as outputPath but looks at neither the format nor streamOutput:
// a many-page PDF still gets one overlay per page.
std::string JobPlan::overlayPath(std::size_t pageIndex) const {
    return pages.count(plannedPages) > 1 ? numberedPath(overlayBase, pageIndex + 1) : overlayBase;
}

// Lists the files the job would write, using the same path methods that JobOutputs uses later. The
// two must stay in step, or the clash and no-clobber checks in planRun would look at other names
// than those written.
std::vector<PlannedWrite> JobPlan::writes() const {
    std::vector<PlannedWrite> list;
    const std::size_t pageSlots = static_cast<std::size_t>(std::max<int64_t>(plannedPages, 1));
    // Pages left out by --pages write nothing; an uncounted file is one slot.
    const auto taken = [&](std::size_t i) {
        return plannedPages == 0 || pages.contains(static_cast<int64_t>(i) + 1);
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
};

// "-" is standard input even if a folder of that name exists. An error while looking gives false,
// and the path is then treated as a file whose opening reports the trouble.
bool isFolder(const std::string& path) {
    std::error_code ec;
    return path != "-" && fs::is_directory(path, ec);
}

// The regular files of a folder (and of its subfolders when recursive), in
// name order; those whose first bytes name no format the readers know are
// listed as unsupported.
void listFolder(const std::string& folder, bool recursive, std::vector<InputEntry>* entries,
                std::vector<std::string>* unsupported) {
    std::vector<fs::path> files;
    std::error_code ec;
    // is_regular_file follows links, so a link to a file is collected. An entry that cannot be
    // examined is left out instead of ending the listing.
    const auto collect = [&](const fs::directory_entry& e) {
        std::error_code statError;
        if (e.is_regular_file(statError)) files.push_back(e.path());
    };
    // increment(ec) is used in place of ++ because ++ would throw on an error. An error ends the
    // walk, and the files found up to then are kept. Links to folders are not entered, which is
    // the iterator's default.
    if (recursive) {
        for (fs::recursive_directory_iterator
                 it(folder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec))
            collect(*it);
    } else {
        for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec))
            collect(*it);
    }
    // Directory iteration has no defined order; sorting makes the order of jobs repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        uint8_t head[imageio::kFormatHeadBytes] = {};
        std::size_t n = 0;
        if (FILE* f = std::fopen(file.c_str(), "rb")) {
            n = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        }
        if (imageio::detectFormat(head, n) == imageio::InputFormat::Unknown) {
            unsupported->push_back(file.string());
            continue;
        }
        // For folder "in" and file "in/a/b.png" this gives "a", which inFolderPath later uses
        // below the output folder. A file directly in the folder gives ".", cleared to mean no
        // subfolder.
        fs::path below = file.parent_path().lexically_relative(folder);
        if (below == ".") below.clear();
        entries->push_back({file.string(), file.string(), below});
    }
}

// Looks at the link itself, not its target, so a dangling symbolic link also counts as taken.
bool pathTaken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

// Reads a list such as "1,3-5" into pairs of first and last page, here (1,1) and (3,5), in the
// order given. Overlaps and repeats are kept, for count() to sort out. The text is stored as well,
// for the message when the list selects nothing.
bool PageList::parse(const std::string& text, std::string* error) {
    ranges_.clear();
    text_ = text;
    std::size_t at = 0;
    const auto number = [&](int64_t* value) {
        // At least one digit must stand here, so a sign, a blank or an empty item fails.
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        int64_t v = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            // Checked before multiplying: while v is at most (INT64_MAX - 9) / 10, v * 10 + 9
            // still fits. A longer number fails instead of overflowing.
            if (v > (INT64_MAX - 9) / 10) return false;
            v = v * 10 + (text[at++] - '0');
        }
        *value = v;
        return true;
    };
    do {
        int64_t first = 0;
        int64_t last = 0;
        if (!number(&first)) {
            *error = "expected page numbers such as 1,3-5";
            return false;
        }
        last = first;
        if (at < text.size() && text[at] == '-') {
            ++at;
            if (!number(&last)) {
                *error = "expected page numbers such as 1,3-5";
                return false;
            }
        }
        if (first < 1) {
            *error = "pages are counted from 1";
            return false;
        }
        if (last < first) {
            *error = "the range " + std::to_string(first) + "-" + std::to_string(last) +
                     " runs backwards";
            return false;
        }
        ranges_.emplace_back(first, last);
    } while (at < text.size() && text[at++] == ',');
    if (at != text.size() || text.back() == ',') {
        ranges_.clear();
        *error = "expected page numbers such as 1,3-5";
        return false;
    }
    return true;
}

// Page numbers count from 1, so callers holding an index add 1. A list without ranges stands for
// every page, which is how a run without --pages works.
bool PageList::contains(int64_t page) const {
    if (ranges_.empty()) return true;
    for (const auto& [first, last] : ranges_)
        if (page >= first && page <= last) return true;
    return false;
}

// Counts distinct pages that exist, though ranges may overlap. With 3-5 and 4-8 on a file of 6
// pages, the first adds 3 and moves next to 6; the second then starts at 6, ends at 6 and adds 1,
// giving 4. The result can be 0 when the ranges lie past the end.
int64_t PageList::count(int64_t pageCount) const {
    if (ranges_.empty()) return pageCount;
    std::vector<std::pair<int64_t, int64_t>> sorted = ranges_;
    std::sort(sorted.begin(), sorted.end());
    int64_t n = 0;
    int64_t next = 1;  // the first page not yet counted
    for (const auto& [first, last] : sorted) {
        // Starting at next skips pages an earlier range already counted. This relies on the ranges
        // being sorted by first page.
        const int64_t from = std::max(first, next);
        const int64_t to = std::min(last, pageCount);
        if (from <= to) n += to - from + 1;
        // The end is clamped to pageCount before adding 1, so a range reaching up to INT64_MAX
        // does not overflow.
        next = std::max(next, std::min(last, pageCount) + 1);
    }
    return n;
}

// Returns an exit code other than kExitOk, with *error set, only when the whole run must stop.
// Trouble with a single input is stored in that job's refusal and the call still returns kExitOk,
// so callers must look at the jobs too. The order matters: options first, then the inputs, then
// where output goes, then each job, and the clash check once the names are known.
int planRun(const RunRequest& request, const imageio::InputOptions& input,
            const imageio::ReadLimits& limits, RunPlan* plan, std::string* error) {
    OutputFormat forced = OutputFormat::Png;
    const bool formatGiven = !request.format.empty();
    if (formatGiven && !imageio::outputFormatForExtension(request.format, &forced)) {
        *error = "--format " + request.format + ": expected png, tiff, pdf or pbm";
        return kExitUsage;
    }
    // One overlay name serves the whole run, so its extension picks PNG or JPEG for every job's
    // overlays.
    bool jpegOverlay = false;
    if (!request.overlayPath.empty()) {
        const std::string e = lowerExtension(request.overlayPath);
        jpegOverlay = e == ".jpg" || e == ".jpeg";
        if (e != ".png" && !jpegOverlay) {
            *error = "--overlay " + request.overlayPath + ": name it .png, or .jpg for a JPEG";
            return kExitUsage;
        }
    }

    // Cleared here so that a plan object used before does not carry old jobs into this run.
    plan->jobs.clear();
    plan->unsupported.clear();
    std::vector<InputEntry> entries;
    bool folderGiven = false;
    bool stdinGiven = false;
    for (const std::string& in : request.inputs) {
        if (in == "-") {
            if (stdinGiven) {
                *error = "- (standard input) is given more than once";
                return kExitUsage;
            }
            stdinGiven = true;
            entries.push_back({in, kStandardInput, {}});
        } else if (isFolder(in)) {
            folderGiven = true;
            listFolder(in, request.recursive, &entries, &plan->unsupported);
        } else {
            entries.push_back({in, in, {}});
        }
    }

    // A folder counts as several inputs even when it holds a single file, so the meaning of -o
    // does not change with the number of files found.
    const bool several = entries.size() > 1 || folderGiven;
    plan->fromFolder = folderGiven;
    // Standard input alone, with no -o, answers on standard output. Once other inputs are given,
    // an empty -o means beside the input, and standard input is then named as "stdin".
    const bool toStdout =
        request.output == "-" || (request.output.empty() && stdinGiven && !several);
    bool toFolder = false;
    if (!request.output.empty() && request.output != "-") {
        std::error_code ec;
        // A trailing slash means a folder even if none exists yet; without it, only an existing
        // folder counts, unless several inputs turn a new name into one below.
        toFolder = request.output.back() == '/' || fs::is_directory(request.output, ec);
        if (several && !toFolder) {
            OutputFormat named = OutputFormat::Png;
            // With several inputs, "-o out.png" is refused and a new name "-o scans" becomes a
            // folder. An existing path is refused as well, since at this point it is known not to
            // be a folder. The value in named is not used; only the success of the lookup matters.
            if (imageio::outputFormatForExtension(lowerExtension(request.output), &named) ||
                isStream(request.output) || pathTaken(request.output)) {
                *error = "-o " + request.output +
                         " names one file, but there are several inputs; give a folder (" +
                         request.output + "/)";
                return kExitUsage;
            }
            toFolder = true;  // a new name with no image extension: the folder to make
        }
    }
    if (several && toStdout) {
        *error = "-o - (standard output) takes one input";
        return kExitUsage;
    }
    plan->explainPath =
        request.explainPath == "-" ? std::string(kStandardOutput) : request.explainPath;
    if (toStdout && request.explainPath == "-") {
        *error =
            "--explain - and the image would both go to standard output; give one of them a file";
        return kExitUsage;
    }
    // From here on an empty outputPath means that each job writes beside its input.
    const std::string outputPath = toStdout ? std::string(kStandardOutput) : request.output;
    // A device or FIFO (-o /dev/stdout) has no extension to go by: it gets
    // what the input would get beside it.
    OutputFormat fileFormat = OutputFormat::Png;
    const bool toStream = !outputPath.empty() && !toFolder && isStream(outputPath);
    // The lookup comes last in the condition because it also fills fileFormat. That value is
    // meaningful only when the name was the source of the format, which is why the job loop tests
    // formatGiven and toStream again before using it.
    if (!outputPath.empty() && !toFolder && !formatGiven && !toStream &&
        !imageio::outputFormatForExtension(lowerExtension(outputPath), &fileFormat)) {
        *error =
            "-o " + outputPath +
            ": cannot tell the output format; name it .png, .tif, .pdf or .pbm, or give --format";
        return kExitUsage;
    }
    if (toFolder) {
        std::error_code ec;
        fs::create_directories(request.output, ec);  // a failure shows when files are written
    }
    for (const InputEntry& entry : entries) {
        JobPlan job;
        job.input = entry.name;
        job.inputPath = entry.path;
        job.pages = request.pages;
        job.jpegOverlay = jpegOverlay;
        const bool fromStdin = entry.name == "-";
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
        // --format wins, then standard input is judged by its bytes and a file by its extension.
        // Png for an input that could not be opened only fills the field, as that job is already
        // refused.
        job.format = formatGiven ? forced
                     : fromStdin
                         ? (job.heldInput ? imageio::besideOutputForBytes(*job.heldInput)
                                          : OutputFormat::Png)
                         : imageio::besideOutputForName(fs::path(entry.name).extension().string());
        const std::string named = fromStdin ? std::string("stdin") : entry.name;
        if (outputPath.empty()) {
            job.output = besideInputPath(named, job.format);
        } else if (toFolder) {
            job.output = inFolderPath(request.output, entry.subfolder, named, job.format);
        } else {
            job.output = outputPath;
            // The extension of -o overrides the choice made from the input. A stream has no
            // telling extension and keeps that choice.
            if (!formatGiven && !toStream) job.format = fileFormat;
        }
        if (!request.overlayPath.empty())
            job.overlayBase = overlayPathFor(request.overlayPath, named, several);
        const imageio::FormatRow& written = imageio::rowOf(job.format);
        // Pages are counted only when file names depend on them. A job that writes a single TIFF
        // or PDF without overlay is not opened here, and its plannedPages stays uncounted.
        if (job.refusal.empty() && (written.onePagePerFile || !job.overlayBase.empty()))
            countPages(&job, input, limits);
        // Must be set before writes() is called below, because outputPath() reads it to decide on
        // numbering.
        job.streamOutput = isStream(job.output);
        // Three chosen pages as PNG to standard output are refused, while the same file with
        // --pages 2 passes. This refuses the job, not the run.
        if (job.refusal.empty() && written.onePagePerFile && job.streamOutput &&
            job.pages.count(job.plannedPages) > 1) {
            job.refusalCode = kExitUsage;
            job.refusal = std::string("a ") + written.name + " holds one page and " +
                          std::to_string(job.pages.count(job.plannedPages)) + " would go to " +
                          (toStdout ? std::string("standard output") : job.output) +
                          "; pick one with --pages, or give --format tiff, pdf or pbm";
        }
        if (request.noClobber && job.refusal.empty() && !job.streamOutput) {
            // One existing output is enough to skip the whole job, so a job is never half written
            // under no-clobber. Existing overlays do not count.
            for (const PlannedWrite& w : job.writes())
                if (w.role == "output" && pathTaken(w.path)) job.skipped = true;
        }
        plan->jobs.push_back(std::move(job));
    }

    WritePlan writes;
    // Each job is added, even a skipped or refused one, because jobRefusals is read by the job's
    // index below. A skipped job brings an empty list of writes, so its old outputs do not clash
    // with those of other jobs.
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
        // An earlier refusal is kept, since it names the first cause.
        if (!verdict.jobRefusals[j].empty() && job.refusal.empty()) {
            job.refusalCode = kExitWrite;
            job.refusal = verdict.jobRefusals[j];
        }
    }
    return kExitOk;
}

namespace {

// What binarizeShared takes beside the call's own work memory when it cuts
// a region of width x height into bands for threads threads: its band
// count (at most 64, of at least 64 rows each; none under its smallest
// shared page), each band but the first with two column profiles and 32
// rows of the threshold surface, every band its level counts, and the
// block grid's records.
uint64_t bandMemory(int32_t width, int32_t height, int32_t threads) {
    // Height limits the bands as well as threads: 8 threads on 300 rows give 300 / 64 = 4 bands.
    // Under two bands nothing is shared and no extra memory is needed.
    const int64_t bands = std::min<int64_t>({threads, 64, height / 64});
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (bands < 2 || pixels < static_cast<uint64_t>(kSmallestSharedPage)) return 0;
    const uint64_t columns = static_cast<uint64_t>(width);
    const uint64_t extra = static_cast<uint64_t>(bands - 1);
    const uint64_t side = static_cast<uint64_t>(kBlockSize);
    // Both divisions round up, so a partial block at the right or bottom edge takes a whole
    // record.
    const uint64_t blocks =
        (columns + side - 1) / side * ((static_cast<uint64_t>(height) + side - 1) / side);
    return extra * columns * (2 * sizeof(int64_t) + side * sizeof(SurfaceValue)) +
           static_cast<uint64_t>(bands) * static_cast<uint64_t>(kGrayLevels) *
               sizeof(HistogramCount) +
           blocks * sizeof(BlockStats) + 64;  // rounding of each part to whole words
}

}  // namespace

// Estimates the bytes to lease for one page. A page of 1000 x 1000 without overlay takes 2,000,000
// + 250,000 + 62,500 + 1,048,576 = 3,361,076 bytes, plus the bands; an overlay adds 3,000,000 for
// its RGB picture. The sides are widened before multiplying so that a large page does not overflow
// 32 bits. A new buffer per page must be added here, or the budget will admit too much.
uint64_t pageMemory(int32_t width, int32_t height, bool overlay, int32_t threads) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Gray page, its bottom-up copy, the 1-bit result twice, the library's
    // block records; a fixed allowance for the codecs' row buffers.
    uint64_t bytes = pixels * 2 + pixels / 4 + pixels / 16 + (uint64_t{1} << 20);
    if (overlay) bytes += pixels * 3;
    return bytes + bandMemory(width, height, threads);
}

void Workspace::admit(MemoryBudget* budget, uint64_t bytes) {
    if (budget == nullptr) return;
    const uint64_t held = lease_.bytes();
    // The old lease is kept if it is large enough, at most about twice the need, and the budget is
    // not contended. A lease of 10 MB serves a page of 6 MB, since 5 <= 6, but is given up for one
    // of 4 MB.
    if (held >= bytes && held / 2 <= bytes && !budget->contended()) return;
    // Let go before asking again, so the new request does not have to fit beside this workspace's
    // own old lease.
    release();
    lease_ = budget->acquire(bytes);
}

namespace {

// The files of one job, filled page by page, put in place together.
class JobOutputs {
public:
    // Keeps a reference to the job, which must outlive this object. A format that holds many pages
    // opens its file and writer at once; the others open a file per page in addPage. pageCount is
    // the number of pages chosen, not the number in the input.
    JobOutputs(const JobPlan& job, int64_t pageCount, imageio::TempRegistry* temps)
        : job_(job), row_(imageio::rowOf(job.format)), temps_(temps) {
        if (row_.onePagePerFile) return;
        main_ = open(job.output, true);
        writer_ = row_.openWriter({*main_, main_->descriptor()}, pageCount);
    }

    void addPage(std::size_t index, const imageio::BilevelImage& page) {
        if (!row_.onePagePerFile) {
            guard(*main_, [&] { writer_->addPage(page); });
            return;
        }
        pages_.push_back(open(job_.outputPath(index), true));
        imageio::OutputFile& file = *pages_.back();
        guard(file, [&] {
            // Each page file gets a writer for exactly one page, finished and destroyed at once.
            // The file itself stays in pages_, uncommitted, until commit().
            const std::unique_ptr<imageio::PageWriter> writer =
                row_.openWriter({file, file.descriptor()}, 1);
            writer->addPage(page);
            writer->finish();
        });
    }

    void addOverlay(std::size_t index, const imageio::RgbImage& picture) {
        overlays_.push_back(open(job_.overlayPath(index)));
        guard(*overlays_.back(), [&] {
            if (job_.jpegOverlay)
                imageio::writeRgbJpeg(picture, *overlays_.back());
            else
                imageio::writeRgbPng(picture, *overlays_.back());
        });
    }

    // Every file is complete before the first is put in place.
    Json commit() {
        // A shared writer can only finish after the last page, so this step may still fail; it
        // runs before the first put so that such a failure leaves no output in place.
        if (writer_) guard(*main_, [&] { writer_->finish(); });
        Json written = Json::array();
        auto put = [&](imageio::OutputFile& file) {
            // The path is recorded after its commit succeeded. A failing commit throws, and the
            // files after it are not put in place.
            guard(file, [&] { file.commit(); });
            written.push_back(file.path());
        };
        // The order of the --explain record's "written" list: overlays first.
        for (auto& f : overlays_) put(*f);
        if (main_) put(*main_);
        for (auto& f : pages_) put(*f);
        return written;
    }

private:
    // The folder of an output (not of an overlay) is made when it is not
    // there yet, as a batch's -o folder is.
    std::unique_ptr<imageio::OutputFile> open(const std::string& path, bool makeFolder = false) {
        const fs::path folder = fs::path(path).parent_path();
        std::error_code ec;
        // create_directories also returns false when the folder already exists, for instance
        // because another job made it in between. Only a false result together with an error code
        // is a failure.
        if (makeFolder && !folder.empty() && !fs::exists(folder, ec) &&
            !fs::create_directories(folder, ec) && ec)
            throw Failure(kExitWrite,
                          "output " + path + ": cannot make its folder: " + ec.message());
        try {
            return std::make_unique<imageio::OutputFile>(path, temps_);
        } catch (const ImageError& e) {
            throw Failure(kExitWrite, "output " + path + ": " + e.what());
        }
    }
    // Runs one step on a file and turns an ImageError into a Failure that names the file and
    // carries the write exit code. Without it, runJob would report the error through its general
    // handler as an internal one.
    template <typename Step>
    void guard(const imageio::OutputFile& file, Step step) {
        try {
            step();
        } catch (const ImageError& e) {
            throw Failure(kExitWrite, "output " + file.path() + ": " + e.what());
        }
    }

    const JobPlan& job_;
    const imageio::FormatRow& row_;
    imageio::TempRegistry* temps_;
    std::unique_ptr<imageio::OutputFile> main_;
    // Declared after main_ so that it is destroyed first: the writer refers to that file.
    std::unique_ptr<imageio::PageWriter> writer_;  // of main_
    std::vector<std::unique_ptr<imageio::OutputFile>> pages_;
    std::vector<std::unique_ptr<imageio::OutputFile>> overlays_;
};

// The record must already hold "input", which is read for the message. The record keeps the bare
// reason while outcome.message puts the input's name before it.
JobOutcome failed(Json record, int code, const std::string& message) {
    JobOutcome outcome;
    outcome.code = code;
    outcome.message = record["input"].get<std::string>() + ": " + message;
    record["status"] = "error";
    record["exitCode"] = code;
    record["error"] = message;
    outcome.record = std::move(record);
    return outcome;
}

}  // namespace

// Serves a single job: the buffers and the lease last for this call only. A caller with many jobs
// passes its own workspace so they can be used again.
JobOutcome runJob(const JobPlan& job, const JobSettings& settings) {
    Workspace workspace;
    return runJob(job, settings, &workspace);
}

// Runs one job from opening to commit and reports failures in the outcome instead of throwing.
// Pages are handled one at a time: admit memory, read, binarize, draw or record if asked, write.
// The files are committed after the loop, so an exception on a page destroys the outputs
// uncommitted.
JobOutcome runJob(const JobPlan& job, const JobSettings& settings, Workspace* workspace) {
    const auto started = std::chrono::steady_clock::now();
    Json record;
    record["input"] = job.input;
    std::vector<std::string> jobNotes;
    int64_t pagesDone = 0;
    int32_t firstWidth = 0;
    int32_t firstHeight = 0;
    // A refusal outranks a skip: a job with both goes on to the error path below.
    if (job.skipped && job.refusal.empty()) {
        JobOutcome outcome;
        record["status"] = "skipped";
        record["written"] = Json::array();
        record["pages"] = Json::array();
        outcome.record = std::move(record);
        outcome.skipped = true;
        return outcome;
    }
    try {
        // Thrown inside the try so that a refusal from planning produces the same record as a
        // failure met while running.
        if (!job.refusal.empty()) throw Failure(job.refusalCode, job.refusal);
        const bool overlay = !job.overlayBase.empty();
        const bool analyze = settings.explain || overlay;
        std::unique_ptr<imageio::PageReader> reader;
        int64_t pageCount = 0;
        try {
            std::shared_ptr<const imageio::ByteSource> source =
                job.heldInput
                    ? job.heldInput
                    : imageio::openInput(job.inputPath.empty() ? job.input : job.inputPath,
                                         settings.input);
            reader = imageio::openPages(source, settings.limits);
            pageCount = reader->pageCount();
        } catch (const ImageError& e) {
            throw Failure(exitCodeFor(e.kind()), e.what());
        }
        // File names were numbered and checked with the planned count, so another count now would
        // write names nobody checked. Zero means the pages were not counted.
        if (job.plannedPages != 0 && pageCount != job.plannedPages)
            throw Failure(kExitUnreadable, "the file changed while it was read");
        const int64_t selected = job.pages.count(pageCount);
        if (selected == 0)
            throw Failure(kExitRegion, "--pages " + job.pages.text() + " selects none of its " +
                                           std::to_string(pageCount) +
                                           (pageCount == 1 ? " page" : " pages"));
        // Built only after the page selection is known to be non-empty, so a job with nothing to
        // write opens no file.
        JobOutputs outputs(job, selected, settings.temps);
        Json pageRecords = Json::array();
        const RunThreads::File inFlight(workspace->threads);
        // The share of the run's threads is fixed when the page is admitted,
        // since its memory depends on it. An observed call runs on one thread.
        int32_t threads = 1;
        // Passed to the reader, which supplies the page's size. It sets threads by reference, so
        // the estimate and the binarizing below use the same number; changing one without the
        // other would make the lease wrong.
        const imageio::PageAdmission admit = [&](int32_t width, int32_t height) {
            threads =
                workspace->threads != nullptr && !analyze ? workspace->threads->shareForPage() : 1;
            workspace->admit(settings.budget, pageMemory(width, height, overlay, threads));
        };
        PageBuffers& buffers = workspace->buffers;
        // The analysis is drawn and recorded from the page as read; without
        // it the page is read straight into the library's layout.
        imageio::GrayImage page;
        std::vector<std::string> notes;
        // No end condition: the loop stops when the reader reports that no page is left.
        for (std::size_t i = 0;; ++i) {
            const std::string where =
                pageCount > 1 ? "page " + std::to_string(i + 1) + ": " : std::string();
            try {
                if (analyze) {
                    if (!reader->next(&page, admit)) break;
                } else if (!reader->nextLaidOut(&buffers.source, &buffers.staging, admit)) {
                    break;
                }
            } catch (const ImageError& e) {
                throw Failure(exitCodeFor(e.kind()), where + e.what());
            }
            // Reached when the reader delivers more pages than it announced. Further pages would
            // not match the count given to the writer or used for the names.
            if (static_cast<int64_t>(i) >= pageCount)
                throw Failure(kExitUnreadable, "the file changed while it was read");
            if (!job.pages.contains(static_cast<int64_t>(i) + 1)) {
                // Read past: the readers go from one page to the next.
                page = imageio::GrayImage();
                continue;
            }
            // Taken after the selection test, so notes on pages left out are not reported.
            const std::vector<std::string> pageNotes = reader->notes();
            for (const std::string& note : pageNotes) notes.push_back(where + note);
            // On the other path nextLaidOut has already filled buffers.source. From here on both
            // paths read width and height from it.
            if (analyze) imageio::layOut(page, &buffers.source);
            const int32_t width = buffers.source.width;
            const int32_t height = buffers.source.height;
            Region region;
            // Resolved again for each page, because pages of one file can differ in size and a
            // region may fit one but not the next. An empty text means it fits.
            const std::string misfit = resolveRegion(settings.region, width, height, &region);
            if (!misfit.empty()) throw Failure(kExitRegion, where + misfit);
            std::optional<frontend::PageAnalysis> analysis;
            std::optional<frontend::PoolShare> share;
            // Created per page and destroyed at the end of the iteration. With one thread it stays
            // empty and binarizeLaidOut gets a null pointer.
            if (threads > 1) share.emplace(workspace->threads->pool(), threads);
            const int32_t code =
                binarizeLaidOut(&buffers, region, settings.contrast, share ? &*share : nullptr,
                                analyze ? &analysis : nullptr);
            // Running out of memory in the library gets the same exit code as the std::bad_alloc
            // handler below; other results count as internal errors.
            if (code != RESULT_OK)
                throw Failure(code == RESULT_NO_MEMORY ? kExitLibrary : kExitInternal,
                              where + "the library returned " + resultName(code));
            if (analysis) {
                if (settings.explain)
                    pageRecords.push_back(explainPage(static_cast<int>(i + 1), page, region,
                                                      settings.contrast, *analysis));
                // Relies on the push_back just above: back() is this page's record only when
                // settings.explain is set.
                if (settings.explain && !pageNotes.empty()) pageRecords.back()["notes"] = pageNotes;
                // Must come before page is emptied further down, since the picture is drawn from
                // it.
                if (overlay) outputs.addOverlay(i, drawOverlay(page, region, *analysis));
            }
            // The size reported for the job is that of the first page written, which need not be
            // page 1 of the file.
            if (pagesDone == 0) {
                firstWidth = width;
                firstHeight = height;
            }
            page = imageio::GrayImage();  // freed before the next page is admitted
            // A given resolution replaces the one in the image and must be set before addPage
            // writes it; zero leaves the image's own value.
            if (settings.dpi > 0) buffers.image.dpiX = buffers.image.dpiY = settings.dpi;
            outputs.addPage(i, buffers.image);
            ++pagesDone;
            // Called once the page is written to its file but before the commit, so pages already
            // reported can still belong to a job that fails.
            if (settings.pageDone) settings.pageDone();
        }
        record["status"] = "ok";
        // If the commit throws, failed() overwrites the "ok" set just before. The notes are handed
        // over only after it succeeded.
        record["written"] = outputs.commit();
        record["pages"] = pageRecords;
        jobNotes = std::move(notes);
    } catch (const Failure& f) {
        return failed(std::move(record), f.code, f.message);
    } catch (const std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, from which std::bad_alloc
        // derives; otherwise memory trouble would be reported as internal.
        return failed(std::move(record), kExitLibrary, "out of memory");
    } catch (const std::exception& e) {
        return failed(std::move(record), kExitInternal, e.what());
    }
    JobOutcome outcome;
    outcome.record = std::move(record);
    outcome.notes = std::move(jobNotes);
    // Counts the pages written, not those in the input. Failed and skipped jobs return earlier and
    // do not set these fields.
    outcome.pages = pagesDone;
    outcome.width = firstWidth;
    outcome.height = firstHeight;
    // Measured on a steady clock, so a change of the system time does not distort it. The span
    // includes opening the input, any wait for memory and the commit.
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

}  // namespace morvane::cli
