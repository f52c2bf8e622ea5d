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
