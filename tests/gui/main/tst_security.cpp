// The main window shows how the conversation is protected and lets the user
// choose to encrypt; the Verify window shows the safety code, reads it aloud
// and marks the peer as verified.

#include "core/settings/SettingsFile.h"
#include "gui/main/frmMain.h"
#include "gui/main/frmVerify.h"
#include "support/ChatWindows.h"
#include "support/FakeDialogs.h"
#include "support/FormFonts.h"
#include "support/RecordingSpeech.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

using Security = Session::Security;
// Six groups of five digits. The expected values below follow from it: the two-line label holds
// three groups a line, and the spoken form holds each digit apart with a comma between groups.
const QString Code = QStringLiteral("12345 67890 13579 24680 11223 34455");

// A Verify window on a peer the test describes.
struct VerifyFixture {
    FakeDialogs dialogs;
    RecordingSpeech speech;
    SpeechSettings settings{false, 1, 150, false, false, QStringLiteral("out-2")};
    Security security = Security::EncryptedNotVerified;
    QString code = Code;
    QString nick = QStringLiteral("bob");
    int marks = 0;
    bool markSucceeds = true;
    QString markError = QStringLiteral("the file is damaged at line 3");
    // Has to stay the last member. It is handed the fakes above, and its callbacks read the fields
    // above through this, so all of them must be constructed before it and destroyed after it. The
    // callbacks look at the fields when called, not when the window is built: a test can change a
    // field and then call refresh() to have the window see it.
    frmVerify window{VerifyContext{
        dialogs,
        speech,
        [this] { return settings; },
        [this] { return security; },
        [this] { return code; },
        [this] { return nick; },
        [this](QString* error) {
            // Counted before the outcome is decided, so a failed attempt counts as well.
            ++marks;
            if (markSucceeds) {
                // From here on the security callback answers verified, as a real mark would make
                // it do.
                security = Security::EncryptedVerified;
                return true;
            }
            // The caller may pass null when it has no use for the reason.
            if (error)
                *error = markError;
            return false;
        },
    }};

    // Looks a control up by object name and type together; when either doesn't match the result is
    // null.
    template <typename T> T* find(const char* name) const {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
};

} // namespace

// The class is declared in a .cpp file, so the moc output is included at the end for Q_OBJECT to
// link.
class tst_Security : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the others. A slot ending in _data fills the table for
    // the test of the same name, which then runs once for each row.
    void initTestCase();
    void stateIsShown_data();
    void stateIsShown();
    void picturesDiffer();
    void phaseChangeShowsTheSessionsState();
    void encryptTickBoxIsStored_data();
    void encryptTickBoxIsStored();
    void encryptTickBoxWaitsWhileConnecting();

    void verifyShowsCodeAndPeer();
    void verifyReadsTheCodeAloud();
    void verifyMarks();
    void verifyTellsAFailedMark();
    void verifyWithoutEncryption();
    void spokenCode_data();
    void spokenCode();

private:
    QString m_fonts; // why the windows' font is not in use; empty when it is
};

void tst_Security::initTestCase() {
    // The reason is kept instead of skipping here, because a skip in initTestCase would skip every
    // test, and only the one that measures text depends on the font.
    m_fonts = useTestFormFonts();
}

void tst_Security::stateIsShown_data() {
    QTest::addColumn<Security>("security");
    QTest::addColumn<QString>("text");
    QTest::newRow("verified") << Security::EncryptedVerified << "Encrypted, verified";
    QTest::newRow("not verified") << Security::EncryptedNotVerified << "Encrypted, not verified";
    QTest::newRow("plain") << Security::NotEncrypted << "Not encrypted";
}

void tst_Security::stateIsShown() {
    // The width check at the end means something only with the windows' own font; another font
    // would give other widths.
    if (!m_fonts.isEmpty())
        QSKIP(qPrintable(m_fonts));
    QFETCH(Security, security);
    QFETCH(QString, text);
    ChatWindow side(QStringLiteral("Ann"));
    auto* label = side.find<QLabel>("lblSecurity");
    auto* picture = side.find<QLabel>("imgSecurity");
    QAction* verify = side.find<QAction>("itmVerify");
    // A plain start.
    QCOMPARE(label->text(), QStringLiteral("Not encrypted"));
    QVERIFY(!verify->isEnabled());

    // From another state first, so that the change is seen.
    emit side.session->securityChanged(security == Security::EncryptedVerified
                                           ? Security::NotEncrypted
                                           : Security::EncryptedVerified);
    // Emitting the signal by hand drives the window without a peer. For the row "plain" the label
    // goes from "Encrypted, verified" to "Not encrypted".
    emit side.session->securityChanged(security);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->accessibleName(), text);
    QCOMPARE(picture->accessibleName(), text);
    QVERIFY(!picture->pixmap().isNull());
    // isVisible() is true only when the window around the control is shown too.
    QVERIFY(label->isVisible() && picture->isVisible());
    QCOMPARE(verify->isEnabled(), security != Security::NotEncrypted);
    // The words fit their place.
    QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->width(),
             qPrintable(QString::number(label->fontMetrics().horizontalAdvance(text))));
}

void tst_Security::picturesDiffer() {
    ChatWindow side(QStringLiteral("Ann"));
    auto* picture = side.find<QLabel>("imgSecurity");
    QList<QImage> seen;
    for (Security security :
         {Security::NotEncrypted, Security::EncryptedNotVerified, Security::EncryptedVerified}) {
        emit side.session->securityChanged(security);
        const QImage image = picture->pixmap().toImage();
        // Each picture is compared with those before it, 0 + 1 + 2 = 3 comparisons, which covers
        // every pair. QImage compares the pixels, so two copies of one picture would be caught.
        for (const QImage& other : seen)
            QVERIFY(image != other);
        seen << image;
    }
}

void tst_Security::phaseChangeShowsTheSessionsState() {
    ChatWindow side(QStringLiteral("Ann"));
    // The signal only tells the window; the session's own state stays at not encrypted. That
    // leaves the label different from the session, so the new phase has something to put right.
    emit side.session->securityChanged(Security::EncryptedVerified);
    QCOMPARE(side.find<QLabel>("lblSecurity")->text(), QStringLiteral("Encrypted, verified"));
    // A new phase (listening): what the session says now is shown.
    side.host();
    QCOMPARE(side.session->security(), Security::NotEncrypted);
    QCOMPARE(side.find<QLabel>("lblSecurity")->text(), QStringLiteral("Not encrypted"));
    QVERIFY(!side.find<QAction>("itmVerify")->isEnabled());
}

void tst_Security::encryptTickBoxIsStored_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("ticked");
    // With no line in the settings the box starts ticked: encryption is on unless it was turned
    // off.
    QTest::newRow("missing") << QStringList{} << true;
    QTest::newRow("on") << QStringList{"Encrypt=1"} << true;
    QTest::newRow("off") << QStringList{"Encrypt=0"} << false;
}

void tst_Security::encryptTickBoxIsStored() {
    QFETCH(QStringList, lines);
    QFETCH(bool, ticked);
    ChatWindow side(QStringLiteral("Ann"), 0, lines, {});
    auto* box = side.find<QCheckBox>("chkEncrypt");
    QCOMPARE(box->isChecked(), ticked);
    QCOMPARE(box->accessibleName(), QStringLiteral("Encrypt"));

    // In the row "off" the box starts unticked, so this click stores true and the second click
    // stores false again.
    box->click();
    QCOMPARE(side.options->value().encrypt, !ticked);
    const QString path = SettingsFile::pathIn(side.dir.path());
    // Loaded afresh from disk, which shows that the click alone wrote the file, with no separate
    // save.
    QCOMPARE(Options::load(path).encrypt, !ticked);
    // Writing the new choice must keep the other settings in the file.
    QVERIFY(readBytes(path).contains("NickName=Ann"));
    box->click();
    QCOMPARE(Options::load(path).encrypt, ticked);

    // A change made elsewhere (the options window) shows here too.
    Options changed = side.options->value();
    // After the second click the options hold the row's value again, so the opposite value is a
    // real change.
    changed.encrypt = !ticked;
    side.options->set(changed);
    QCOMPARE(box->isChecked(), !ticked);
}

void tst_Security::encryptTickBoxWaitsWhileConnecting() {
    ChatWindow side(QStringLiteral("Ann"));
    auto* box = side.find<QCheckBox>("chkEncrypt");
    QVERIFY(box->isEnabled());
    side.host();
    QCOMPARE(side.socket->State(), int(StreamSocket::Listening));
    QVERIFY(!box->isEnabled());
    side.click("cmdConnect"); // stops listening
    // Waits with the event loop running, as the end of listening may reach the window later than
    // the click.
    QTRY_VERIFY(box->isEnabled());
}

void tst_Security::verifyShowsCodeAndPeer() {
    VerifyFixture f;
    f.nick = QStringLiteral("<b>bob</b>");
    f.window.refresh();
    QCOMPARE(f.find<QLabel>("lblCode")->text(),
             QStringLiteral("12345 67890 13579\n24680 11223 34455"));
    // The label breaks the code in two lines, but the accessible name must hold it unbroken, or
    // contains() would fail at the line break.
    QVERIFY(f.find<QLabel>("lblCode")->accessibleName().contains(Code));
    // The nickname is the peer's text: shown as it is, never as markup.
    auto* peer = f.find<QLabel>("lblPeer");
    QCOMPARE(peer->textFormat(), Qt::PlainText);
    QVERIFY(peer->text().contains(QStringLiteral("<b>bob</b>")));
    QVERIFY(f.find<QPushButton>("cmdReadAloud")->isEnabled());
    QVERIFY(f.find<QPushButton>("cmdMarkVerified")->isEnabled());
    // The code as a read-only line, stepped through digit by digit.
    auto* keys = f.find<QLineEdit>("txtCode");
    QCOMPARE(keys->text(), QString(Code));
    QVERIFY(keys->isReadOnly());
    // A test of one bit, since policies such as StrongFocus include TabFocus among others.
    QVERIFY(keys->focusPolicy() & Qt::TabFocus);
    for (const char* name : {"cmdReadAloud", "cmdMarkVerified", "cmdClose"}) {
        auto* button = f.find<QPushButton>(name);
        QVERIFY2(!button->accessibleName().isEmpty(), name);
        QVERIFY2(button->focusPolicy() & Qt::TabFocus, name);
    }
}

void tst_Security::verifyReadsTheCodeAloud() {
    VerifyFixture f;
    f.speech.voices = {QStringLiteral("a"), QStringLiteral("b")};
    f.settings.on = false; // asked for: spoken even with speech switched off
    // click() does nothing on a disabled button, so the calls below also show that it was enabled.
    f.find<QPushButton>("cmdReadAloud")->click();
    // The whole list is compared, so order counts: earlier speech is stopped and the voice and
    // speed are set before the code is spoken.
    QCOMPARE(f.speech.calls,
             QStringList({QStringLiteral("stop"), QStringLiteral("select 2"),
                          QStringLiteral("speed 150"),
                          QStringLiteral("speak 1 2 3 4 5, 6 7 8 9 0, 1 3 5 7 9, 2 4 6 8 0, "
                                         "1 1 2 2 3, 3 4 4 5 5")}));
    QCOMPARE(f.speech.output, QStringLiteral("out-2"));
}

void tst_Security::verifyMarks() {
    VerifyFixture f;
    auto* mark = f.find<QPushButton>("cmdMarkVerified");
    mark->click();
    QCOMPARE(f.marks, 1);
    // A mark that succeeds opens no dialog; the window itself tells the result.
    QCOMPARE(f.dialogs.asked.size(), 0);
    // Verified now: said so, and there is nothing more to mark.
    QVERIFY(!mark->isEnabled());
    const QString state = f.find<QLabel>("lblState")->text();
    QVERIFY(state.startsWith(QStringLiteral("Verified")));
    // The result is told to a screen reader, whichever control has the focus.
    const QList<QWidget*> told = f.window.notices().shown();
    // Ends the test before last() is called on an empty list.
    QVERIFY(!told.isEmpty());
    QCOMPARE(told.last()->accessibleName(), state);
}

void tst_Security::verifyTellsAFailedMark() {
    VerifyFixture f;
    f.markSucceeds = false;
    f.find<QPushButton>("cmdMarkVerified")->click();
    QCOMPARE(f.marks, 1);
    // Checked before the entry is read, so a missing dialog fails here and not on the index.
    QCOMPARE(f.dialogs.asked.size(), 1);
    QVERIFY(f.dialogs.asked[0].text.contains(f.markError));
    QCOMPARE(f.dialogs.asked[0].icon, Dialogs::Icon::Critical);
    // The peer is still unverified, so the user can try again.
    QVERIFY(f.find<QPushButton>("cmdMarkVerified")->isEnabled());
}

void tst_Security::verifyWithoutEncryption() {
    VerifyFixture f;
    // The connection ended while the window was open.
    f.security = Security::NotEncrypted;
    f.code.clear();
    f.window.refresh();
    // A code shown before the connection ended must not stay on view.
    QVERIFY(!f.find<QLabel>("lblCode")->text().contains(Code));
    QVERIFY(!f.find<QPushButton>("cmdReadAloud")->isEnabled());
    QVERIFY(!f.find<QPushButton>("cmdMarkVerified")->isEnabled());
    QCOMPARE(f.marks, 0);
}

void tst_Security::spokenCode_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("two groups") << "12345 67890"
                                << "1 2 3 4 5, 6 7 8 9 0";
    // Zeros are kept, so the code is treated as text and not as a number.
    QTest::newRow("one group") << "00000"
                               << "0 0 0 0 0";
    // Blanks at the ends add no empty group and no stray comma, and a group may have fewer than
    // five digits.
    QTest::newRow("blanks around") << " 12 34 "
                                   << "1 2, 3 4";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_Security::spokenCode() {
    QFETCH(QString, code);
    QFETCH(QString, spoken);
    QCOMPARE(frmVerify::spokenCode(code), spoken);
}

QTEST_MAIN(tst_Security)
#include "tst_security.moc"
