#include "gui/settings/frmConfig.h"

#include "core/platform/Dialogs.h"
#include "core/platform/SpeechEngine.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/Speech.h"
#include "gui/platform/AccessibleControls.h"
#include "gui/platform/ScreenReaderNotices.h"
#include "gui/platform/WindowPlacement.h"
#include "text/ColorRef.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QCloseEvent>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStandardItemModel>

#include <algorithm>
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

void setTextIfOther(QLineEdit* field, const QString& text) {
    if (field->text() != text)
        field->setText(text);
}

} // namespace

frmConfig::frmConfig(const ConfigContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_options(context.options), m_undo(m_options.value()),
      m_seen(m_options.value()) {
    AccessibleControls::install();
    setupUi(this);
    applyLook();

    // The voice field keeps exactly what is picked or typed: no completion, and
    // nothing typed is ever added to the list.
    cmbVoices->setCompleter(nullptr);
    // Its text field has the focus: it is read as the list is.
    cmbVoices->lineEdit()->setAccessibleName(cmbVoices->accessibleName());
    cmbVoices->lineEdit()->setAccessibleDescription(cmbVoices->accessibleDescription());
    hsSpeed->setRange(SpeechSettings::SlowestSpeed, SpeechSettings::FastestSpeed);
    fillVoices();
    fillOutputs();
    chooseLocaleVoice();
    txtIP->setText(m_context.localIP ? m_context.localIP() : QString());
    txtIP->setEnabled(false);
    lblChangeBackColor->setColors(ColorRefs::LightGrey, DesignCaptionColor);

    showOptions();
    txtAlertSound->setEnabled(chkMsgAlert->isChecked());
    txtNick->setEnabled(!m_options.nickLocked());
    connectFields();

    connect(&m_options, &LiveOptions::changed, this, &frmConfig::optionsChanged);
    connect(&m_options, &LiveOptions::nickLockedChanged, this,
            [this](bool locked) { txtNick->setEnabled(!locked); });
    connect(cmdChangeSound, &QPushButton::clicked, this, &frmConfig::onChangeSound);
    connect(cmdSave, &QPushButton::clicked, this, &frmConfig::onSave);
    connect(cmdCancel, &QPushButton::clicked, this, &frmConfig::onCancel);
    // Named for what it is to assistive technology; the caption stays the form's.
    setAccessibleName(QStringLiteral("Options"));
    m_notices = new ScreenReaderNotices(*this);
    // Return presses the focused button, and "Save Options" from a field.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            QWidget* focused = focusWidget();
            if (auto* button = qobject_cast<QAbstractButton*>(focused);
                button && !qobject_cast<QCheckBox*>(button)) {
                button->click();
                return;
            }
            if (auto* label = qobject_cast<LabelButton*>(focused)) {
                label->click();
                return;
            }
            cmdSave->click();
        });
    }
    connect(lblChangeBackColor, &LabelButton::clicked, this, &frmConfig::onBackColor);
    connect(cmdTry, &QPushButton::clicked, this, &frmConfig::onTry);

    // Opens centred on the screen.
    centreOnScreen(*this);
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
    setPointSize(lblOutput, SmallPoints);

    // The speech frame's other switches look as "Enable" does, in the frame's font.
    for (QWidget* box : {static_cast<QWidget*>(chkSayWho), static_cast<QWidget*>(chkStatusLines)}) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Button, chkTTS->palette().color(QPalette::Button));
        palette.setColor(QPalette::Window, chkTTS->palette().color(QPalette::Window));
        box->setPalette(palette);
    }

    const std::initializer_list<QWidget*> highlighted = {
        lblNick, Label3, Label4, chkTTS, lblVoices, Label1, lblOutput, chkSayWho, chkStatusLines};
    for (QWidget* widget : highlighted)
        setTextColor(widget, ColorRefs::SysHighlightText);
    setTextColor(chkAnnounce, ColorRefs::SysHighlightText);
    setTextColor(chkOpenPort, ColorRefs::SysHighlightText);
    setTextColor(lblOpenPortNote, ColorRefs::SysHighlightText);
    setTextColor(chkEncryptedOnly, ColorRefs::SysHighlightText);
    setTextColor(chkSystemSpeech, ColorRefs::SysHighlightText);
    // The frames' caption colour must not reach the alert switch's own text.
    setTextColor(chkMsgAlert, SysButtonText);
}

void frmConfig::fillVoices() {
    cmbVoices->clear();
    struct Voice {
        QString name;
        QString language; // the heading it is listed under
    };
    QList<Voice> voices;
    const int count = m_context.speech.voiceCount();
    bool languages = false;
    for (int n = 1; n <= count; ++n) {
        voices.append({m_context.speech.voiceName(n),
                       SpeechVoices::languageName(m_context.speech.voiceLanguage(n))});
        languages = languages || !voices.last().language.isEmpty();
    }
    // With their languages known the voices are listed by language, each
    // language under a heading that cannot be chosen; else in the engine's order.
    if (languages)
        std::stable_sort(voices.begin(), voices.end(), [](const Voice& a, const Voice& b) {
            return a.language.localeAwareCompare(b.language) < 0;
        });
    auto* model = qobject_cast<QStandardItemModel*>(cmbVoices->model());
    QString heading;
    for (const Voice& voice : voices) {
        if (languages && model && (cmbVoices->count() == 0 || voice.language != heading)) {
            heading = voice.language;
            cmbVoices->addItem(heading.isEmpty() ? QStringLiteral("Other") : heading);
            QStandardItem* item = model->item(cmbVoices->count() - 1);
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
            QFont bold = cmbVoices->font();
            bold.setBold(true);
            item->setFont(bold);
        }
        // The entry's text is the voice's name, what the options keep.
        cmbVoices->addItem(voice.name, voice.name);
    }
}

void frmConfig::fillOutputs() {
    cmbOutput->clear();
    const QList<SpeechEngine::Output> outputs = m_context.speech.outputs();
    // No sound server (or no sound card): speech and the alert cannot be heard,
    // which the box says where the user chooses where they go.
    cmbOutput->addItem(outputs.isEmpty() ? QStringLiteral("Default (no sound output found)")
                                         : QStringLiteral("Default"),
                       QString());
    for (const SpeechEngine::Output& output : outputs)
        cmbOutput->addItem(output.description.isEmpty() ? output.id : output.description,
                           output.id);
}

void frmConfig::chooseLocaleVoice() {
    // No voice chosen yet (a first start): the one of the system's language.
    if (!m_options.value().ttsVoice.isEmpty())
        return;
    const int n = SpeechVoices::forLocale(m_context.speech, QLocale());
    if (n <= 0)
        return;
    Options next = m_options.value();
    next.ttsVoice = m_context.speech.voiceName(n);
    m_options.set(next);
    // The starting point of this window, as if read from the file.
    m_undo = m_seen = m_options.value();
}

void frmConfig::onTry() {
    // The voice, speed and output shown are the ones in force.
    Speech::trySample(m_context.speech, m_options.value().speech(m_context.speech));
}

void frmConfig::connectFields() {
    connect(txtNick, &QLineEdit::textChanged, this,
            [this](const QString& text) { edit([&](Options& o) { o.nickName = text; }); });
    connect(txtEmail, &QLineEdit::textChanged, this,
            [this](const QString& text) { edit([&](Options& o) { o.email = text; }); });
    // As picked from the list or typed.
    connect(cmbVoices, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { edit([&](Options& o) { o.ttsVoice = text; }); });
    connect(hsSpeed, &QSlider::valueChanged, this,
            [this](int speed) { edit([&](Options& o) { o.ttsSpeed = speed; }); });
    connect(chkMsgAlert, &QCheckBox::toggled, this, [this](bool on) {
        txtAlertSound->setEnabled(on);
        edit([&](Options& o) { o.msgAlert = on; });
    });
    connect(txtAlertSound, &QLineEdit::textChanged, this,
            [this](const QString& text) { edit([&](Options& o) { o.waveFile = text; }); });
    connect(chkTTS, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.ttsOn = on; }); });
    connect(chkAnnounce, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.announce = on; }); });
    connect(chkOpenPort, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.openPort = on; }); });
    connect(chkEncryptedOnly, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.encryptedOnly = on; }); });
    connect(chkSayWho, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.ttsSayWho = on; }); });
    connect(chkStatusLines, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.ttsStatus = on; }); });
    connect(chkSystemSpeech, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](Options& o) { o.ttsSystem = on; }); });
    // An entry chosen with the arrow keys on the closed list is told to a
    // screen reader, the focus staying on the list.
    connect(cmbOutput, &QComboBox::activated, this, [this] {
        if (cmbOutput->hasFocus() && !cmbOutput->view()->isVisible())
            m_notices->tell(cmbOutput->currentText());
    });
    connect(cmbOutput, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            edit([&](Options& o) { o.ttsDevice = cmbOutput->itemData(index).toString(); });
    });
}

void frmConfig::showOptions() {
    const QScopedValueRollback showing(m_showing, true);
    const Options& options = m_options.value();
    setTextIfOther(txtNick, options.nickName);
    setTextIfOther(txtEmail, options.email);
    // The voice goes into the text line; when the engine has a voice of exactly
    // that name it is selected too. A name the engine does not know stays in
    // the text line with nothing selected.
    if (cmbVoices->currentText() != options.ttsVoice) {
        cmbVoices->setCurrentIndex(cmbVoices->findData(options.ttsVoice));
        cmbVoices->setEditText(options.ttsVoice);
    }
    hsSpeed->setValue(options.ttsSpeed);
    chkMsgAlert->setChecked(options.msgAlert);
    setTextIfOther(txtAlertSound, options.waveFile);
    chkTTS->setChecked(options.ttsOn);
    chkAnnounce->setChecked(options.announce);
    chkOpenPort->setChecked(options.openPort);
    chkEncryptedOnly->setChecked(options.encryptedOnly);
    chkSayWho->setChecked(options.ttsSayWho);
    chkStatusLines->setChecked(options.ttsStatus);
    chkSystemSpeech->setChecked(options.ttsSystem);
    // An output that is not there now stays chosen, and is named as missing:
    // speech uses the default output until it is back.
    int output = cmbOutput->findData(options.ttsDevice);
    if (output < 0) {
        cmbOutput->addItem(QStringLiteral("%1 (not connected)").arg(options.ttsDevice),
                           options.ttsDevice);
        output = cmbOutput->count() - 1;
    }
    cmbOutput->setCurrentIndex(output);
}

void frmConfig::edit(const std::function<void(Options&)>& change) {
    if (m_showing)
        return;
    Options next = m_options.value();
    change(next);
    {
        const QScopedValueRollback editing(m_editing, true);
        m_options.set(next);
    }
    m_seen = m_options.value();
}

void frmConfig::optionsChanged() {
    if (m_editing)
        return;
    // Changed elsewhere: shown here, and kept by Cancel, which only undoes what
    // this window changed.
    m_undo.takeChanges(m_seen, m_options.value());
    m_seen = m_options.value();
    showOptions();
}

void frmConfig::onChangeSound() {
    const QString shown = txtAlertSound->text();
    m_context.dialogs.askOpenFile(QStringLiteral("WAV files (*.wav)"),
                                  shown.isEmpty() ? m_context.programFolder : shown, this,
                                  [this](std::optional<QString> chosen) {
                                      // A cancelled dialog leaves the field as it was.
                                      if (chosen && !chosen->isEmpty())
                                          txtAlertSound->setText(*chosen);
                                  });
}

void frmConfig::onBackColor() {
    // The dialog starts from the colour last chosen in this window, black at first.
    m_context.dialogs.askColor(m_chosenColor.value_or(ColorRefs::Black), this,
                               [this](std::optional<quint32> chosen) {
                                   // A cancelled dialog changes no colour.
                                   if (!chosen)
                                       return;
                                   m_chosenColor = chosen;
                                   edit([&](Options& o) { o.backColor = *chosen; });
                               });
}

void frmConfig::onSave() {
    const QString path = settingsPath();
    QString error;
    if (!SettingsFile::save(path, m_options.value(), &error)) {
        // Stay open: nothing typed is lost, and the user can try again.
        if (error.isEmpty())
            error = QStringLiteral("The options could not be saved to %1.").arg(path);
        m_context.dialogs.ask({error, Dialogs::Buttons::Ok, Dialogs::Icon::Critical}, nullptr, {});
        return;
    }
    m_undo = m_options.value();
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
    Options restored = m_undo;
    // While a conversation is on, the nickname stays as the peer knows it.
    if (m_options.nickLocked())
        restored.nickName = m_options.value().nickName;
    // The background colour is no field of the window: it went straight to the
    // transcript when it was chosen, and stays.
    restored.backColor = m_options.value().backColor;
    {
        const QScopedValueRollback editing(m_editing, true);
        m_options.set(restored);
    }
    emit discarded();
}

QString frmConfig::settingsPath() const {
    return SettingsFile::pathIn(m_context.settingsFolder);
}

QString frmConfig::nick() const {
    return m_options.value().nickName;
}

void frmConfig::setNick(const QString& nick) {
    m_options.setNickName(nick);
}

void frmConfig::setNickEnabled(bool enabled) {
    m_options.setNickLocked(!enabled);
}

bool frmConfig::ttsOn() const {
    return m_options.value().ttsOn;
}

int frmConfig::selectedVoiceIndex() const {
    return m_options.value().speech(m_context.speech).voiceIndex;
}

int frmConfig::speed() const {
    return m_options.value().ttsSpeed;
}

bool frmConfig::msgAlert() const {
    return m_options.value().msgAlert;
}

QString frmConfig::alertSound() const {
    return m_options.value().waveFile;
}

QString frmConfig::alertSoundToPlay() const {
    return m_options.value().alert(m_context.programFolder).sound;
}
