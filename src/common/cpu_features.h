// What the processor running the call supports, asked afresh on every call:
// a cached answer would be state shared between threads, and the question
// costs far less than a page.
#ifndef MORVANE_COMMON_CPU_FEATURES_H
#define MORVANE_COMMON_CPU_FEATURES_H

#include "common/simd.h"

namespace morvane {

// True when the AVX2 forms are built in, the processor has AVX2 and the
// operating system saves the 256-bit registers on a context switch.
bool cpuHasAvx2();

}  // namespace morvane

#endif
