// The Python package's native module: numpy pages in, numpy bilevel images
// and analysis dicts out. The library wants a bottom-up page whose stride is a multiple of 4;
// numpy arrays are top-down with any strides, so every call copies the region
// into such a buffer and calls the library on the copy at (0, 0). The copy,
// the library call and the unpacking run without the GIL. A call with
// threads spreads a large page over a share of the module's thread pool.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "analysis.h"
#include "morvane.h"
#include "page_contrast.h"
#include "per_process.h"
#include "pipeline/pipeline.h"
#include "pipeline/validate.h"
#include "thread_pool.h"

#ifdef MORVANE_PYTHON_TEST_HEAP
#include "support/counting_heap.h"
#else
#include "morvane_files.h"
#endif

// The package's native part, morvane._native; the test twin is built under
// another name.
#ifndef MORVANE_PYTHON_MODULE_NAME
#define MORVANE_PYTHON_MODULE_NAME _native
#endif
#ifndef MORVANE_VERSION_STRING
#define MORVANE_VERSION_STRING "0"
#endif

namespace py = pybind11;

namespace {

// The library's own limits on a region and a contrast.
constexpr int64_t kMinRegionSide = morvane::kMinimumRegionSide;
constexpr int32_t kMaxContrast = morvane::kContrastLimit;
// The widest region whose 4-aligned source stride still fits a signed 32-bit
// imageStride.
constexpr int64_t kMaxRegionWidth = (std::numeric_limits<int32_t>::max() / 4) * 4;

[[noreturn]] void badArgument(const std::string& message) { throw py::value_error(message); }

// A page as the binding found it: element (x, y) is base + y*rowStep + x*colStep.
struct Page {
    py::array array;  // keeps the caller's pixels alive while the GIL is released
    const uint8_t* base = nullptr;
    int64_t rowStep = 0;
    int64_t colStep = 0;
    int64_t width = 0;
    int64_t height = 0;
};

// The region: its page offsets, and its size as the library takes it.
struct Region {
    int64_t x = 0;
    int64_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct Call {
    Page page;
    Region region;
    morvane::frontend::ContrastSetting contrast;  // none: auto
};

Page readPage(py::handle gray) {
    if (gray.is_none()) badArgument("gray must be a 2-D uint8 array, got None");
    py::module_ numpy = py::module_::import("numpy");
    py::object converted;
    try {
        converted = numpy.attr("asarray")(gray);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) throw;
        badArgument(std::string("gray cannot be read as an array: ") + e.what());
    }
    if (!py::isinstance<py::array>(converted)) badArgument("gray cannot be read as an array");
    Page page;
    page.array = py::reinterpret_borrow<py::array>(converted);
    const py::array& a = page.array;
    if (a.ndim() != 2) {
        std::string message =
            "gray must be a 2-D array (rows, columns), got " + std::to_string(a.ndim()) + "-D";
        if (a.ndim() == 3) message += "; convert colour pages to gray first (Pillow mode 'L')";
        badArgument(message);
    }
    py::dtype dtype = a.dtype();
    if (dtype.kind() != 'u' || dtype.itemsize() != 1)
        badArgument("gray must have dtype uint8, got " + py::str(dtype).cast<std::string>());
    page.height = a.shape(0);
    page.width = a.shape(1);
    if (page.width == 0 || page.height == 0)
        badArgument("gray is empty (" + std::to_string(page.height) + " x " +
                    std::to_string(page.width) + ")");
    page.base = static_cast<const uint8_t*>(a.data());
    page.rowStep = a.strides(0);
    page.colStep = a.strides(1);
    return page;
}

// An integer argument as Python's index protocol gives it (int, numpy integers,
// bool), or a ValueError naming it.
int64_t readInteger(py::handle value, const char* name) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        badArgument(std::string(name) + " must be an integer, got " +
                    py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    }
    int overflow = 0;
    long long result = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0)
        return overflow > 0 ? std::numeric_limits<int64_t>::max()
                            : std::numeric_limits<int64_t>::min();
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return result;
}

std::string show(int64_t v) { return std::to_string(v); }

// The region checks in the library's order, against the page as numpy sees
// it (its padding, if any, is the binding's own and holds no pixels).
Region readRegion(py::handle region, const Page& page) {
    int64_t x = 0, y = 0, w = page.width, h = page.height;
    if (!region.is_none()) {
        if (!PySequence_Check(region.ptr()) || py::isinstance<py::str>(region) ||
            py::isinstance<py::bytes>(region) || PySequence_Size(region.ptr()) != 4) {
            PyErr_Clear();
            badArgument("region must be a sequence (x, y, width, height)");
        }
        py::sequence items = py::reinterpret_borrow<py::sequence>(region);
        x = readInteger(items[0], "region x");
        y = readInteger(items[1], "region y");
        w = readInteger(items[2], "region width");
        h = readInteger(items[3], "region height");
    }
    if (x < 0) badArgument("region x must be >= 0, got " + show(x));
    if (y < 0) badArgument("region y must be >= 0, got " + show(y));
    if (x >= page.width)
        badArgument("region x " + show(x) + " lies outside the page (width " + show(page.width) +
                    ")");
    if (y >= page.height)
        badArgument("region y " + show(y) + " lies outside the page (height " + show(page.height) +
                    ")");
    if (w < kMinRegionSide)
        badArgument("region width must be at least " + show(kMinRegionSide) + " pixels, got " +
                    show(w));
    if (h < kMinRegionSide)
        badArgument("region height must be at least " + show(kMinRegionSide) + " pixels, got " +
                    show(h));
    if (w > page.width - x)
        badArgument("region width " + show(w) + " at x " + show(x) +
                    " reaches past the page's right edge (width " + show(page.width) + ")");
    if (h > page.height - y)
        badArgument("region height " + show(h) + " at y " + show(y) +
                    " reaches past the page's bottom edge (height " + show(page.height) + ")");
    if (w > kMaxRegionWidth)
        badArgument("region width " + show(w) + " exceeds the library's limit of " +
                    show(kMaxRegionWidth) + " pixels");
    if (h > std::numeric_limits<int32_t>::max())
        badArgument("region height " + show(h) + " exceeds the library's limit of " +
                    show(std::numeric_limits<int32_t>::max()) + " pixels");
    // The library's page coordinates are 32-bit, but the binding hands it only
    // the region, so only the region's size has to fit.
    return {x, y, static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

// "auto" (that spelling alone: a near miss is more likely a mistake than a
// request) or an integer within the library's range.
morvane::frontend::ContrastSetting readContrast(py::handle contrast) {
    if (py::isinstance<py::str>(contrast)) {
        const std::string text = contrast.cast<std::string>();
        if (text == morvane::frontend::kAutoContrast) return std::nullopt;
        badArgument("contrast must be 'auto' or an integer in " + show(-kMaxContrast) + " .. " +
                    show(kMaxContrast) + ", got " + py::repr(contrast).cast<std::string>());
    }
    int64_t c = readInteger(contrast, "contrast");
    if (c > kMaxContrast || c < -kMaxContrast)
        badArgument("contrast must be in " + show(-kMaxContrast) + " .. " + show(kMaxContrast) +
                    ", got " + show(c));
    return static_cast<int32_t>(c);
}

Call readCall(py::handle gray, py::handle region, py::handle contrast) {
    Call call;
    call.page = readPage(gray);
    call.region = readRegion(region, call.page);
    call.contrast = readContrast(contrast);
    return call;
}

// The threads a call asked for: None (0 here) for every core the process
// may use, or a count of 1 or more. A bool (Python's or numpy's) is refused
// although it converts to an integer: threads=True is a mistake, not one
// thread.
int64_t readThreads(py::handle threads) {
    if (threads.is_none()) return 0;
    const bool isBool = PyBool_Check(threads.ptr()) ||
                        py::isinstance(threads, py::module_::import("numpy").attr("bool_"));
    if (isBool || !PyIndex_Check(threads.ptr()))
        badArgument("threads must be None or an integer >= 1, got " +
                    py::str(py::type::handle_of(threads).attr("__name__")).cast<std::string>());
    const int64_t count = readInteger(threads, "threads");
    if (count < 1)
        badArgument("threads must be None or an integer >= 1, got " +
                    py::str(threads).cast<std::string>());
    return count;
}

// The module's thread pool, one for every call with threads: calls take a
// share of it, so that Python threads calling at once split its threads
// between them. The shipped module's is the pool of the file functions' run
// threads, so that binarize_file's pages and these calls share one pool.
morvane::frontend::ThreadPool& sharedPool() {
#ifdef MORVANE_PYTHON_TEST_HEAP
    static morvane::python::PerProcess<morvane::frontend::ThreadPool> pool;
    return pool.get();
#else
    return morvane::python::threadPool();
#endif
}

// The share of the pool a call of `threads` (as readThreads gives it) takes,
// or none where the call is Table_Bina_Ex's own: one thread asked for, or a
// region too small for the library to spread, which then needs no pool.
std::optional<morvane::frontend::PoolShare> poolShare(int64_t threads, const Region& region) {
    if (threads == 1 || int64_t{region.width} * region.height < morvane::kSmallestSharedPage)
        return std::nullopt;
    morvane::frontend::ThreadPool& pool = sharedPool();
    const int64_t share = threads == 0 ? pool.threads() : threads;
    return morvane::frontend::PoolShare(
        pool, static_cast<int32_t>(std::min<int64_t>(share, pool.threads())));
}

// The buffers of one library call: the region bottom-up with a 4-aligned
// stride, and the 1-bit output with the smallest stride the library accepts.
struct Buffers {
    std::unique_ptr<uint8_t[]> source;
    int32_t sourceStride = 0;
    std::unique_ptr<uint8_t[]> output;
    int32_t outputStride = 0;
    uint32_t outputSize = 0;
};

Buffers allocateBuffers(const Region& region) {
    Buffers b;
    const int64_t sourceStride = (static_cast<int64_t>(region.width) + 3) / 4 * 4;
    const int64_t outputStride = (static_cast<int64_t>(region.width) + 31) / 32 * 4;
    const uint64_t outputSize =
        static_cast<uint64_t>(outputStride) * static_cast<uint64_t>(region.height);
    if (outputSize > std::numeric_limits<uint32_t>::max())
        badArgument("region " + show(region.width) + " x " + show(region.height) +
                    " is too large: its 1-bit output would take " + show(int64_t(outputSize)) +
                    " bytes, and the library's output size is 32-bit (at most 4294967295)");
    const uint64_t sourceSize =
        static_cast<uint64_t>(sourceStride) * static_cast<uint64_t>(region.height);
    if (sourceSize > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    b.source.reset(new uint8_t[static_cast<std::size_t>(sourceSize)]);
    b.output.reset(new uint8_t[static_cast<std::size_t>(outputSize)]);
    b.sourceStride = static_cast<int32_t>(sourceStride);
    b.outputStride = static_cast<int32_t>(outputStride);
    b.outputSize = static_cast<uint32_t>(outputSize);
    return b;
}

// Calls work(first, last) on bands of the rows 0 ... rows - 1 that together
// cover each row once: over the share's threads when the call has one, in
// bands of 64 rows or more, else on the calling thread in one go. The copies
// into and out of the library's layout take about as long as the library
// itself on a large page, and their rows are independent.
template <typename Work>
void overRowBands(std::optional<morvane::frontend::PoolShare>& share, int32_t rows,
                  const Work& work) {
    const int32_t bands =
        share.has_value() ? std::min(share->threads(), std::max(1, rows / 64)) : 1;
    if (bands == 1) {
        work(0, rows);
        return;
    }
    auto band = [&](int32_t k) {
        work(morvane::bandStart(rows, bands, k), morvane::bandStart(rows, bands, k + 1));
    };
    morvane::runEach(*share, bands, band);
}

// Region rows first ... last - 1 (0 at the top): row r goes to source row
// height-1-r; the padding columns are set white so that the buffer is fully
// defined.
void copyRegion(const Page& page, const Region& region, Buffers& b, int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r) {
        uint8_t* to = b.source.get() + static_cast<std::size_t>(region.height - 1 - r) *
                                           static_cast<std::size_t>(b.sourceStride);
        const uint8_t* from = page.base + static_cast<std::ptrdiff_t>(region.y + r) * page.rowStep +
                              static_cast<std::ptrdiff_t>(region.x) * page.colStep;
        if (page.colStep == 1) {
            std::memcpy(to, from, static_cast<std::size_t>(region.width));
        } else {
            for (int32_t c = 0; c < region.width; ++c)
                to[c] = from[static_cast<std::ptrdiff_t>(c) * page.colStep];
        }
        std::memset(to + region.width, 0xFF,
                    static_cast<std::size_t>(b.sourceStride - region.width));
    }
}

// The region at the call's contrast: Table_Bina_Ex, or its form that
// spreads the page over a share of the pool, with the same bits and result
// codes; under auto, the region as it is when it is black and white, else
// the contrast chosen for it. With analysis, the call that made the output
// is recorded there, on this thread.
morvane::frontend::PageContrast runLibrary(const Call& call, Buffers& b,
                                           std::optional<morvane::frontend::PoolShare>& share,
                                           morvane::frontend::PageAnalysis* analysis = nullptr) {
    return morvane::frontend::binarizeAtSetting(
        b.source.get(), b.sourceStride, call.region.height, 0, 0, call.region.width,
        call.region.height, b.output.get(), b.outputSize, b.outputStride, call.contrast,
        share.has_value() ? &*share : nullptr, analysis);
}

void raiseForResult(int32_t result) {
    switch (result) {
        case RESULT_OK: return;
        case RESULT_BAD_ARGUMENT:
            throw py::value_error(
                "the library refused the source, region or contrast "
                "(RESULT_BAD_ARGUMENT)");
        case RESULT_BAD_OUTPUT:
            throw py::value_error("the library refused the output buffer (RESULT_BAD_OUTPUT)");
        case RESULT_NO_MEMORY:
            PyErr_SetString(PyExc_MemoryError,
                            "the library could not get a work buffer (RESULT_NO_MEMORY)");
            throw py::error_already_set();
        default:
            throw std::runtime_error("the library returned the unknown result " +
                                     std::to_string(result));
    }
}

// Entry [b] holds the 8 pixels of output byte b, leftmost first, 1 for white.
struct BitTable {
    std::array<std::array<uint8_t, 8>, 256> pixels{};
};
constexpr BitTable makeBitTable() {
    BitTable t{};
    for (std::size_t b = 0; b < 256; ++b)
        for (std::size_t i = 0; i < 8; ++i)
            t.pixels[b][i] = static_cast<uint8_t>((b >> (7 - i)) & 1u);
    return t;
}
constexpr BitTable kBits = makeBitTable();

// Rows first ... last - 1 of the result, top row 0, a byte a pixel.
void unpackRows(const Buffers& b, const Region& region, uint8_t* white, int32_t first,
                int32_t last) {
    const int32_t fullBytes = region.width / 8;
    const int32_t tail = region.width % 8;
    for (int32_t r = first; r < last; ++r) {
        const uint8_t* row = b.output.get() + static_cast<std::size_t>(region.height - 1 - r) *
                                                  static_cast<std::size_t>(b.outputStride);
        uint8_t* to = white + static_cast<std::size_t>(r) * static_cast<std::size_t>(region.width);
        for (int32_t i = 0; i < fullBytes; ++i)
            std::memcpy(to + 8 * i, kBits.pixels[row[i]].data(), 8);
        if (tail != 0)
            std::memcpy(to + 8 * fullBytes, kBits.pixels[row[fullBytes]].data(),
                        static_cast<std::size_t>(tail));
    }
}

// Rows first ... last - 1 of the result, top row 0, packed.
void flipRows(const Buffers& b, const Region& region, uint8_t* rows, int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r)
        std::memcpy(rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(b.outputStride),
                    b.output.get() + static_cast<std::size_t>(region.height - 1 - r) *
                                         static_cast<std::size_t>(b.outputStride),
                    static_cast<std::size_t>(b.outputStride));
}

// One call without the GIL: the region copied into the library's layout,
// the library run, and on success its rows handed to writeRows (a band of
// rows [first, last) at a time) for the array the caller returns.
template <typename WriteRows>
int32_t runCall(const Call& call, Buffers& b, std::optional<morvane::frontend::PoolShare>& share,
                WriteRows writeRows) {
    py::gil_scoped_release release;
    overRowBands(share, call.region.height, [&](int32_t first, int32_t last) {
        copyRegion(call.page, call.region, b, first, last);
    });
    const int32_t code = runLibrary(call, b, share).result;
    if (code == RESULT_OK) overRowBands(share, call.region.height, writeRows);
    return code;
}

py::array_t<bool> binarize(py::handle gray, py::handle region, py::handle contrast,
                           py::handle threads) {
    Call call = readCall(gray, region, contrast);
    std::optional<morvane::frontend::PoolShare> share =
        poolShare(readThreads(threads), call.region);
    Buffers b = allocateBuffers(call.region);
    py::array_t<bool> result({static_cast<py::ssize_t>(call.region.height),
                              static_cast<py::ssize_t>(call.region.width)});
    uint8_t* white = reinterpret_cast<uint8_t*>(result.mutable_data());
    raiseForResult(runCall(call, b, share, [&](int32_t first, int32_t last) {
        unpackRows(b, call.region, white, first, last);
    }));
    return result;
}

py::tuple binarizePacked(py::handle gray, py::handle region, py::handle contrast,
                         py::handle threads) {
    Call call = readCall(gray, region, contrast);
    std::optional<morvane::frontend::PoolShare> share =
        poolShare(readThreads(threads), call.region);
    Buffers b = allocateBuffers(call.region);
    py::array_t<uint8_t> rows(
        {static_cast<py::ssize_t>(call.region.height), static_cast<py::ssize_t>(b.outputStride)});
    uint8_t* to = rows.mutable_data();
    raiseForResult(runCall(call, b, share, [&](int32_t first, int32_t last) {
        flipRows(b, call.region, to, first, last);
    }));
    return py::make_tuple(rows, b.outputStride);
}

// The analysis under the same keys and nesting as one page record of the
// command's --explain document, so that tools can read either.
py::dict modeDict(const morvane::ModeRecord& m) {
    py::dict d;
    d["peakLevel"] = m.peakLevel;
    d["peakCount"] = m.peakCount;
    d["lowerBound"] = m.lowerBound;
    d["upperBound"] = m.upperBound;
    d["mass"] = m.mass;
    return d;
}

// A cut as stored (negative for the trailing edge of a dark band), with its
// position and kind spelled out.
py::list cutList(const std::vector<int32_t>& cuts) {
    py::list list;
    for (int32_t cut : cuts) {
        py::dict d;
        d["position"] = cut < 0 ? -static_cast<int64_t>(cut) : static_cast<int64_t>(cut);
        d["edge"] = cut < 0 ? "trailing" : "leading";
        d["stored"] = cut;
        list.append(d);
    }
    return list;
}

// A trial's score: a float, or "inf" / "-inf" as the --explain record
// spells the limits (float() reads either back).
py::object scoreObject(double score) {
    if (std::isinf(score)) return py::str(score > 0 ? "inf" : "-inf");
    return py::float_(score);
}

py::dict analysisDict(const morvane::frontend::PageAnalysis& a,
                      const morvane::frontend::PageContrast& contrast, const Call& call) {
    py::dict d;
    d["imageWidth"] = call.page.width;
    d["imageHeight"] = call.page.height;
    py::dict region;
    region["x"] = call.region.x;
    region["y"] = call.region.y;
    region["width"] = call.region.width;
    region["height"] = call.region.height;
    d["region"] = region;
    if (contrast.source == morvane::frontend::ContrastSource::bilevel)
        d["contrast"] = py::none();
    else
        d["contrast"] = contrast.contrast;
    d["contrastSource"] = morvane::frontend::contrastSourceName(contrast.source);
    py::list trials;
    for (const morvane::frontend::ContrastTrial& t : contrast.trials) {
        py::dict trial;
        trial["contrast"] = t.contrast;
        trial["score"] = scoreObject(t.score);
        trials.append(trial);
    }
    d["trials"] = trials;
    d["result"] = morvane::frontend::resultName(a.result);
    d["histogramType"] = a.histogramType;
    d["histogramTypeName"] = a.histogramType == 2 ? "jagged" : "smooth";
    d["pixelCount"] = a.pixelCount;
    py::list histogram;
    for (int64_t count : a.histogram) histogram.append(count);
    d["histogram"] = histogram;
    py::list modes;
    for (const morvane::ModeRecord& m : a.modes) modes.append(modeDict(m));
    d["modes"] = modes;
    d["modeCountAfterBackground"] = a.modeCountAfterBackground;
    d["rowCuts"] = cutList(a.rowCuts);
    d["columnCuts"] = cutList(a.colCuts);
    py::dict background;
    background["found"] = a.backgroundFound;
    background["mode"] =
        a.backgroundFound ? py::object(modeDict(a.backgroundMode)) : py::object(py::none());
    d["background"] = background;
    if (a.thresholdsKnown) {
        const morvane::ThresholdTrace& t = a.thresholds;
        py::dict before;
        before["otsu"] = t.otsuThreshold;
        before["base"] = t.baseThreshold;
        before["baseReplacedByOtsu"] = t.baseReplaced != 0;
        before["global"] = t.refinedGlobal;
        before["edge"] = t.edgeThreshold;
        py::dict after;
        after["base"] = t.finalBaseThreshold;
        after["global"] = t.finalGlobalThreshold;
        after["edge"] = t.finalEdgeThreshold;
        py::dict thresholds;
        thresholds["beforeContrast"] = before;
        thresholds["afterContrast"] = after;
        d["thresholds"] = thresholds;
        d["blockTolerance"] = t.blockTolerance;
    } else {
        d["thresholds"] = py::none();
        d["blockTolerance"] = py::none();
    }
    py::list cells;
    for (const morvane::CellRecord& c : a.cells) {
        py::dict cell;
        cell["left"] = c.left;
        cell["top"] = c.top;
        cell["right"] = c.right;
        cell["bottom"] = c.bottom;
        cell["threshold"] = c.threshold;
        cells.append(cell);
    }
    d["shadedCells"] = cells;
    py::list grid;
    for (int32_t r = 0; r < a.blockRows; ++r) {
        py::list row;
        for (int32_t c = 0; c < a.blockColumns; ++c)
            row.append(a.blockThresholds[static_cast<std::size_t>(r) *
                                             static_cast<std::size_t>(a.blockColumns) +
                                         static_cast<std::size_t>(c)]);
        grid.append(row);
    }
    py::dict blocks;
    blocks["size"] = morvane::kBlockSize;
    blocks["columns"] = a.blockColumns;
    blocks["rows"] = a.blockRows;
    blocks["thresholds"] = grid;
    d["blocks"] = blocks;
    return d;
}

py::dict analyze(py::handle gray, py::handle region, py::handle contrast) {
    Call call = readCall(gray, region, contrast);
    Buffers b = allocateBuffers(call.region);
    morvane::frontend::PageAnalysis analysis;
    morvane::frontend::PageContrast rendered;
    {
        py::gil_scoped_release release;
        copyRegion(call.page, call.region, b, 0, call.region.height);
        std::optional<morvane::frontend::PoolShare> none;
        rendered = runLibrary(call, b, none, &analysis);
    }
    raiseForResult(rendered.result);
    return analysisDict(analysis, rendered, call);
}

// The public functions, their types and their documentation are the package's
// (morvane/__init__.py). Here each docstring starts with the call's text
// signature, from which inspect.signature reads the names and defaults that
// the py::arg list of every function gives.
const char* kModuleDoc = "The native part of the morvane package; use the package's functions.";

std::string callDoc(const char* name, const char* parameters, const char* summary) {
    return std::string(name) + "(gray, region=None, contrast='auto'" + parameters + ")\n--\n\n" +
           summary;
}
constexpr const char* kThreadsParameter = ", *, threads=None";

}  // namespace

PYBIND11_MODULE(MORVANE_PYTHON_MODULE_NAME, m) {
    // pybind11's own signature line would name every parameter's type
    // "handle"; the docstrings carry signatures that inspect can read.
    py::options options;
    options.disable_function_signatures();
    m.doc() = kModuleDoc;
    m.attr("__version__") = MORVANE_VERSION_STRING;
    m.def("binarize", &binarize, py::arg("gray"), py::arg("region") = py::none(),
          py::arg("contrast") = morvane::frontend::kAutoContrast, py::kw_only(),
          py::arg("threads") = py::none(),
          callDoc("binarize", kThreadsParameter,
                  "The region's result as a bool array, True for white.")
              .c_str());
    m.def("binarize_packed", &binarizePacked, py::arg("gray"), py::arg("region") = py::none(),
          py::arg("contrast") = morvane::frontend::kAutoContrast, py::kw_only(),
          py::arg("threads") = py::none(),
          callDoc("binarize_packed", kThreadsParameter,
                  "The region's result as packed 1-bit rows, top row first, and their stride.")
              .c_str());
    m.def("analyze", &analyze, py::arg("gray"), py::arg("region") = py::none(),
          py::arg("contrast") = morvane::frontend::kAutoContrast,
          callDoc("analyze", "", "What the library found on the region, as a dict.").c_str());
#ifndef MORVANE_PYTHON_TEST_HEAP
    morvane::python::addFileFunctions(m);
#else
    // The test build links the counting heap, so that tests can make the
    // library's n-th work-buffer request fail.
    m.def("refuse_request", [](int64_t n) {
        morvane::testing::resetHeap();
        morvane::testing::refuseRequest(n);
    });
    m.def("heap_requests", [] { return morvane::testing::heapCounters().requests; });
    m.def("live_blocks", [] { return morvane::testing::heapCounters().liveBlocks; });
#endif
}
