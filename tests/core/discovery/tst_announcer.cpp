// The announcement of a listening host, with a fake discovery and a session
// on a stream in memory: published while listening, withdrawn when connected,
// when no longer listening and when the option goes off.

#include "core/discovery/Announcer.h"
#include "core/platform/MemoryStream.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/settings/SettingsFile.h"
#include "core/transfer/TransferPanel.h"
#include "support/FakeDialogs.h"
#include "support/FakeDiscovery.h"
#include "support/ManualClock.h"
#include "support/QuietPanel.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Wires a session and an announcer to fakes, in the role of host. The announcer is declared last
// and so destroyed first, while the session, options and discovery it was given still exist. The
// callback holds this, so a Host must stay where it was built.
struct Host {
    explicit Host(const QString& nick, bool announce = true) : stream(new MemoryStream) {
        Options own;
        own.nickName = nick;
        own.announce = announce;
        options.set(own);
        // The options are set before this point, so session and announcer start with the test's
        // nickname and announce choice.
        session = std::make_unique<Session>(
            SessionContext{dialogs, clock, options, panel, folder.path(), 1300},
            std::unique_ptr<Stream>(stream));
        session->setRole(Session::Role::Host);
        announcer =
            std::make_unique<Announcer>(discovery, *session, options, 1300, QStringLiteral("0.1.0"),
                                        [this] { return encrypts; });
    }
    // Changes one field on a copy of the current options and sets the whole, so the nickname is
    // kept.
    void setAnnounce(bool on) {
        Options next = options.value();
        next.announce = on;
        options.set(next);
    }

    QTemporaryDir folder;
    FakeDialogs dialogs;
    ManualClock clock;
    QuietPanel panel;
    LiveOptions options;
    // Owned by the session through the unique_ptr made from it in the constructor. This pointer is
    // kept so that tests can act as the remote side, and is valid as long as the session lives.
    MemoryStream* stream;
    FakeDiscovery discovery;
    // Read through the announcer's callback when an announcement is made; changing it does not by
    // itself publish anything.
    bool encrypts = false;
    std::unique_ptr<Session> session;
    std::unique_ptr<Announcer> announcer;
};

} // namespace

class TestAnnouncer : public QObject {
    Q_OBJECT
private slots:
    void listeningHostIsAnnounced();
    void optionOffAnnouncesNothing();
    void nameFitsOneLabel();
    void optionStoredOnUnlessZero_data();
    void optionStoredOnUnlessZero();
};

void TestAnnouncer::listeningHostIsAnnounced() {
    Host host(QStringLiteral("alice"));
    QVERIFY(!host.announcer->announcing());
    QVERIFY(host.discovery.publications.isEmpty());

    // The same call does different things by phase: it starts listening when idle, stops when
    // listening and disconnects when connected.
    host.session->connectClicked(); // listens
    QCOMPARE(host.session->phase(), Session::Phase::Listening);
    QCOMPARE(host.discovery.publications.size(), 1);
    const Announcement& first = host.discovery.publications.constFirst();
    QCOMPARE(first.name, QStringLiteral("alice"));
    QCOMPARE(first.port, quint16(1300));
    QCOMPARE(first.txt, (QList<QByteArray>{"version=0.1.0", "encrypt=0"}));
    // The network took another name: known, nothing published again.
    host.discovery.publishedAs(QStringLiteral("alice #2"));
    QCOMPARE(host.announcer->publishedName(), QStringLiteral("alice #2"));
    // The count separates a name reported by the network from a change of options: the first
    // leaves it at 1, the new nickname below raises it to 2.
    QCOMPARE(host.discovery.publications.size(), 1);

    // A new nickname while listening is published anew; so is encryption.
    host.options.setNickName(QStringLiteral("alicia"));
    QCOMPARE(host.discovery.publications.size(), 2);
    QCOMPARE(host.discovery.published_->name, QStringLiteral("alicia"));
    // The name the network gave belonged to the earlier publication, so it is empty until the new
    // one is confirmed.
    QCOMPARE(host.announcer->publishedName(), QString());

    // A client connects: withdrawn.
    host.stream->knock();
    QCOMPARE(host.session->phase(), Session::Phase::Connected);
    QVERIFY(!host.discovery.published_);
    QVERIFY(!host.announcer->announcing());
    host.session->connectClicked(); // disconnects
    QCOMPARE(host.session->phase(), Session::Phase::Idle);
    // Disconnecting ends in Idle and not in Listening, so nothing is published again.
    QCOMPARE(host.discovery.publications.size(), 2);

    // Listening again, the encryption the caller offers now.
    host.encrypts = true;
    // The callback is asked afresh for this publication, so encrypt=1 appears although the
    // announcer was built while the flag was false.
    host.session->connectClicked();
    QCOMPARE(host.discovery.published_->txt, (QList<QByteArray>{"version=0.1.0", "encrypt=1"}));
    // Stopped listening: withdrawn.
    host.session->connectClicked();
    QCOMPARE(host.session->phase(), Session::Phase::Idle);
    QVERIFY(!host.discovery.published_);
}

void TestAnnouncer::optionOffAnnouncesNothing() {
    Host host(QStringLiteral("alice"), false);
    host.session->connectClicked();
    QCOMPARE(host.session->phase(), Session::Phase::Listening);
    QVERIFY(host.discovery.publications.isEmpty());
    // Turned on while listening: published; off again: withdrawn.
    host.setAnnounce(true);
    QVERIFY(host.discovery.published_);
    // Compared as a difference, because withdrawals made before this point are not what is being
    // tested.
    const int withdrawals = host.discovery.withdrawals;
    host.setAnnounce(false);
    QVERIFY(!host.discovery.published_);
    QCOMPARE(host.discovery.withdrawals, withdrawals + 1);

    // A client announces nothing, even while connecting.
    Host client(QStringLiteral("bob"));
    // The announce option is on by default in Host, so the role alone keeps this one silent.
    client.session->setRole(Session::Role::Client);
    client.session->connectClicked(QStringLiteral("10.0.0.1"));
    QVERIFY(client.discovery.publications.isEmpty());
}

void TestAnnouncer::nameFitsOneLabel() {
    const Announcement plain =
        Announcer::announcementFor(QStringLiteral("  bob "), 1300, "1", false);
    // Blanks at both ends are dropped from the name.
    QCOMPARE(plain.name, QStringLiteral("bob"));
    // 63 bytes of UTF-8 at most, cut between characters.
    const QString nick = QString(30, QChar(0x00E9)) + QStringLiteral("xyz"); // 60 + 3 bytes
    // é takes two bytes in UTF-8, so 30 of them and three letters make exactly 63 bytes, the
    // longest name that passes uncut.
    QCOMPARE(Announcer::announcementFor(nick, 1300, "1", false).name, nick);
    const QString longer = QString(40, QChar(0x00E9));
    const QString cut = Announcer::announcementFor(longer, 1300, "1", false).name;
    // 40 é would be 80 bytes. 31 of them take 62, and the 63rd byte would be half of the next
    // character, so it is left out.
    QCOMPARE(cut, QString(31, QChar(0x00E9)));
    QCOMPARE(cut.toUtf8().size(), 62);
}

// The option counts as on unless the stored value is zero, so a missing, empty or unreadable value
// falls back to on. Blanks around the 0 do not matter.
void TestAnnouncer::optionStoredOnUnlessZero_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("on");
    QTest::newRow("missing") << QByteArray() << true;
    QTest::newRow("1") << QByteArray("Announce=1\r\n") << true;
    QTest::newRow("0") << QByteArray("Announce=0\r\n") << false;
    QTest::newRow(" 0 ") << QByteArray("Announce= 0 \r\n") << false;
    QTest::newRow("empty") << QByteArray("Announce=\r\n") << true;
    QTest::newRow("not a number") << QByteArray("Announce=no\r\n") << true;
}

void TestAnnouncer::optionStoredOnUnlessZero() {
    QFETCH(QByteArray, line);
    QFETCH(bool, on);
    QTemporaryDir folder;
    const QString path = SettingsFile::pathIn(folder.path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[KorvelChat]\r\nNickName=alice\r\n" + line);
    // Closed before loading so that buffered bytes have reached the file.
    file.close();
    Options options = Options::load(path);
    QCOMPARE(options.announce, on);
    // Saved and read back as it was.
    options.announce = !on;
    QVERIFY(SettingsFile::save(path, options));
    QCOMPARE(Options::load(path).announce, !on);
    QCOMPARE(
        SettingsFile::ReadSetting(path, QStringLiteral("KorvelChat"), QStringLiteral("Announce")),
        on ? QStringLiteral("0") : QStringLiteral("1"));
}

QTEST_GUILESS_MAIN(TestAnnouncer)
#include "tst_announcer.moc"
