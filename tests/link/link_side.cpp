// One copy of the program for the delayed-link test: a real main window
// (offscreen), run inside a network namespace and driven through its standard
// input and output, one line at a time.
//
//   korvel_link_side NICK
//
// Texts and paths travel as base64 of their UTF-8. Every command is answered
// by one line, "ok ..." or "err REASON"; commands are carried out in order,
// and a wait holds back the ones after it.
//
//   host                    Host, then Listen (port 1300)
//   connect ADDRESS         Client, ADDRESS (base64) typed in, then Connect
//   deadlink MS             the socket's dead-link bound, in milliseconds
//   say TEXT                TEXT pasted into the composer, then Enter;
//                           "err not connected" when it could not go out
//   wait line|prefix TEXT MS
//                           until a transcript line is TEXT (line) or starts
//                           with it (prefix): "ok"; "err timeout" after MS;
//                           "err ended" when a conversation under way at
//                           the start of the wait, or after it, ends first
//   lines                   "ok N", then the N transcript lines, one a line
//   state                   "ok CAPTION SOCKETSTATE" (the Connect/Listen button's
//                           caption, StreamSocket::State())
//   accept PATH             the next offer is accepted and saved at PATH
//   offer PATH              offers the file at PATH, confirming when asked
//
// Unasked: "event ready" once the window is up; then at any time
// "event box KIND TEXT" for every box the program opens
// (KIND: message, input, open, save, color, print), "event saved PATH",
// "event receive-ended", "event send-finished". An input box (the nickname is
// taken) is answered with NICK2, so that it never asks for ever.
//
// The program ends when its standard input ends (the test has gone).

#include "support/ChatWindows.h"

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>

namespace {

constexpr quint16 kPort = 1300;

QByteArray encode(const QString& text) {
    return text.toUtf8().toBase64();
}

QString decode(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromBase64(field));
}

const char* kindName(FakeDialogs::Asked::Kind kind) {
    using Kind = FakeDialogs::Asked::Kind;
    switch (kind) {
    case Kind::Message:
        return "message";
    case Kind::Input:
        return "input";
    case Kind::Open:
        return "open";
    case Kind::Save:
        return "save";
    case Kind::Color:
        return "color";
    case Kind::Print:
        return "print";
    }
    return "other";
}

class Side : public QObject {
public:
    explicit Side(const QString& nick) : m_nick(nick), m_window(nick, kPort) {
        m_window.dialogs.whileOpen = [this] {
            boxOpened();
        };
        FileTransfer& transfer = m_window.transfer();
        connect(&transfer, &FileTransfer::fileSaved, this,
                [this](const QString& path) { emitLine("event saved " + encode(path)); });
        connect(&transfer, &FileTransfer::receiveEnded, this,
                [this] { emitLine("event receive-ended"); });
        connect(&transfer, &FileTransfer::sendFinished, this,
                [this] { emitLine("event send-finished"); });
        connect(m_window.transcript(), &QTextDocument::contentsChanged, this,
                [this] { checkWait(); });
        m_waitTimer.setSingleShot(true);
        connect(&m_waitTimer, &QTimer::timeout, this, [this] { endWait("err timeout"); });

        m_input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
        connect(m_input, &QSocketNotifier::activated, this, [this] { readInput(); });
        emitLine("event ready");
    }

private:
    struct Wait {
        bool active = false;
        bool prefix = false;
        bool sawConnected = false;
        bool endSeen = false; // the end is being checked
        QString text;
        int nextBlock = 0; // the first block not yet looked at
    };

    void emitLine(const QByteArray& line) {
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void boxOpened() {
        const FakeDialogs::Asked& asked = m_window.dialogs.asked.last();
        emitLine(QByteArray("event box ") + kindName(asked.kind) + ' ' + encode(asked.text));
        if (asked.kind == FakeDialogs::Asked::Kind::Input &&
            m_window.dialogs.inputAnswers.isEmpty())
            m_window.dialogs.inputAnswers.enqueue(m_nick + QStringLiteral("2"));
    }

    void readInput() {
        char chunk[65536];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            m_input->setEnabled(false);
            QApplication::quit();
            return;
        }
        m_inputBuffer.append(chunk, got);
        qsizetype end = 0;
        while ((end = m_inputBuffer.indexOf('\n')) >= 0) {
            m_queue.append(m_inputBuffer.left(end));
            m_inputBuffer.remove(0, end + 1);
        }
        runQueue();
    }

    void runQueue() {
        while (!m_wait.active && !m_queue.isEmpty())
            run(m_queue.takeFirst());
    }

    void run(const QByteArray& line) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray& name = words.value(0);
        if (name == "host" && words.size() == 1) {
            m_window.host();
            emitLine(m_window.socket->State() == StreamSocket::Listening ? "ok"
                                                                         : "err not listening");
        } else if (name == "connect" && words.size() == 2) {
            m_window.find<QRadioButton>("optServerClient_1")->click();
            m_window.connectTo(decode(words[1]));
            emitLine("ok");
        } else if (name == "deadlink" && words.size() == 2) {
            m_window.socket->SetDeadLinkTimeoutMs(words[1].toInt());
            emitLine("ok");
        } else if (name == "say" && words.size() <= 2) {
            say(decode(words.value(1)));
        } else if (name == "wait" && words.size() == 4 &&
                   (words[1] == "line" || words[1] == "prefix")) {
            m_wait =
                Wait{true, words[1] == "prefix", m_window.connected(), false, decode(words[2]), 0};
            m_waitTimer.start(words[3].toInt());
            checkWait();
        } else if (name == "lines" && words.size() == 1) {
            QList<QByteArray> out;
            for (QTextBlock block = m_window.transcript()->begin(); block.isValid();) {
                QTextBlock next;
                out.append(encode(Transcript::paragraphAt(block, &next)));
                block = next;
            }
            emitLine("ok " + QByteArray::number(out.size()));
            for (const QByteArray& each : out)
                emitLine(each);
        } else if (name == "state" && words.size() == 1) {
            emitLine("ok " + m_window.caption().toUtf8() + ' ' +
                     QByteArray::number(m_window.socket->State()));
        } else if (name == "accept" && words.size() == 2) {
            m_window.dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes);
            m_window.dialogs.saveAnswers.enqueue(decode(words[1]));
            emitLine("ok");
        } else if (name == "offer" && words.size() == 2) {
            m_window.dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes);
            m_window.transfer().SendFile(decode(words[1]));
            emitLine(m_window.transfer().sending() == FileTransfer::Sending::Waiting
                         ? "ok"
                         : "err not offered");
        } else {
            emitLine("err unknown command: " + line.left(40));
        }
    }

    // As a person pastes a text and presses Enter.
    void say(const QString& text) {
        if (!m_window.connected()) {
            emitLine("err not connected");
            return;
        }
        auto* composer = m_window.find<QTextEdit>("rtbText");
        composer->setFocus();
        composer->insertPlainText(text);
        m_window.enter();
        emitLine(composer->document()->isEmpty() ? "ok" : "err still in the composer");
    }

    void checkWait() {
        if (!m_wait.active)
            return;
        QTextDocument* doc = m_window.transcript();
        // The last block may still grow: it is looked at again next time.
        for (QTextBlock block = doc->findBlockByNumber(m_wait.nextBlock); block.isValid();) {
            QTextBlock next;
            const QString text = Transcript::paragraphAt(block, &next);
            if (m_wait.prefix ? text.startsWith(m_wait.text) : text == m_wait.text) {
                endWait("ok");
                return;
            }
            if (next.isValid())
                m_wait.nextBlock = next.blockNumber();
            block = next;
        }
        if (m_window.connected()) {
            m_wait.sawConnected = true;
        } else if (m_wait.sawConnected && !m_wait.endSeen) {
            // The socket is closed before the status line telling why is
            // written: the verdict waits until the handler has returned.
            m_wait.endSeen = true;
            QTimer::singleShot(0, this, [this] {
                checkWait();
                endWait("err ended");
            });
        }
    }

    void endWait(const QByteArray& reply) {
        if (!m_wait.active)
            return;
        m_wait.active = false;
        m_waitTimer.stop();
        emitLine(reply);
        // Commands that came meanwhile run after the event that ended the wait.
        QTimer::singleShot(0, this, [this] { runQueue(); });
    }

    QString m_nick;
    ChatWindow m_window;
    QSocketNotifier* m_input = nullptr;
    QByteArray m_inputBuffer;
    QList<QByteArray> m_queue;
    Wait m_wait;
    QTimer m_waitTimer;
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NICK\n", argv[0]);
        return 2;
    }
    Side side(QString::fromUtf8(argv[1]));
    return QApplication::exec();
}
