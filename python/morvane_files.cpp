// Files in and out of Python through the command's own code: its page
// readers, its writers and safe output files, and its plan and run of one
// job, so that a page read or a file binarized here is what the command
// reads or writes, byte for byte, with the same refusals and exit codes.
//
// Paths travel as bytes (os.fsencode on the Python side), so that any name
// the file system holds works; messages come back as bytes for the same
// reason. A failure is raised as FileError(exit code, message, file), which
// the package turns into its public exception classes. The GIL is released
// while files are read, decoded, encoded and written.
#include "morvane_files.h"

#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/output_file.h"
#include "imageio/image_io.h"
#include "per_process.h"
#include "run/run.h"

namespace py = pybind11;
namespace io = morvane::imageio;
namespace cli = morvane::cli;

namespace morvane::python {

namespace {

// A failure as the command would report it, held until the GIL is back.
struct Failure {
    int code = cli::kExitOk;
    std::string message;
};

[[noreturn]] void raiseFailure(const Failure& failure, const std::optional<std::string>& file) {
    py::object type = py::module_::import("morvane._native").attr("FileError");
    py::object name = file ? py::object(py::bytes(*file)) : py::object(py::none());
    py::tuple args = py::make_tuple(failure.code, py::bytes(failure.message), name);
    PyErr_SetObject(type.ptr(), args.ptr());
    throw py::error_already_set();
}

[[noreturn]] void usage(const std::string& message) {
    raiseFailure({cli::kExitUsage, message}, std::nullopt);
}

// A path as the file functions take it: bytes, with no NUL, which would
// end the name where the system reads it ("x.png\0.tif" is x.png), as
// open() refuses it.
const std::string& checkedPath(const std::string& path) {
    if (path.find('\0') != std::string::npos) usage("embedded null byte in the path");
    return path;
}

// ---------------------------------------------------------------------------
// fork() and the file work of other threads.
//
// poppler, which renders PDF pages, keeps process-wide mutexes; a child of
// fork made while another thread was inside it would find them held
// forever. So every step of file work (a file's headers, a page, the
// writing of a file, a page of binarize_file) runs inside a ForkStep, which
// holds this lock shared, and fork takes it exclusive in its prepare
// handler: a fork waits until the steps in flight are done, and none starts
// until it is over. Writers are preferred, so that steps on other threads
// cannot hold a fork off for good. A step never takes the GIL: the forking
// thread holds the GIL while it waits.
pthread_rwlock_t forkLock;

void makeForkLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&forkLock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}

void takeForkLock() { pthread_rwlock_wrlock(&forkLock); }
void giveForkLock() { pthread_rwlock_unlock(&forkLock); }
// The child's lock is made anew: the parent's counts the threads that
// were waiting for it at the fork, which the child does not have.
void renewForkLock() { makeForkLock(); }

void installForkLock() {
    static bool installed = false;  // the module's init runs with the GIL held
    if (installed) return;
    makeForkLock();
    pthread_atfork(takeForkLock, giveForkLock, renewForkLock);
    installed = true;
}

class ForkStep {
public:
    // A step entered at once, or (entered = false) one to enter later.
    explicit ForkStep(bool entered = true) {
        if (entered) enter();
    }
    ~ForkStep() { leave(); }
    ForkStep(const ForkStep&) = delete;
    ForkStep& operator=(const ForkStep&) = delete;
    void enter() {
        if (!inside_) pthread_rwlock_rdlock(&forkLock);
        inside_ = true;
    }
    void leave() {
        if (inside_) pthread_rwlock_unlock(&forkLock);
        inside_ = false;
    }

private:
    bool inside_ = false;
};

// Runs a step of file work, turning what it throws into the command's code
// and message.
template <typename Step>
Failure guarded(Step step) {
    try {
        step();
    } catch (const io::ImageError& e) {
        return {cli::exitCodeFor(e.kind()), e.what()};
    } catch (const std::bad_alloc&) {
        return {cli::kExitLibrary, "out of memory"};
    } catch (const std::exception& e) {
        return {cli::kExitInternal, e.what()};
    }
    return {};
}

// ---------------------------------------------------------------------------
// Reading: one page at a time.

// The pages of one file or one buffer, decoded as they are asked for.
class Pages {
public:
    Pages(std::shared_ptr<const io::ByteSource> source, std::optional<std::string> name,
          std::unique_ptr<py::buffer_info> view)
        : view_(std::move(view)), source_(std::move(source)), name_(std::move(name)) {
        Failure failure;
        {
            py::gil_scoped_release release;
            const ForkStep step;
            failure = guarded([&] {
                reader_ = io::openPages(source_, io::ReadLimits{});
                count_ = reader_->pageCount();
            });
        }
        if (failure.code != cli::kExitOk) fail(failure);
    }

    int64_t count() const { return count_; }

    // (gray, dpi x, dpi y, page number), the page's rows top first.
    py::tuple next() {
        if (busy_)
            throw std::runtime_error("the pages of one file are read by one thread at a time");
        if (!reader_) throw py::stop_iteration();
        busy_ = true;
        io::GrayImage page;
        bool got = false;
        Failure failure;
        {
            py::gil_scoped_release release;
            const ForkStep step;
            failure = guarded([&] { got = reader_->next(&page); });
            if (failure.code == cli::kExitOk && got && index_ >= count_)
                failure = {cli::kExitUnreadable, "the file changed while it was read"};
        }
        busy_ = false;
        if (failure.code != cli::kExitOk) fail(failure);
        if (!got) {
            reader_.reset();
            throw py::stop_iteration();
        }
        ++index_;
        return py::make_tuple(grayArray(std::move(page.pixels), page.width, page.height), page.dpiX,
                              page.dpiY, index_);
    }

private:
    // The decoder's rows become the array's memory, not a copy of them.
    static py::array grayArray(std::vector<uint8_t> pixels, int32_t width, int32_t height) {
        auto owned = std::make_unique<std::vector<uint8_t>>(std::move(pixels));
        uint8_t* data = owned->data();
        py::capsule owner(owned.get(),
                          [](void* p) { delete static_cast<std::vector<uint8_t>*>(p); });
        owned.release();
        return py::array_t<uint8_t>(
            {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)},
            {static_cast<py::ssize_t>(width), py::ssize_t{1}}, data, owner);
    }

    // The reader is done after a failure; the message names the file and,
    // in a file of several pages, the page, as the command's does.
    [[noreturn]] void fail(Failure failure) {
        reader_.reset();
        if (count_ > 1 && index_ < count_)
            failure.message = "page " + std::to_string(index_ + 1) + ": " + failure.message;
        if (name_) failure.message = *name_ + ": " + failure.message;
        raiseFailure(failure, name_);
    }

    std::unique_ptr<py::buffer_info> view_;  // keeps a buffer's bytes in place
    std::shared_ptr<const io::ByteSource> source_;
    std::optional<std::string> name_;
    std::unique_ptr<io::PageReader> reader_;
    int64_t count_ = 0;
    int64_t index_ = 0;
    bool busy_ = false;
};

std::unique_ptr<Pages> openFile(const std::string& path) {
    checkedPath(path);
    std::shared_ptr<const io::ByteSource> source;
    Failure failure;
    {
        // No fork step: a FIFO is read whole here, for as long as its
        // writer takes, and reading touches none of poppler's state.
        py::gil_scoped_release release;
        failure = guarded([&] { source = io::openInput(path, io::InputOptions{}); });
    }
    if (failure.code != cli::kExitOk) {
        failure.message = path + ": " + failure.message;
        raiseFailure(failure, path);
    }
    return std::make_unique<Pages>(std::move(source), path, nullptr);
}

// A buffer is held (a bytearray cannot be resized meanwhile) and read in place.
std::unique_ptr<Pages> openBuffer(const py::buffer& data) {
    auto view = std::make_unique<py::buffer_info>(data.request());
    if (view->itemsize != 1 || view->ndim > 1 || (view->ndim == 1 && view->strides[0] != 1))
        usage("data must be a contiguous buffer of bytes");
    auto source = std::make_shared<io::MemorySource>(static_cast<const uint8_t*>(view->ptr),
                                                     static_cast<std::size_t>(view->size));
    return std::make_unique<Pages>(std::move(source), std::nullopt, std::move(view));
}

// ---------------------------------------------------------------------------
// Writing.

io::OutputFormat formatNamed(const std::optional<std::string>& format, const std::string& path) {
    io::OutputFormat result = io::OutputFormat::Png;
    if (format) {
        if (!io::outputFormatForExtension(*format, &result))
            usage("format " + *format + ": expected png, tiff, pbm or pdf");
        return result;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        !io::outputFormatForExtension(path.substr(dot), &result))
        usage(path +
              ": cannot tell the output format; name it .png, .tif, .pbm or .pdf, or give format");
    return result;
}

// A 2-D bool array (True for white) or uint8 mask (255 for white), as the
// writers' rows: MSB leftmost, a set bit white, the bits past the last
// column set.
struct BoolPage {
    py::array array;  // kept alive while the GIL is released
    const uint8_t* base = nullptr;
    int64_t rowStep = 0;
    int64_t colStep = 0;
    int32_t width = 0;
    int32_t height = 0;
};

BoolPage boolPage(const py::handle& item, std::size_t index) {
    const std::string which = "page " + std::to_string(index + 1);
    py::object converted = py::module_::import("numpy").attr("asarray")(item);
    if (!py::isinstance<py::array>(converted)) usage(which + " cannot be read as an array");
    BoolPage page;
    page.array = py::reinterpret_borrow<py::array>(converted);
    const py::array& a = page.array;
    if (a.ndim() != 2)
        usage(which + " must be a 2-D array (rows, columns), got " + std::to_string(a.ndim()) +
              "-D");
    const bool mask = a.dtype().kind() == 'u' && a.dtype().itemsize() == 1;
    if (a.dtype().kind() != 'b' && !mask)
        usage(which +
              " must have dtype bool (True for white, as binarize() gives) or uint8 (255 for "
              "white, 0 for black), got " +
              py::str(a.dtype()).cast<std::string>());
    const int64_t maxSide = std::numeric_limits<int32_t>::max();
    if (a.shape(0) == 0 || a.shape(1) == 0 || a.shape(0) > maxSide || a.shape(1) > maxSide)
        usage(which + " is " + std::to_string(a.shape(0)) + " x " + std::to_string(a.shape(1)) +
              "; a page has 1 to 2147483647 rows and columns");
    page.base = static_cast<const uint8_t*>(a.data());
    page.rowStep = a.strides(0);
    page.colStep = a.strides(1);
    page.height = static_cast<int32_t>(a.shape(0));
    page.width = static_cast<int32_t>(a.shape(1));
    // A uint8 page is a mask of 0 and 255: any other level is a gray page
    // given by mistake, which a threshold here would silently decide.
    if (mask)
        for (int32_t y = 0; y < page.height; ++y)
            for (int32_t x = 0; x < page.width; ++x) {
                const uint8_t v = page.base[static_cast<std::ptrdiff_t>(y) * page.rowStep +
                                            static_cast<std::ptrdiff_t>(x) * page.colStep];
                if (v != 0 && v != 255)
                    usage(which + " holds " + std::to_string(v) + " at row " + std::to_string(y) +
                          ", column " + std::to_string(x) +
                          "; a uint8 page holds 0 (black) and 255 (white) only");
            }
    return page;
}

io::BilevelImage packPage(const BoolPage& page, double dpiX, double dpiY) {
    io::BilevelImage image;
    image.width = page.width;
    image.height = page.height;
    image.dpiX = dpiX;
    image.dpiY = dpiY;
    const std::size_t rowBytes = image.rowBytes();
    image.bits.assign(rowBytes * static_cast<std::size_t>(page.height), 0xFF);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* from = page.base + static_cast<std::ptrdiff_t>(y) * page.rowStep;
        uint8_t* to = image.bits.data() + static_cast<std::size_t>(y) * rowBytes;
        for (int32_t x = 0; x < page.width; ++x)
            if (from[static_cast<std::ptrdiff_t>(x) * page.colStep] == 0)
                to[x / 8] = static_cast<uint8_t>(to[x / 8] & ~(0x80u >> (x % 8)));
    }
    return image;
}

// Every file complete before the first is put in place; PNG takes one file a
// page, numbered as the command numbers them. The command's run does the
// same for a job's pages; its writer of a job's files is not exposed.
std::vector<std::string> writeFiles(const std::string& path, io::OutputFormat format,
                                    const std::vector<BoolPage>& pages, double dpiX, double dpiY) {
    cli::JobPlan names;
    names.format = format;
    names.output = path;
    names.plannedPages = static_cast<int64_t>(pages.size());
    std::vector<std::unique_ptr<io::OutputFile>> files;
    const auto open = [&](const std::string& name) {
        files.push_back(std::make_unique<io::OutputFile>(name));
        return files.back().get();
    };
    const io::FormatRow& row = io::rowOf(format);
    const auto writeFile = [&](const std::string& name, std::size_t first, std::size_t count) {
        io::OutputFile* file = open(name);
        const std::unique_ptr<io::PageWriter> writer =
            row.openWriter({*file, file->descriptor()}, static_cast<int64_t>(count));
        for (std::size_t i = first; i < first + count; ++i)
            writer->addPage(packPage(pages[i], dpiX, dpiY));
        writer->finish();
    };
    if (row.onePagePerFile)
        for (std::size_t i = 0; i < pages.size(); ++i) writeFile(names.outputPath(i), i, 1);
    else
        writeFile(path, 0, pages.size());
    for (auto& file : files) file->finish();
    std::vector<std::string> written;
    for (auto& file : files) {
        file->commit();
        written.push_back(file->path());
    }
    return written;
}

// 0 (none) or a resolution the writers can keep; NaN fits none.
bool dpiFits(double dpi) { return dpi == 0 || io::plausibleDpi(dpi) == dpi; }

py::list pathList(const std::vector<std::string>& paths) {
    py::list list;
    for (const std::string& p : paths) list.append(py::bytes(p));
    return list;
}

py::list writePages(const std::string& path, const py::sequence& items,
                    const std::optional<std::string>& format, double dpiX, double dpiY) {
    checkedPath(path);
    const io::OutputFormat chosen = formatNamed(format, path);
    std::vector<BoolPage> pages;
    for (std::size_t i = 0; i < items.size(); ++i) pages.push_back(boolPage(items[i], i));
    if (pages.empty()) usage("pages is empty: there is nothing to write");
    if (!dpiFits(dpiX) || !dpiFits(dpiY))
        usage("dpi must be 0 (none) or 1 .. 50000000, got " + std::to_string(dpiX) + ", " +
              std::to_string(dpiY));
    std::vector<std::string> written;
    Failure failure;
    {
        py::gil_scoped_release release;
        const ForkStep step;
        failure = guarded([&] { written = writeFiles(path, chosen, pages, dpiX, dpiY); });
    }
    if (failure.code != cli::kExitOk) {
        failure.message = path + ": " + failure.message;
        raiseFailure(failure, path);
    }
    return pathList(written);
}

// ---------------------------------------------------------------------------
// The command's run.

// The region and contrast checks of the command's options.
std::optional<cli::Region> regionSetting(const std::optional<std::vector<int64_t>>& region) {
    if (!region) return std::nullopt;
    const std::vector<int64_t>& v = *region;
    if (v.size() != 4) usage("region must be (x, y, width, height)");
    for (int64_t value : v)
        if (value < std::numeric_limits<int32_t>::min() ||
            value > std::numeric_limits<int32_t>::max())
            usage("region values must be 32-bit integers");
    if (v[0] < 0 || v[1] < 0) usage("region x and y must not be negative");
    if (v[2] < kMinimumRegionSide || v[3] < kMinimumRegionSide)
        usage("region must be at least " + cli::smallestRegionText() + " pixels");
    return cli::Region{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                       static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3])};
}

// None is auto.
cli::ContrastSetting contrastSetting(std::optional<int64_t> contrast) {
    if (!contrast) return std::nullopt;
    if (!cli::contrastInRange(*contrast))
        usage("contrast " + std::to_string(*contrast) + " is outside " + cli::contrastRangeText());
    return static_cast<int32_t>(*contrast);
}

// planRun on the request, with the GIL released; a run that must not start
// is raised.
cli::RunPlan planOrRaise(const cli::RunRequest& request) {
    cli::RunPlan plan;
    std::string error;
    int code = cli::kExitOk;
    Failure failure;
    {
        // No fork step: the plan reads FIFO inputs whole, and renders nothing.
        py::gil_scoped_release release;
        failure = guarded([&] {
            code = cli::planRun(request, io::InputOptions{}, io::ReadLimits{}, &plan, &error);
        });
    }
    if (failure.code == cli::kExitOk && code != cli::kExitOk) failure = {code, error};
    if (failure.code != cli::kExitOk)
        raiseFailure(failure, failure.code == cli::kExitUsage || request.output.empty()
                                  ? std::nullopt
                                  : std::optional<std::string>(request.output));
    return plan;
}

cli::RunRequest makeRequest(std::vector<std::string> inputs,
                            const std::optional<std::string>& output,
                            const std::optional<std::string>& format) {
    for (const std::string& input : inputs) checkedPath(input);
    if (output) checkedPath(*output);
    cli::RunRequest r;
    r.inputs = std::move(inputs);
    r.output = output.value_or(std::string());
    r.format = format.value_or(std::string());
    return r;
}

// [(input, [files it writes], refusal code, refusal)]: the command's names
// and verdicts for a run, with nothing read but what names need.
py::list planFiles(const std::vector<std::string>& inputs, const std::optional<std::string>& output,
                   const std::optional<std::string>& format) {
    const cli::RunPlan planned = planOrRaise(makeRequest(inputs, output, format));
    py::list jobs;
    for (const cli::JobPlan& job : planned.jobs) {
        std::vector<std::string> paths;
        for (const cli::PlannedWrite& w : job.writes()) paths.push_back(w.path);
        const std::string refusal =
            job.refusal.empty() ? std::string() : job.input + ": " + job.refusal;
        jobs.append(py::make_tuple(py::bytes(job.input), pathList(paths), job.refusalCode,
                                   py::bytes(refusal)));
    }
    return jobs;
}

// (files written, pages) of one job run as the command runs it.
// The command's memory budget (its --memory default), one for the module:
// calls on several threads share it as the command's workers do, so that
// pages wait for room rather than all being held at once.
constexpr uint64_t kBudgetBytes = uint64_t{1024} << 20;

// The module's run threads (threadPool() is their pool).
cli::RunThreads& runThreads() {
    static PerProcess<cli::RunThreads> threads;
    return threads.get();
}

// The budget of one process, made at first use with the GIL held. A child
// of fork makes its own: the parent's copy counts the pages its other
// threads held at the fork, which nothing in the child would give back.
cli::MemoryBudget& memoryBudget() {
    static cli::MemoryBudget* budget = nullptr;
    static pid_t owner = 0;
    if (budget == nullptr || owner != getpid()) {
        budget = new cli::MemoryBudget(kBudgetBytes);
        owner = getpid();
    }
    return *budget;
}

// What ends a run between two pages: the exception of a Python signal
// handler (KeyboardInterrupt for Ctrl-C), kept until the GIL is back.
struct Interrupted : std::exception {
    const char* what() const noexcept override { return "interrupted"; }
};

// threads: none for the module's run threads, shared with the other calls
// in flight as the command's workers share theirs; 1 for the calling
// thread alone; more for a pool of that many (at most the cores the process
// may use) for this call's pages alone.
py::tuple binarizeFile(const std::string& input, const std::optional<std::string>& output,
                       const std::optional<std::vector<int64_t>>& region,
                       std::optional<int64_t> contrast, const std::optional<std::string>& format,
                       const std::optional<std::string>& pages, std::optional<int64_t> threads) {
    checkedPath(input);
    if (threads.has_value() && *threads < 1)
        usage("threads must be None or an integer >= 1, got " + std::to_string(*threads));
    cli::JobSettings settings;
    settings.budget = &memoryBudget();
    settings.region = regionSetting(region);
    settings.contrast = contrastSetting(contrast);
    cli::RunRequest request = makeRequest({input}, output, format);
    std::string pagesError;
    if (pages.has_value() && !request.pages.parse(*pages, &pagesError))
        usage("pages " + *pages + ": " + pagesError);
    cli::RunPlan planned = planOrRaise(request);
    const cli::JobPlan& job = planned.jobs.front();
    std::optional<cli::RunThreads> own;
    cli::Workspace workspace;
    if (!threads.has_value()) {
        workspace.threads = &runThreads();
    } else if (*threads > 1) {
        own.emplace(
            static_cast<int32_t>(std::min<int64_t>(*threads, frontend::ThreadPool::usableCores())));
        workspace.threads = &*own;
    }
    // Signals reach Python's handlers on the main thread only; there, after
    // each page, the handlers run (Ctrl-C raises KeyboardInterrupt), and an
    // exception they raise ends the run with nothing written. Between pages
    // the fork step is left, so that a fork waits one page at most.
    const bool mainThread = py::module_::import("threading")
                                .attr("main_thread")()
                                .is(py::module_::import("threading").attr("current_thread")());
    std::optional<py::error_already_set> interrupt;
    ForkStep step(false);  // entered once the GIL is released
    settings.pageDone = [&] {
        if (!mainThread) return;
        step.leave();
        {
            py::gil_scoped_acquire hold;
            if (PyErr_CheckSignals() != 0) interrupt.emplace();
        }
        if (interrupt) throw Interrupted();
        step.enter();
    };
    cli::JobOutcome outcome;
    {
        py::gil_scoped_release release;
        step.enter();
        outcome = cli::runJob(job, settings, &workspace);
        step.leave();
    }
    if (interrupt) throw std::move(*interrupt);
    if (outcome.code != cli::kExitOk) raiseFailure({outcome.code, outcome.message}, input);
    return py::make_tuple(pathList(outcome.record["written"].get<std::vector<std::string>>()),
                          outcome.pages);
}

}  // namespace

frontend::ThreadPool& threadPool() { return runThreads().pool(); }

void addFileFunctions(py::module_& m) {
    py::object base = py::reinterpret_borrow<py::object>(PyExc_Exception);
    m.attr("FileError") = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "morvane._native.FileError",
        "A failure of the file functions: (exit code, message, file), all as the command "
        "reports them; the package raises its own classes instead.",
        base.ptr(), nullptr));

    py::class_<Pages>(m, "Pages", "The pages of one file, decoded one at a time.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Pages::next)
        .def_property_readonly("count", &Pages::count,
                               "The number of pages the file's headers give.");
    m.def("open_file", &openFile, py::arg("path"),
          "open_file(path)\n--\n\nThe pages of the file at a path (bytes).");
    m.def("open_buffer", &openBuffer, py::arg("data"),
          "open_buffer(data)\n--\n\nThe pages of a file's bytes.");
    m.def("write", &writePages, py::arg("path"), py::arg("pages"), py::arg("format"),
          py::arg("dpi_x"), py::arg("dpi_y"),
          "write(path, pages, format, dpi_x, dpi_y)\n--\n\n"
          "Writes bool pages (True white) or uint8 pages (255 white, 0 black) to a path "
          "(bytes); returns the paths written.");
    m.def("readable_extensions", &io::readableExtensions,
          "readable_extensions()\n--\n\n"
          "The file name extensions of the formats the readers take, lower case with their dot.");
    m.def("plan", &planFiles, py::arg("inputs"), py::arg("output"), py::arg("format"),
          "plan(inputs, output, format)\n--\n\n"
          "The command's plan of a run: (input, files, refusal code, refusal) for each input.");
    installForkLock();
    m.def("binarize_file", &binarizeFile, py::arg("input"), py::arg("output"), py::arg("region"),
          py::arg("contrast"), py::arg("format"), py::arg("pages"), py::arg("threads"),
          "binarize_file(input, output, region, contrast, format, pages, threads)\n--\n\n"
          "One job as the command runs it; contrast None for auto, pages as --pages names "
          "them, threads None for the module's. Returns (files written, pages binarized).");
}

}  // namespace morvane::python
