// The smallest Qt program with a window, as a reference for the program's own
// figures:
//
//   korvel_bare_window              shows one empty window and ends once it is
//                                   painted (see ShownProbe)
//   korvel_bare_window idle <s>     shows it and idles that many seconds, then
//                                   prints the processor time used meanwhile

#include "ShownProbe.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool idle = argc == 3 && std::strcmp(argv[1], "idle") == 0;
    ShownProbe probe;
    if (!idle)
        app.installEventFilter(&probe);
    QWidget window;
    window.resize(400, 300);
    window.show();
    // Read by the timers below, after this block: they live as long as main().
    const double seconds = idle ? std::atof(argv[2]) : 0;
    double cpuAtStart = 0;
    if (idle) {
        QTimer::singleShot(0, &app, [&] { cpuAtStart = cpuSeconds(); });
        QTimer::singleShot(int(seconds * 1000), &app, [&] {
            std::printf("idle seconds=%.1f cpuSeconds=%.4f\n", seconds, cpuSeconds() - cpuAtStart);
            QApplication::quit();
        });
    }
    return QApplication::exec();
}
