/*
 * Drives the options window through the holder that creates it, with a temporary settings folder,
 * fake dialogs and recorded speech around it. Data runs from Settings.ini into the options in
 * force, from there into the window's fields, and back from each edit into the options at once;
 * only saving writes the file again. The order of set-up matters: the file has to be written
 * before the fixture's context() loads it, and the voices and outputs have to be set before the
 * window is made. Widgets are looked up by object name, so a renamed one shows up when the tests
 * run and not when they are built.
 */
#include "core/settings/Options.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/Speech.h"
#include "gui/platform/LabelButton.h"
#include "gui/platform/ScreenReaderNotices.h"
#include "gui/settings/ConfigHolder.h"
#include "gui/settings/frmConfig.h"
#include "support/FakeDialogs.h"
#include "support/RecordingSpeech.h"
#include "text/ColorRef.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Fixed so that the tests can expect it in the window and search the saved file for it.
const QString kLocalIP = QStringLiteral("192.168.7.21");
// Nothing needs to exist at this path. It is only compared: as the start folder of the sound
// picker and as the folder of the default sound.
const QString kProgramFolder = QStringLiteral("/opt/korvel");

// One settings folder in a temporary directory, the options in force, and the
// seams the window uses.
struct Fixture {
    // The directory and all that was written in it are removed when the fixture goes.
    QTemporaryDir dir;
    // Declared after dir because it is initialised from it. A test may point it elsewhere, but
    // must do so before calling context().
    QString folder = dir.path();
    // Answers are queued before the click that opens a dialog; with an empty queue the dialog
    // counts as cancelled.
    FakeDialogs dialogs;
    RecordingSpeech speech;
    // Shared by the window and the test: the test sees each edit here and makes its changes from
    // elsewhere here too.
    LiveOptions options;

    Fixture() {
        // The engine numbers voices from 1 and the options count from 0, so Beta is voice 2 to
        // speech and index 1 in the window.
        speech.voices = {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")};
    }

    // Worked out anew on each call, so a change of folder takes effect at once.
    QString settingsPath() const { return folder + QStringLiteral("/Settings.ini"); }

    // As the program starts: the options in force are loaded from Settings.ini,
    // before any window.
    ConfigContext context() {
        // Each call loads the file again and replaces whatever was in force, so a second call
        // within a test drops unsaved edits.
        options.set(Options::load(settingsPath()));
        return ConfigContext{dialogs, speech, options, folder, kProgramFolder, [] {
                                 return kLocalIP;
                             }};
    }

    // Writes Settings.ini with the given lines under the section header.
    void writeSettings(const QStringList& lines) const {
        // Opening for writing only empties the file first, so the given lines replace all earlier
        // ones rather than add to them.
        QFile file(settingsPath());
        // A failed check returns from this helper only. The test is marked as failed, but its next
        // lines still run.
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray text = "[KorvelChat]\r\n";
        for (const QString& line : lines)
            text += line.toUtf8() + "\r\n";
        // Comparing the number of bytes written catches a short write, which would otherwise look
        // like missing settings.
        QCOMPARE(file.write(text), text.size());
    }

    QByteArray fileBytes() const {
        // A missing file and an empty one both give an empty array. The raw bytes let a test show
        // that nothing at all was written.
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString stored(const char* key) const {
        // Reads the disk and not the options in force, which is how a test tells a saved value
        // from one that is merely in effect. A key that is not there reads as empty.
        return SettingsFile::ReadSetting(settingsPath(), QStringLiteral("KorvelChat"),
                                         QString::fromLatin1(key));
    }
};

// Holds the seven older keys only, so the later switches load with their defaults. Two tests
// replace the exact texts "TTSOn=1" and "TTSVoice=Beta", which must therefore stay as they are.
const QStringList kFullSettings = {
    QStringLiteral("NickName=Mira"),
    QStringLiteral("Email=mira@example.org"),
    QStringLiteral("TTSVoice=Beta"),
    QStringLiteral("TTSSpeed=150"),
    QStringLiteral("MsgAlert=1"),
    QStringLiteral("TTSOn=1"),
    QStringLiteral("WaveFile=/sounds/ding.wav"),
};

template <typename T> T* part(const QWidget& window, const char* name) {
    // Both the name and the type must match. Asking for QWidget finds the control whatever its
    // class.
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("the options window has no %s", name);
    // Never null, because qFatal ends the whole test program otherwise; callers can use the result
    // directly.
    return widget;
}

QColor paletteColor(const QWidget* widget, QPalette::ColorRole role) {
    // The active group is named explicitly, so the result does not depend on whether the window
    // has the focus.
    return widget->palette().color(QPalette::Active, role);
}

// The field an edit is made in.
enum class Edit {
    Nick,
    Email,
    // The voice can be set in three ways that end differently: picked by its entry, typed as a
    // name in the list, and typed as a name that is not in it.
    VoicePicked,
    VoiceTyped,
    VoiceUnknown,
    Speed,
    Alert,
    Sound,
    Speech,
    Colour
};

} // namespace

// Readable failures of QCOMPARE on options.
char* toString(const Options& options) {
    // QCOMPARE finds this function through the namespace of Options, so it has to stay outside the
    // unnamed one. The text is allocated by QTest::toString and freed by the caller. The colour is
    // printed in hexadecimal as blue, green, red: QColor(15, 181, 0) shows as b50f.
    return QTest::toString(
        QStringLiteral("{nick \"%1\", email \"%2\", voice \"%3\", speed %4, alert %5, sound "
                       "\"%6\", speech %7, colour %8}")
            .arg(options.nickName, options.email, options.ttsVoice)
            .arg(options.ttsSpeed)
            .arg(options.msgAlert)
            .arg(options.waveFile)
            .arg(options.ttsOn)
            .arg(options.backColor ? QString::number(*options.backColor, 16)
                                   : QStringLiteral("none")));
}

// Each test builds its own Fixture and holder, so none depends on files or options another left
// behind. Qt Test runs the slots in the order declared here, and one with a _data partner once per
// row.
class TestFrmConfig : public QObject {
    Q_OBJECT
private slots:
    void speechSwitchesAreStoredUnderKeysOfTheirOwn_data();
    void speechSwitchesAreStoredUnderKeysOfTheirOwn();
    void olderFileKeepsItsLinesAndGivesTheDefaults();
    void connectionSwitchesAreLiveAndSaved_data();
    void connectionSwitchesAreLiveAndSaved();
    void outputListStartsWithDefaultAndKeepsAMissingOne();
    void noSoundOutputIsSaid();
    void tryReadsTheSampleWithWhatIsShown();
    void voicesAreListedByLanguage();
    void firstStartChoosesTheVoiceOfTheSystemLanguage_data();
    void firstStartChoosesTheVoiceOfTheSystemLanguage();
    void firstTouchLoadsHiddenWithEveryField();
    void showingKeepsTheLoadedValues();
    void missingFileLoadsEmpty();
    void storedNumbersTickOnlyOnOne_data();
    void storedNumbersTickOnlyOnOne();
    void storedSpeed_data();
    void storedSpeed();
    void voiceListComesFromTheEngine();
    void storedVoiceIsSelected();
    void unknownVoiceIsKeptAndSavedUnchanged();
    void saveWritesTheSevenKeysAndHides();
    void returnPressesTheFocusedButtonOrSaves_data();
    void returnPressesTheFocusedButtonOrSaves();
    void saveKeepsTheSoundFieldsPath_data();
    void saveKeepsTheSoundFieldsPath();
    void failedSaveIsReportedAndKeepsTheWindow_data();
    void failedSaveIsReportedAndKeepsTheWindow();
    void discardDropsUnsavedValues_data();
    void discardDropsUnsavedValues();
    void alertSwitchEnablesTheSoundField();
    void changeSound_data();
    void changeSound();
    void backgroundColor();
    void backgroundColorCancelledChangesNothing();
    void labelButtonPressLook();
    void localAddressIsShownDisabled();
    void liveFieldsForTheRestOfTheProgram();
    void editsCountAtOnce_data();
    void editsCountAtOnce();
    void changeFromElsewhereShowsInTheOpenWindow();
    void lockedNickname_data();
    void lockedNickname();
    void layout_data();
    void layout();
    void colorsAndFonts();
};

// The window is made only when first asked for, and made hidden. The test counts the created
// signal to tell a new window from one handed out again.
void TestFrmConfig::firstTouchLoadsHiddenWithEveryField() {
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    QVERIFY(!holder.loaded());

    int created = 0;
    // Connected before touch(), because the signal comes while that call runs.
    connect(&holder, &ConfigHolder::created, this, [&created] { ++created; });
    frmConfig& w = holder.touch();
    QCOMPARE(created, 1);
    QCOMPARE(holder.loaded(), &w);
    QVERIFY(!w.isVisible());
    QCOMPARE(w.windowTitle(), QStringLiteral("Form1"));

    QCOMPARE(w.nick(), QStringLiteral("Mira"));
    QCOMPARE(part<QLineEdit>(w, "txtEmail")->text(), QStringLiteral("mira@example.org"));
    QCOMPARE(part<QLineEdit>(w, "txtIP")->text(), kLocalIP);
    QVERIFY(w.msgAlert());
    QCOMPARE(w.alertSound(), QStringLiteral("/sounds/ding.wav"));
    // The sound field follows the alert switch, which the file turns on.
    QVERIFY(part<QLineEdit>(w, "txtAlertSound")->isEnabled());
    QVERIFY(w.ttsOn());
    QCOMPARE(part<QComboBox>(w, "cmbVoices")->currentText(), QStringLiteral("Beta"));
    // Beta is the second of the three voices, and the index counts from 0.
    QCOMPARE(w.selectedVoiceIndex(), 1);
    QCOMPARE(w.speed(), 150);

    // A second touch is the same window, not a reload.
    QCOMPARE(&holder.touch(), &w);
    // Still one: the second call handed out the same window without making another.
    QCOMPARE(created, 1);
}

// Between loading and showing, the options are edited and the file is changed, so a window that
// read the file again on show() would be caught.
void TestFrmConfig::showingKeepsTheLoadedValues() {
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();
    w.setNick(QStringLiteral("Typed"));
    // Replaces the whole file, so a second load would bring a different nickname and lose every
    // other value.
    f.writeSettings({QStringLiteral("NickName=Changed on disk")});

    QCOMPARE(&holder.show(), &w);
    QVERIFY(w.isVisible());
    QCOMPARE(w.nick(), QStringLiteral("Typed"));
}

// With no file every field is empty or off, apart from the speed, which has a normal value to fall
// back on.
void TestFrmConfig::missingFileLoadsEmpty() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();

    QCOMPARE(w.nick(), QString());
    QCOMPARE(part<QLineEdit>(w, "txtEmail")->text(), QString());
    QVERIFY(!w.msgAlert());
    QVERIFY(!part<QLineEdit>(w, "txtAlertSound")->isEnabled());
    QCOMPARE(w.alertSound(), QString());
    QVERIFY(!w.ttsOn());
    QCOMPARE(part<QComboBox>(w, "cmbVoices")->currentText(), QString());
    // -1 stands for no voice of the list, as opposed to 0, which would be the first one.
    QCOMPARE(w.selectedVoiceIndex(), -1);
    QCOMPARE(w.speed(), SpeechSettings::NormalSpeed);
    QVERIFY(!QFile::exists(f.settingsPath())); // loading writes nothing
}

// The stored text is read as a number and rounded, and only a result of exactly 1 ticks the box.
// So 2 does not count as on, and neither does text that is no number.
void TestFrmConfig::storedNumbersTickOnlyOnOne_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("2") << "2" << false;
    QTest::newRow("1.2 rounds to 1") << "1.2" << true;
    QTest::newRow("text") << "yes" << false;
    QTest::newRow("empty") << "" << false;
}

void TestFrmConfig::storedNumbersTickOnlyOnOne() {
    QFETCH(QString, stored);
    QFETCH(bool, ticked);
    Fixture f;
    // The same text goes under both keys, so both switches are held to the one rule.
    f.writeSettings({QStringLiteral("MsgAlert=") + stored, QStringLiteral("TTSOn=") + stored});
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();
    QCOMPARE(w.msgAlert(), ticked);
    QCOMPARE(w.ttsOn(), ticked);
    // The field has to follow the loaded value too, not only a later click on the switch.
    QCOMPARE(part<QLineEdit>(w, "txtAlertSound")->isEnabled(), ticked);
}

// A speed outside 20 to 200 is replaced by the normal one and not moved to the nearest end: 10
// does not become 20, nor 250 become 200. The two ends themselves are accepted.
void TestFrmConfig::storedSpeed_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("speed");
    const int normal = SpeechSettings::NormalSpeed;
    QTest::newRow("missing") << QStringList{QStringLiteral("NickName=Mira")} << normal;
    QTest::newRow("empty") << QStringList{QStringLiteral("TTSSpeed=")} << normal;
    QTest::newRow("not a number") << QStringList{QStringLiteral("TTSSpeed=abc")} << normal;
    QTest::newRow("below 20") << QStringList{QStringLiteral("TTSSpeed=10")} << normal;
    QTest::newRow("above 200") << QStringList{QStringLiteral("TTSSpeed=250")} << normal;
    QTest::newRow("150") << QStringList{QStringLiteral("TTSSpeed=150")} << 150;
    QTest::newRow("lowest") << QStringList{QStringLiteral("TTSSpeed=20")} << 20;
    QTest::newRow("highest") << QStringList{QStringLiteral("TTSSpeed=200")} << 200;
}

void TestFrmConfig::storedSpeed() {
    QFETCH(QStringList, lines);
    QFETCH(int, speed);
    Fixture f;
    f.writeSettings(lines);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    QVERIFY(w.isVisible());
    QCOMPARE(w.speed(), speed);
    // The slider limits its own value, so an unchecked 250 would show as 200 here while the
    // options held 250. Comparing both shows that they agree.
    QCOMPARE(part<QSlider>(w, "hsSpeed")->value(), speed);
}

void TestFrmConfig::voiceListComesFromTheEngine() {
    Fixture f;
    {
        // The inner block ends the first holder before the voices are changed and a second one is
        // made.
        ConfigHolder holder(f.context());
        auto* voices = part<QComboBox>(holder.touch(), "cmbVoices");
        QCOMPARE(voices->count(), 3);
        // Entry n - 1 of the list is voice n of the engine: the first pass compares item 0 with
        // voice 1.
        for (int n = 1; n <= 3; ++n)
            QCOMPARE(voices->itemText(n - 1), f.speech.voiceName(n));
    }
    f.speech.voices.clear();
    ConfigHolder holder(f.context());
    // An engine without voices leaves the list empty and must not stop the window from being made.
    QCOMPARE(part<QComboBox>(holder.touch(), "cmbVoices")->count(), 0);
}

void TestFrmConfig::storedVoiceIsSelected() {
    Fixture f;
    // The last voice is used because neither "none" (-1) nor the first entry (0) could pass for
    // it.
    f.writeSettings({QStringLiteral("TTSVoice=Gamma")});
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();
    QCOMPARE(w.selectedVoiceIndex(), 2);
    QCOMPARE(part<QComboBox>(w, "cmbVoices")->currentText(), QStringLiteral("Gamma"));
}

// A voice may be stored that the engine does not have at the moment. The field shows its name as
// text with no entry chosen, and the save has to write that text rather than look up an entry.
void TestFrmConfig::unknownVoiceIsKeptAndSavedUnchanged() {
    Fixture f;
    f.writeSettings({QStringLiteral("TTSVoice=Zed Voice"), QStringLiteral("NickName=Mira")});
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* voices = part<QComboBox>(w, "cmbVoices");
    QCOMPARE(voices->currentText(), QStringLiteral("Zed Voice"));
    QCOMPARE(w.selectedVoiceIndex(), -1);
    QCOMPARE(voices->count(), 3); // nothing added to the list

    part<QPushButton>(w, "cmdSave")->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(f.stored(SettingsFile::KeyTTSVoice), QStringLiteral("Zed Voice"));
    // An editable combo box can take typed text into its list by itself, so the count is checked
    // again after the save.
    QCOMPARE(voices->count(), 3);
}

// No file exists at the start, so every line found later comes from this save. The save writes
// eight keys, the last being Announce, which the test never touches.
void TestFrmConfig::saveWritesTheSevenKeysAndHides() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();

    w.setNick(QStringLiteral("Nova"));
    part<QLineEdit>(w, "txtEmail")->setText(QStringLiteral("nova@example.net"));
    part<QComboBox>(w, "cmbVoices")->setCurrentIndex(1);
    part<QSlider>(w, "hsSpeed")->setValue(64);
    // Without a file both switches start off, so one click turns each on.
    part<QCheckBox>(w, "chkMsgAlert")->click();
    part<QLineEdit>(w, "txtAlertSound")->setText(QStringLiteral("/home/nova/bell.wav"));
    part<QCheckBox>(w, "chkTTS")->click();

    part<QPushButton>(w, "cmdSave")->click();
    QVERIFY(!w.isVisible());
    // Saving hides the window but the holder keeps it; the next show() brings back this same
    // window.
    QCOMPARE(holder.loaded(), &w); // hidden, still loaded with its values
    QCOMPARE(w.nick(), QStringLiteral("Nova"));
    // A save that works asks and reports nothing.
    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);

    QCOMPARE(f.stored(SettingsFile::KeyNickName), QStringLiteral("Nova"));
    QCOMPARE(f.stored(SettingsFile::KeyEmail), QStringLiteral("nova@example.net"));
    QCOMPARE(f.stored(SettingsFile::KeyTTSVoice), QStringLiteral("Beta"));
    // The slider's number is stored as plain decimal text.
    QCOMPARE(f.stored(SettingsFile::KeyTTSSpeed), QStringLiteral("64"));
    QCOMPARE(f.stored(SettingsFile::KeyMsgAlert), QStringLiteral("1"));
    QCOMPARE(f.stored(SettingsFile::KeyTTSOn), QStringLiteral("1"));
    QCOMPARE(f.stored(SettingsFile::KeyWaveFile), QStringLiteral("/home/nova/bell.wav"));

    // One section, the seven keys in their order.
    const QStringList lines =
        QString::fromUtf8(f.fileBytes()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The header is skipped and each line is cut at its first '=', so "TTSSpeed=64" leaves
    // "TTSSpeed". The order counts as well as the names.
    QStringList keys;
    for (const QString& line : lines.mid(1))
        keys << line.section(QLatin1Char('='), 0, 0);
    QCOMPARE(lines.value(0), QStringLiteral("[KorvelChat]"));
    // Switches that still have their defaults, such as the one for saying who wrote, get no line.
    QCOMPARE(keys, (QStringList{"NickName", "Email", "TTSVoice", "TTSSpeed", "MsgAlert", "TTSOn",
                                "WaveFile", "Announce"}));

    // A fresh load reads back what was saved.
    holder.destroy();
    frmConfig& again = holder.touch();
    QCOMPARE(again.nick(), QStringLiteral("Nova"));
    QCOMPARE(again.selectedVoiceIndex(), 1);
    QCOMPARE(again.speed(), 64);
    QVERIFY(again.msgAlert());
    QVERIFY(again.ttsOn());
}

// Cancel is the only row that does not save. The text field, the tick box and the slider leave
// Return to the window, which saves.
void TestFrmConfig::returnPressesTheFocusedButtonOrSaves_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("saved");
    QTest::newRow("in a text field") << "txtEmail" << true;
    QTest::newRow("on a tick box") << "chkAnnounce" << true;
    QTest::newRow("on the speed slider") << "hsSpeed" << true;
    QTest::newRow("on Cancel") << "cmdCancel" << false;
    QTest::newRow("on Save Options") << "cmdSave" << true;
}

// Named for assistive technology as "Options", its caption the form's; Return
// presses the focused button, and "Save Options" from anywhere else.
void TestFrmConfig::returnPressesTheFocusedButtonOrSaves() {
    QFETCH(QString, focus);
    QFETCH(bool, saved);
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    QCOMPARE(w.accessibleName(), QStringLiteral("Options"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Form1"));
    // A widget is reported as having the focus only while its window is active, so the test waits
    // for that first.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Saving and cancelling both hide the window, so this unsaved address is what tells the two
    // apart: it is in the file only after a save.
    part<QLineEdit>(w, "txtEmail")->setText(QStringLiteral("typed@example.net"));
    QWidget* focused = part<QWidget>(w, qPrintable(focus));
    focused->setFocus();
    // Makes sure that the key goes to the control the row names; otherwise the row would prove
    // nothing about it.
    QCOMPARE(QApplication::focusWidget(), focused);
    QTest::keyClick(focused, Qt::Key_Return);
    QVERIFY(!w.isVisible());
    QCOMPARE(f.stored(SettingsFile::KeyEmail),
             saved ? QStringLiteral("typed@example.net") : QStringLiteral("mira@example.org"));
}

void TestFrmConfig::saveKeepsTheSoundFieldsPath_data() {
    QTest::addColumn<QStringList>("lines");
    // A null string means that the field is left alone, which differs from typing an empty one.
    QTest::addColumn<QString>("typed"); // null: leave the field as loaded
    QTest::addColumn<QString>("saved");
    QTest::newRow("stored path kept") << QStringList{QStringLiteral("WaveFile=/sounds/ding.wav")}
                                      << QString() << QStringLiteral("/sounds/ding.wav");
    QTest::newRow("typed path saved")
        << QStringList{QStringLiteral("WaveFile=/sounds/ding.wav")}
        << QStringLiteral("/mine/typed.wav") << QStringLiteral("/mine/typed.wav");
    QTest::newRow("empty stays empty") << QStringList{} << QString() << QString();
}

// The path is saved as the field shows it, whether loaded or typed. No file has to exist there.
void TestFrmConfig::saveKeepsTheSoundFieldsPath() {
    QFETCH(QStringList, lines);
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    Fixture f;
    f.writeSettings(lines);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    if (!typed.isNull())
        part<QLineEdit>(w, "txtAlertSound")->setText(typed);
    part<QPushButton>(w, "cmdSave")->click();
    QVERIFY(!w.isVisible());
    QCOMPARE(f.stored(SettingsFile::KeyWaveFile), saved);
}

void TestFrmConfig::failedSaveIsReportedAndKeepsTheWindow_data() {
    // Two ways to make the write fail: the folder is not there, or a directory has the name the
    // file needs.
    QTest::addColumn<bool>("folderMissing");
    QTest::newRow("folder does not exist") << true;
    QTest::newRow("settings path is a folder") << false;
}

void TestFrmConfig::failedSaveIsReportedAndKeepsTheWindow() {
    QFETCH(bool, folderMissing);
    Fixture f;
    // Either obstacle is in place before context() is called, so loading meets it too. Loading
    // then falls back without a message, as the count of one below shows.
    if (folderMissing)
        f.folder = f.dir.filePath(QStringLiteral("gone"));
    else
        QVERIFY(QDir(f.folder).mkdir(QStringLiteral("Settings.ini")));
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    w.setNick(QStringLiteral("Unsaved"));
    part<QLineEdit>(w, "txtEmail")->setText(QStringLiteral("keep@example.org"));

    part<QPushButton>(w, "cmdSave")->click();

    // One message for the failed save, with no second one and none from loading.
    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    const FakeDialogs::Asked& box = f.dialogs.asked.last();
    QCOMPARE(box.icon, Dialogs::Icon::Critical);
    QCOMPARE(box.buttons, Dialogs::Buttons::Ok);
    // The message names the file, so the user can see which path could not be written.
    QVERIFY2(box.text.contains(f.settingsPath()), qPrintable(box.text));
    // The window stays open with what was typed, so the save can be tried again without entering
    // it a second time.
    QVERIFY(w.isVisible());
    QCOMPARE(holder.loaded(), &w);
    QCOMPARE(w.nick(), QStringLiteral("Unsaved"));
    QCOMPARE(part<QLineEdit>(w, "txtEmail")->text(), QStringLiteral("keep@example.org"));
}

void TestFrmConfig::discardDropsUnsavedValues_data() {
    QTest::addColumn<bool>("titleBar");
    QTest::addColumn<bool>("savedBefore"); // Save Options once before the edits
    // The rows pair each way of leaving the window with both starting points: the options as
    // loaded, and the options as saved earlier from the same window.
    QTest::newRow("Cancel") << false << false;
    QTest::newRow("title-bar close") << true << false;
    QTest::newRow("Cancel after a save") << false << true;
    QTest::newRow("title-bar close after a save") << true << true;
}

// Cancel and the title-bar close put back the options as last saved, or as
// loaded from the file when the window never saved them; the background
// colour, which goes straight to the transcript, stays as chosen. The window
// is forgotten, and deleted once back in the event loop.
void TestFrmConfig::discardDropsUnsavedValues() {
    QFETCH(bool, titleBar);
    QFETCH(bool, savedBefore);
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    // Becomes null when the window is deleted, so it can be asked about the window after w is no
    // longer valid.
    QPointer<frmConfig> first(&w);
    QSignalSpy discarded(&w, &frmConfig::discarded);

    // The options expected once the window is discarded. It is kept up to date by hand as the test
    // goes on.
    Options kept = Options::load(f.settingsPath());
    if (savedBefore) {
        part<QLineEdit>(w, "txtEmail")->setText(QStringLiteral("saved@example.org"));
        // Queued before the click, since the fake dialog answers as soon as it is asked.
        f.dialogs.colorAnswers.enqueue(ColorRefs::Green);
        QTest::mouseClick(part<LabelButton>(w, "lblChangeBackColor"), Qt::LeftButton);
        part<QPushButton>(w, "cmdSave")->click();
        QVERIFY(!w.isVisible());
        // After a save, Cancel goes back to the saved values and no longer to those first loaded.
        kept.email = QStringLiteral("saved@example.org");
        kept.backColor = ColorRefs::Green;
        QCOMPARE(f.options.value(), kept);
        holder.show();
    }
    // Taken after the optional save, so any later difference would come from the edits or from
    // discarding them.
    const QByteArray before = f.fileBytes();

    // Every kind of field is changed, because each has to be put back on its own.
    part<QLineEdit>(w, "txtNick")->setText(QStringLiteral("Renamed"));
    part<QLineEdit>(w, "txtEmail")->setText(QStringLiteral("other@example.org"));
    part<QComboBox>(w, "cmbVoices")->setEditText(QStringLiteral("Typed voice"));
    part<QCheckBox>(w, "chkTTS")->click();
    part<QSlider>(w, "hsSpeed")->setValue(30);
    part<QCheckBox>(w, "chkMsgAlert")->click();
    part<QLineEdit>(w, "txtAlertSound")->setText(QStringLiteral("/other.wav"));
    f.dialogs.colorAnswers.enqueue(ColorRefs::Red);
    QTest::mouseClick(part<LabelButton>(w, "lblChangeBackColor"), Qt::LeftButton);
    QCOMPARE(f.options.value().backColor, std::optional<quint32>(ColorRefs::Red));
    // Shows that the edits really are in force; otherwise finding the old values later would mean
    // nothing.
    QVERIFY(f.options.value() != kept);

    if (titleBar)
        QVERIFY(w.close());
    else
        part<QPushButton>(w, "cmdCancel")->click();

    // Both ways of leaving end in the same signal, sent once.
    QCOMPARE(discarded.count(), 1);
    // The colour is the one edit that survives: red stays in force although the window was
    // cancelled.
    kept.backColor = ColorRefs::Red;
    QCOMPARE(f.options.value(), kept);
    QVERIFY(!holder.loaded());
    // The handler of the button or the close event is still part of the window, so deleting it
    // there would pull the object from under running code.
    QVERIFY(!first.isNull()); // not deleted inside its own handler
    // Deferred deletions are delivered explicitly here, as the test never returns to an event loop
    // that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first.isNull());
    QCOMPARE(f.fileBytes(), before); // nothing written

    frmConfig& fresh = holder.touch();
    QVERIFY(&fresh != first.data());
    QVERIFY(!fresh.isVisible());
    // The new window is filled from the options just put back, so neither "Renamed" nor the typed
    // voice shows up.
    QCOMPARE(part<QLineEdit>(fresh, "txtNick")->text(), QStringLiteral("Mira"));
    QCOMPARE(part<QLineEdit>(fresh, "txtEmail")->text(), kept.email);
    QCOMPARE(part<QComboBox>(fresh, "cmbVoices")->currentText(), QStringLiteral("Beta"));
    QVERIFY(part<QCheckBox>(fresh, "chkTTS")->isChecked());
    QCOMPARE(part<QSlider>(fresh, "hsSpeed")->value(), 150);
    QCOMPARE(part<QComboBox>(fresh, "cmbVoices")->count(), 3);
    QCOMPARE(f.options.value(), kept); // showing it changed nothing
    // The fresh window's colour dialog starts black again; cancelled, it changes nothing.
    QTest::mouseClick(part<LabelButton>(fresh, "lblChangeBackColor"), Qt::LeftButton);
    // For a colour question the fake dialog keeps the starting colour in path, as decimal text.
    // The starting colour belongs to the window: a new one offers black although red is in force.
    QCOMPARE(f.dialogs.asked.last().path, QString::number(ColorRefs::Black));
    QCOMPARE(f.options.value().backColor, std::optional<quint32>(ColorRefs::Red));
}

// No file is loaded, so the switch starts off. Clicking twice checks that the field follows it in
// both directions.
void TestFrmConfig::alertSwitchEnablesTheSoundField() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* alert = part<QCheckBox>(w, "chkMsgAlert");
    auto* sound = part<QLineEdit>(w, "txtAlertSound");
    QVERIFY(!sound->isEnabled());
    QTest::mouseClick(alert, Qt::LeftButton);
    QVERIFY(alert->isChecked());
    QVERIFY(sound->isEnabled());
    QTest::mouseClick(alert, Qt::LeftButton);
    QVERIFY(!alert->isChecked());
    QVERIFY(!sound->isEnabled());
}

void TestFrmConfig::changeSound_data() {
    QTest::addColumn<QString>("storedSound");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<QString>("shown");
    // The picker opens at the sound now in the field, or in the program's folder when the field is
    // empty.
    QTest::addColumn<QString>("startPath");
    const QString stored = QStringLiteral("/sounds/ding.wav");
    const QString picked = QStringLiteral("/home/mira/chime.wav");
    QTest::newRow("confirmed") << stored << true << picked << stored;
    QTest::newRow("cancelled keeps stored path") << stored << false << stored << stored;
    QTest::newRow("cancelled keeps empty field")
        << QString() << false << QString() << kProgramFolder;
    QTest::newRow("confirmed into empty field") << QString() << true << picked << kProgramFolder;
}

void TestFrmConfig::changeSound() {
    QFETCH(QString, storedSound);
    QFETCH(bool, confirmed);
    QFETCH(QString, shown);
    QFETCH(QString, startPath);
    Fixture f;
    f.writeSettings({QStringLiteral("MsgAlert=1"), QStringLiteral("WaveFile=") + storedSound});
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    // Left unqueued for the cancelled rows, which is how the fake dialog is told to give no file.
    if (confirmed)
        f.dialogs.openAnswers.enqueue(QStringLiteral("/home/mira/chime.wav"));

    part<QPushButton>(w, "cmdChangeSound")->click();

    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Open), 1);
    QCOMPARE(f.dialogs.asked.last().filter, QStringLiteral("WAV files (*.wav)"));
    QCOMPARE(f.dialogs.asked.last().path, startPath);
    // A cancelled picker must leave the field as it was, including an empty one.
    QCOMPARE(w.alertSound(), shown);
    QVERIFY(w.isVisible());
}

void TestFrmConfig::backgroundColor() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* button = part<LabelButton>(w, "lblChangeBackColor");
    // No colour is set until one is chosen, which differs from having chosen black.
    QVERIFY(!f.options.value().backColor);
    // Created after loading, so it counts only the changes the dialogs make.
    QSignalSpy changed(&f.options, &LiveOptions::changed);

    f.dialogs.colorAnswers.enqueue(ColorRefs::Green);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Color), 1);
    QCOMPARE(f.dialogs.asked.last().path, QString::number(ColorRefs::Black)); // starts black
    QCOMPARE(f.options.value().backColor, std::optional<quint32>(ColorRefs::Green));
    QCOMPARE(f.options.value().transcriptBackColor(), ColorRefs::Green);
    // The value holds red in its lowest byte and blue in its third, so it has to go through
    // colorFromRef before it is compared with a QColor.
    QCOMPARE(colorFromRef(f.options.value().transcriptBackColor()), QColor(15, 181, 0));
    QCOMPARE(changed.count(), 1);

    // The next dialog starts from the colour in force.
    f.dialogs.colorAnswers.enqueue(0xFF0000u);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(f.dialogs.asked.last().path, QString::number(ColorRefs::Green));
    // 0xFF0000 is blue and not red, because the highest of the three bytes is the blue one.
    QCOMPARE(colorFromRef(f.options.value().transcriptBackColor()), QColor(0, 0, 255));
    QCOMPARE(changed.count(), 2);

    // Save keeps the colour for this run and never stores it.
    part<QPushButton>(w, "cmdSave")->click();
    QCOMPARE(f.options.value().backColor, std::optional<quint32>(0xFF0000u));
    // Still 2: saving changes nothing in the options in force, so those who listen for changes are
    // not told again.
    QCOMPARE(changed.count(), 2);
    // Looks for the number as it would be written, 16711680, so the check does not depend on the
    // name of a key.
    QVERIFY(!f.fileBytes().contains(QByteArray::number(0xFF0000u)));
    QVERIFY(!Options::load(f.settingsPath()).backColor);
}

void TestFrmConfig::backgroundColorCancelledChangesNothing() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* button = part<LabelButton>(w, "lblChangeBackColor");
    QSignalSpy changed(&f.options, &LiveOptions::changed);

    // Nothing is queued, so the dialog opens, is cancelled, and no colour gets set.
    QTest::mouseClick(button, Qt::LeftButton); // cancelled before any choice
    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Color), 1);
    QVERIFY(!f.options.value().backColor);
    QCOMPARE(changed.count(), 0);

    f.dialogs.colorAnswers.enqueue(ColorRefs::Red);
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton); // cancelled after a choice
    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Color), 3);
    // The third dialog started from the red chosen in the second, and cancelling it did not undo
    // that choice.
    QCOMPARE(f.dialogs.asked.last().path, QString::number(ColorRefs::Red));
    QCOMPARE(f.options.value().backColor, std::optional<quint32>(ColorRefs::Red));
    // Three dialogs but one change: only the confirmed one sends the signal.
    QCOMPARE(changed.count(), 1);
}

// The label has three looks: one from the design, one while pressed and one after release. The
// design look does not come back, since the caption is (0, 64, 64) at first and (0, 0, 64) once
// released.
void TestFrmConfig::labelButtonPressLook() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* button = part<LabelButton>(w, "lblChangeBackColor");

    // The design look until it is first pressed.
    QCOMPARE(paletteColor(button, QPalette::Window), QColor(224, 224, 224));
    QCOMPARE(paletteColor(button, QPalette::WindowText), QColor(0, 64, 64));
    QCOMPARE(button->text(), QStringLiteral("Background Color"));
    QVERIFY(button->wordWrap()); // a caption too wide for one line goes on two

    // Either mouse button changes the look, but only the left one acts. No colour is queued, so
    // the dialog it opens is cancelled.
    for (Qt::MouseButton mouse : {Qt::LeftButton, Qt::RightButton}) {
        QTest::mousePress(button, mouse);
        QCOMPARE(paletteColor(button, QPalette::Window), QColor(32, 32, 32));
        QCOMPARE(paletteColor(button, QPalette::WindowText), QColor(255, 255, 255));
        QTest::mouseRelease(button, mouse);
        QCOMPARE(paletteColor(button, QPalette::Window), QColor(224, 224, 224));
        QCOMPARE(paletteColor(button, QPalette::WindowText), QColor(0, 0, 64));
    }
    // Only the left button opened the colour dialog.
    QCOMPARE(f.dialogs.count(FakeDialogs::Asked::Kind::Color), 1);
}

// The address comes from the function given in the context and not from the settings, so it is
// shown in a field that cannot be edited.
void TestFrmConfig::localAddressIsShownDisabled() {
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();
    auto* ip = part<QLineEdit>(w, "txtIP");
    QCOMPARE(ip->text(), kLocalIP);
    QVERIFY(!ip->isEnabled());

    // Never saved.
    holder.show();
    part<QPushButton>(w, "cmdSave")->click();
    // Searched as raw bytes, so the address would be found under whatever key it had been written.
    QVERIFY(!f.fileBytes().contains(kLocalIP.toUtf8()));
}

// What the main window still reads and writes here is the options in force.
void TestFrmConfig::liveFieldsForTheRestOfTheProgram() {
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    // The window stays hidden through the whole test, which shows that its fields count without
    // ever being shown.
    frmConfig& w = holder.touch();
    auto* nick = part<QLineEdit>(w, "txtNick");

    // The name goes into the options and from there into the field, so all three places have to
    // agree afterwards.
    w.setNick(QStringLiteral("Mira_2"));
    QCOMPARE(w.nick(), QStringLiteral("Mira_2"));
    QCOMPARE(f.options.value().nickName, QStringLiteral("Mira_2"));
    QCOMPARE(nick->text(), QStringLiteral("Mira_2"));
    // The sense is reversed: disabling the field here is the same as locking the nickname in the
    // options.
    w.setNickEnabled(false);
    QVERIFY(f.options.nickLocked());
    QVERIFY(!nick->isEnabled());
    w.setNickEnabled(true);
    QVERIFY(!f.options.nickLocked());
    QVERIFY(nick->isEnabled());

    // Unsaved changes are in force at once.
    part<QCheckBox>(w, "chkTTS")->setChecked(false);
    QVERIFY(!w.ttsOn());
    part<QComboBox>(w, "cmbVoices")->setCurrentIndex(0);
    // Reading the window's accessors gives the edited values, although nothing has been saved.
    QCOMPARE(w.selectedVoiceIndex(), 0);
    part<QSlider>(w, "hsSpeed")->setValue(180);
    QCOMPARE(w.speed(), 180);
    QVERIFY(!w.isVisible());

    // A change made elsewhere is read the same way.
    Options next = f.options.value();
    // A whole copy of the options is changed and then set in one step, as other parts of the
    // program would do it.
    next.ttsVoice = QStringLiteral("Gamma");
    next.ttsSpeed = 40;
    next.msgAlert = false;
    next.waveFile = QStringLiteral("  ");
    f.options.set(next);
    QCOMPARE(w.selectedVoiceIndex(), 2);
    QCOMPARE(w.speed(), 40);
    QVERIFY(!w.msgAlert());
    QCOMPARE(w.alertSound(), QStringLiteral("  "));
    // A sound name of spaces only is kept and shown as it is, but playing falls back to beep.wav
    // in the program's folder.
    QCOMPARE(w.alertSoundToPlay(), kProgramFolder + QStringLiteral("/beep.wav"));
}

void TestFrmConfig::editsCountAtOnce_data() {
    QTest::addColumn<int>("edit");
    // Beta, index 1, stays in use unless the edit is to the voice. A name that matches no entry
    // gives -1.
    QTest::addColumn<int>("voiceIndex"); // the voice speech then uses, from 0
    QTest::newRow("nickname typed") << int(Edit::Nick) << 1;
    QTest::newRow("e-mail typed") << int(Edit::Email) << 1;
    QTest::newRow("voice picked") << int(Edit::VoicePicked) << 2;
    QTest::newRow("voice typed, one of the list") << int(Edit::VoiceTyped) << 0;
    QTest::newRow("voice typed, none of the list") << int(Edit::VoiceUnknown) << -1;
    QTest::newRow("speed") << int(Edit::Speed) << 1;
    QTest::newRow("alert switched off") << int(Edit::Alert) << 1;
    QTest::newRow("sound typed") << int(Edit::Sound) << 1;
    QTest::newRow("speech switched off") << int(Edit::Speech) << 1;
    QTest::newRow("background colour") << int(Edit::Colour) << 1;
}

// Every field's edit is in the options in force at once, with nothing saved.
void TestFrmConfig::editsCountAtOnce() {
    QFETCH(int, edit);
    QFETCH(int, voiceIndex);
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    // Kept so that the end of the test can show the file untouched, byte for byte.
    const QByteArray file = f.fileBytes();
    // Starts as a copy of what is in force, and each case changes one field of it. The comparison
    // at the end therefore also shows that no other field moved.
    Options expected = f.options.value();
    QSignalSpy changed(&f.options, &LiveOptions::changed);

    // The text field inside the combo box, which receives the keys for a typed voice.
    QLineEdit* voice = part<QComboBox>(w, "cmbVoices")->lineEdit();
    switch (Edit(edit)) {
    case Edit::Nick:
        // Loading a text leaves the cursor at its end, so the typed key is appended: "Mira"
        // becomes "Mirax".
        QTest::keyClicks(part<QLineEdit>(w, "txtNick"), QStringLiteral("x"));
        expected.nickName = QStringLiteral("Mirax");
        break;
    case Edit::Email:
        QTest::keyClicks(part<QLineEdit>(w, "txtEmail"), QStringLiteral("m"));
        expected.email = QStringLiteral("mira@example.orgm");
        break;
    case Edit::VoicePicked:
        part<QComboBox>(w, "cmbVoices")->setCurrentIndex(2);
        expected.ttsVoice = QStringLiteral("Gamma");
        break;
    case Edit::VoiceTyped:
        // The old name is cleared first so that the keys spell the new one. The half-typed names
        // before the last letter count as edits as well.
        voice->clear();
        QTest::keyClicks(voice, QStringLiteral("Alpha"));
        expected.ttsVoice = QStringLiteral("Alpha");
        break;
    case Edit::VoiceUnknown:
        // Typed behind "Beta", which gives a name no entry has.
        QTest::keyClicks(voice, QStringLiteral(" 2"));
        expected.ttsVoice = QStringLiteral("Beta 2");
        break;
    case Edit::Speed:
        // One arrow key moves the slider by a single step, from the stored 150 to 151.
        QTest::keyClick(part<QSlider>(w, "hsSpeed"), Qt::Key_Right);
        expected.ttsSpeed = 151;
        break;
    case Edit::Alert:
        // The switch is on in the loaded file, so a single click turns it off.
        QTest::mouseClick(part<QCheckBox>(w, "chkMsgAlert"), Qt::LeftButton);
        expected.msgAlert = false;
        break;
    case Edit::Sound:
        QTest::keyClicks(part<QLineEdit>(w, "txtAlertSound"), QStringLiteral("x"));
        expected.waveFile = QStringLiteral("/sounds/ding.wavx");
        break;
    case Edit::Speech:
        part<QCheckBox>(w, "chkTTS")->click();
        expected.ttsOn = false;
        break;
    case Edit::Colour:
        // The colour is the only edit that goes through a dialog, so its answer has to be waiting
        // before the click.
        f.dialogs.colorAnswers.enqueue(ColorRefs::Navy);
        QTest::mouseClick(part<LabelButton>(w, "lblChangeBackColor"), Qt::LeftButton);
        expected.backColor = ColorRefs::Navy;
        break;
    }

    QCOMPARE(f.options.value(), expected);
    // Typed text may report a change for each key, so only the lower bound is fixed.
    QVERIFY(changed.count() >= 1);
    // The name in the options is looked up in the engine's list here, and the window has to arrive
    // at the same index.
    QCOMPARE(f.options.value().speech(f.speech).voiceIndex, voiceIndex);
    QCOMPARE(w.selectedVoiceIndex(), voiceIndex);
    QCOMPARE(f.fileBytes(), file); // nothing saved
    QVERIFY(w.isVisible());
}

// A change made elsewhere shows in the open window; Cancel keeps it and undoes
// only what the window changed.
void TestFrmConfig::changeFromElsewhereShowsInTheOpenWindow() {
    // Two sources change the same options: the open window and code outside it. The test follows
    // which of them Cancel undoes.
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* email = part<QLineEdit>(w, "txtEmail");
    email->setText(QStringLiteral("typed@example.org")); // the window's own edit

    f.options.setNickName(QStringLiteral("Mira_2")); // as after a clash
    QCOMPARE(part<QLineEdit>(w, "txtNick")->text(), QStringLiteral("Mira_2"));
    // Updating one field from outside must not reset the others, or the user's typing would be
    // lost.
    QCOMPARE(email->text(), QStringLiteral("typed@example.org"));

    // The copy already contains the address typed in the window, so setting it again leaves that
    // edit in place.
    Options next = f.options.value();
    next.ttsVoice = QStringLiteral("Zed");
    next.ttsSpeed = 40;
    next.msgAlert = false;
    next.ttsOn = false;
    next.waveFile = QStringLiteral("/x.wav");
    f.options.set(next);
    auto* voices = part<QComboBox>(w, "cmbVoices");
    QCOMPARE(voices->currentText(), QStringLiteral("Zed"));
    // The new voice is not in the list, so it is shown as text without an entry.
    QCOMPARE(voices->currentIndex(), -1);
    QCOMPARE(part<QSlider>(w, "hsSpeed")->value(), 40);
    QVERIFY(!part<QCheckBox>(w, "chkMsgAlert")->isChecked());
    QVERIFY(!part<QLineEdit>(w, "txtAlertSound")->isEnabled());
    QCOMPARE(part<QLineEdit>(w, "txtAlertSound")->text(), QStringLiteral("/x.wav"));
    QVERIFY(!part<QCheckBox>(w, "chkTTS")->isChecked());
    // Check boxes, sliders and text fields signal a change made by code as well, so filling them
    // in could easily write the options a second time.
    QCOMPARE(f.options.value(), next); // showing it wrote nothing back

    part<QPushButton>(w, "cmdCancel")->click();
    Options kept = next;
    // Only the address goes back to the loaded one. Speed, voice and the rest did not come from
    // the window, so Cancel leaves them alone.
    kept.email = QStringLiteral("mira@example.org");
    QCOMPARE(f.options.value(), kept);
}

// In both rows the typed name was never saved, yet it is not undone, because the lock was set
// while it was in force.
void TestFrmConfig::lockedNickname_data() {
    QTest::addColumn<QString>("renamed"); // the nickname a clash gives; empty: none
    QTest::addColumn<QString>("kept");    // the nickname in force after Cancel
    QTest::newRow("as typed") << QString() << QStringLiteral("Nova");
    QTest::newRow("renamed after a clash") << QStringLiteral("Nova_2") << QStringLiteral("Nova_2");
}

// While the nickname is locked its field is disabled, in the open window and
// in one made meanwhile, and Cancel leaves the nickname the peer knows.
void TestFrmConfig::lockedNickname() {
    // Follows one nickname through typing, locking, an optional rename, Cancel, a second window
    // and unlocking.
    QFETCH(QString, renamed);
    QFETCH(QString, kept);
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* nick = part<QLineEdit>(w, "txtNick");
    QVERIFY(nick->isEnabled());
    // In force at once, so this is the name the lock then holds on to.
    nick->setText(QStringLiteral("Nova")); // typed, not saved

    f.options.setNickLocked(true); // a conversation starts under it
    QVERIFY(!nick->isEnabled());
    if (!renamed.isEmpty()) {
        f.options.setNickName(renamed);
        // A locked field cannot be typed in, but it still shows a name given from outside.
        QCOMPARE(nick->text(), renamed);
    }
    // A second edit, to show that Cancel still undoes the other fields while it leaves the
    // nickname.
    part<QLineEdit>(w, "txtEmail")->setText(QStringLiteral("x@example.org"));
    part<QPushButton>(w, "cmdCancel")->click();
    QCOMPARE(f.options.value().nickName, kept);
    QCOMPARE(f.options.value().email, QStringLiteral("mira@example.org"));
    // Deletes the discarded window now. Neither w nor nick may be used after this line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    frmConfig& fresh = holder.show();
    auto* freshNick = part<QLineEdit>(fresh, "txtNick");
    // The lock lives in the options, so a window made while it is set must pick it up and not wait
    // for the next change.
    QVERIFY(!freshNick->isEnabled());
    QCOMPARE(freshNick->text(), kept);

    // Unlocked again, Cancel undoes a typed nickname.
    f.options.setNickLocked(false);
    QVERIFY(freshNick->isEnabled());
    freshNick->setText(QStringLiteral("Zed"));
    QCOMPARE(f.options.value().nickName, QStringLiteral("Zed"));
    part<QPushButton>(fresh, "cmdCancel")->click();
    // Cancel returns to the name in force when this second window was opened, Nova or Nova_2, and
    // not to Mira from the file.
    QCOMPARE(f.options.value().nickName, kept);
}

// One row per control, so a misplaced one is reported by name and the others are still checked.
void TestFrmConfig::layout_data() {
    // Design positions in twips, relative to the containing window or frame.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::addColumn<QString>("caption");
    // The name serves both as the row's title and as the object name looked up. Controls without a
    // caption of their own leave the last argument out.
    auto row = [](const char* name, int l, int t, int w, int h, const char* caption = "") {
        QTest::newRow(name) << QString::fromLatin1(name) << QRect(l, t, w, h)
                            << QString::fromLatin1(caption);
    };
    row("lblNick", 240, 240, 1815, 255, "Nick Name :");
    row("txtNick", 1800, 210, 2295, 285);
    row("Label3", 240, 600, 1335, 255, "Email          :");
    row("txtEmail", 1800, 600, 2295, 285);
    row("Label4", 240, 960, 1335, 255, "Local IP      :");
    row("txtIP", 1800, 960, 2295, 285);
    row("lblChangeBackColor", 5400, 120, 1575, 495, "Background Color");
    // The three rows after this one are measured from this frame's corner, so small numbers there
    // do not clash with those of the fields at the top.
    row("fraAlert", 240, 1440, 4815, 735, "Incoming Message Alert");
    row("chkMsgAlert", 240, 240, 615, 375, "On");
    row("txtAlertSound", 960, 240, 2055, 345);
    row("cmdChangeSound", 3240, 240, 1335, 375, "Change");
    // The speech frame is taller than it was: its last rows hold the output
    // list and the two switches of what is read.
    row("fraSpeech", 240, 2400, 4815, 2220, "Text-To-Speech");
    // From here to the row for status lines, positions are relative to the speech frame. The last
    // of them ends at 1830 + 285 = 2115, inside its height of 2220.
    row("chkTTS", 120, 240, 2175, 375, "Enable");
    row("lblVoices", 120, 720, 735, 255, "Voices :");
    row("Label1", 120, 1080, 735, 255, "Speed :");
    row("hsSpeed", 840, 1080, 3855, 255);
    row("cmdTry", 3480, 240, 1215, 345, "Try");
    row("lblOutput", 120, 1440, 735, 255, "Device :");
    row("cmbOutput", 840, 1440, 3855, 315);
    row("chkSayWho", 120, 1830, 2175, 285, "Say who wrote");
    row("chkStatusLines", 2400, 1830, 2295, 285, "Read status lines");
    // Opening the port on the router, with what it means, above the switch
    // that keeps plain clients out.
    row("chkOpenPort", 5160, 1200, 1920, 510, "Open the port\non my router");
    // The three boxes on the right touch without a gap: the switch ends at 1200 + 510 = 1710,
    // where this note begins, and the note ends at 2220, where the next switch begins.
    row("lblOpenPortNote", 5160, 1710, 1920, 510,
        "Then anyone who knows the address can try to connect.");
    row("chkEncryptedOnly", 5160, 2220, 1920, 780, "Accept encrypted\nconnections only");
    // The switch above ends at 2220 + 780 = 3000, which leaves 240 twips before this button.
    row("cmdSave", 5400, 3240, 1575, 375, "Save Options");
    row("cmdCancel", 5400, 3720, 1575, 375, "Cancel");
}

void TestFrmConfig::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    QFETCH(QString, caption);
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();
    // Looked up without part(), so a missing control fails its own row instead of ending the
    // program.
    auto* widget = w.findChild<QWidget*>(name);
    QVERIFY(widget);
    // 15 twips make a pixel at 96 dots per inch, so the row 240, 240, 1815, 255 becomes 16, 16,
    // 121, 17. The design values used here divide evenly.
    const QRect pixels(twips.x() / 15, twips.y() / 15, twips.width() / 15, twips.height() / 15);
    // geometry() is relative to the parent, so this also fails when a control is put into the
    // wrong frame.
    QCOMPARE(widget->geometry(), pixels);

    // Stays empty for text fields, lists and the slider, which matches the empty caption in their
    // rows. What a field contains is not compared.
    QString text;
    if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* frame = qobject_cast<QGroupBox*>(widget))
        text = frame->title();
    QCOMPARE(text, caption);
}

void TestFrmConfig::colorsAndFonts() {
    Fixture f;
    ConfigHolder holder(f.context());
    frmConfig& w = holder.touch();
    const QColor darkGrey(64, 64, 64);

    // The window: a fixed client area of 7125 x 4785 twips.
    QCOMPARE(w.size(), QSize(475, 319));
    // Equal limits are what keeps the user from resizing the window.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(paletteColor(&w, QPalette::Window), darkGrey);
    QVERIFY(w.autoFillBackground());

    // The voice field sits at 1080,3120 in the window, on the "Voices :" row.
    auto* voices = part<QComboBox>(w, "cmbVoices");
    QCOMPARE(voices->parentWidget(), part<QGroupBox>(w, "fraSpeech"));
    // The list is a child of the frame, so its corner is mapped to the window first. 1080 and 3120
    // twips are 72 and 208 pixels, and the size is 3855 by 315 twips.
    QCOMPARE(QRect(voices->mapTo(&w, QPoint(0, 0)), voices->size()), QRect(72, 208, 257, 21));
    QVERIFY(voices->isEditable());

    for (const char* name : {"fraAlert", "fraSpeech"}) {
        auto* frame = part<QGroupBox>(w, name);
        QCOMPARE(paletteColor(frame, QPalette::Window), darkGrey);
        QCOMPARE(paletteColor(frame, QPalette::WindowText), QColor(64, 0, 0));
    }
    for (const char* name : {"chkMsgAlert", "chkTTS"}) {
        auto* box = part<QCheckBox>(w, name);
        QVERIFY(box->autoFillBackground());
        // What the background fill actually paints with.
        QCOMPARE(paletteColor(box, box->backgroundRole()), darkGrey);
    }
    // The frame caption colour stays on the captions.
    QCOMPARE(paletteColor(part<QCheckBox>(w, "chkMsgAlert"), QPalette::WindowText),
             colorFromRef(0x80000012));

    // These captions share one text colour although some sit in the window and others in a frame
    // with a caption colour of its own.
    const QColor highlightText = colorFromRef(ColorRefs::SysHighlightText);
    for (const char* name : {"lblNick", "Label3", "Label4", "chkTTS", "lblVoices", "Label1"})
        QCOMPARE(paletteColor(part<QWidget>(w, name), QPalette::WindowText), highlightText);

    // One control and the size its caption should have, in points.
    struct Font {
        const char* name;
        qreal points;
    };
    for (const Font& font : {Font{"lblNick", 9.75}, Font{"Label3", 9.75}, Font{"Label4", 9.75},
                             Font{"lblChangeBackColor", 9.75}, Font{"chkTTS", 9.75},
                             Font{"lblVoices", 8.25}, Font{"Label1", 8.25}}) {
        const QFont shown = part<QWidget>(w, font.name)->font();
        // family() gives the name that was asked for, so this holds even where the font is not
        // installed and another is drawn.
        QCOMPARE(shown.family(), QStringLiteral("MS Sans Serif"));
        // The sizes have fractions, which the whole-number pointSize() could not show.
        QCOMPARE(shown.pointSizeF(), font.points);
        QVERIFY(shown.bold());
    }

    auto* speed = part<QSlider>(w, "hsSpeed");
    QCOMPARE(speed->orientation(), Qt::Horizontal);
    // The slider's ends are the same 20 and 200 that a stored speed is checked against.
    QCOMPARE(speed->minimum(), 20);
    QCOMPARE(speed->maximum(), 200);
}

// The two switches have opposite defaults, so the rows cover turning one on and turning one off.
// The spoken name leaves out the line break that the caption has.
void TestFrmConfig::connectionSwitchesAreLiveAndSaved_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("accessibleName");
    QTest::addColumn<bool>("byDefault");
    QTest::newRow("encrypted only") << "chkEncryptedOnly" << SettingsFile::KeyEncryptedOnly
                                    << "Accept encrypted connections only" << false;
    QTest::newRow("open the port")
        << "chkOpenPort" << SettingsFile::KeyOpenPort << "Open the port on my router" << true;
}

void TestFrmConfig::connectionSwitchesAreLiveAndSaved() {
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, accessibleName);
    QFETCH(bool, byDefault);
    // Any key other than the one for the port reads encryptedOnly, so a further row would need its
    // own branch here.
    const auto inForce = [&key](const Options& options) {
        return key == QLatin1StringView(SettingsFile::KeyOpenPort) ? options.openPort
                                                                   : options.encryptedOnly;
    };
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    auto* box = part<QCheckBox>(w, control.toLatin1().constData());
    QCOMPARE(box->accessibleName(), accessibleName);
    QCOMPARE(box->isChecked(), byDefault);
    // One click moves the box away from its default, whichever that is.
    box->click();
    // In force at once for the next connection; stored by the save.
    QCOMPARE(inForce(f.options.value()), !byDefault);
    // The options have changed but the file has not, which is the state between an edit and the
    // save.
    QVERIFY(f.stored(key.toLatin1().constData()).isEmpty());
    part<QPushButton>(w, "cmdSave")->click();
    // A value that differs from the default is written out in both directions: "0" for the switch
    // that starts on and "1" for the other.
    QCOMPARE(f.stored(key.toLatin1().constData()),
             byDefault ? QStringLiteral("0") : QStringLiteral("1"));
    QCOMPARE(inForce(Options::load(f.settingsPath())), !byDefault);
    // Shown as stored when the window opens again.
    holder.destroy();
    // Both switches are set back in the options alone, while the file still holds the opposite.
    // The new window therefore shows what is in force and does not read the file again.
    Options back = f.options.value();
    back.encryptedOnly = false;
    back.openPort = true;
    f.options.set(back);
    QCOMPARE(part<QCheckBox>(holder.show(), control.toLatin1().constData())->isChecked(),
             byDefault);
}

void TestFrmConfig::speechSwitchesAreStoredUnderKeysOfTheirOwn_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    // What the file holds once the control is changed: "1" for a switch, and for the output its
    // identifier rather than the name shown in the list.
    QTest::addColumn<QString>("value");
    QTest::newRow("say who wrote") << "chkSayWho" << SettingsFile::KeyTTSSayWho << "1";
    QTest::newRow("read status lines") << "chkStatusLines" << SettingsFile::KeyTTSStatus << "1";
    QTest::newRow("output") << "cmbOutput" << SettingsFile::KeyTTSDevice << "sink-usb";
    QTest::newRow("system speech service")
        << "chkSystemSpeech" << SettingsFile::KeyTTSSystem << "1";
}

void TestFrmConfig::speechSwitchesAreStoredUnderKeysOfTheirOwn() {
    QFETCH(QString, control);
    QFETCH(QString, key);
    QFETCH(QString, value);
    Fixture f;
    // Each output is a pair of identifier and shown name. It has to be set before the window is
    // made, which then lists it.
    f.speech.outputList = {{QStringLiteral("sink-usb"), QStringLiteral("USB headset")}};
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    // The state with all of these at their defaults. The test returns to it at the end.
    const Options before = f.options.value();
    // Taken as a plain widget because the rows name both check boxes and a list; the casts below
    // sort them out.
    QWidget* widget = part<QWidget>(w, qPrintable(control));
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        QVERIFY(!box->isChecked()); // off by default
        box->click();
    } else {
        // Whatever is not a check box here is the output list, which starts on its default entry.
        auto* list = qobject_cast<QComboBox*>(widget);
        QCOMPARE(list->currentText(), QStringLiteral("Default"));
        list->setCurrentIndex(list->findText(QStringLiteral("USB headset")));
    }
    // In force at once, saved or not; speech reads it at the next message.
    const SpeechSettings speech = f.options.value().speech(f.speech);
    // Each line expects a change only for its own control, so every row also shows that the other
    // three stayed as they were.
    QCOMPARE(speech.sayWho, control == "chkSayWho");
    QCOMPARE(speech.statusLines, control == "chkStatusLines");
    QCOMPARE(speech.output, control == "cmbOutput" ? value : QString());
    QCOMPARE(f.options.value().ttsSystem, control == "chkSystemSpeech");
    // None of these keys is in the starting file, so it still reads as empty before the save.
    QVERIFY(f.stored(qPrintable(key)).isEmpty());

    part<QPushButton>(w, "cmdSave")->click();
    QCOMPARE(f.stored(qPrintable(key)), value);
    // Read back as the program starts, the others as they were.
    Options loaded = Options::load(f.settingsPath());
    QCOMPARE(loaded, f.options.value());
    // Fields in which the options in force differ from before go back to their earlier values, so
    // loaded has to equal before afterwards.
    loaded.takeChanges(f.options.value(), before);
    QCOMPARE(loaded, before);

    // Put back to the default and saved: the key says so.
    holder.show();
    // The pointer is still good, since saving only hid the window and show() brought the same one
    // back.
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        box->click();
    else
        qobject_cast<QComboBox*>(widget)->setCurrentIndex(0);
    part<QPushButton>(w, "cmdSave")->click();
    // A line left behind from the first save would load as switched on, so going back to a default
    // has to reach the file too.
    QCOMPARE(Options::load(f.settingsPath()), before);
}

// A file without the newer keys has to load as the defaults, and saving it unchanged must not add
// them.
void TestFrmConfig::olderFileKeepsItsLinesAndGivesTheDefaults() {
    Fixture f;
    f.writeSettings(kFullSettings);
    const Options loaded = Options::load(f.settingsPath());
    QVERIFY(!loaded.ttsSayWho);
    QVERIFY(!loaded.ttsStatus);
    QVERIFY(loaded.ttsDevice.isEmpty());
    ConfigHolder holder(f.context());
    // Saved without a single edit, so any new line would come from the save itself.
    part<QPushButton>(holder.show(), "cmdSave")->click();
    // Nothing of the speech keys added while they hold their defaults.
    const QByteArray bytes = f.fileBytes();
    QVERIFY2(!bytes.contains("TTSSayWho") && !bytes.contains("TTSStatus") &&
                 !bytes.contains("TTSDevice"),
             bytes.constData());
}

void TestFrmConfig::outputListStartsWithDefaultAndKeepsAMissingOne() {
    Fixture f;
    f.speech.outputList = {{QStringLiteral("a"), QStringLiteral("Speakers")},
                           {QStringLiteral("b"), QStringLiteral("Headphones")}};
    // The identifier "gone" belongs to neither of the two outputs the engine reports.
    f.writeSettings(kFullSettings + QStringList{QStringLiteral("TTSDevice=gone")});
    ConfigHolder holder(f.context());
    auto* list = part<QComboBox>(holder.show(), "cmbOutput");
    // Collected in list order: the default first, then the engine's outputs, then the missing one.
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    // The stored output is not there: it stays chosen, named as missing, and
    // speech plays on the default output meanwhile (the engine's fallback).
    QCOMPARE(shown, (QStringList{"Default", "Speakers", "Headphones", "gone (not connected)"}));
    QCOMPARE(list->currentText(), QStringLiteral("gone (not connected)"));
    // The options keep the bare identifier. The words "not connected" are for display only and
    // must not be stored.
    QCOMPARE(f.options.value().ttsDevice, QStringLiteral("gone"));
    QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name),
             QStringLiteral("Sound output"));
    // Its entry is its value and its text to a screen reader; one chosen with
    // the arrow keys is told, the focus staying on the list.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(list);
    // The interface belongs to Qt's accessibility cache, so it is not deleted here.
    QCOMPARE(face->text(QAccessible::Value), QStringLiteral("gone (not connected)"));
    QVERIFY(face->textInterface());
    QCOMPARE(face->textInterface()->text(0, -1), QStringLiteral("gone (not connected)"));
    frmConfig& w = holder.show();
    // The list can take the focus only in an active window, and the arrow key must reach it as it
    // would from a user.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    // One step up from the missing output, the last of four entries, is Headphones.
    QCOMPARE(list->currentText(), QStringLiteral("Headphones"));
    QCOMPARE(QApplication::focusWidget(), list);
    QCOMPARE(face->textInterface()->text(0, -1), QStringLiteral("Headphones"));
    // The newest notice carries the new entry's name, which is how the choice is told.
    QCOMPARE(w.notices().shown().last()->accessibleName(), QStringLiteral("Headphones"));
}

// Without a sound server the system lists no output: the box says that
// nothing can be heard, and the default output stays what is stored.
void TestFrmConfig::noSoundOutputIsSaid() {
    // The fixture sets no outputs, so the engine's list is empty, as on a system without a sound
    // server.
    Fixture f;
    f.writeSettings(kFullSettings);
    ConfigHolder holder(f.context());
    auto* list = part<QComboBox>(holder.show(), "cmbOutput");
    // Even then the list has its default entry, so there is always something to show as chosen.
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->currentText(), QStringLiteral("Default (no sound output found)"));
    // Only the label differs from the usual default entry. The value behind it stays empty, so the
    // remark never gets into the settings.
    QCOMPARE(list->currentData().toString(), QString());
    QCOMPARE(f.options.value().ttsDevice, QString());
}

void TestFrmConfig::tryReadsTheSampleWithWhatIsShown() {
    Fixture f;
    f.speech.outputList = {{QStringLiteral("b"), QStringLiteral("Headphones")}};
    // Works on a copy, since replaceInStrings changes the list it is called on and the shared one
    // is constant.
    f.writeSettings(QStringList(kFullSettings)
                        .replaceInStrings(QStringLiteral("TTSOn=1"), QStringLiteral("TTSOn=0")));
    ConfigHolder holder(f.context());
    frmConfig& w = holder.show();
    // None of the choices below are saved, so the sample has to be spoken with what is in force.
    part<QComboBox>(w, "cmbVoices")->setCurrentIndex(2);
    part<QSlider>(w, "hsSpeed")->setValue(175);
    auto* outputs = part<QComboBox>(w, "cmbOutput");
    // Found by its name, as the default entry takes the first place and shifts the others.
    outputs->setCurrentIndex(outputs->findText(QStringLiteral("Headphones")));
    // Speech switched off: "Try" still speaks, so a voice can be chosen first.
    part<QPushButton>(w, "cmdTry")->click();
    // The order is part of the check: earlier speech is stopped, then voice and speed are set, and
    // only then is the text spoken. Index 2 in the list is voice 3 to the engine.
    QCOMPARE(f.speech.calls,
             (QStringList{"stop", "select 3", "speed 175", "speak " + Speech::sampleText()}));
    // The engine gets the identifier and not the name "Headphones".
    QCOMPARE(f.speech.output, QStringLiteral("b"));
}

void TestFrmConfig::voicesAreListedByLanguage() {
    Fixture f;
    // Voices and languages run in parallel: the voice at one place speaks the language code at the
    // same place in the second list. They are deliberately out of order.
    f.speech.voices = {QStringLiteral("German"), QStringLiteral("English (America)"),
                       QStringLiteral("Afrikaans"), QStringLiteral("English (Great Britain)"),
                       QStringLiteral("Klingon")};
    f.speech.languages = {QStringLiteral("de"), QStringLiteral("en-us"), QStringLiteral("af"),
                          QStringLiteral("en-gb"), QStringLiteral("piqd")};
    f.writeSettings(
        QStringList(kFullSettings)
            .replaceInStrings(QStringLiteral("TTSVoice=Beta"), QStringLiteral("TTSVoice=German")));
    ConfigHolder holder(f.context());
    auto* list = part<QComboBox>(holder.show(), "cmbVoices");
    QStringList shown;
    // Headings are rows of the same list but are not enabled, so this collects only the rows a
    // user can choose.
    QStringList choosable;
    for (int i = 0; i < list->count(); ++i) {
        shown << list->itemText(i);
        if (list->model()->flags(list->model()->index(i, 0)) & Qt::ItemIsEnabled)
            choosable << list->itemText(i);
    }
    // Each language under its heading; a code Qt has no name for heads its own group.
    QCOMPARE(shown,
             (QStringList{"Afrikaans", "Afrikaans", "English", "English (America)",
                          "English (Great Britain)", "German", "German", "piqd", "Klingon"}));
    QCOMPARE(choosable, (QStringList{"Afrikaans", "English (America)", "English (Great Britain)",
                                     "German", "Klingon"}));
    // The stored voice is the entry chosen, not the heading of the same name.
    QCOMPARE(list->currentIndex(), 6);
    // The German voice stands at row 6 because of the headings and the sorting, yet it is the
    // engine's first, index 0. A row number passed on to speech would pick the wrong voice.
    QCOMPARE(f.options.value().speech(f.speech).voiceIndex, 0);
}

// A voice for both language and country is preferred. Failing that, the first voice of the
// language is taken, so en_AU gets the American one, and with no match the voice stays empty.
void TestFrmConfig::firstStartChoosesTheVoiceOfTheSystemLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("voice"); // empty: none chosen
    QTest::newRow("language and country") << "en_GB"
                                          << "English (Great Britain)";
    QTest::newRow("language only") << "en_AU"
                                   << "English (America)";
    QTest::newRow("German") << "de_AT"
                            << "German";
    QTest::newRow("no voice of it") << "fi_FI"
                                    << "";
}

void TestFrmConfig::firstStartChoosesTheVoiceOfTheSystemLanguage() {
    QFETCH(QString, locale);
    QFETCH(QString, voice);
    // A QLocale made without arguments is a copy of the current default, kept to be restored at
    // the end.
    const QLocale before;
    // Set before the window is made, because the first start is when the language is looked at. It
    // applies to the whole program and not only to this test.
    QLocale::setDefault(QLocale(locale));
    Fixture f;
    // The American voice comes before the British one, so the en_GB row passes only if the country
    // is compared too.
    f.speech.voices = {QStringLiteral("English (America)"), QStringLiteral("German"),
                       QStringLiteral("English (Great Britain)")};
    f.speech.languages = {QStringLiteral("en-us"), QStringLiteral("de"), QStringLiteral("en-gb")};
    {
        // The block ends this window before the language is changed for the second half.
        ConfigHolder holder(f.context()); // no Settings.ini: a first start
        frmConfig& w = holder.show();
        QCOMPARE(part<QComboBox>(w, "cmbVoices")->currentText(), voice);
        QCOMPARE(f.options.value().ttsVoice, voice);
        part<QPushButton>(w, "cmdSave")->click();
        QCOMPARE(f.stored(SettingsFile::KeyTTSVoice), voice);
    }
    // A voice once chosen stays, whatever the language.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Stands for the next start of the program: the options come from the saved file, now under a
    // German locale.
    f.options.set(Options::load(f.settingsPath()));
    // The row without a matching voice has nothing stored that could be kept, so it is left out.
    if (!voice.isEmpty())
        QCOMPARE(f.options.value().speech(f.speech).voiceIndex,
                 int(f.speech.voices.indexOf(voice)));
    // Later tests would otherwise run under the locale set here.
    QLocale::setDefault(before);
}

QTEST_MAIN(TestFrmConfig)
#include "tst_frmconfig.moc"
