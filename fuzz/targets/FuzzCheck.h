#pragma once

// The property checks of the pure fuzz targets. A property that does not hold
// ends the input as a crash does, so that libFuzzer keeps it; the line says
// which one failed (fuzz/run-fuzzer shows it from a replay of the input).

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "CHECK FAILED: %s (%s:%d)\n", #condition, __FILE__, __LINE__);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// AddressSanitizer's own defaults, which ASAN_OPTIONS still overrides, as in
// the whole-session target: an allocation's report names its two innermost
// callers (a replay of the input gives the whole stack), and freed memory
// waits in a smaller quarantine. Recording every allocation's whole stack
// takes a sixth of these targets' time.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=2:quarantine_size_mb=16";
}
