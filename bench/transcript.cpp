// Received chat lines appended to a shown transcript, one at a time, with the
// events that follow each (layout, repaint, the caret kept in view) run before
// the next, as when each arrives on its own.
//
//   korvel_transcript <lines> <window>
//
// Prints the total time and the time of the first and of the last <window> lines.
// <lines> must stay under the transcript's limit (Transcript::DefaultMaxLines),
// beyond which it removes its oldest lines: every line is checked to be there.

#include "BenchWindow.h"

#include <QApplication>

#include <cstdio>
#include <vector>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int lines = argc == 3 ? std::atoi(argv[1]) : 0;
    const int window = argc == 3 ? std::atoi(argv[2]) : 0;
    if (lines <= 0 || window <= 0 || window > lines) {
        std::fprintf(stderr, "usage: %s <lines> <window>\n", argv[0]);
        return 2;
    }
    Bench::Window side(QStringLiteral("host"), 0);
    QApplication::processEvents();

    std::vector<qint64> took(static_cast<std::size_t>(lines));
    const qint64 start = Bench::steadyNs();
    for (int i = 0; i < lines; ++i) {
        const QByteArray message = "[MESSAGE] peer:Line " + QByteArray::number(i) +
                                   " of the conversation, about as long as people type.";
        const qint64 t0 = Bench::steadyNs();
        side.session().ParseData(message);
        QApplication::processEvents();
        took[std::size_t(i)] = Bench::steadyNs() - t0;
    }
    const double total = double(Bench::steadyNs() - start) / 1e9;
    qint64 first = 0;
    qint64 last = 0;
    for (int i = 0; i < window; ++i) {
        first += took[std::size_t(i)];
        last += took[std::size_t(lines - 1 - i)];
    }
    const int blocks =
        side.main().findChild<QTextEdit*>(QStringLiteral("rtbChat"))->document()->blockCount();
    std::printf("transcript lines=%d blocks=%d totalSeconds=%.3f firstMs=%.1f lastMs=%.1f\n", lines,
                blocks, total, double(first) / 1e6, double(last) / 1e6);
    return blocks > lines ? 0 : 1;
}
