// The Python package's native module: numpy pages in, numpy bilevel images
// and analysis dicts out. The library wants a bottom-up page whose stride is a multiple of 4;
// numpy arrays are top-down with any strides, so every call copies the region
// into such a buffer and calls the library on the copy at (0, 0). The copy,
// the library call and the unpacking run without the GIL. A call with
// threads spreads a large page over a share of the module's thread pool.
// Pages of other types (16-bit, float, bool, RGB and RGBA) are turned gray
// by the command's rule as they are copied, and the buffers are kept from
// call to call.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "imageio/gray_rule.h"
#include "morvane.h"
#include "page_contrast.h"
#include "per_process.h"
#include "pipeline/pipeline.h"
#include "pipeline/validate.h"
#include "thread_pool.h"
#include "unpack_bits.h"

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

// How a page's samples are stored: gray, or colour with 3 (RGB) or 4
// (RGBA) channels, of one of these types.
enum class Sample { U8, U16, F32, F64, Bool };

// A page as the binding found it: sample (x, y, channel k) is at
// base + y*rowStep + x*colStep + k*channelStep.
struct Page {
    py::array array;  // keeps the caller's pixels alive while the GIL is released
    const uint8_t* base = nullptr;
    int64_t rowStep = 0;
    int64_t colStep = 0;
    int64_t channelStep = 0;
    int64_t width = 0;
    int64_t height = 0;
    Sample sample = Sample::U8;
    int channels = 1;                    // 1 gray, 3 RGB, 4 RGBA
    std::array<int, 3> colour{0, 1, 2};  // the channels of red, green and blue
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

std::string typeName(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// The Pillow modes that are pages: gray of 1, 8 and 16 bits, colour with
// and without alpha, and palettes (which Pillow turns into their colours).
// Other modes ('F' holds 0 ... 255 floats, 'CMYK' and 'YCbCr' are 3 or 4
// channels that are not RGB) would be read wrongly as arrays.
bool pageMode(const std::string& mode) {
    return mode == "1" || mode == "L" || mode == "RGB" || mode == "RGBA" || mode == "P" ||
           mode == "PA" || mode.rfind("I;16", 0) == 0;
}

// A Pillow image as an array of what it shows: a palette image's indices
// are no gray levels, so it becomes its colours first. Anything else is
// returned as it came.
py::object pillowPixels(py::handle gray) {
    py::dict modules = py::module_::import("sys").attr("modules");
    if (!modules.contains("PIL.Image")) return py::reinterpret_borrow<py::object>(gray);
    if (!py::isinstance(gray, modules["PIL.Image"].attr("Image")))
        return py::reinterpret_borrow<py::object>(gray);
    const std::string mode = py::str(gray.attr("mode")).cast<std::string>();
    if (!pageMode(mode)) {
        py::tuple size = gray.attr("size");
        badArgument("gray is a Pillow image of mode '" + mode + "' (" +
                    py::str(size[0]).cast<std::string>() + " x " +
                    py::str(size[1]).cast<std::string>() +
                    "), which is not a page; give mode 'L', '1', 'I;16', 'RGB', 'RGBA' or 'P'");
    }
    if (mode == "P" || mode == "PA") {
        const bool alpha = mode == "PA" || py::dict(gray.attr("info")).contains("transparency");
        return gray.attr("convert")(alpha ? "RGBA" : "RGB");
    }
    return py::reinterpret_borrow<py::object>(gray);
}

[[noreturn]] void badPage(const py::array& a) {
    badArgument(
        "gray must be a 2-D gray page or a 3-D RGB or RGBA page of uint8, uint16, bool or "
        "float (0 ... 1), got " +
        py::str(a.dtype()).cast<std::string>() + " of shape " +
        py::str(a.attr("shape")).cast<std::string>());
}

// channels: "rgb" (the default) or "bgr" (OpenCV's order), for colour pages.
std::array<int, 3> colourOrder(py::handle channels) {
    if (!channels.is_none() && py::isinstance<py::str>(channels)) {
        const std::string name = channels.cast<std::string>();
        if (name == "rgb") return {0, 1, 2};
        if (name == "bgr") return {2, 1, 0};
    }
    badArgument("channels must be 'rgb' or 'bgr', got " + py::repr(channels).cast<std::string>());
}

Page readPage(py::handle gray, py::handle channels) {
    const std::array<int, 3> colour = colourOrder(channels);
    if (gray.is_none()) badArgument("gray must be a page (a 2-D or 3-D array), got None");
    py::module_ numpy = py::module_::import("numpy");
    py::object converted;
    try {
        converted = numpy.attr("asarray")(pillowPixels(gray));
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) throw;
        badArgument(std::string("gray cannot be read as an array: ") + e.what());
    }
    if (!py::isinstance<py::array>(converted)) badArgument("gray cannot be read as an array");
    py::array a = py::reinterpret_borrow<py::array>(converted);
    if (a.ndim() != 2 && a.ndim() != 3) badPage(a);
    py::dtype dtype = a.dtype();
    // Samples of the other byte order (Pillow's 'I;16B') and half floats
    // are taken in the machine's own form; numpy makes the copy.
    if (dtype.itemsize() > 1 && !py::bool_(dtype.attr("isnative")))
        a = a.attr("astype")(dtype.attr("newbyteorder")("="));
    else if (dtype.kind() == 'f' && dtype.itemsize() == 2)
        a = a.attr("astype")(numpy.attr("float32"));
    dtype = a.dtype();
    Page page;
    const char kind = dtype.kind();
    const py::ssize_t size = dtype.itemsize();
    if (kind == 'u' && size == 1) {
        page.sample = Sample::U8;
    } else if (kind == 'u' && size == 2) {
        page.sample = Sample::U16;
    } else if (kind == 'f' && size == 4) {
        page.sample = Sample::F32;
    } else if (kind == 'f' && size == 8) {
        page.sample = Sample::F64;
    } else if (kind == 'b' && a.ndim() == 2) {
        page.sample = Sample::Bool;
    } else {
        badPage(a);
    }
    if (a.ndim() == 3) {
        if (a.shape(2) != 3 && a.shape(2) != 4) badPage(a);
        page.channels = static_cast<int>(a.shape(2));
        page.channelStep = a.strides(2);
        page.colour = colour;
    }
    page.height = a.shape(0);
    page.width = a.shape(1);
    if (page.width == 0 || page.height == 0)
        badArgument("gray is empty (" + std::to_string(page.height) + " x " +
                    std::to_string(page.width) + ")");
    page.base = static_cast<const uint8_t*>(a.data());
    page.rowStep = a.strides(0);
    page.colStep = a.strides(1);
    page.array = std::move(a);
    return page;
}

// An integer argument as Python's index protocol gives it (int, numpy integers,
// bool), or a ValueError naming it. A value beyond 64 bits is held at the
// nearest 64-bit end for the checks; text keeps the value passed, for the
// messages.
struct Integer {
    int64_t value = 0;
    std::string text;
};

Integer readInteger(py::handle value, const char* name) {
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        badArgument(std::string(name) + " must be an integer, got " + typeName(value));
    }
    py::object owned = py::reinterpret_steal<py::object>(index);
    int overflow = 0;
    long long result = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (overflow != 0)
        return {overflow > 0 ? std::numeric_limits<int64_t>::max()
                             : std::numeric_limits<int64_t>::min(),
                py::str(owned).cast<std::string>()};
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    return {result, std::to_string(result)};
}

std::string show(int64_t v) { return std::to_string(v); }

// The region checks in the library's order, against the page as numpy sees
// it (its padding, if any, is the binding's own and holds no pixels).
Region readRegion(py::handle region, const Page& page) {
    Integer x{0, "0"}, y{0, "0"}, w{page.width, show(page.width)},
        h{page.height, show(page.height)};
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
    if (x.value < 0) badArgument("region x must be >= 0, got " + x.text);
    if (y.value < 0) badArgument("region y must be >= 0, got " + y.text);
    if (x.value >= page.width)
        badArgument("region x " + x.text + " lies outside the page (width " + show(page.width) +
                    ")");
    if (y.value >= page.height)
        badArgument("region y " + y.text + " lies outside the page (height " + show(page.height) +
                    ")");
    if (w.value < kMinRegionSide)
        badArgument("region width must be at least " + show(kMinRegionSide) + " pixels, got " +
                    w.text);
    if (h.value < kMinRegionSide)
        badArgument("region height must be at least " + show(kMinRegionSide) + " pixels, got " +
                    h.text);
    if (w.value > page.width - x.value)
        badArgument("region width " + w.text + " at x " + x.text +
                    " reaches past the page's right edge (width " + show(page.width) + ")");
    if (h.value > page.height - y.value)
        badArgument("region height " + h.text + " at y " + y.text +
                    " reaches past the page's bottom edge (height " + show(page.height) + ")");
    if (w.value > kMaxRegionWidth)
        badArgument("region width " + w.text + " exceeds the library's limit of " +
                    show(kMaxRegionWidth) + " pixels");
    if (h.value > std::numeric_limits<int32_t>::max())
        badArgument("region height " + h.text + " exceeds the library's limit of " +
                    show(std::numeric_limits<int32_t>::max()) + " pixels");
    // The library's page coordinates are 32-bit, but the binding hands it only
    // the region, so only the region's size has to fit.
    return {x.value, y.value, static_cast<int32_t>(w.value), static_cast<int32_t>(h.value)};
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
    const Integer c = readInteger(contrast, "contrast");
    if (c.value > kMaxContrast || c.value < -kMaxContrast)
        badArgument("contrast must be in " + show(-kMaxContrast) + " .. " + show(kMaxContrast) +
                    ", got " + c.text);
    return static_cast<int32_t>(c.value);
}

Call readCall(py::handle gray, py::handle region, py::handle contrast, py::handle channels) {
    Call call;
    call.page = readPage(gray, channels);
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
        badArgument("threads must be None or an integer >= 1, got " + typeName(threads));
    const int64_t count = readInteger(threads, "threads").value;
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

// Memory kept between calls: the region's copy, the library's output and
// the arrays of results, so that a program binarizing page after page maps
// and faults its buffers in once rather than on every call (a 35 MP page
// needs about 80 MB). Blocks are taken and given back with the GIL held,
// which guards the cache; what is kept idle stays under a cap, and
// morvane.release_buffers() frees it all. A child of fork has a copy of
// the parent's cache, consistent because the forking thread held the GIL.
class BufferCache {
public:
    struct Block {
        uint8_t* data = nullptr;
        std::size_t size = 0;
    };

    // A block of at least size bytes: an idle one no more than twice as
    // large, or a new one. Throws std::bad_alloc.
    Block take(std::size_t size) {
        std::size_t best = idle_.size();
        for (std::size_t i = 0; i < idle_.size(); ++i)
            if (idle_[i].size >= size && idle_[i].size / 2 <= size &&
                (best == idle_.size() || idle_[i].size < idle_[best].size))
                best = i;
        if (best != idle_.size()) {
            const Block block = idle_[best];
            idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(best));
            idleBytes_ -= block.size;
            return block;
        }
        void* data = std::malloc(size == 0 ? 1 : size);
        if (data == nullptr) throw std::bad_alloc();
        return {static_cast<uint8_t*>(data), size};
    }

    // Keeps a block for later calls, the oldest idle blocks freed first
    // to stay within the cap; a block larger than the cap is freed.
    void give(Block block) {
        if (block.data == nullptr) return;
        if (block.size > cap_) {
            std::free(block.data);
            return;
        }
        while (idleBytes_ + block.size > cap_) {
            std::free(idle_.front().data);
            idleBytes_ -= idle_.front().size;
            idle_.erase(idle_.begin());
        }
        idle_.push_back(block);
        idleBytes_ += block.size;
    }

    // Frees every idle block; returns the bytes freed.
    std::size_t release() {
        const std::size_t freed = idleBytes_;
        for (const Block& block : idle_) std::free(block.data);
        idle_.clear();
        idleBytes_ = 0;
        return freed;
    }

    std::size_t idleBytes() const { return idleBytes_; }
    void setCap(std::size_t cap) {
        cap_ = cap;
        while (idleBytes_ > cap_) {
            std::free(idle_.front().data);
            idleBytes_ -= idle_.front().size;
            idle_.erase(idle_.begin());
        }
    }

private:
    std::vector<Block> idle_;
    std::size_t idleBytes_ = 0;
    std::size_t cap_ = kDefaultCap;
    static constexpr std::size_t kDefaultCap = std::size_t{512} << 20;
};

// The module's cache, never destroyed: arrays it lent may be freed as late
// as the interpreter's exit.
BufferCache& bufferCache() {
    static BufferCache* cache = new BufferCache();
    return *cache;
}

// A cache block while a call holds it; given back with the GIL held.
class HeldBlock {
public:
    HeldBlock() = default;
    explicit HeldBlock(std::size_t size) : block_(bufferCache().take(size)) {}
    ~HeldBlock() { bufferCache().give(block_); }
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    HeldBlock(HeldBlock&& other) noexcept : block_(other.block_) { other.block_ = {}; }
    HeldBlock& operator=(HeldBlock&& other) noexcept {
        if (this != &other) {
            bufferCache().give(block_);
            block_ = other.block_;
            other.block_ = {};
        }
        return *this;
    }
    uint8_t* data() const { return block_.data; }
    // Hands the block to an array: it comes back to the cache when the
    // array is freed.
    py::capsule lend() {
        auto* lent = new BufferCache::Block(block_);
        block_ = {};
        return py::capsule(lent, [](void* p) {
            auto* block = static_cast<BufferCache::Block*>(p);
            bufferCache().give(*block);
            delete block;
        });
    }

private:
    BufferCache::Block block_;
};

// The buffers of one library call: the region bottom-up with a 4-aligned
// stride, and the 1-bit output with the smallest stride the library accepts.
struct Buffers {
    HeldBlock source;
    int32_t sourceStride = 0;
    HeldBlock output;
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
    b.source = HeldBlock(static_cast<std::size_t>(sourceSize));
    b.output = HeldBlock(static_cast<std::size_t>(outputSize));
    b.sourceStride = static_cast<int32_t>(sourceStride);
    b.outputStride = static_cast<int32_t>(outputStride);
    b.outputSize = static_cast<uint32_t>(outputSize);
    return b;
}

// A C-contiguous array of (rows, columns) bytes whose memory is a cache
// block, and that block's address for the call to fill.
template <typename T>
py::array_t<T> cachedArray(int64_t rows, int64_t columns, uint8_t** data) {
    HeldBlock block(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    *data = block.data();
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(rows),
                                            static_cast<py::ssize_t>(columns)};
    py::capsule owner = block.lend();
    return py::array_t<T>(shape, reinterpret_cast<T*>(*data), owner);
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

// The gray level of a pixel by the command's rule (cli/imageio's readers):
// gray passes through, or is rounded from 16 bits; colour is its luma,
// composited on white by its alpha. Floats are 0 ... 1, clipped, and
// rounded to 8 bits as a reader rounds a wider sample, half up.
template <typename T>
T load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename F>
uint32_t floatTo8(F value, bool* notANumber) {
    if (!(value == value)) {
        *notANumber = true;
        return 255;
    }
    const double clipped = value < 0 ? 0.0 : value > 1 ? 1.0 : static_cast<double>(value);
    return static_cast<uint32_t>(clipped * 255.0 + 0.5);
}

// Sample k of a pixel at 8 or 16 bits (maxValue 255 or 65535).
template <Sample S>
uint32_t sampleAt(const uint8_t* at, bool* notANumber) {
    if constexpr (S == Sample::U8) return *at;
    if constexpr (S == Sample::U16) return load<uint16_t>(at);
    if constexpr (S == Sample::F32) return floatTo8(load<float>(at), notANumber);
    if constexpr (S == Sample::F64) return floatTo8(load<double>(at), notANumber);
    if constexpr (S == Sample::Bool) return *at != 0 ? 255u : 0u;
}

template <Sample S>
constexpr uint32_t kMaxSample = S == Sample::U16 ? 65535u : 255u;

template <Sample S>
void convertRow(const Page& page, const uint8_t* from, int32_t width, uint8_t* to,
                bool* notANumber) {
    namespace gray = morvane::imageio::detail;
    constexpr uint32_t m = kMaxSample<S>;
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(page.colStep);
    if (page.channels == 1) {
        for (int32_t c = 0; c < width; ++c) {
            const uint32_t v = sampleAt<S>(from + c * step, notANumber);
            to[c] = S == Sample::U16 ? gray::toGray8(v, m, m) : static_cast<uint8_t>(v);
        }
        return;
    }
    const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(page.channelStep);
    const std::ptrdiff_t r = page.colour[0] * k, g = page.colour[1] * k, b = page.colour[2] * k;
    const bool alpha = page.channels == 4;
    for (int32_t c = 0; c < width; ++c) {
        const uint8_t* pixel = from + c * step;
        const uint32_t y =
            gray::luma(sampleAt<S>(pixel + r, notANumber), sampleAt<S>(pixel + g, notANumber),
                       sampleAt<S>(pixel + b, notANumber));
        const uint32_t a = alpha ? sampleAt<S>(pixel + 3 * k, notANumber) : m;
        to[c] = gray::toGray8(y, a, m);
    }
}

// A row of gray bytes copied as it is. A region larger than a cache holds
// is copied with streaming stores: the lines would be gone before the
// library reads them, and writing past the cache saves reading each line
// in before it is overwritten.
void copyBytes(uint8_t* to, const uint8_t* from, std::size_t count, bool streaming) {
#if defined(__SSE2__)
    if (streaming && count >= 64) {
        const std::size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
        std::memcpy(to, from, head);
        std::size_t i = head;
        for (; i + 16 <= count; i += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        std::memcpy(to + i, from + i, count - i);
        return;
    }
#else
    (void)streaming;
#endif
    std::memcpy(to, from, count);
}

constexpr uint64_t kStreamingBytes = uint64_t{24} << 20;

// Region rows first ... last - 1 (0 at the top): row r goes to source row
// height-1-r; the padding columns are set white so that the buffer is fully
// defined. A float page sets *notANumber where it holds a NaN.
void copyRegion(const Page& page, const Region& region, Buffers& b, int32_t first, int32_t last,
                bool* notANumber) {
    const bool streaming =
        static_cast<uint64_t>(b.sourceStride) * uint64_t(region.height) > kStreamingBytes;
    for (int32_t r = first; r < last; ++r) {
        uint8_t* to = b.source.data() + static_cast<std::size_t>(region.height - 1 - r) *
                                            static_cast<std::size_t>(b.sourceStride);
        const uint8_t* from = page.base + static_cast<std::ptrdiff_t>(region.y + r) * page.rowStep +
                              static_cast<std::ptrdiff_t>(region.x) * page.colStep;
        if (page.sample == Sample::U8 && page.channels == 1 && page.colStep == 1) {
            copyBytes(to, from, static_cast<std::size_t>(region.width), streaming);
        } else {
            switch (page.sample) {
                case Sample::U8:
                    convertRow<Sample::U8>(page, from, region.width, to, notANumber);
                    break;
                case Sample::U16:
                    convertRow<Sample::U16>(page, from, region.width, to, notANumber);
                    break;
                case Sample::F32:
                    convertRow<Sample::F32>(page, from, region.width, to, notANumber);
                    break;
                case Sample::F64:
                    convertRow<Sample::F64>(page, from, region.width, to, notANumber);
                    break;
                case Sample::Bool:
                    convertRow<Sample::Bool>(page, from, region.width, to, notANumber);
                    break;
            }
        }
        std::memset(to + region.width, 0xFF,
                    static_cast<std::size_t>(b.sourceStride - region.width));
    }
#if defined(__SSE2__)
    if (streaming) _mm_sfence();
#endif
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
        b.source.data(), b.sourceStride, call.region.height, 0, 0, call.region.width,
        call.region.height, b.output.data(), b.outputSize, b.outputStride, call.contrast,
        share.has_value() ? &*share : nullptr, analysis);
}

// Not a library result: the page held a NaN, found while it was copied.
constexpr int32_t kPageHasNaN = -1;

void raiseForResult(int32_t result) {
    switch (result) {
        case RESULT_OK: return;
        case kPageHasNaN:
            throw py::value_error("gray holds NaN; a float page holds levels 0 ... 1");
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

// Rows first ... last - 1 of the result, top row 0, a byte a pixel.
void unpackRows(const Buffers& b, const Region& region, uint8_t white, uint8_t* pixels,
                int32_t first, int32_t last) {
    const auto rowBits = [&](int32_t r) {
        return b.output.data() + static_cast<std::size_t>(region.height - 1 - r) *
                                     static_cast<std::size_t>(b.outputStride);
    };
    const auto rowPixels = [&](int32_t r) {
        return pixels + static_cast<std::size_t>(r) * static_cast<std::size_t>(region.width);
    };
    for (int32_t r = first; r < last; ++r)
        morvane::python::unpackRow(rowBits(r), region.width, white, rowPixels(r));
}

// Rows first ... last - 1 of the result, top row 0, packed.
void flipRows(const Buffers& b, const Region& region, uint8_t* rows, int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r)
        std::memcpy(rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(b.outputStride),
                    b.output.data() + static_cast<std::size_t>(region.height - 1 - r) *
                                          static_cast<std::size_t>(b.outputStride),
                    static_cast<std::size_t>(b.outputStride));
}

// The region copied into the library's layout, in bands; kPageHasNaN when
// a float page held a NaN, else RESULT_OK.
int32_t copyIn(const Call& call, Buffers& b, std::optional<morvane::frontend::PoolShare>& share) {
    std::atomic<bool> notANumber{false};
    overRowBands(share, call.region.height, [&](int32_t first, int32_t last) {
        bool seen = false;
        copyRegion(call.page, call.region, b, first, last, &seen);
        if (seen) notANumber.store(true, std::memory_order_relaxed);
    });
    return notANumber.load() ? kPageHasNaN : RESULT_OK;
}

// One call without the GIL: the region copied into the library's layout,
// the library run, and on success its rows handed to writeRows (a band of
// rows [first, last) at a time) for the array the caller returns.
template <typename WriteRows>
int32_t runCall(const Call& call, Buffers& b, std::optional<morvane::frontend::PoolShare>& share,
                WriteRows writeRows) {
    py::gil_scoped_release release;
    int32_t code = copyIn(call, b, share);
    if (code == RESULT_OK) code = runLibrary(call, b, share).result;
    if (code == RESULT_OK) overRowBands(share, call.region.height, writeRows);
    return code;
}

// The value a white pixel of binarize()'s result takes: True in a bool
// array (the default), 255 in a uint8 one.
uint8_t whiteFor(py::handle dtype, bool* boolResult) {
    if (dtype.is_none()) return 1;
    py::module_ numpy = py::module_::import("numpy");
    py::object chosen;
    try {
        chosen = numpy.attr("dtype")(dtype);
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_MemoryError)) throw;
        chosen = py::none();
    }
    if (!chosen.is_none()) {
        if (chosen.equal(numpy.attr("dtype")(numpy.attr("bool_")))) {
            *boolResult = true;
            return 1;
        }
        if (chosen.equal(numpy.attr("dtype")(numpy.attr("uint8")))) {
            *boolResult = false;
            return 255;
        }
    }
    badArgument("dtype must be numpy.bool_ (True for white) or numpy.uint8 (255 for white), got " +
                py::str(dtype).cast<std::string>());
}

py::array binarize(py::handle gray, py::handle region, py::handle contrast, py::handle threads,
                   py::handle channels, py::handle dtype) {
    Call call = readCall(gray, region, contrast, channels);
    bool boolResult = true;
    const uint8_t white = whiteFor(dtype, &boolResult);
    std::optional<morvane::frontend::PoolShare> share =
        poolShare(readThreads(threads), call.region);
    Buffers b = allocateBuffers(call.region);
    uint8_t* pixels = nullptr;
    py::array result =
        boolResult
            ? py::array(cachedArray<bool>(call.region.height, call.region.width, &pixels))
            : py::array(cachedArray<uint8_t>(call.region.height, call.region.width, &pixels));
    raiseForResult(runCall(call, b, share, [&](int32_t first, int32_t last) {
        unpackRows(b, call.region, white, pixels, first, last);
    }));
    return result;
}

py::tuple binarizePacked(py::handle gray, py::handle region, py::handle contrast,
                         py::handle threads, py::handle channels) {
    Call call = readCall(gray, region, contrast, channels);
    std::optional<morvane::frontend::PoolShare> share =
        poolShare(readThreads(threads), call.region);
    Buffers b = allocateBuffers(call.region);
    uint8_t* to = nullptr;
    py::array_t<uint8_t> rows = cachedArray<uint8_t>(call.region.height, b.outputStride, &to);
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
    // A call that succeeded has passed the threshold stage.
    if (!a.thresholdsKnown) throw std::runtime_error("the library reported no thresholds");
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

py::dict analyze(py::handle gray, py::handle region, py::handle contrast, py::handle channels) {
    Call call = readCall(gray, region, contrast, channels);
    Buffers b = allocateBuffers(call.region);
    morvane::frontend::PageAnalysis analysis;
    morvane::frontend::PageContrast rendered;
    {
        py::gil_scoped_release release;
        std::optional<morvane::frontend::PoolShare> none;
        rendered.result = copyIn(call, b, none);
        if (rendered.result == RESULT_OK) rendered = runLibrary(call, b, none, &analysis);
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
    return std::string(name) + "(gray, region=None, contrast='auto', *" + parameters + ")\n--\n\n" +
           summary;
}

#ifdef MORVANE_PYTHON_TEST_HEAP
// The page as the library gets it (top row first): the gray rule's result.
py::array_t<uint8_t> grayForTest(py::handle gray, py::handle channels) {
    Page page = readPage(gray, channels);
    const Region region{0, 0, static_cast<int32_t>(page.width), static_cast<int32_t>(page.height)};
    Buffers b = allocateBuffers(region);
    bool notANumber = false;
    copyRegion(page, region, b, 0, region.height, &notANumber);
    if (notANumber) raiseForResult(kPageHasNaN);
    py::array_t<uint8_t> out({page.height, page.width});
    for (int32_t r = 0; r < region.height; ++r)
        std::memcpy(out.mutable_data(r, 0),
                    b.source.data() + static_cast<std::size_t>(region.height - 1 - r) *
                                          static_cast<std::size_t>(b.sourceStride),
                    static_cast<std::size_t>(region.width));
    return out;
}

// Rows of packed bits unpacked by the plain or the vector form, for the
// tests that compare them.
py::array_t<uint8_t> unpackForTest(const py::array_t<uint8_t, py::array::c_style>& rows,
                                   int32_t width, uint8_t white, const std::string& form) {
    if (rows.ndim() != 2 || rows.shape(1) * 8 < width) throw py::value_error("rows too short");
    py::array_t<uint8_t> out({rows.shape(0), static_cast<py::ssize_t>(width)});
    for (py::ssize_t r = 0; r < rows.shape(0); ++r) {
        const uint8_t* from = rows.data(r, 0);
        uint8_t* to = out.mutable_data(r, 0);
        if (form == "plain") {
            morvane::python::unpackRowPlain(from, width, white, to);
#if defined(__SSE2__)
        } else if (form == "sse2") {
            morvane::python::unpackRowSse2(from, width, white, to);
#endif
#if defined(MORVANE_UNPACK_AVX2)
        } else if (form == "avx2" && morvane::python::haveAvx2()) {
            morvane::python::unpackRowAvx2(from, width, white, to);
#endif
        } else if (form == "module") {
            morvane::python::unpackRow(from, width, white, to);
        } else {
            throw py::value_error("no unpacking form " + form + " here");
        }
    }
    return out;
}
#endif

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
          py::arg("threads") = py::none(), py::arg("channels") = "rgb",
          py::arg("dtype") = py::none(),
          callDoc("binarize", ", threads=None, channels='rgb', dtype=None",
                  "The region's result, True (or 255 with dtype numpy.uint8) for white.")
              .c_str());
    m.def("binarize_packed", &binarizePacked, py::arg("gray"), py::arg("region") = py::none(),
          py::arg("contrast") = morvane::frontend::kAutoContrast, py::kw_only(),
          py::arg("threads") = py::none(), py::arg("channels") = "rgb",
          callDoc("binarize_packed", ", threads=None, channels='rgb'",
                  "The region's result as packed 1-bit rows, top row first, and their stride.")
              .c_str());
    m.def("analyze", &analyze, py::arg("gray"), py::arg("region") = py::none(),
          py::arg("contrast") = morvane::frontend::kAutoContrast, py::kw_only(),
          py::arg("channels") = "rgb",
          callDoc("analyze", ", channels='rgb'", "What the library found on the region, as a dict.")
              .c_str());
    m.def(
        "release_buffers", [] { return bufferCache().release(); },
        "release_buffers()\n--\n\nFrees the memory kept for later calls; returns its bytes.");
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
    m.def("unpack_bits", &unpackForTest, py::arg("rows"), py::arg("width"), py::arg("white"),
          py::arg("form"));
    m.def("gray_of", &grayForTest, py::arg("gray"), py::arg("channels") = "rgb");
    m.def("idle_buffer_bytes", [] { return bufferCache().idleBytes(); });
    m.def("set_buffer_cap", [](std::size_t cap) { bufferCache().setCap(cap); });
#endif
}
