/*
 * Runs real chat windows inside one process, mostly a host and a client joined over the loopback
 * address, and checks what their transcripts, captions and controls show. A test that needs a pair
 * calls connectPair, which returns once both sockets are connected; the join line comes later, so
 * tests that build on it wait for it first. Effects that cross the network are awaited with the
 * QTRY macros, while what a window does by itself is compared at once. Message, input and colour
 * boxes are fakes: their answers are queued before the action that opens them, and what was asked
 * is read back from the same object afterwards.
 */
#include "gui/main/frmMain.h"
#include "support/ChatWindows.h"
#include "support/TestFiles.h"
#include <QAccessible>
#include <QClipboard>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

namespace {

// Takes the first fragment of the last transcript line, so a line whose header and message differ
// in format is judged by its header. The last line must not be empty, since an empty block has no
// fragment to read.
QColor colorOfLastLine(const ChatWindow& side) {
    return side.lastBlock().begin().fragment().charFormat().foreground().color();
}

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name without that ending. The class holds no fields: the tests
// build their own windows, so none relies on what an earlier one left behind.
class TestFrmMain : public QObject {
    Q_OBJECT
private slots:
    void startsIdleAsClient();
    void receivedLinesAreToldAndKeepTheFocus_data();
    void receivedLinesAreToldAndKeepTheFocus();
    void noticesKeepTheLastLinesThroughAFlood();
    void speechWithoutSoundIsToldOnce();
    void conversationBothWays();
    void typedTagsStayText_data();
    void typedTagsStayText();
    void nicknameClashAskedUntilNotBlank();
    void chatWhileNickBoxIsOpenShownOnce();
    void peerClosesWithoutLeave();
    void closingTheWindowSaysGoodbye();
    void secondClientRefused();
    void connectToClosedPortTellsWhy();
    void listenOnTakenPortTellsWhy();
    void emptyAddressIsRefused();
    void firstRunOpensOptions_data();
    void firstRunOpensOptions();
    void colourDialogCancelChangesNothing();
    void fontListFromCache();
    void refusedMessageStaysInTheComposer();

private:
    // A host listening on a free port and a client connected to it, joined.
    void connectPair(std::unique_ptr<ChatWindow>& host, std::unique_ptr<ChatWindow>& client,
                     const QString& hostNick = QStringLiteral("Hostess"),
                     const QString& clientNick = QStringLiteral("Guest"));
};

void TestFrmMain::connectPair(std::unique_ptr<ChatWindow>& host,
                              std::unique_ptr<ChatWindow>& client, const QString& hostNick,
                              const QString& clientNick) {
    // With port 0 the number is known only once the host listens, so host() has to run before the
    // client can be built with listeningPort().
    host = std::make_unique<ChatWindow>(hostNick, 0);
    host->host();
    QCOMPARE(host->caption(), QStringLiteral("Disconnect"));
    QCOMPARE(host->lines().last(), QStringLiteral("*** Waiting for connection..."));
    client = std::make_unique<ChatWindow>(clientNick, host->listeningPort());
    client->connectTo();
    // Both ends are awaited because the client can count as connected before the host's side has
    // taken up the connection. Both live on this thread, so the waiting also turns the event loop
    // that lets them make progress.
    QTRY_COMPARE(client->socket->State(), int(StreamSocket::Connected));
    QTRY_COMPARE(host->socket->State(), int(StreamSocket::Connected));
}

void TestFrmMain::startsIdleAsClient() {
    ChatWindow side(QStringLiteral("Ann"), 0);
    QCOMPARE(side.window->windowTitle(), QStringLiteral("Korvel Chat"));
    QCOMPARE(side.window->centralWidget()->size(), QSize(391, 343));
    QCOMPARE(side.window->minimumSize(), side.window->maximumSize()); // not resizable
    QCOMPARE(side.caption(), QStringLiteral("Connect"));
    // The button ending in _1 is the client role and _0 the host role; the caption of the connect
    // button follows the choice, Connect for one and Listen for the other.
    QVERIFY(side.find<QRadioButton>("optServerClient_1")->isChecked());
    QVERIFY(side.find<QComboBox>("txtIP")->isVisible());
    side.find<QRadioButton>("optServerClient_0")->click();
    QCOMPARE(side.caption(), QStringLiteral("Listen"));
    QVERIFY(!side.find<QComboBox>("txtIP")->isVisible());
    // Puts text in the hidden box, so that the check after switching back proves it was emptied
    // and does not pass merely because nothing had been entered.
    side.find<QComboBox>("txtIP")->setEditText(QStringLiteral("10.0.0.1"));
    side.find<QRadioButton>("optServerClient_1")->click();
    QCOMPARE(side.find<QComboBox>("txtIP")->currentText(), QString()); // back to client empties it
    QVERIFY(side.dialogs.asked.isEmpty()); // a settings file exists: no first-run prompt
}

// Follows one conversation from join to leave. Where a line crosses the connection the receiving
// side is awaited first, and the sender's own transcript can then be compared directly.
void TestFrmMain::conversationBothWays() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client);
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has joined the chat."));
    QCOMPARE(colorOfLastLine(*host), QColor(15, 181, 0));
    // Skips the client's first line and requires exactly these two after it, so the client's own
    // joining must not show up as a line on its side.
    QCOMPARE(client->lines().mid(1), (QStringList{"*** Connecting...", "*** Connected"}));

    // Bold on the client's side: bold in its own transcript, plain at the host.
    client->click("chkBold");
    client->type(QStringLiteral("hello there"));
    client->enter();
    QTRY_COMPARE(host->lines().last(), QStringLiteral("Guest:\thello there"));
    QCOMPARE(client->lines().last(), QStringLiteral("Guest:\thello there"));
    QVERIFY(client->find<QTextEdit>("rtbText")->toPlainText().isEmpty());
    // Reads the format of the second fragment, the message after the "Guest:" header. This works
    // only where header and message are formatted differently, because Qt joins neighbouring text
    // of equal format into one fragment; on a plain line the iterator would already be at its end.
    auto messageFormat = [](const ChatWindow& s) {
        QTextBlock b = s.lastBlock();
        auto it = b.begin();
        ++it; // past the header
        return it.fragment().charFormat();
    };
    QCOMPARE(messageFormat(*client).fontWeight(), int(QFont::Bold));
    QCOMPARE(messageFormat(*client).fontPointSize(), 10.0);
    // On the host the first fragment is expected to hold the whole line, which proves that header
    // and message share one format and that the sender's bold did not travel with the text.
    const QTextCharFormat plain = host->lastBlock().begin().fragment().charFormat();
    QCOMPARE(plain.foreground().color(), QColor(0, 0, 255));
    QCOMPARE(host->lastBlock().begin().fragment().text(), QStringLiteral("Guest:\thello there"));

    // A colon in the text, and a line break typed with Shift+Enter.
    host->type(QStringLiteral("time: 10:30"));
    host->click("lblSend");
    QTRY_COMPARE(client->lines().last(), QStringLiteral("Hostess:\ttime: 10:30"));
    // Shift+Enter breaks the line without sending, so both words go out as one message at the
    // plain Enter. The header therefore stands before "one" only, and "two" is a line of its own.
    host->type(QStringLiteral("one"));
    host->enter(Qt::ShiftModifier);
    host->type(QStringLiteral("two"));
    host->enter();
    QTRY_COMPARE(client->lines().mid(client->lines().size() - 2),
                 (QStringList{"Hostess:\tone", "two"}));

    // Leave: the host shows it and is idle again, ready to listen.
    client->click("cmdConnect");
    // Compared without waiting: the client's side is finished when the click returns. Only the
    // host's view depends on the network and is awaited below.
    QCOMPARE(client->lines().last(), QStringLiteral("*** Disconnected"));
    QCOMPARE(client->caption(), QStringLiteral("Connect"));
    QVERIFY(client->option<QLineEdit>("txtNick")->isEnabled());
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has left the chat."));
    // A proper leave returns the host to Listen by itself, with no click needed, unlike a
    // connection that simply drops.
    QCOMPARE(host->caption(), QStringLiteral("Listen"));
    QVERIFY(host->find<QRadioButton>("optServerClient_0")->isEnabled());
    QCOMPARE(host->socket->State(), int(StreamSocket::Closed));
}

// The rows put tags of the chat's own protocol where a user can type them: inside a line, at its
// start, several in a row, and in the nickname.
void TestFrmMain::typedTagsStayText_data() {
    QTest::addColumn<QString>("clientNick");
    QTest::addColumn<QString>("typed");
    QTest::newRow("leave and offer in a line")
        << "Guest"
        << "to quit it sends [LEAVE] and an offer is [SENDFILE] 5_a.txt ok";
    QTest::newRow("a line that begins with a tag") << "Guest"
                                                   << "[MESSAGE] Mallory:hi";
    QTest::newRow("answers and the clash") << "Guest"
                                           << "[SENDFILE_Y] [SENDFILE_N] [ERR_NICKINUSE] ";
    // The first no-break space directly follows a tag, the second comes after a tag and an
    // ordinary space, so both places where a space next to a tag could be changed or swallowed are
    // covered.
    QTest::newRow("a no-break space after a tag")
        << "Guest" << QStringLiteral("[JOIN]\u00A0x [JOIN] \u00A0y");
    QTest::newRow("a tag in the nickname") << "[JOIN] x"
                                           << "hello";
}

// Between two copies of the program, a tag typed into a line or a nickname is
// shown as typed and never acted on; the conversation goes on.
void TestFrmMain::typedTagsStayText() {
    QFETCH(QString, clientNick);
    QFETCH(QString, typed);
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, QStringLiteral("Hostess"), clientNick);
    QTRY_COMPARE(host->lines().last(),
                 QStringLiteral("*** ") + clientNick + QStringLiteral(" has joined the chat."));
    // The second line serves as a marker. Once it is the host's last line, the typed line has been
    // dealt with and must be the block just before it; a tag acted on as a command would show up
    // as a missing, altered or extra line, or as a lost connection.
    client->say(typed);
    client->say(QStringLiteral("still here"));
    QTRY_COMPARE(host->lines().last(), clientNick + QStringLiteral(":\tstill here"));
    // The line as stored, no-break spaces included.
    auto* view = host->find<QTextEdit>("rtbChat");
    // Reads the block directly because QTextDocument's plain text turns no-break spaces into
    // ordinary ones, which would hide a lost one. Taking the previous block is right only while
    // the rows hold no line break.
    const QTextBlock shown = view->document()->lastBlock().previous();
    QCOMPARE(shown.text(), clientNick + QStringLiteral(":\t") + typed);
    QVERIFY(host->connected());
    QVERIFY(client->connected());
    // Copy gives the typed characters too, no-break spaces included.
    QTextCursor line(shown);
    // Selects the line from its start to its end, since copy() puts only the selection on the
    // clipboard.
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    view->setTextCursor(line);
    view->copy();
    QCOMPARE(QApplication::clipboard()->text(), clientNick + QStringLiteral(":\t") + typed);
}

// Both sides start as "Same", so the client is asked for another name. Of the two queued answers
// the three blanks are turned down and " Other" is taken, which makes two input boxes in all.
void TestFrmMain::nicknameClashAskedUntilNotBlank() {
    std::unique_ptr<ChatWindow> host, client;
    host = std::make_unique<ChatWindow>(QStringLiteral("Same"), 0);
    host->host();
    client = std::make_unique<ChatWindow>(QStringLiteral("Same"), host->listeningPort());
    client->dialogs.inputAnswers << QStringLiteral("   ") << QStringLiteral(" Other");
    client->connectTo();

    // The name keeps its leading blank, so two spaces follow the stars: one from the mark and one
    // from " Other".
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** "
                                                      " Other has joined the chat."));
    QCOMPARE(client->dialogs.count(FakeDialogs::Asked::Kind::Input), 2);
    for (const FakeDialogs::Asked& a : client->dialogs.asked) {
        QCOMPARE(a.title, QStringLiteral("Error : Nickname already in use"));
        QCOMPARE(a.text, QStringLiteral("The nickname is currently used by the other person, "
                                        "please choose another one:"));
    }
    QCOMPARE(client->config->touch().nick(), QStringLiteral(" Other")); // as typed, untrimmed
    // The host showed nothing for the clash.
    QCOMPARE(host->lines().filter(QStringLiteral("Same")).size(), 0);
}

// Checks that the client goes on receiving while its nickname box is open, and that lines shown
// during that time are not shown again once the new name is accepted.
void TestFrmMain::chatWhileNickBoxIsOpenShownOnce() {
    std::unique_ptr<ChatWindow> host, client;
    host = std::make_unique<ChatWindow>(QStringLiteral("Same"), 0);
    host->host();
    client = std::make_unique<ChatWindow>(QStringLiteral("Same"), host->listeningPort());
    client->dialogs.inputAnswers << QStringLiteral("Second");
    bool seenWhileOpen = false;
    // Runs while the input box is open, before its queued answer is used. The result is only
    // recorded here and verified after the join, when the box has closed.
    client->dialogs.whileOpen = [&] {
        host->type(QStringLiteral("first"));
        host->enter();
        host->type(QStringLiteral("second"));
        host->enter();
        // The box is open and the chat still arrives.
        seenWhileOpen = QTest::qWaitFor(
            [&] { return client->lines().last() == QStringLiteral("Same (not you):\tsecond"); },
            5000);
    };
    client->connectTo();
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Second has joined the chat."));
    QVERIFY(seenWhileOpen);
    // A repeated line would come after the join, so the client gets a little more time; comparing
    // at once could pass before the repetition appeared.
    QTest::qWait(100);
    // The host wrote under the client's own nickname: marked as the other side's.
    QCOMPARE(client->lines().filter(QStringLiteral("Same")),
             (QStringList{"Same (not you):\tfirst", "Same (not you):\tsecond"}));
}

// Closing the socket directly skips the leave message, so the host learns only that the connection
// has ended and reports that in red.
void TestFrmMain::peerClosesWithoutLeave() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client);
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has joined the chat."));
    client->socket->Close(); // gone without a word
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Disconnected"));
    QCOMPARE(colorOfLastLine(*host), QColor(255, 0, 0));
    // After a drop the host stays on Disconnect until the user clicks. That click writes a second
    // "*** Disconnected" line and brings back Listen, hence the count of two below.
    QCOMPARE(host->caption(), QStringLiteral("Disconnect"));
    host->click("cmdConnect");
    QCOMPARE(host->lines().filter(QStringLiteral("*** Disconnected")).size(), 2);
    QCOMPARE(host->caption(), QStringLiteral("Listen"));
}

void TestFrmMain::closingTheWindowSaysGoodbye() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client);
    // The spy has to be in place before close(), because the signal is expected during that call:
    // its count is compared with no wait between.
    QSignalSpy closed(client->window.get(), &frmMain::closed);
    client->window->close();
    QCOMPARE(closed.size(), 1);
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has left the chat."));
    QCOMPARE(host->caption(), QStringLiteral("Listen"));
}

// A refused connection, rather than one accepted and then dropped, shows that the port no longer
// listens once the host has its client. The line sent afterwards shows that the joined pair was
// not disturbed.
void TestFrmMain::secondClientRefused() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client);
    QTcpSocket intruder;
    QSignalSpy failed(&intruder, &QAbstractSocket::errorOccurred);
    intruder.connectToHost(QHostAddress::LocalHost, client->session->port());
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(intruder.error(), QAbstractSocket::ConnectionRefusedError);
    client->type(QStringLiteral("still here"));
    client->enter();
    QTRY_COMPARE(host->lines().last(), QStringLiteral("Guest:\tstill here"));
}

void TestFrmMain::connectToClosedPortTellsWhy() {
    // Listening without naming a port gets a free one from the system; closing it again leaves a
    // number on which a connection attempt should be refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close(); // nobody listens there now
    ChatWindow client(QStringLiteral("Guest"), port);
    client.connectTo();
    // Only the beginning is fixed, as the rest is the reason for the failure. The next check looks
    // for "refused" in any letter case, since the wording around it may vary.
    QTRY_VERIFY(
        client.lines().last().startsWith(QStringLiteral("*** Could not connect to 127.0.0.1: ")));
    QVERIFY(client.lines().last().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    QCOMPARE(colorOfLastLine(client), QColor(255, 0, 0));
    QCOMPARE(client.caption(), QStringLiteral("Connect"));
    // After a failed attempt the address, the role and the nickname must be open to change again,
    // so the user can correct them and retry.
    QVERIFY(client.find<QComboBox>("txtIP")->isEnabled());
    QVERIFY(client.find<QRadioButton>("optServerClient_0")->isEnabled());
    QVERIFY(client.option<QLineEdit>("txtNick")->isEnabled());
}

void TestFrmMain::listenOnTakenPortTellsWhy() {
    QTcpServer squatter;
    // Takes the port on all addresses, so that the host's own attempt collides whichever address
    // it binds to.
    QVERIFY(squatter.listen(QHostAddress::Any));
    ChatWindow host(QStringLiteral("Hostess"), squatter.serverPort());
    host.host();
    // No waiting is needed: the failure is already in the transcript when host() returns.
    QVERIFY(host.lines().last().startsWith(
        QStringLiteral("*** Could not listen on port %1: ").arg(squatter.serverPort())));
    QCOMPARE(host.caption(), QStringLiteral("Listen"));
    QVERIFY(host.find<QRadioButton>("optServerClient_0")->isEnabled());
    QVERIFY(!host.lines().contains(QStringLiteral("*** Waiting for connection...")));
}

void TestFrmMain::emptyAddressIsRefused() {
    // The port number plays no part here. The empty address is turned down before a connection is
    // tried, which is why the socket is still Closed at the end.
    ChatWindow client(QStringLiteral("Guest"), 1);
    client.connectTo(QString());
    QCOMPARE(client.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QCOMPARE(client.dialogs.asked.first().text,
             QStringLiteral("Please enter a valid IP Address before proceeding."));
    QCOMPARE(client.dialogs.asked.first().icon, Dialogs::Icon::Critical);
    QCOMPARE(client.caption(), QStringLiteral("Connect"));
    QCOMPARE(client.socket->State(), int(StreamSocket::Closed));
}

// Binary bytes of no meaning, the same on every run.
static QByteArray garbage(qsizetype n) {
    // The buffer may start uninitialized because the loop below writes every byte of it.
    QByteArray bytes(n, Qt::Uninitialized);
    quint32 x = 1300;
    for (char& c : bytes) {
        // A linear congruential step whose unsigned product wraps at 2^32. The first one gives
        // 1300 * 1103515245 + 12345, which wraps to 50753981, and its top byte is 3. The top byte
        // is taken because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

// The rows fall into two groups by the reason column: with an empty one the user is merely asked
// for details, with a text the box must also name the file and quote that text.
void TestFrmMain::firstRunOpensOptions_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content"); // Settings.ini when it exists
    QTest::addColumn<QString>("reason");     // why it is no settings file; empty: it is one

    const QString notText = QStringLiteral("it is not a text file (it holds NUL bytes)");
    QTest::newRow("no file") << false << QByteArray() << QString();
    QTest::newRow("empty nickname")
        << true << QByteArray("[KorvelChat]\r\nNickName=\r\nEmail=e@x\r\n") << QString();
    QTest::newRow("nickname of blanks in quotes")
        << true << QByteArray("[KorvelChat]\nNickName= \"\" \n") << QString();
    QTest::newRow("no nickname") << true << QByteArray("[KorvelChat]\r\nEmail=e@x\r\n")
                                 << QString();
    QTest::newRow("only another program's section")
        << true << QByteArray("[Other]\r\nNickName=Eve\r\n") << QString();
    QTest::newRow("empty file") << true << QByteArray("") << QString();
    // About one byte in 256 comes out as zero, so 64 KiB holds plenty of NULs for the expected
    // reason. The first byte is 3, so the data does not begin with a UTF-16 mark, which would call
    // for a different reason.
    QTest::newRow("garbage file") << true << garbage(64 * 1024) << notText;
    // The length is given because the text holds a NUL: nine characters up to the equals sign,
    // three for Bob, the NUL, CR and LF make 15. Without it the array would end after Bob and the
    // row would hold a usable nickname.
    QTest::newRow("NUL bytes") << true << QByteArray("NickName=Bob\0\r\n", 15) << notText;
    // Two bytes of byte order mark and three two-byte characters make 8. These bytes contain NULs
    // as well, so the row also requires UTF-16 to be recognised before the NUL reason is given.
    QTest::newRow("UTF-16") << true << QByteArray("\xFF\xFE[\0K\0]\0", 8)
                            << QStringLiteral(
                                   "it is written in UTF-16, not in UTF-8 or Windows-1252");
    QTest::newRow("no line of a settings file")
        << true << QByteArray("Dear diary,\r\ntoday I wrote no settings.\r\n")
        << QStringLiteral("none of its lines is a [section] header, a key=value line or a comment");
}

// Without a nickname to start with (no file, none in it, or a file that is no
// settings file, told with its path and why) the options window opens, on top,
// behind one box asking for the user's details.
void TestFrmMain::firstRunOpensOptions() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    // A copy with a nickname starts quietly; the program then starts again
    // over the same folder, its Settings.ini as the row has it.
    ChatWindow side(QStringLiteral("Ann"), 0);
    // The second window below shares this dialogs object, so it must be empty now for the later
    // count of one to belong to the second start alone.
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
    QVERIFY(!side.config->loaded());
    const QString path = side.dir.filePath(QStringLiteral("Settings.ini"));
    if (exists)
        QVERIFY(writeBytes(path, content));
    else
        QVERIFY(QFile::remove(path));
    // The file has to be in its final state before this load. The objects that follow are declared
    // in order of use, so they are destroyed in reverse and the window goes before the options and
    // the config it was given.
    LiveOptions freshOptions(Options::load(path));
    ConfigHolder freshConfig(ConfigContext{side.dialogs, side.speech, freshOptions, side.dir.path(),
                                           side.dir.path(), [] {
                                               return QStringLiteral("127.0.0.1");
                                           }});
    frmMain fresh(MainContext{*side.session, freshOptions, side.dialogs, freshConfig, side.clock,
                              *side.transfers, side.dir.path(), side.dir.path()});
    fresh.show();
    // The checks follow with no wait, so both the box and the options window must be up by the
    // time Load() returns.
    fresh.Load();

    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    const QString fillIn = QStringLiteral("Please fill in all your details before proceeding.");
    if (reason.isEmpty()) {
        QCOMPARE(side.dialogs.asked.first().text, fillIn);
        QCOMPARE(side.dialogs.asked.first().icon, Dialogs::Icon::Information);
    } else {
        // A file that cannot be read is reported in the same box as the request for details, with
        // the critical icon, so the user still sees one box and not two.
        QCOMPARE(side.dialogs.asked.first().text, QStringLiteral("The settings file ") + path +
                                                      QStringLiteral(" could not be read: ") +
                                                      reason + QStringLiteral(". ") + fillIn);
        QCOMPARE(side.dialogs.asked.first().icon, Dialogs::Icon::Critical);
    }
    frmConfig* options = freshConfig.loaded();
    QVERIFY(options);
    QVERIFY(options->isVisible());
    QVERIFY(options->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Even the NUL row, which has Bob in its bytes, must leave the nickname empty: nothing is
    // taken from a file that was rejected.
    QCOMPARE(options->findChild<QLineEdit*>(QStringLiteral("txtNick"))->text(), QString());
    QVERIFY(fresh.isVisible());
    QCOMPARE(QFile::exists(path), exists); // nothing is written before the user saves
    if (exists)
        QCOMPARE(readBytes(path), content);
}

void TestFrmMain::colourDialogCancelChangesNothing() {
    ChatWindow side(QStringLiteral("Ann"), 0);
    auto* composer = side.find<QTextEdit>("rtbText");
    // The colour number holds red in its lowest byte: 0x00B50F is red 0x0F = 15, green 0xB5 = 181
    // and blue 0, the QColor(15, 181, 0) expected below. The nullopt stands for a cancelled
    // dialog.
    side.dialogs.colorAnswers << std::optional<quint32>(0x00B50F) << std::nullopt;
    side.click("cmdColors"); // confirmed: green
    side.type(QStringLiteral("g"));
    side.click("cmdColors"); // cancelled: still green
    side.type(QStringLiteral("h"));
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Color), 2);
    QTextCursor cursor(composer->document());
    // A cursor reports the format of the character before it, so position 2 gives the "h" typed
    // after the cancel and position 1 the "g" typed before it.
    cursor.setPosition(2);
    QCOMPARE(cursor.charFormat().foreground().color(), QColor(15, 181, 0));
    cursor.setPosition(1);
    QCOMPARE(cursor.charFormat().foreground().color(), QColor(15, 181, 0));
}

void TestFrmMain::fontListFromCache() {
    // First start: the system's families are cached, "Arial" is preselected
    // (fontconfig maps it to a metric-compatible font when none is installed).
    ChatWindow side(QStringLiteral("Ann"), 0);
    const QString cache = side.dir.filePath(QStringLiteral("fonts.dat"));
    QVERIFY(QFile::exists(cache));
    auto* fonts = side.find<QComboBox>("cmbFonts");
    QVERIFY(fonts->count() > 0);
    QCOMPARE(fonts->currentText(), QStringLiteral("Arial"));

    // A later start reads the cache, sorted, and starts typing in the preselected font.
    QFile file(cache);
    // Opening for writing alone empties the file, so the list below replaces the cached families
    // completely. The names are out of order and one contains a comma, to show that the list gets
    // sorted and that a line is one name.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("Zeta Sans\r\nBeta, Bold\r\nArial\r\n");
    file.close();
    // This window uses the same folder but is neither shown nor loaded, so its font list and the
    // composer's font must be ready from construction.
    frmMain again(MainContext{*side.session, *side.options, side.dialogs, *side.config, side.clock,
                              *side.transfers, side.dir.path(), side.dir.path()});
    auto* list = again.findChild<QComboBox*>(QStringLiteral("cmbFonts"));
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    QCOMPARE(shown, (QStringList{"Arial", "Beta, Bold", "Zeta Sans"}));
    QCOMPARE(list->currentText(), QStringLiteral("Arial"));
    auto* composer = again.findChild<QTextEdit*>(QStringLiteral("rtbText"));
    // value(0) gives an empty string when no family is set, so a missing font fails the comparison
    // instead of reading past the end of the list.
    QCOMPARE(composer->currentCharFormat().fontFamilies().toStringList().value(0),
             QStringLiteral("Arial"));
}

// Lines told faster than the event loop turns (a flood) leave only the last
// few notices, each older one let go once.
void TestFrmMain::noticesKeepTheLastLinesThroughAFlood() {
    QWidget window;
    ScreenReaderNotices notices(window);
    const int lines = 1000;
    for (int i = 0; i < lines; ++i)
        notices.tell(QStringLiteral("line %1").arg(i));
    const QList<QWidget*> kept = notices.shown();
    QCOMPARE(kept.size(), ScreenReaderNotices::Kept);
    QCOMPARE(kept.first()->accessibleName(),
             QStringLiteral("line %1").arg(lines - ScreenReaderNotices::Kept));
    QCOMPARE(kept.last()->accessibleName(), QStringLiteral("line %1").arg(lines - 1));
    // Objects given to deleteLater() normally go when the event loop turns, which it does not do
    // here. Delivering those deletions by hand shows that the older notices are really destroyed
    // and not just dropped from the list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(notices.findChildren<ScreenReaderNotice*>().size(),
             qsizetype(ScreenReaderNotices::Kept));
}

// The first row starts on Send so that the move to the composer can be seen; the rows with a
// screen reader start at four different places and expect no move from any of them.
void TestFrmMain::receivedLinesAreToldAndKeepTheFocus_data() {
    QTest::addColumn<bool>("screenReader");
    QTest::addColumn<QString>("focus");    // where the user is when the line comes
    QTest::addColumn<QString>("expected"); // where the focus is after it
    QTest::newRow("no screen reader: the composer") << false << "lblSend"
                                                    << "rtbText";
    QTest::newRow("screen reader, on Send") << true << "lblSend"
                                            << "lblSend";
    QTest::newRow("screen reader, in the transcript") << true << "rtbChat"
                                                      << "rtbChat";
    QTest::newRow("screen reader, on the font list") << true << "cmbFonts"
                                                     << "cmbFonts";
    QTest::newRow("screen reader, in the composer") << true << "rtbText"
                                                    << "rtbText";
}

// Each received line and status line is told to a screen reader as a
// notification (the writer first, no "***" mark); with a screen reader
// running the focus stays where the user is, else the composer takes it.
void TestFrmMain::receivedLinesAreToldAndKeepTheFocus() {
    QFETCH(bool, screenReader);
    QFETCH(QString, focus);
    QFETCH(QString, expected);
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& host = *pair.host;
    // Has to be set before the client writes, because it decides where the focus goes when the
    // line arrives.
    host.screenReader = screenReader;
    // A widget gets the application's focus only while its window is active, so activation is
    // awaited before setFocus().
    host.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host.window.get()));
    QWidget* start = host.find<QWidget>(qPrintable(focus));
    start->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), start);
    // A user reading the transcript is on its first line.
    auto* transcript = host.find<QTextEdit>("rtbChat");
    transcript->moveCursor(QTextCursor::Start);
    const int caret = transcript->textCursor().position();

    pair.client->say(QStringLiteral("hello there"));
    QTRY_VERIFY(host.lines().last().endsWith(QStringLiteral("hello there")));
    QCOMPARE(QApplication::focusWidget(), host.find<QWidget>(qPrintable(expected)));
    // The caret is checked only for the user who is in the transcript, where a new line must not
    // pull the reading position away; the other rows say nothing about it.
    if (focus == "rtbChat")
        QCOMPARE(transcript->textCursor().position(), caret);

    QStringList told;
    for (QWidget* notice : host.window->notices().shown())
        told << notice->accessibleName();
    QVERIFY2(told.contains(QStringLiteral("Guest has joined the chat.")),
             qPrintable(told.join('|')));
    // The spoken form has a space where the transcript has a tab after the writer's name.
    QCOMPARE(told.last(), QStringLiteral("Guest: hello there"));
    QAccessibleInterface* face =
        QAccessible::queryAccessibleInterface(host.window->notices().shown().last());
    // Assistive technology relies on these roles to recognise the texts: the single line has to
    // appear as a notification and the widget that holds the lines as a status bar.
    QCOMPARE(face->role(), QAccessible::Notification);
    QCOMPARE(QAccessible::queryAccessibleInterface(&host.window->notices())->role(),
             QAccessible::StatusBar);
}

// Speech that cannot be heard at all is told once in the transcript (and to
// a screen reader), however often the engine says so.
void TestFrmMain::speechWithoutSoundIsToldOnce() {
    ChatWindow side(QStringLiteral("Ann"));
    // The window must have installed its handler before the test can play the engine and call it
    // twice.
    QVERIFY(side.speech.noSound);
    side.speech.noSound();
    side.speech.noSound();
    // The expected text is derived from the window's own constant, so rewording the message does
    // not break the test; the transcript puts the "*** " mark before it and the notice leaves it
    // out.
    const QString line = ScreenReaderNotices::spokenLine(QString::fromLatin1(frmMain::NoSoundText));
    QCOMPARE(side.lines().count(QStringLiteral("*** ") + line), 1);
    QCOMPARE(side.window->notices().shown().last()->accessibleName(), line);
}

// QTEST_MAIN supplies main() and the QApplication that the widgets need. As the class is declared
// in a .cpp, its generated moc code has to be included here as well.
QTEST_MAIN(TestFrmMain)
#include "tst_frmmain.moc"

void TestFrmMain::refusedMessageStaysInTheComposer() {
    // A message the conversation does not send (here: no nickname to send it
    // under; in an encrypted one, also one too long for a frame) is neither
    // shown as sent nor lost.
    std::unique_ptr<ChatWindow> host, client;
    // The pair joins under a valid name first and the nickname is cleared afterwards, so the
    // refusal concerns the message alone and not the connection.
    connectPair(host, client);
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has joined the chat."));
    Options noNick = client->options->value();
    noNick.nickName.clear();
    client->options->set(noNick);
    // Comparing the whole transcript before and after shows that the refused message added no line
    // of any kind, neither the text nor a notice.
    const QStringList before = client->lines();
    client->say(QStringLiteral("not sent"));
    QCOMPARE(client->find<QTextEdit>("rtbText")->toPlainText(), QStringLiteral("not sent"));
    QCOMPARE(client->lines(), before);

    // Once it can go, it goes, and is shown.
    noNick.nickName = QStringLiteral("Guest");
    client->options->set(noNick);
    // Nothing is typed again: Enter sends the text that stayed in the composer, so its arrival at
    // the host also proves that it was kept intact.
    client->enter();
    QTRY_COMPARE(host->lines().last(), QStringLiteral("Guest:\tnot sent"));
    QCOMPARE(client->lines().last(), QStringLiteral("Guest:\tnot sent"));
    QVERIFY(client->find<QTextEdit>("rtbText")->toPlainText().isEmpty());
}
