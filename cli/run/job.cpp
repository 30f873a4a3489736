// Running one job: its pages read, binarized and written, its files put in
// place together; the memory a page takes from the budget.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "imageio/pdf_keep.h"
#include "morvane.h"
#include "pipeline/pipeline.h"
#include "run/explain.h"
#include "run/overlay.h"
#include "run/run.h"

namespace morvane::cli {

namespace fs = std::filesystem;
using imageio::ErrorKind;
using imageio::ImageError;
using imageio::OutputFormat;
using Json = nlohmann::ordered_json;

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
    Failure(int exitCode, std::string text, bool gone = false)
        : code(exitCode), message(std::move(text)), readerGone(gone) {}
    int code;
    std::string message;
    bool readerGone;  // the output's pipe lost its reader
};

}  // namespace

uint64_t pageMemory(int32_t width, int32_t height, bool overlay, int32_t threads,
                    bool chooseContrast) {
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Gray page, its bottom-up copy, the 1-bit result twice, the library's
    // block records; a fixed allowance for the codecs' row buffers.
    uint64_t bytes = pixels * 2 + pixels / 4 + pixels / 16 + (uint64_t{1} << 20);
    if (overlay) bytes += pixels * 3;
    // Three bit masks of the page: where its gray range is strong, where
    // that is on its light side, and its dilated dark set.
    if (chooseContrast) bytes += pixels * 3 / 8 + 3 * 8 * static_cast<uint64_t>(height);
    // What binarizeShared takes beside the call's own work memory.
    return bytes + sharedWorkBytes(width, height, threads);
}

int32_t threadsThatPay(int32_t width, int32_t height) {
    constexpr uint64_t kPixelsPerThread = uint64_t{1} << 21;
    constexpr uint64_t kMostThreads = kMostPageThreads;
    const uint64_t pixels =
        static_cast<uint64_t>(std::max(width, 0)) * static_cast<uint64_t>(std::max(height, 0));
    const uint64_t threads = (pixels + kPixelsPerThread - 1) / kPixelsPerThread;
    return static_cast<int32_t>(std::clamp<uint64_t>(threads, 1, kMostThreads));
}

int32_t defaultThreadCount(const char* cap, int32_t cores) {
    if (cap == nullptr || cap[0] == '\0') return cores;
    int64_t value = 0;
    for (const char* c = cap; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return -1;
        value = std::min<int64_t>(value * 10 + (*c - '0'), INT32_MAX);
    }
    if (value < 1) return -1;
    return static_cast<int32_t>(std::min<int64_t>(value, cores));
}

void Workspace::admit(MemoryBudget* budget, uint64_t bytes) {
    if (budget == nullptr) return;
    const uint64_t held = lease_.bytes();
    if (held >= bytes && held / 2 <= bytes && !budget->contended()) return;
    release();
    lease_ = budget->acquire(bytes);
}

namespace {

// The files of one job, filled page by page, put in place together. With
// keep, the PDF it reads is written back with its pixels replaced.
class JobOutputs {
public:
    JobOutputs(const JobPlan& job, int64_t pageCount, imageio::TempRegistry* temps,
               imageio::PdfPages* keep)
        : job_(job), row_(imageio::rowOf(job.format)), temps_(temps) {
        if (row_.onePagePerFile) return;
        main_ = open(job.output, true);
        guard(*main_, [&] {
            if (keep != nullptr)
                writer_ = std::make_unique<imageio::PdfKeepWriter>(*main_, *keep);
            else
                writer_ = row_.openWriter({*main_, main_->descriptor()}, pageCount);
        });
    }

    void addPage(std::size_t index, const imageio::BilevelImage& page) {
        if (!row_.onePagePerFile) {
            guard(*main_, [&] { writer_->addPage(page); });
            return;
        }
        pages_.push_back(open(job_.outputPath(index), true));
        imageio::OutputFile& file = *pages_.back();
        guard(file, [&] {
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

    // Every file is complete, and on its way to the disk, before the first
    // is put in place: a disk that fills at the last page of a page set
    // leaves none of its pages, not the first few that -n would then take
    // for the whole.
    Json commit() {
        if (writer_) guard(*main_, [&] { writer_->finish(); });
        for (auto& f : overlays_) guard(*f, [&] { f->finish(); });
        if (main_) guard(*main_, [&] { main_->finish(); });
        for (auto& f : pages_) guard(*f, [&] { f->finish(); });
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
    // The folder of an output (not of an overlay) is made when it is not
    // there yet, as a batch's -o folder is.
    std::unique_ptr<imageio::OutputFile> open(const std::string& path, bool makeFolder = false) {
        const fs::path folder = fs::path(path).parent_path();
        std::error_code ec;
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
    template <typename Step>
    void guard(const imageio::OutputFile& file, Step step) {
        try {
            step();
        } catch (const imageio::ReaderGone& e) {
            throw Failure(kExitWrite, "output " + file.path() + ": " + e.what(), true);
        } catch (const ImageError& e) {
            throw Failure(kExitWrite, "output " + file.path() + ": " + e.what());
        }
    }

    const JobPlan& job_;
    const imageio::FormatRow& row_;
    imageio::TempRegistry* temps_;
    std::unique_ptr<imageio::OutputFile> main_;
    std::unique_ptr<imageio::PageWriter> writer_;  // of main_
    std::vector<std::unique_ptr<imageio::OutputFile>> pages_;
    std::vector<std::unique_ptr<imageio::OutputFile>> overlays_;
};

// What -v says of a page's contrast under auto: the contrast chosen, or
// "as-is" for a page taken as it is.
std::string contrastWord(const frontend::PageContrast& contrast) {
    if (contrast.source == frontend::ContrastSource::bilevel) return "as-is";
    return std::to_string(contrast.contrast);
}

JobOutcome failed(Json record, int code, const std::string& message, bool readerGone = false) {
    JobOutcome outcome;
    outcome.code = code;
    outcome.readerGone = readerGone;
    outcome.message = record["input"].get<std::string>() + ": " + message;
    record["status"] = "error";
    record["exitCode"] = code;
    record["error"] = message;
    outcome.record = std::move(record);
    return outcome;
}

}  // namespace

JobOutcome runJob(const JobPlan& job, const JobSettings& settings) {
    Workspace workspace;
    return runJob(job, settings, &workspace);
}

namespace {

JobOutcome skippedOutcome(Json record) {
    JobOutcome outcome;
    record["status"] = "skipped";
    record["written"] = Json::array();
    record["pages"] = Json::array();
    outcome.record = std::move(record);
    outcome.skipped = true;
    return outcome;
}

// One job's pages, one at a time, from its reader to its outputs. Failures
// are thrown as Failure.
class JobRun {
public:
    JobRun(const JobPlan& job, const JobSettings& settings, Workspace* workspace)
        : job_(job),
          settings_(settings),
          workspace_(workspace),
          overlay_(!job.overlayBase.empty()),
          analyze_(settings.explain || overlay_),
          admit_([this](int32_t width, int32_t height) { admit(width, height); }) {}

    // Every page, then the job's files put in place; its part of the
    // --explain record goes into record.
    void run(Json* record) {
        openReader();
        const int64_t selected = job_.pages.count(pageCount_);
        if (selected == 0)
            throw Failure(kExitRegion, "--pages " + job_.pages.text() + " selects none of its " +
                                           std::to_string(pageCount_) +
                                           (pageCount_ == 1 ? " page" : " pages"));
        JobOutputs outputs(job_, selected, settings_.temps, keptDocument(selected));
        Json pageRecords = Json::array();
        const RunThreads::File inFlight(workspace_->threads);
        for (std::size_t i = 0; readPage(i); ++i) {
            if (job_.pages.contains(static_cast<int64_t>(i) + 1, pageCount_)) {
                takePage(i, &outputs, &pageRecords);
            } else {
                // Read past: the readers go from one page to the next.
                page_ = imageio::GrayImage();
            }
        }
        (*record)["status"] = "ok";
        (*record)["written"] = outputs.commit();
        (*record)["pages"] = pageRecords;
    }

    void fillOutcome(JobOutcome* outcome) {
        outcome->notes = std::move(notes_);
        outcome->contrasts = std::move(contrasts_);
        outcome->pages = pagesDone_;
        outcome->width = firstWidth_;
        outcome->height = firstHeight_;
    }

private:
    void openReader() {
        try {
            std::shared_ptr<const imageio::ByteSource> source =
                job_.heldInput
                    ? job_.heldInput
                    : imageio::openInput(job_.inputPath.empty() ? job_.input : job_.inputPath,
                                         settings_.input);
            reader_ = imageio::openPages(source, settings_.limits);
            pageCount_ = reader_->pageCount();
        } catch (const ImageError& e) {
            throw Failure(exitCodeFor(e.kind()), e.what());
        }
        if (job_.plannedPages != 0 && pageCount_ != job_.plannedPages)
            throw Failure(kExitUnreadable, "the file changed while it was read");
    }

    // A PDF made into a PDF is the same document with its pages' pixels
    // binarized, when every page is written whole; a selection of pages or
    // a region of each makes a document of its own.
    imageio::PdfPages* keptDocument(int64_t selected) const {
        if (job_.format != OutputFormat::Pdf || selected != pageCount_ || settings_.region)
            return nullptr;
        return dynamic_cast<imageio::PdfPages*>(reader_.get());
    }

    // The share of the run's threads is fixed when the page is admitted,
    // since its memory depends on it: the page's share of the run's
    // threads, or fewer when more would not pay. An observed call runs on
    // one thread.
    void admit(int32_t width, int32_t height) {
        threads_ =
            workspace_->threads != nullptr && !analyze_
                ? std::min(workspace_->threads->shareForPage(), threadsThatPay(width, height))
                : 1;
        workspace_->admit(settings_.budget, pageMemory(width, height, overlay_, threads_,
                                                       !settings_.contrast.has_value()) +
                                                reader_->workingBytes());
    }

    std::string where(std::size_t i) const {
        return pageCount_ > 1 ? "page " + std::to_string(i + 1) + ": " : std::string();
    }

    // Page i; false after the last. The analysis is drawn and recorded from
    // the page as read; without it the page is read straight into the
    // library's layout.
    bool readPage(std::size_t i) {
        PageBuffers& buffers = workspace_->buffers;
        try {
            const bool read = analyze_
                                  ? reader_->next(&page_, admit_)
                                  : reader_->nextLaidOut(&buffers.source, &buffers.staging, admit_);
            if (!read) return false;
        } catch (const ImageError& e) {
            throw Failure(exitCodeFor(e.kind()), where(i) + e.what());
        }
        if (static_cast<int64_t>(i) >= pageCount_)
            throw Failure(kExitUnreadable, "the file changed while it was read");
        return true;
    }

    // The page read, binarized, recorded and written.
    void takePage(std::size_t i, JobOutputs* outputs, Json* pageRecords) {
        PageBuffers& buffers = workspace_->buffers;
        const std::vector<std::string> pageNotes = reader_->notes();
        for (const std::string& note : pageNotes) notes_.push_back(where(i) + note);
        if (analyze_) imageio::layOut(page_, &buffers.source);
        const int32_t width = buffers.source.width;
        const int32_t height = buffers.source.height;
        Region region;
        const std::string misfit = resolveRegion(settings_.region, width, height, &region);
        if (!misfit.empty()) throw Failure(kExitRegion, where(i) + misfit);
        std::optional<frontend::PageAnalysis> analysis;
        std::optional<frontend::PoolShare> share;
        if (threads_ > 1) share.emplace(workspace_->threads->pool(), threads_);
        const frontend::PageContrast contrast =
            binarizeLaidOut(&buffers, region, settings_.contrast, share ? &*share : nullptr,
                            analyze_ ? &analysis : nullptr);
        const int32_t code = contrast.result;
        if (code != RESULT_OK)
            throw Failure(code == RESULT_NO_MEMORY ? kExitLibrary : kExitInternal,
                          where(i) + "the library returned " + resultName(code));
        if (!settings_.contrast) contrasts_.push_back(contrastWord(contrast));
        if (analysis) {
            if (settings_.explain)
                pageRecords->push_back(
                    explainPage(static_cast<int>(i + 1), page_, region, contrast, *analysis));
            if (settings_.explain && !pageNotes.empty()) pageRecords->back()["notes"] = pageNotes;
            if (overlay_) outputs->addOverlay(i, drawOverlay(page_, region, *analysis));
        }
        if (pagesDone_ == 0) {
            firstWidth_ = width;
            firstHeight_ = height;
        }
        page_ = imageio::GrayImage();  // freed before the next page is admitted
        if (settings_.dpi > 0) buffers.image.dpiX = buffers.image.dpiY = settings_.dpi;
        outputs->addPage(i, buffers.image);
        ++pagesDone_;
        if (settings_.pageDone) settings_.pageDone();
    }

    const JobPlan& job_;
    const JobSettings& settings_;
    Workspace* workspace_;
    const bool overlay_;
    const bool analyze_;
    const imageio::PageAdmission admit_;
    std::unique_ptr<imageio::PageReader> reader_;
    int64_t pageCount_ = 0;
    int32_t threads_ = 1;      // of the page admitted last
    imageio::GrayImage page_;  // as read, when it is analysed
    std::vector<std::string> notes_;
    std::vector<std::string> contrasts_;
    int64_t pagesDone_ = 0;
    int32_t firstWidth_ = 0;
    int32_t firstHeight_ = 0;
};

}  // namespace

JobOutcome runJob(const JobPlan& job, const JobSettings& settings, Workspace* workspace) {
    const auto started = std::chrono::steady_clock::now();
    Json record;
    record["input"] = job.input;
    if (job.skipped && job.refusal.empty()) return skippedOutcome(std::move(record));
    JobRun run(job, settings, workspace);
    try {
        if (!job.refusal.empty()) throw Failure(job.refusalCode, job.refusal);
        run.run(&record);
    } catch (const Failure& f) {
        return failed(std::move(record), f.code, f.message, f.readerGone);
    } catch (const std::bad_alloc&) {
        return failed(std::move(record), kExitLibrary, "out of memory");
    } catch (const std::exception& e) {
        return failed(std::move(record), kExitInternal, e.what());
    }
    JobOutcome outcome;
    outcome.record = std::move(record);
    run.fillOutcome(&outcome);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return outcome;
}

}  // namespace morvane::cli
