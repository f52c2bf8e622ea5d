// The conversation against a raw peer in this process that floods it: the
// received messages are written a bounded batch per turn of the event loop,
// all of them whole and in order, and our own message still goes out.

#include "core/platform/Clock.h"
#include "core/platform/StreamSocket.h"
#include "core/session/LinePacing.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/wire/Protocol.h"
#include "support/FakeDialogs.h"
#include "support/ManualClock.h"
#include "support/QuietPanel.h"
#include "text/StatusText.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Counts the turns of the event loop. Every write of the transcript is made
// from a handler of one event the loop delivers (a timer, a socket notifier, a
// queued call): one turn here is one such outermost delivery, and events
// delivered from inside it (sendEvent) belong to the same turn. So "writes
// between two turns" are the writes made in one go, before the loop can answer
// anything else: the user's keys, painting, the socket.
class TurnCountingApp final : public QCoreApplication {
public:
    TurnCountingApp(int& argc, char** argv) : QCoreApplication(argc, argv) {}
    quint64 turn() const { return m_turn; }

    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth == 0)
            ++m_turn;
        ++m_depth;
        const bool handled = QCoreApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }

private:
    quint64 m_turn = 0;
    int m_depth = 0;
};

quint64 currentTurn() {
    return static_cast<TurnCountingApp*>(QCoreApplication::instance())->turn();
}

// Stands still (step 0), or moves on by step at every reading.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(qint64 step_) : step(step_) {}
    qint64 step;
    mutable qint64 now = 1000;
    qint64 nowMs() const override {
        now += step;
        return now;
    }
};

// What a write costs in the batch's character budget.
qsizetype cost(const QString& text) {
    qsizetype total = 0;
    for (const QChar ch : text)
        total += (ch == u'\r' || ch == u'\n') ? LinePacing::LineBreakChars : 1;
    return total;
}

struct Chat {
    QString nick;
    QString text;
    bool operator==(const Chat&) const = default;
};

// The window, as the conversation tells it: the chat lines rebuilt from the
// writes (a continuation joins the line it continues), the status lines, and
// the most written in one turn.
class RecordingView final {
public:
    explicit RecordingView(Session& conversation) {
        QObject::connect(&conversation, &Session::chatLine, &conversation,
                         [this](const QString& nick, const QString& text) { AddChat(nick, text); });
        QObject::connect(&conversation, &Session::chatLineGrown, &conversation,
                         [this](const QString& nick, qsizetype keep, const QString& added) {
                             ContinueChat(nick, keep, added);
                         });
        QObject::connect(
            &conversation, &Session::status, &conversation,
            [this](const StatusEvent& event) { AddSysMessage(StatusText::line(event)); });
    }

    QList<Chat> chats;
    QStringList status;
    int mostWrites = 0;
    qsizetype mostCost = 0;
    QStringList faults;
    std::function<void()> afterWrite;

private:
    void AddChat(const QString& nick, const QString& text) {
        chats.append({nick, text});
        written(cost(text));
    }
    void ContinueChat(const QString& nick, qsizetype keep, const QString& added) {
        if (chats.isEmpty() || chats.last().nick != nick || chats.last().text.size() != keep)
            faults << QStringLiteral("continued %1 at %2").arg(nick).arg(keep);
        else
            chats.last().text += added;
        written(cost(added));
    }
    void AddSysMessage(const QString& text) {
        status << text;
        written(cost(text));
    }

    void written(qsizetype writeCost) {
        const quint64 turn = currentTurn();
        if (turn != m_turn) {
            m_turn = turn;
            m_writes = 0;
            m_cost = 0;
        }
        ++m_writes;
        m_cost += writeCost;
        mostWrites = std::max(mostWrites, m_writes);
        mostCost = std::max(mostCost, m_cost);
        if (afterWrite)
            afterWrite();
    }

    quint64 m_turn = 0;
    int m_writes = 0;
    qsizetype m_cost = 0;
};

QByteArray repeated(const QByteArray& part, int times) {
    QByteArray bytes;
    bytes.reserve(part.size() * times);
    for (int i = 0; i < times; ++i)
        bytes += part;
    return bytes;
}

QList<Chat> chatsOf(const QString& nick, const QString& text, int times) {
    return QList<Chat>(times, Chat{nick, text});
}

} // namespace

Q_DECLARE_METATYPE(QList<Chat>)

class TestLinePacing : public QObject {
    Q_OBJECT
private slots:
    void floodIsWrittenInBoundedTurns_data();
    void floodIsWrittenInBoundedTurns();
    void fileDataWaitsForRoom();
};

void TestLinePacing::floodIsWrittenInBoundedTurns_data() {
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<QList<Chat>>("expected");
    QTest::addColumn<qint64>("clockStep"); // ms the clock moves at each reading
    QTest::addColumn<int>("writeBound");   // writes in one turn at most
    QTest::addColumn<int>("mostAtLeast");  // the most written in one turn, at least

    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString x = QStringLiteral("x");
    QTest::newRow("20000 messages in one write")
        << repeated("[MESSAGE] a:b", 20000) << chatsOf(a, b, 20000) << qint64(0)
        << LinePacing::MaxLinesPerTurn << LinePacing::MaxLinesPerTurn / 2;
    QTest::newRow("200000 characters")
        << "[MESSAGE] x:" + QByteArray(200000, 'A') << QList<Chat>{{x, QString(200000, u'A')}}
        << qint64(0) << LinePacing::MaxLinesPerTurn << 1;
    QTest::newRow("50000 line breaks")
        << "[MESSAGE] x:" + repeated("\r\n", 50000)
        << QList<Chat>{{x, QString::fromLatin1(repeated("\r\n", 50000))}} << qint64(0)
        << LinePacing::MaxLinesPerTurn << 1;
    QTest::newRow("mixed") << repeated("[MESSAGE] a:b", 3000) +
                                  "[MESSAGE] x:" + QByteArray(30000, 'A') +
                                  "[MESSAGE] y:" + repeated("\r\n", 5000) + "[MESSAGE] z:end"
                           << chatsOf(a, b, 3000) +
                                  QList<Chat>{{x, QString(30000, u'A')},
                                              {QStringLiteral("y"),
                                               QString::fromLatin1(repeated("\r\n", 5000))},
                                              {QStringLiteral("z"), QStringLiteral("end")}}
                           << qint64(0) << LinePacing::MaxLinesPerTurn << 1;
    // Each reading of the clock finds the turn's time spent: one item a turn.
    QTest::newRow("clock past the turn's time at each reading")
        << repeated("[MESSAGE] a:b", 2000) << chatsOf(a, b, 2000) << LinePacing::MaxTurnMs + 1 << 1
        << 1;
}

void TestLinePacing::floodIsWrittenInBoundedTurns() {
    QFETCH(QByteArray, flood);
    QFETCH(QList<Chat>, expected);
    QFETCH(qint64, clockStep);
    QFETCH(int, writeBound);
    QFETCH(int, mostAtLeast);

    auto owned = std::make_unique<StreamSocket>();
    owned->SetReadBufferSize(2 * 1024 * 1024);
    StreamSocket& socket = *owned;
    FakeDialogs dialogs;
    SteppingClock clock(clockStep);
    LiveOptions options;
    options.setNickName(QStringLiteral("Tester"));
    QuietPanel panel;
    Session conversation(SessionContext{dialogs, clock, options, panel, {}, 0, nullptr, false},
                         std::move(owned));
    RecordingView view(conversation);
    conversation.setRole(Session::Role::Host);
    conversation.start();
    QCOMPARE(socket.State(), int(StreamSocket::Listening));

    // Our own message goes out at the first turn that finds a backlog waiting.
    bool sent = false;
    bool sendQueued = false;
    view.afterWrite = [&] {
        if (sent || sendQueued)
            return;
        sendQueued = true;
        QMetaObject::invokeMethod(
            &conversation,
            [&] {
                sendQueued = false;
                if (!sent && conversation.backlogged())
                    sent = conversation.send(QStringLiteral("mine"));
            },
            Qt::QueuedConnection);
    };

    QTcpSocket peer;
    QByteArray fromHost;
    QObject::connect(&peer, &QTcpSocket::readyRead, &peer, [&] { fromHost += peer.readAll(); });
    peer.connectToHost(QHostAddress::LocalHost, socket.LocalPort());
    QVERIFY(peer.waitForConnected(20000));
    peer.write("[JOIN] Mallory" + flood);

    const QByteArray mine = Protocol::message(QStringLiteral("Tester"), QStringLiteral("mine"));
    QTRY_VERIFY_WITH_TIMEOUT(fromHost.contains(mine), 60000);
    QVERIFY(sent);
    // The close ends the last message; everything before it is shown first.
    peer.disconnectFromHost();
    const QString end = QString::fromLatin1(StatusText::Disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(view.status.contains(end), 60000);

    QVERIFY2(view.faults.isEmpty(), qPrintable(view.faults.join('\n')));
    QCOMPARE(view.status.first(), QString::fromLatin1(StatusText::Waiting));
    QCOMPARE(view.status.at(1), StatusText::joined(QStringLiteral("Mallory")));
    QCOMPARE(view.status.last(), end);
    QCOMPARE(view.chats.size(), expected.size());
    QVERIFY(view.chats == expected);
    QVERIFY2(view.mostWrites <= writeBound, qPrintable(QString::number(view.mostWrites)));
    // The bound is what ends a turn: a short message takes two of its steps,
    // one to read it and one to write it.
    QVERIFY2(view.mostWrites >= mostAtLeast, qPrintable(QString::number(view.mostWrites)));
    // The turn stops once its characters are spent; its last slice may go past
    // by one slice's worth (half the budget, and a line break).
    QVERIFY2(view.mostCost <= LinePacing::MaxCharsPerTurn + LinePacing::MaxCharsPerTurn / 2 +
                                  LinePacing::LineBreakChars,
             qPrintable(QString::number(view.mostCost)));
}

// While whoever writes the file's data has no room, that data and everything
// after it wait, with no turn spent on them; room lets them go on, in order.
void TestLinePacing::fileDataWaitsForRoom() {
    ManualClock clock;
    bool hold = true;
    QStringList taken;
    LinePacing::Hooks hooks;
    hooks.take = [&](Finding& item) {
        taken << (item.kind == Finding::Kind::FileData ? QStringLiteral("data:")
                                                       : QStringLiteral("chat:")) +
                     QString::fromLatin1(item.bytes);
    };
    hooks.held = [] {
        return false;
    };
    hooks.readUnread = [] {
    };
    hooks.fileDataWaits = [&] {
        return hold;
    };
    LinePacing pacing(clock, hooks);
    pacing.push(Finding(Finding::Kind::Message, Protocol::Tag::Message, "before"));
    pacing.push(Finding(Finding::Kind::FileData, Protocol::Tag::None, "01234"));
    pacing.push(Finding(Finding::Kind::Message, Protocol::Tag::Message, "mid"));
    pacing.push(Finding(Finding::Kind::FileData, Protocol::Tag::None, "56789"));
    pacing.scheduleTurn();
    QTRY_COMPARE(taken, QStringList{QStringLiteral("chat:before")});
    // The turns it would have taken go by: nothing more is handed on.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(taken, QStringList{QStringLiteral("chat:before")});
    QVERIFY(pacing.backlogged());
    hold = false;
    pacing.room();
    const QStringList all{QStringLiteral("chat:before"), QStringLiteral("data:01234"),
                          QStringLiteral("chat:mid"), QStringLiteral("data:56789")};
    QTRY_COMPARE(taken, all);
    QVERIFY(!pacing.backlogged());
}

int main(int argc, char** argv) {
    TurnCountingApp app(argc, argv);
    TestLinePacing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_linepacing.moc"
