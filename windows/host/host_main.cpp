// Calls Table_Bina_Ex the way a host program does and writes every output
// buffer to a file, so that runs on different platforms can be compared byte
// for byte.
//
// On Windows the program loads Morvane.dll with LoadLibrary and finds the
// function with GetProcAddress; on 32-bit x86 every call also goes through a
// small assembly caller that checks the stack pointer and the callee-saved
// registers around the call. Built for Linux, the same program calls the
// shared library it is linked with and is the reference.
//
//   morvane_dll_host OUTDIR     writes OUTDIR/results.txt and one .out file
//                               per call; exits 1 if any check failed
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "cases.h"
#include "morvane.h"
#include "pages.h"

namespace morvane::host {
namespace {

using Entry = int32_t(MORVANE_CDECL*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, uint8_t*, uint32_t, int32_t, int32_t);

// The eleven arguments of one call.
struct Call {
    const uint8_t* image;
    int32_t imageStride, imageHeight, regionX, regionY, regionWidth, regionHeight;
    uint8_t* output;
    uint32_t outputSize;
    int32_t outputStride, contrast;
};

int32_t callThroughPointer(Entry entry, const Call& c) {
    return entry(c.image, c.imageStride, c.imageHeight, c.regionX, c.regionY, c.regionWidth,
                 c.regionHeight, c.output, c.outputSize, c.outputStride, c.contrast);
}

}  // namespace
}  // namespace morvane::host

#if defined(_WIN32) && defined(__i386__)
// int32_t morvaneCallChecked(Entry entry, const uint32_t args[11],
//                            int32_t* stackDelta, int32_t* registerFaults,
//                            uint32_t misalign)
//
// Pushes the eleven arguments last first, as a caller-cleans-up caller does,
// and calls entry with the stack pointer misalign bytes (0, 4, 8 or 12) below
// a multiple of 16 at the call: 32-bit Windows code only keeps the stack
// 4-byte aligned, so the library must not count on more. *stackDelta is the stack pointer after the
// return minus the stack pointer at the call: 0 when the callee left its arguments for the caller
// to remove (44 if it removed them itself). *registerFaults has bit 0 set if ebx, bit 1 if esi, bit
// 2 if edi was not preserved.
extern "C" int32_t morvaneCallChecked(morvane::host::Entry entry, const uint32_t* args,
                                      int32_t* stackDelta, int32_t* registerFaults,
                                      uint32_t misalign);
asm(R"(
    .text
    .globl _morvaneCallChecked
_morvaneCallChecked:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl  $4, %esp              # -16(%ebp): the stack pointer at the call
    andl  $-16, %esp
    subl  24(%ebp), %esp        # misalign
    subl  $4, %esp              # 4 + 44 bytes of arguments: aligned at the call
    movl  12(%ebp), %esi
    movl  $10, %ecx
1:  pushl (%esi,%ecx,4)
    decl  %ecx
    jns   1b
    movl  $0x5EB1C0DE, %ebx     # markers in the callee-saved registers
    movl  $0x51DEC0DE, %esi
    movl  %esp, %edi
    movl  %esp, -16(%ebp)
    call  *8(%ebp)
    movl  %esp, %ecx
    subl  -16(%ebp), %ecx
    movl  16(%ebp), %edx
    movl  %ecx, (%edx)
    xorl  %ecx, %ecx
    cmpl  $0x5EB1C0DE, %ebx
    je    2f
    orl   $1, %ecx
2:  cmpl  $0x51DEC0DE, %esi
    je    3f
    orl   $2, %ecx
3:  cmpl  %edi, -16(%ebp)
    je    4f
    orl   $4, %ecx
4:  movl  20(%ebp), %edx
    movl  %ecx, (%edx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
#endif

namespace morvane::host {
namespace {

constexpr std::size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xC3;
// More than any case needs (the largest output is 1200 x 900 bits).
constexpr std::size_t kLargestOutput = std::size_t{1} << 24;

// An output buffer with guard bytes before and after it.
class GuardedBuffer {
public:
    GuardedBuffer(std::size_t size, uint8_t fill)
        : size_(std::min(size, kLargestOutput)), bytes_(size_ + 2 * kGuardBytes, kGuardByte) {
        std::fill(bytes_.begin() + kGuardBytes, bytes_.end() - kGuardBytes, fill);
    }
    uint8_t* data() { return bytes_.data() + kGuardBytes; }
    const uint8_t* data() const { return bytes_.data() + kGuardBytes; }
    std::size_t size() const { return size_; }
    bool guardsIntact() const {
        for (std::size_t i = 0; i < kGuardBytes; ++i)
            if (bytes_[i] != kGuardByte || bytes_[kGuardBytes + size_ + i] != kGuardByte)
                return false;
        return true;
    }
    bool allEqual(uint8_t value) const {
        for (std::size_t i = 0; i < size_; ++i)
            if (data()[i] != value) return false;
        return true;
    }

private:
    std::size_t size_;
    std::vector<uint8_t> bytes_;
};

uint64_t fnv1a(const uint8_t* bytes, std::size_t n) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

class Host {
public:
    Host(Entry entry, std::string outDir) : entry_(entry), outDir_(std::move(outDir)) {}

    bool open() {
        results_ = std::fopen((outDir_ + "/results.txt").c_str(), "wb");
        return results_ != nullptr;
    }
    ~Host() {
        if (results_ != nullptr) std::fclose(results_);
    }

    void fail(const std::string& id, const std::string& what) {
        ++failures_;
        std::printf("FAIL %s: %s\n", id.c_str(), what.c_str());
    }
    int failures() const { return failures_; }
    int calls() const { return calls_; }

    // The call as a host's compiler makes it, through the typed pointer; on
    // 32-bit x86, first through the checking caller as well.
    int32_t call(const std::string& id, const Call& c) {
        ++calls_;
#if defined(_WIN32) && defined(__i386__)
        const uint32_t args[11] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.image)),
                                   static_cast<uint32_t>(c.imageStride),
                                   static_cast<uint32_t>(c.imageHeight),
                                   static_cast<uint32_t>(c.regionX),
                                   static_cast<uint32_t>(c.regionY),
                                   static_cast<uint32_t>(c.regionWidth),
                                   static_cast<uint32_t>(c.regionHeight),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.output)),
                                   c.outputSize,
                                   static_cast<uint32_t>(c.outputStride),
                                   static_cast<uint32_t>(c.contrast)};
        int32_t stackDelta = -1, registerFaults = -1;
        const uint32_t misalign = static_cast<uint32_t>(calls_ % 4) * 4;
        const int32_t result =
            morvaneCallChecked(entry_, args, &stackDelta, &registerFaults, misalign);
        if (stackDelta != 0)
            fail(id,
                 "stack pointer moved by " + std::to_string(stackDelta) + " bytes across the call");
        if (registerFaults != 0)
            fail(id, "callee-saved registers not preserved (mask " +
                         std::to_string(registerFaults) + ")");
        return result;
#else
        (void)id;
        return callThroughPointer(entry_, c);
#endif
    }

    // Writes the output bytes to OUTDIR/id.out and a line to results.txt.
    void record(const std::string& id, int32_t result, const uint8_t* bytes, std::size_t n) {
        std::fprintf(results_, "%s result=%" PRId32 " bytes=%zu fnv1a=%016" PRIx64 "\n", id.c_str(),
                     result, n, fnv1a(bytes, n));
        std::FILE* file = std::fopen((outDir_ + "/" + id + ".out").c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes, 1, n, file) != n)
            fail(id, "cannot write output file");
        if (file != nullptr) std::fclose(file);
    }

    void runArgumentCases() {
        const Page page = makePage(PageKind::Form, kArgumentPageWidth, kArgumentPageHeight, 77);
        const std::vector<ArgumentCase> cases = argumentCases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ArgumentCase& a = cases[i];
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "arg-%02zu-", i);
            const std::string id = prefix + a.name;
            // A description that claims more than this holds is refused
            // before the buffer is touched.
            const std::size_t held = a.outputSize < 4096u ? a.outputSize : 4096u;
            GuardedBuffer out(held, 0xA5);
            const Page before = page;
            const Call c{a.nullImage ? nullptr : page.pixels.data(),
                         a.imageStride,
                         a.imageHeight,
                         a.regionX,
                         a.regionY,
                         a.regionWidth,
                         a.regionHeight,
                         a.nullOutput ? nullptr : out.data(),
                         a.outputSize,
                         a.outputStride,
                         a.contrast};
            const int32_t result = call(id, c);
            if (result != a.expected)
                fail(id, "returned " + std::to_string(result) + ", expected " +
                             std::to_string(a.expected));
            if (result != RESULT_OK && !out.allEqual(0xA5))
                fail(id, "refused call wrote to the output");
            if (!out.guardsIntact()) fail(id, "wrote outside the output buffer");
            if (page.pixels != before.pixels) fail(id, "changed the source image");
            record(id, result, out.data(), out.size());
        }
    }

    void runImageCases() {
        const std::vector<ImageCase> cases = imageCases();
        outputs_.clear();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ImageCase& k = cases[i];
            char prefix[32];
            std::snprintf(prefix, sizeof prefix, "img-%02zu-", i);
            const std::string id = prefix + k.name;
            const Page page = makePage(k.kind, k.pageWidth, k.pageHeight, k.seed);
            const Page before = page;
            const int32_t stride = (k.regionWidth + 31) / 32 * 4 + k.extraStride;
            const std::size_t size =
                static_cast<std::size_t>(stride) * static_cast<std::size_t>(k.regionHeight);
            GuardedBuffer first(size, 0x00), second(size, 0x5A);
            Call c{page.pixels.data(),
                   page.stride,
                   page.height,
                   k.regionX,
                   k.regionY,
                   k.regionWidth,
                   k.regionHeight,
                   first.data(),
                   static_cast<uint32_t>(size),
                   stride,
                   k.contrast};
            const int32_t result = call(id, c);
            c.output = second.data();
            const int32_t again = callThroughPointer(entry_, c);
            if (result != RESULT_OK) fail(id, "returned " + std::to_string(result));
            if (again != result) fail(id, "second call returned " + std::to_string(again));
            if (!first.guardsIntact() || !second.guardsIntact())
                fail(id, "wrote outside the output buffer");
            // Every byte of the output is written, whatever it held before.
            if (std::memcmp(first.data(), second.data(), size) != 0)
                fail(id, "two calls on the same input gave different outputs");
            if (page.pixels != before.pixels) fail(id, "changed the source image");
            record(id, result, first.data(), size);
            outputs_.emplace_back(first.data(), first.data() + size);
        }
    }

    // Repeats the image cases first, first + step, ... into fresh buffers and
    // counts the outputs that differ from the serial run. Runs on several
    // threads at once; it only reads the host's state.
    int32_t repeatImageCases(std::size_t first, std::size_t step) const {
        const std::vector<ImageCase> cases = imageCases();
        int32_t mismatches = 0;
        for (std::size_t i = first; i < cases.size() && i < outputs_.size(); i += step) {
            const ImageCase& k = cases[i];
            const Page page = makePage(k.kind, k.pageWidth, k.pageHeight, k.seed);
            std::vector<uint8_t> out(outputs_[i].size(), 0x3C);
            const int32_t stride = (k.regionWidth + 31) / 32 * 4 + k.extraStride;
            const Call c{page.pixels.data(),
                         page.stride,
                         page.height,
                         k.regionX,
                         k.regionY,
                         k.regionWidth,
                         k.regionHeight,
                         out.data(),
                         static_cast<uint32_t>(out.size()),
                         stride,
                         k.contrast};
            if (callThroughPointer(entry_, c) != RESULT_OK || out != outputs_[i]) ++mismatches;
        }
        return mismatches;
    }

private:
    Entry entry_;
    std::string outDir_;
    std::FILE* results_ = nullptr;
    int failures_ = 0;
    int calls_ = 0;
    std::vector<std::vector<uint8_t>> outputs_;
};

}  // namespace
}  // namespace morvane::host

namespace morvane::host {
namespace {

#if defined(_WIN32)
struct ThreadWork {
    const Host* host;
    std::size_t first;
    std::size_t step;
    int32_t mismatches;
};

DWORD WINAPI repeatOnThread(LPVOID parameter) {
    auto* work = static_cast<ThreadWork*>(parameter);
    work->mismatches = work->host->repeatImageCases(work->first, work->step);
    return 0;
}

// The image cases again on four threads at once, each into its own buffers.
// Starting and ending the threads also sends the DLL its thread
// notifications while it is in use.
void runConcurrently(Host& host) {
    constexpr std::size_t kThreads = 4;
    ThreadWork work[kThreads];
    HANDLE threads[kThreads];
    for (std::size_t t = 0; t < kThreads; ++t) {
        work[t] = {&host, t, kThreads, 0};
        threads[t] = CreateThread(nullptr, 0, &repeatOnThread, &work[t], 0, nullptr);
        if (threads[t] == nullptr) host.fail("threads", "CreateThread failed");
    }
    for (std::size_t t = 0; t < kThreads; ++t) {
        if (threads[t] == nullptr) continue;
        WaitForSingleObject(threads[t], INFINITE);
        CloseHandle(threads[t]);
        if (work[t].mismatches != 0)
            host.fail("threads", std::to_string(work[t].mismatches) +
                                     " outputs differ from the serial run on thread " +
                                     std::to_string(t));
    }
}

// The DLL exports exactly the plain name: no decorated 32-bit forms.
void checkExports(Host& host, HMODULE module) {
    const char* absent[] = {"_Table_Bina_Ex", "Table_Bina_Ex@44", "_Table_Bina_Ex@44", "DllMain"};
    for (const char* name : absent)
        if (GetProcAddress(module, name) != nullptr)
            host.fail("exports", std::string("unexpected export ") + name);
}
#endif

int run(const char* outDir) {
#if defined(_WIN32)
    // Loading twice in a row shows that the load and unload notifications
    // succeed each time.
    HMODULE probe = LoadLibraryA("Morvane.dll");
    if (probe == nullptr) {
        std::printf("FAIL load: LoadLibrary(\"Morvane.dll\") failed, error %lu\n", GetLastError());
        return 1;
    }
    if (!FreeLibrary(probe)) {
        std::printf("FAIL unload: FreeLibrary failed\n");
        return 1;
    }
    HMODULE module = LoadLibraryA("Morvane.dll");
    if (module == nullptr) {
        std::printf("FAIL load: second LoadLibrary failed, error %lu\n", GetLastError());
        return 1;
    }
    const Entry entry =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "Table_Bina_Ex")));
    if (entry == nullptr) {
        std::printf("FAIL exports: GetProcAddress(\"Table_Bina_Ex\") failed\n");
        return 1;
    }
#else
    const Entry entry = &Table_Bina_Ex;
#endif
    Host host(entry, outDir);
    if (!host.open()) {
        std::printf("FAIL: cannot create %s/results.txt\n", outDir);
        return 1;
    }
    host.runArgumentCases();
    host.runImageCases();
#if defined(_WIN32)
    checkExports(host, module);
    runConcurrently(host);
    if (!FreeLibrary(module)) host.fail("unload", "FreeLibrary failed");
#endif
    std::printf("%d calls, %d failed checks\n", host.calls(), host.failures());
    return host.failures() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace morvane::host

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argc > 0 ? argv[0] : "morvane_dll_host");
        return 2;
    }
    return morvane::host::run(argv[1]);
}
