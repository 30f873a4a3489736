#include "run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "explain.h"
#include "morvane.h"
#include "overlay.h"
#include "pdf_io.h"

namespace morvane::cli {

namespace fs = std::filesystem;
using imageio::ErrorKind;
using imageio::ImageError;
using imageio::OutputFormat;
using Json = nlohmann::ordered_json;

// The default takes in each kind that comes from the bytes themselves (damaged, truncated,
// unsupported, over a limit), so a kind added later counts as a bad image until it gets a case
// here.
int exitCodeFor(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::Unreadable: return kExitUnreadable;
    case ErrorKind::WriteFailed: return kExitWrite;
    default: return kExitBadImage;
    }
}

namespace {

class Failure {
public:
    Failure(int code, std::string message) : code(code), message(std::move(message)) {}
    int code;
    std::string message;
};

// The result keeps its dot, so callers compare with ".tif": "SCAN.TIF" gives ".tif", and a name
// without an extension gives an empty string.
std::string lowerExtension(const std::string& path) {
    std::string e = fs::path(path).extension().string();
    // The characters pass through unsigned char because tolower is undefined for negative values,
    // which the bytes of a non-ASCII name can be.
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return e;
}

// Goes by the name alone and opens nothing. PGM and PPM inputs map to PBM because the result is
// 1-bit; any other extension, or none, falls to PNG.
OutputFormat formatForInput(const std::string& input) {
    const std::string e = lowerExtension(input);
    if (e == ".tif" || e == ".tiff") return OutputFormat::Tiff;
    if (e == ".pdf") return OutputFormat::Pdf;
    if (e == ".pbm" || e == ".pgm" || e == ".ppm" || e == ".pnm") return OutputFormat::Pbm;
    return OutputFormat::Png;
}

// "name.png" with page n becomes "name-n.png".
std::string numbered(const std::string& path, std::size_t n) {
    const fs::path p(path);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(n) + p.extension().string()))
        .string();
}

// stat follows links, so a link to a device is judged as the device. A failed stat counts as
// missing.
bool isRegularOrMissing(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode);
}

// A device, a FIFO, or a name of one of the process's descriptors.
bool isStream(const std::string& path) {
    std::error_code ec;
    // The prefix test is needed beside the file type: /dev/stdout redirected to a file looks like
    // a regular file to stat. Normalizing first lets "/tmp/../dev/stdout" match too.
    const std::string absolute = fs::absolute(path, ec).lexically_normal().string();
    return !isRegularOrMissing(path) || absolute.rfind("/dev/", 0) == 0 ||
           absolute.rfind("/proc/", 0) == 0;
}

// Counts the pages of a job's input for its names. A stream is kept, since
// it cannot be read again; a failure refuses the job with its reason.
void countPages(JobPlan* job, const imageio::InputOptions& input, const imageio::ReadLimits& limits) {
    try {
        std::shared_ptr<const imageio::ByteSource> source = imageio::openInput(job->input, input);
        if (source->data() != nullptr) job->heldInput = source;  // read from a stream
        job->plannedPages = imageio::openPages(source, limits)->pageCount();
    } catch (const ImageError& e) {
        job->refusalCode = exitCodeFor(e.kind());
        job->refusal = e.what();
    }
}

}  // namespace

std::string JobPlan::outputPath(std::size_t pageIndex) const {
    return format == OutputFormat::Png && plannedPages > 1 ? numbered(output, pageIndex + 1) : output;
}

std::string JobPlan::overlayPath(std::size_t pageIndex) const {
    return plannedPages > 1 ? numbered(overlayBase, pageIndex + 1) : overlayBase;
}

std::vector<PlannedWrite> JobPlan::writes() const {
    std::vector<PlannedWrite> list;
    const std::size_t pages = static_cast<std::size_t>(std::max<int64_t>(plannedPages, 1));
    if (format == OutputFormat::Png)
        for (std::size_t i = 0; i < pages; ++i) list.push_back({outputPath(i), "output"});
    else
        list.push_back({output, "output"});
    if (!overlayBase.empty())
        for (std::size_t i = 0; i < pages; ++i) list.push_back({overlayPath(i), "overlay"});
    return list;
}

int planRun(const RunRequest& request, const imageio::InputOptions& input,
            const imageio::ReadLimits& limits, RunPlan* plan, std::string* error) {
    OutputFormat forced = OutputFormat::Png;
    const bool formatGiven = !request.format.empty();
    if (formatGiven && !imageio::outputFormatForExtension(request.format, &forced)) {
        *error = "--format " + request.format + ": expected png, tiff, pdf or pbm";
        return kExitUsage;
    }
    bool toFolder = false;
    if (!request.output.empty()) {
        std::error_code ec;
        toFolder = request.inputs.size() > 1 || request.output.back() == '/' ||
                   fs::is_directory(request.output, ec);
    }
    // A device or FIFO (-o /dev/stdout) has no extension to go by: it gets
    // what the input would get beside it.
    OutputFormat fileFormat = OutputFormat::Png;
    const bool toStream = !request.output.empty() && !toFolder && isStream(request.output);
    if (!request.output.empty() && !toFolder && !formatGiven && !toStream &&
        !imageio::outputFormatForExtension(lowerExtension(request.output), &fileFormat)) {
        *error = "-o " + request.output +
                 ": cannot tell the output format; name it .png, .tif, .pdf or .pbm, or give --format";
        return kExitUsage;
    }
    if (toFolder) {
        std::error_code ec;
        fs::create_directories(request.output, ec);  // a failure shows when files are written
    }
    plan->jobs.clear();
    plan->explainPath = request.explainPath;
    for (const std::string& in : request.inputs) {
        JobPlan job;
        job.input = in;
        job.format = formatGiven ? forced : formatForInput(in);
        const fs::path path(in);
        if (request.output.empty()) {
            job.output = (path.parent_path() /
                          (path.stem().string() + "-bw" + imageio::extensionFor(job.format))).string();
        } else if (toFolder) {
            job.output = (fs::path(request.output) /
                          (path.stem().string() + imageio::extensionFor(job.format))).string();
        } else {
            job.output = request.output;
            if (!formatGiven && !toStream) job.format = fileFormat;
        }
        if (!request.overlayPath.empty()) {
            if (request.inputs.size() == 1) {
                job.overlayBase = request.overlayPath;
            } else {
                const fs::path o(request.overlayPath);
                job.overlayBase =
                    (o.parent_path() / (o.stem().string() + "-" + path.stem().string() +
                                        o.extension().string())).string();
            }
        }
        if (job.format == OutputFormat::Png || !job.overlayBase.empty()) countPages(&job, input, limits);
        plan->jobs.push_back(std::move(job));
    }

    WritePlan writes;
    for (const JobPlan& job : plan->jobs) writes.addJob(job.input, job.writes());
    if (!request.explainPath.empty()) writes.addRunWrite({request.explainPath, "--explain"});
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

// An estimate of one page's peak in bytes, widened before multiplying because 32 bits can
// overflow. For 4000 x 2000 pixels: 16,000,000 for two gray copies, 2,000,000 for two 1-bit
// copies, 500,000 for records and 1,048,576 fixed, 19,548,576 in all; an overlay adds 24,000,000
// for its RGB picture.
uint64_t pageMemory(int32_t width, int32_t height, bool overlay) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Gray page, its bottom-up copy, the 1-bit result twice, the library's
    // block records; a fixed allowance for the codecs' row buffers.
    uint64_t bytes = pixels * 2 + pixels / 4 + pixels / 16 + (uint64_t{1} << 20);
    if (overlay) bytes += pixels * 3;
    return bytes;
}

namespace {

// The files of one job, filled page by page, put in place together.
class JobOutputs {
public:
    JobOutputs(const JobPlan& job, int64_t pageCount, imageio::TempRegistry* temps)
        : job_(job), temps_(temps) {
        if (job.format == OutputFormat::Png) return;
        main_ = open(job.output);
        if (job.format == OutputFormat::Tiff)
            tiff_ = std::make_unique<imageio::TiffG4Writer>(
                main_->descriptor(), static_cast<uint16_t>(std::min<int64_t>(pageCount, 65535)));
        if (job.format == OutputFormat::Pdf) pdf_ = std::make_unique<imageio::PdfG4Writer>(*main_);
    }

    void addPage(std::size_t index, const imageio::BilevelImage& page) {
        switch (job_.format) {
        case OutputFormat::Tiff: guard(*main_, [&] { tiff_->addPage(page); }); break;
        case OutputFormat::Pbm: guard(*main_, [&] { imageio::writeBilevelPbm(page, *main_); }); break;
        case OutputFormat::Pdf: guard(*main_, [&] { pdf_->addPage(page); }); break;
        case OutputFormat::Png: {
            pages_.push_back(open(job_.outputPath(index)));
            guard(*pages_.back(), [&] { imageio::writeBilevelPng(page, *pages_.back()); });
            break;
        }
        }
    }

    void addOverlay(std::size_t index, const imageio::RgbImage& picture) {
        overlays_.push_back(open(job_.overlayPath(index)));
        guard(*overlays_.back(), [&] { imageio::writeRgbPng(picture, *overlays_.back()); });
    }

    // Every file is complete before the first is put in place.
    Json commit() {
        // The writers must finish before main_ is committed, since finishing still writes to it.
        if (tiff_) guard(*main_, [&] { tiff_->finish(); });
        if (pdf_) guard(*main_, [&] { pdf_->finish(); });
        Json written = Json::array();
        auto put = [&](imageio::OutputFile& file) {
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
    std::unique_ptr<imageio::OutputFile> open(const std::string& path) {
        try {
            return std::make_unique<imageio::OutputFile>(path, temps_);
        } catch (const ImageError& e) {
            throw Failure(kExitWrite, "output " + path + ": " + e.what());
        }
    }
    template <typename Step>
    void guard(const imageio::OutputFile& file, Step step) {
        try {
            step();
        } catch (const ImageError& e) {
            throw Failure(kExitWrite, "output " + file.path() + ": " + e.what());
        }
    }

    // Held by reference, so the JobPlan must outlive this object.
    const JobPlan& job_;
    imageio::TempRegistry* temps_;
    // Declared before the TIFF and PDF writers so that it is destroyed after them: one holds its
    // descriptor, the other writes to it as a sink.
    std::unique_ptr<imageio::OutputFile> main_;
    std::unique_ptr<imageio::TiffG4Writer> tiff_;
    std::unique_ptr<imageio::PdfG4Writer> pdf_;
    std::vector<std::unique_ptr<imageio::OutputFile>> pages_;
    std::vector<std::unique_ptr<imageio::OutputFile>> overlays_;
};

// The record must already have "input". The outcome's message carries that name in front; the
// record's "error" does not, as the name stands beside it.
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

JobOutcome runJob(const JobPlan& job, const JobSettings& settings) {
    Json record;
    record["input"] = job.input;
    std::vector<std::string> jobNotes;
    try {
        if (!job.refusal.empty()) throw Failure(job.refusalCode, job.refusal);
        const bool overlay = !job.overlayBase.empty();
        const bool analyze = settings.explain || overlay;
        std::unique_ptr<imageio::PageReader> reader;
        int64_t pageCount = 0;
        try {
            std::shared_ptr<const imageio::ByteSource> source =
                job.heldInput ? job.heldInput : imageio::openInput(job.input, settings.input);
            reader = imageio::openPages(source, settings.limits);
            pageCount = reader->pageCount();
        } catch (const ImageError& e) {
            throw Failure(exitCodeFor(e.kind()), e.what());
        }
        if (job.plannedPages != 0 && pageCount != job.plannedPages)
            throw Failure(kExitUnreadable, "the file changed while it was read");
        JobOutputs outputs(job, pageCount, settings.temps);
        Json pageRecords = Json::array();
        MemoryBudget::Lease lease;
        const imageio::PageAdmission admit = [&](int32_t width, int32_t height) {
            lease.release();
            if (settings.budget != nullptr) lease = settings.budget->acquire(pageMemory(width, height, overlay));
        };
        imageio::GrayImage page;
        std::vector<std::string> notes;
        for (std::size_t i = 0;; ++i) {
            const std::string where = pageCount > 1 ? "page " + std::to_string(i + 1) + ": " : std::string();
            try {
                if (!reader->next(&page, admit)) break;
            } catch (const ImageError& e) {
                throw Failure(exitCodeFor(e.kind()), where + e.what());
            }
            const std::vector<std::string> pageNotes = reader->notes();
            for (const std::string& note : pageNotes) notes.push_back(where + note);
            if (static_cast<int64_t>(i) >= pageCount)
                throw Failure(kExitUnreadable, "the file changed while it was read");
            Region region;
            const std::string misfit = resolveRegion(settings.region, page, &region);
            if (!misfit.empty()) throw Failure(kExitRegion, where + misfit);
            PageResult result = binarizePage(page, region, settings.contrast, analyze);
            if (result.code != RESULT_OK)
                throw Failure(result.code == RESULT_NO_MEMORY ? kExitLibrary : kExitInternal,
                              where + "the library returned " + resultName(result.code));
            if (result.analysis) {
                if (settings.explain)
                    pageRecords.push_back(explainPage(static_cast<int>(i + 1), page, region,
                                                      settings.contrast, *result.analysis));
                if (settings.explain && !pageNotes.empty()) pageRecords.back()["notes"] = pageNotes;
                if (overlay) outputs.addOverlay(i, drawOverlay(page, region, *result.analysis));
            }
            page = imageio::GrayImage();  // freed before the next page is admitted
            outputs.addPage(i, result.image);
            lease.release();
        }
        record["status"] = "ok";
        record["written"] = outputs.commit();
        record["pages"] = pageRecords;
        jobNotes = std::move(notes);
    } catch (const Failure& f) {
        return failed(std::move(record), f.code, f.message);
    } catch (const std::bad_alloc&) {
        return failed(std::move(record), kExitLibrary, "out of memory");
    } catch (const std::exception& e) {
        return failed(std::move(record), kExitInternal, e.what());
    }
    JobOutcome outcome;
    outcome.record = std::move(record);
    outcome.notes = std::move(jobNotes);
    return outcome;
}

}  // namespace morvane::cli
