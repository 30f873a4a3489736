#include "common/cpu_features.h"

#if MORVANE_HAVE_AVX2
#include <cpuid.h>

#include <cstdint>
#endif

namespace morvane {

bool cpuHasAvx2() {
#if MORVANE_HAVE_AVX2
    // Two questions, no more: under a hypervisor each cpuid costs about a
    // microsecond. A processor that has AVX has the XSAVE leaf 13 and so
    // leaf 7 as well, which is why the highest leaf is not asked first.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return false;
    // XCR0 bits 1 and 2: the operating system keeps the SSE and AVX state.
    uint32_t xcrLow = 0, xcrHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(xcrLow), "=d"(xcrHigh) : "c"(0));
    if ((xcrLow & 0x6u) != 0x6u) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned kAvx2 = 1u << 5;
    return (ebx & kAvx2) != 0;
#else
    return false;
#endif
}

}  // namespace morvane
