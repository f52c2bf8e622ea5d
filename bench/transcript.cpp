// Received chat lines appended to a shown transcript, one at a time, with the
// events that follow each (layout, repaint, the caret kept in view) run before
// the next, as when each arrives on its own.
//
//   korvel_transcript <lines> <window>
//
// Prints the total time and the time of the first and of the last <window> lines.
// <lines> must stay under the transcript's limit (Transcript::DefaultMaxLines),
// beyond which it removes its oldest lines: every line is checked to be there.
//
//   korvel_transcript turns <lines> <max-lines>
//
// A conversation of <lines> received lines going by in the running event loop,
// one line per turn as fast as the loop goes (faster than people type, slower
// than a flood, which comes many lines per turn), with the transcript keeping
// at most <max-lines> (0: its default). Prints the longest turn (from one
// line's arrival to the next, with all the loop did between: layout, repaint,
// the trim) and how many took over 50 ms. The transcript must end holding
// exactly its last <max-lines> lines (all of them, when fewer came): the notice
// or the empty first line, then the oldest kept line and on to the newest.

#include "BenchWindow.h"

#include <QApplication>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QByteArray lineMessage(int i) {
    return "[MESSAGE] peer:Line " + QByteArray::number(i) +
           " of the conversation, about as long as people type.";
}

int longestTurn(int lines, int maxLines) {
    Bench::Window side(QStringLiteral("host"), 0);
    Transcript& transcript = side.main().transcript();
    if (maxLines > 0)
        transcript.setMaxLines(maxLines);
    maxLines = transcript.maxLines();
    QApplication::processEvents();

    qint64 longest = 0;
    int overLimit = 0;
    qint64 previous = 0;
    int fed = 0;
    qint64 lastLine = 0;
    QTimer feed;
    feed.setInterval(0);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        const qint64 now = Bench::steadyNs();
        if (previous != 0) {
            longest = std::max(longest, now - previous);
            if (now - previous > 50'000'000)
                ++overLimit;
        }
        previous = now;
        if (fed < lines) {
            side.session().ParseData(lineMessage(fed));
            if (++fed == lines)
                lastLine = now;
            return;
        }
        // The turns after the last line are measured too, until the lines
        // over the limit have surely left.
        if (now - lastLine > 2 * qint64(Transcript::DefaultTrimDelayMs) * 1'000'000) {
            feed.stop();
            QApplication::quit();
        }
    });
    const qint64 start = Bench::steadyNs();
    feed.start();
    QApplication::exec();
    const double total = double(Bench::steadyNs() - start) / 1e9;

    const QTextDocument& doc =
        *side.main().findChild<QTextEdit*>(QStringLiteral("rtbChat"))->document();
    const int blocks = doc.blockCount();
    // Beside the first line (empty, or the notice that older lines left), the
    // newest lines, the oldest of them first.
    const int kept = std::min(maxLines - 1, lines);
    auto shows = [](const QTextBlock& block, int i) {
        return block.text().endsWith(
            QString::fromUtf8(lineMessage(i).mid(int(std::strlen("[MESSAGE] peer:")))));
    };
    const bool whole = blocks == kept + 1 && shows(doc.findBlockByNumber(1), lines - kept) &&
                       shows(doc.lastBlock(), lines - 1);
    std::printf("turns lines=%d maxLines=%d blocks=%d totalSeconds=%.3f longestMs=%.1f over50=%d\n",
                lines, maxLines, blocks, total, double(longest) / 1e6, overLimit);
    if (!whole)
        std::fprintf(stderr, "the transcript holds %d lines (%d expected), from \"%s\" to \"%s\"\n",
                     blocks, kept + 1, qPrintable(doc.findBlockByNumber(1).text()),
                     qPrintable(doc.lastBlock().text()));
    return whole ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "turns") == 0) {
        const int lines = std::atoi(argv[2]);
        const int maxLines = std::atoi(argv[3]);
        if (lines <= 0 || maxLines < 0) {
            std::fprintf(stderr, "usage: %s turns <lines> <max-lines>\n", argv[0]);
            return 2;
        }
        return longestTurn(lines, maxLines);
    }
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
        // What was let go this turn goes, as the running event loop does it
        // (processEvents() alone keeps it: the screen reader's notice of
        // every line would pile up).
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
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
