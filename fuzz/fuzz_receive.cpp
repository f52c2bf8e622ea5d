// libFuzzer entry: every input is one plan of received bytes (see ReceiveHarness.h).

#include "ReceiveHarness.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// The fuzzer calls in without a context: the application object and the
// harness live as long as the process.
struct Process {
    // Qt's own event dispatcher: the harness runs the loop a few times per
    // input, and GLib's costs more there.
    bool noGlib = qputenv("QT_NO_GLIB", "1");
    int argc = 1;
    char name[16] = "korvel_fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    ReceiveHarness harness;
};

Process& process() {
    static Process instance;
    return instance;
}

} // namespace

// AddressSanitizer's own defaults, which ASAN_OPTIONS still overrides: an
// allocation's report names its two innermost callers (a replay of the input
// gives the whole stack), and freed memory waits in a smaller quarantine. The
// program allocates at every step, and both cut the time of an input.
extern "C" const char* __asan_default_options() {
    return "malloc_context_size=2:quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    process().harness.run(data, size);
    return 0;
}
