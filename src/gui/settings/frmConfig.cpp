#include "gui/settings/frmConfig.h"

#include "core/platform/Dialogs.h"
#include "core/platform/SpeechEngine.h"
#include "core/settings/Options.h"
#include "core/settings/SettingsFile.h"
#include "text/ColorRef.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <initializer_list>

namespace {

// The label-button's caption colour until it is first pressed (dark teal).
constexpr quint32 DesignCaptionColor = 0x404000;
// System colour: the text of push buttons and check boxes.
constexpr quint32 SysButtonText = 0x80000012;

// The form keeps whole point sizes only; these are the real ones.
constexpr qreal SmallPoints = 8.25;
constexpr qreal LargePoints = 9.75;

void setPointSize(QWidget* widget, qreal points) {
    QFont font = widget->font();
    font.setPointSizeF(points);
    widget->setFont(font);
}

void setTextColor(QWidget* widget, quint32 ref) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colorFromRef(ref));
    widget->setPalette(palette);
}

} // namespace

frmConfig::frmConfig(const ConfigContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setupUi(this);
    applyLook();

    // The voice field keeps exactly what is picked or typed: no completion, and
    // nothing typed is ever added to the list.
    cmbVoices->setCompleter(nullptr);
    hsSpeed->setRange(SpeechSettings::SlowestSpeed, SpeechSettings::FastestSpeed);

    connect(chkMsgAlert, &QCheckBox::toggled, this, &frmConfig::onAlertToggled);
    connect(cmdChangeSound, &QPushButton::clicked, this, &frmConfig::onChangeSound);
    connect(cmdSave, &QPushButton::clicked, this, &frmConfig::onSave);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfig::onCancel);
    connect(lblChangeBackColor, &LabelButton::clicked, this, &frmConfig::onBackColor);

    load();

    // Opens centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmConfig::~frmConfig() = default;

// What the form cannot hold: fractional point sizes and system colours.
void frmConfig::applyLook() {
    setPointSize(this, SmallPoints);
    const std::initializer_list<QWidget*> large = {lblNick, Label3, Label4, chkTTS,
                                                   lblChangeBackColor};
    for (QWidget* widget : large)
        setPointSize(widget, LargePoints);
    setPointSize(lblVoices, SmallPoints);
    setPointSize(Label1, SmallPoints);

    const std::initializer_list<QWidget*> highlighted = {lblNick, Label3,    Label4,
                                                         chkTTS,  lblVoices, Label1};
    for (QWidget* widget : highlighted)
        setTextColor(widget, ColorRefs::SysHighlightText);
    // The frames' caption colour must not reach the alert switch's own text.
    setTextColor(chkMsgAlert, SysButtonText);
}

void frmConfig::load() {
    const Options stored = Options::load(settingsPath());

    txtNick->setText(stored.nickName);
    txtEmail->setText(stored.email);
    txtIP->setText(m_context.localIP ? m_context.localIP() : QString());
    chkMsgAlert->setChecked(stored.msgAlert);
    txtAlertSound->setText(stored.waveFile);
    chkTTS->setChecked(stored.ttsOn);

    // Entry n-1 names voice n.
    cmbVoices->clear();
    const int voices = m_context.speech.voiceCount();
    for (int n = 1; n <= voices; ++n)
        cmbVoices->addItem(m_context.speech.voiceName(n));

    // The stored voice goes into the text line; when the engine has a voice of
    // exactly that name it is selected too, so speech uses it from the start. A
    // name the engine does not know stays in the text line with nothing selected.
    cmbVoices->setCurrentIndex(cmbVoices->findText(stored.ttsVoice));
    cmbVoices->setEditText(stored.ttsVoice);

    hsSpeed->setValue(stored.ttsSpeed);

    txtAlertSound->setEnabled(chkMsgAlert->isChecked());
    txtIP->setEnabled(false);
    lblChangeBackColor->setColors(ColorRefs::LightGrey, DesignCaptionColor);
}

void frmConfig::onAlertToggled() {
    txtAlertSound->setEnabled(chkMsgAlert->isChecked());
}

void frmConfig::onChangeSound() {
    const QString shown = txtAlertSound->text();
    const std::optional<QString> chosen = m_context.dialogs.openFile(
        QStringLiteral("WAV files (*.wav)"), shown.isEmpty() ? m_context.programFolder : shown);
    // A cancelled dialog leaves the field as it was.
    if (chosen && !chosen->isEmpty())
        txtAlertSound->setText(*chosen);
}

void frmConfig::onBackColor() {
    const std::optional<quint32> chosen =
        m_context.dialogs.chooseColor(m_chosenColor.value_or(ColorRefs::Black));
    // A cancelled dialog changes no colour.
    if (!chosen)
        return;
    m_chosenColor = *chosen;
    if (m_context.setTranscriptBackColor)
        m_context.setTranscriptBackColor(*chosen);
}

void frmConfig::onSave() {
    Options values;
    values.nickName = txtNick->text();
    values.email = txtEmail->text();
    values.ttsVoice = cmbVoices->currentText();
    values.ttsSpeed = hsSpeed->value();
    values.msgAlert = chkMsgAlert->isChecked();
    values.ttsOn = chkTTS->isChecked();
    values.waveFile = txtAlertSound->text();

    const QString path = settingsPath();
    QString error;
    if (!SettingsFile::save(path, values, &error)) {
        // Stay open: nothing typed is lost, and the user can try again.
        if (error.isEmpty())
            error = QStringLiteral("The options could not be saved to %1.").arg(path);
        m_context.dialogs.messageBox(error, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        return;
    }
    hide();
}

void frmConfig::onCancel() {
    hide();
    discard();
}

void frmConfig::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    discard();
}

void frmConfig::discard() {
    if (m_discarding)
        return;
    m_discarding = true;
    emit discarded();
}

QString frmConfig::settingsPath() const {
    return SettingsFile::pathIn(m_context.settingsFolder);
}

QString frmConfig::nick() const {
    return txtNick->text();
}

void frmConfig::setNick(const QString& nick) {
    txtNick->setText(nick);
}

void frmConfig::setNickEnabled(bool enabled) {
    txtNick->setEnabled(enabled);
}

bool frmConfig::ttsOn() const {
    return chkTTS->isChecked();
}

int frmConfig::selectedVoiceIndex() const {
    return cmbVoices->currentIndex();
}

int frmConfig::speed() const {
    return hsSpeed->value();
}

bool frmConfig::msgAlert() const {
    return chkMsgAlert->isChecked();
}

QString frmConfig::alertSound() const {
    return txtAlertSound->text();
}

QString frmConfig::alertSoundToPlay() const {
    // The field is what Save Options writes, so what plays is what would be saved.
    const QString shown = txtAlertSound->text();
    if (!shown.trimmed().isEmpty())
        return shown;
    return m_context.programFolder + QStringLiteral("/beep.wav");
}
