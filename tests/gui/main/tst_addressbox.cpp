// The address box as an editable drop-down: typed as before, and listing the
// hosts a (fake) discovery finds, as they come and go; a host chosen gives
// only its address, and the connection is the same as with a typed one.

#include "support/ChatWindows.h"
#include "support/FakeDiscovery.h"
#include "support/FormFonts.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

QStringList items(const QComboBox& box) {
    QStringList out;
    for (int i = 0; i < box.count(); ++i)
        out << box.itemText(i);
    return out;
}

} // namespace

class TestAddressBox : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void typedAsBefore();
    void listFollowsTheHostsFound();
    void chosenHostIsOnlyAnAddress();
    void portTypedWithTheAddress_data();
    void portTypedWithTheAddress();

private:
    QString m_fonts; // why the windows' font is not in use; empty when it is
};

void TestAddressBox::initTestCase() {
    m_fonts = useTestFormFonts();
}

void TestAddressBox::typedAsBefore() {
    ChatWindow side(QStringLiteral("Ann"));
    FakeDiscovery discovery;
    side.hosts.watch(discovery);
    auto* box = side.find<QComboBox>("txtIP");
    QVERIFY(box->isEditable());
    QCOMPARE(box->count(), 0); // nothing found: an empty list, nothing said
    QCOMPARE(box->geometry(), QRect(112, 32, 145, 25));
    QCOMPARE(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
             QStringLiteral("IP Address"));

    // A host whose name starts as the address typed: nothing is completed, and
    // Enter adds nothing to the list.
    discovery.find(QStringLiteral("k"), QStringLiteral("10.0.0.99 evil"),
                   QStringLiteral("10.0.0.99"));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("10.0.0.1"));
    QCOMPARE(box->currentText(), QStringLiteral("10.0.0.1"));
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(box->currentText(), QStringLiteral("10.0.0.1"));
    QCOMPARE(box->count(), 1);
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->currentText(), QStringLiteral("10.0.0."));
}

void TestAddressBox::listFollowsTheHostsFound() {
    if (!m_fonts.isEmpty())
        QSKIP(qPrintable(m_fonts));
    ChatWindow side(QStringLiteral("Ann"));
    FakeDiscovery discovery;
    side.hosts.watch(discovery);
    auto* box = side.find<QComboBox>("txtIP");

    // Half an address typed, the cursor inside it.
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("192.168.1."));
    box->lineEdit()->setCursorPosition(4);

    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.7"));
    discovery.find(QStringLiteral("k-alice"), QStringLiteral("alice"),
                   QStringLiteral("192.168.1.5"));
    discovery.find(QStringLiteral("k-evil"),
                   QStringLiteral("<b>eve</b>\u202E\n") + QString(10000, u'x'),
                   QStringLiteral("fe80::1%eth0"));
    const QString evil = QStringLiteral("<b>eve</b> ") + QString(51, u'x') + QChar(0x2026) +
                         QStringLiteral(" (fe80::1%eth0)");
    QCOMPARE(items(*box), (QStringList{evil, "alice (192.168.1.5)", "bob (192.168.1.7)"}));
    // What was typed is untouched by the list's changes.
    QCOMPARE(box->currentText(), QStringLiteral("192.168.1."));
    QCOMPARE(box->lineEdit()->cursorPosition(), 4);
    QCOMPARE(box->currentIndex(), -1);
    // The list is wide enough for its entries.
    QVERIFY(box->view()->minimumWidth() >
            box->view()->fontMetrics().horizontalAdvance(QStringLiteral("bob (192.168.1.7)")));

    discovery.lose(QStringLiteral("k-bob"));
    QCOMPARE(items(*box), (QStringList{evil, "alice (192.168.1.5)"}));
    discovery.lose(QStringLiteral("k-alice"));
    discovery.lose(QStringLiteral("k-evil"));
    QCOMPARE(box->count(), 0);
    QCOMPARE(box->currentText(), QStringLiteral("192.168.1."));
}

void TestAddressBox::chosenHostIsOnlyAnAddress() {
    // A host listening on loopback, found under its nickname.
    ChatWindow host(QStringLiteral("Hostess"), 0);
    host.host();
    QCOMPARE(host.socket->State(), int(StreamSocket::Listening));
    ChatWindow client(QStringLiteral("Guest"), host.listeningPort());
    FakeDiscovery discovery;
    client.hosts.watch(discovery);
    discovery.find(QStringLiteral("k-h"), QStringLiteral("Hostess"), QStringLiteral("127.0.0.1"));
    discovery.find(QStringLiteral("k-o"), QStringLiteral("Other"), QStringLiteral("10.9.9.9"));
    auto* box = client.find<QComboBox>("txtIP");
    QCOMPARE(items(*box), (QStringList{"Hostess (127.0.0.1)", "Other (10.9.9.9)"}));

    // Chosen from the list with the keyboard: the box holds the address.
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentText(), QStringLiteral("127.0.0.1"));
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(box->currentText(), QStringLiteral("10.9.9.9"));
    // The host's text itself, should it be left in the box, connects to its address.
    box->setEditText(QStringLiteral("Hostess (127.0.0.1)"));
    client.click("cmdConnect");
    QTRY_VERIFY(client.connected());
    QTRY_VERIFY(host.lines().contains(QStringLiteral("*** Guest has joined the chat.")));
    // While connected the box cannot be changed; the list may still change.
    QVERIFY(!box->isEnabled());
    discovery.lose(QStringLiteral("k-h"));
    QCOMPARE(box->currentText(), QStringLiteral("Hostess (127.0.0.1)"));
    QCOMPARE(box->count(), 1);
}

void TestAddressBox::portTypedWithTheAddress_data() {
    QTest::addColumn<QString>("typed"); // %1: the host's port
    QTest::addColumn<bool>("connects");
    QTest::newRow("address and port") << "127.0.0.1:%1" << true;
    QTest::newRow("blanks around") << " 127.0.0.1:%1 " << true;
    QTest::newRow("port out of range") << "127.0.0.1:99999" << false;
    QTest::newRow("port not a number") << "127.0.0.1:port" << false;
}

// A port the other side's router opened, typed after the address, is the one
// connected to; the client's own port (where nothing listens) is not used.
void TestAddressBox::portTypedWithTheAddress() {
    QFETCH(QString, typed);
    QFETCH(bool, connects);
    ChatWindow host(QStringLiteral("Hostess"), 0);
    host.host();
    QCOMPARE(host.socket->State(), int(StreamSocket::Listening));
    ChatWindow client(QStringLiteral("Guest"), 1);
    client.connectTo(typed.arg(host.listeningPort()));
    using Kind = FakeDialogs::Asked::Kind;
    if (connects) {
        QTRY_VERIFY(client.connected());
        QTRY_VERIFY(host.lines().contains(QStringLiteral("*** Guest has joined the chat.")));
        QCOMPARE(client.dialogs.count(Kind::Message), 0);
    } else {
        // Told that it is no address, and nothing is tried.
        QCOMPARE(client.dialogs.count(Kind::Message), 1);
        QCOMPARE(client.session->phase(), Session::Phase::Idle);
    }
}

QTEST_MAIN(TestAddressBox)
#include "tst_addressbox.moc"
