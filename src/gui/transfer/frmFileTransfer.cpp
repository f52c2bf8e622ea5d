#include "gui/transfer/frmFileTransfer.h"

#include "core/platform/Dialogs.h"
#include "core/platform/StreamSocket.h"
#include "core/session/Session.h"
#include "core/transfer/BarScale.h"
#include "core/transfer/FormShape.h"
#include "core/transfer/TransferText.h"
#include "gui/platform/FileDrop.h"
#include "gui/platform/WindowPlacement.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>

namespace {

QFont fontOf(const char* family, double points, bool bold) {
    QFont font(QString::fromLatin1(family));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

QFont statusFont() {
    return fontOf("Comic Sans MS", 9.75, true);
}

// A status line is never drawn smaller than this to make it fit.
constexpr double kSmallestStatusPoints = 6.0;

// The first list shown (its title) begins here, below the sending frame.
constexpr int kListsTop = 276;
// The unfinished files: the title, the list below it, its button below that,
// each this far from the title's top, and the whole with the margin below.
constexpr int kKeptListOffset = 20;
constexpr int kKeptButtonOffset = 124;
constexpr int kKeptSpan = 162;
static_assert(frmFileTransfer::KeptHeight == kListsTop + kKeptSpan);
// Below the queue, the unfinished files begin where the queue alone ends the window.
static_assert(frmFileTransfer::BothHeight == frmFileTransfer::QueueHeight + kKeptSpan);

// "3.6 GB of 4.0 GB": how much of an unfinished file arrived.
QString keptReceived(const KeptParts::Part& part, const QLocale& locale) {
    return locale.formattedDataSize(part.held, 1, QLocale::DataSizeSIFormat) +
           QStringLiteral(" of ") +
           locale.formattedDataSize(part.size, 1, QLocale::DataSizeSIFormat);
}

// "5 minutes", "3 hours", "2 days": how long ago a part was last written, in
// whole units.
QString keptAge(const QDateTime& when, const QDateTime& now) {
    if (!when.isValid() || !now.isValid())
        return QStringLiteral("unknown");
    const qint64 seconds = when.secsTo(now);
    // A time ahead of now (a clock set back since) counts as just written.
    if (seconds < 60)
        return QStringLiteral("under a minute");
    const auto count = [](qint64 n, const char* one, const char* many) {
        return QString::number(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
    };
    if (seconds < 60 * 60)
        return count(seconds / 60, "minute", "minutes");
    if (seconds < 24 * 60 * 60)
        return count(seconds / (60 * 60), "hour", "hours");
    return count(seconds / (24 * 60 * 60), "day", "days");
}

QString discardQuestion(const QString& name, const QString& received) {
    return QStringLiteral("Discard the unfinished file %1 (%2 received)? It cannot be continued "
                          "afterwards.")
        .arg(name, received);
}

QString cannotDiscard(const QString& name, const QString& reason) {
    return QStringLiteral("The unfinished file %1 could not be discarded: %2").arg(name, reason);
}

} // namespace

frmFileTransfer::frmFileTransfer(TransferWindowContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    setupUi(this);
    applyLook();
    // Named for what it is to assistive technology; the caption stays the form's.
    setAccessibleName(QStringLiteral("File transfer"));
    // Escape does what the title bar's close button does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(Command1, &QPushButton::clicked, this, &frmFileTransfer::browse);
    connect(cmdSend, &QPushButton::clicked, this, [this] { SendFile(txtFileToSend->text()); });
    connect(cmdCancel, &QPushButton::clicked, this, &frmFileTransfer::cancel);
    connect(cmdRemove, &QPushButton::clicked, this, &frmFileTransfer::removeChosen);
    connect(lstQueue, &QTreeWidget::currentItemChanged, this, &frmFileTransfer::updateRemove);
    connect(cmdDiscard, &QPushButton::clicked, this, &frmFileTransfer::discardChosen);
    connect(lstKept, &QTreeWidget::currentItemChanged, this, &frmFileTransfer::updateDiscard);
    connect(imgClose, &QToolButton::clicked, this, &QWidget::close);
    // A file dropped on the window goes into the file box, ready to send.
    auto* drops = new FileDropTarget(*this);
    connect(drops, &FileDropTarget::fileDropped, this, &frmFileTransfer::setFileToSend);
    connect(drops, &FileDropTarget::filesDropped, this, &frmFileTransfer::queueFiles);
    connect(drops, &FileDropTarget::dropRefused, this, [this] {
        tell(QString::fromLatin1(FileDrop::RefusedText), Dialogs::Icon::Information);
    });
    Load();
    // It opens in the middle of its screen, wherever the window system would put it.
    centreOnScreen(*this);
}

frmFileTransfer::~frmFileTransfer() = default;

void frmFileTransfer::applyLook() {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(599, PlainHeight);
    // The form's own font, for every control not given one of its own. The
    // style sheets stop a font from passing down by itself, so each gets it.
    const QFont formFont = fontOf("MS Sans Serif", 8.25, false);
    setFont(formFont);
    for (QWidget* control : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        control->setFont(formFont);
    // Every label shows its text as it is, never as markup: a status line may
    // carry what the peer offered. (The frame's caption and the window title
    // are plain text in Qt; the tooltips are only the program's own words.)
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    lblTransferStatus->setFont(statusFont());
    lstQueue->setFocusPolicy(Qt::StrongFocus);
    lstQueue->setSelectionMode(QAbstractItemView::SingleSelection);
    lstQueue->setColumnWidth(0, 300);
    lstQueue->setColumnWidth(1, 80);
    lstKept->setFocusPolicy(Qt::StrongFocus);
    lstKept->setSelectionMode(QAbstractItemView::SingleSelection);
    lstKept->setColumnWidth(0, 225);
    lstKept->setColumnWidth(1, 155);
    for (QLabel* label : {Label1_1, Label1_3})
        label->setFont(fontOf("MS Sans Serif", 8.25, true));
    Command1->setFont(fontOf("MS Sans Serif", 13.5, true));
    // The buttons and the bar show in front of the frame that encloses them.
    for (QWidget* front : {static_cast<QWidget*>(cmdSend), static_cast<QWidget*>(cmdCancel),
                           static_cast<QWidget*>(ProgressBar1)})
        front->raise();
}

void frmFileTransfer::Load() {
    applyScreenShape();
    MakeWindowTopmost(*this);
    Session* session = m_context.session();
    const bool connected = session && session->isConnected();
    setStatus(
        QString::fromLatin1(connected ? TransferText::Connected : TransferText::NotConnected));
    txtLocalIP->setText(StreamSocket::LocalIP());
    if (connected)
        txtRemoteIP->setText(session->peerAddress());
    // Mid-transfer, a fresh window shows where the transfer stands.
    if (session)
        session->restoreTransfer(*this);
}

void frmFileTransfer::applyScreenShape() {
    // Follow the scale of the screen the window is on.
    QScreen* screen = this->screen();
    if (screen != m_watchedScreen) {
        if (m_watchedScreen)
            disconnect(m_watchedScreen, nullptr, this, nullptr);
        m_watchedScreen = screen;
        if (screen)
            connect(screen, &QScreen::logicalDotsPerInchChanged, this,
                    &frmFileTransfer::applyScreenShape);
    }
    const double twips = FormShape::twipsPerPixel(logicalDpiOf(*this));
    applyShape(twips, twips);
}

void frmFileTransfer::applyShape(double tx, double ty) {
    FormShape::RoundRect shape = FormShape::CreateFormRegion(1, 1, 0, 0, tx, ty);
    if (height() > PlainHeight) {
        // With the queue shown the window is taller: the outline grows at the
        // bottom by as much, its corners as they are.
        // (The design's pixels are those of a screen of 96 dots per inch.)
        const double designTwips = FormShape::twipsPerPixel(96);
        shape.bottom += qRound((height() - PlainHeight) * designTwips / ty);
    }
    SetWindowRgn(*this, FormShape::rows(shape));
}

bool frmFileTransfer::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // On another screen the outline follows that screen's scale.
    if (event->type() == QEvent::ScreenChangeInternal)
        applyScreenShape();
    return handled;
}

void frmFileTransfer::browse() {
    Session* session = m_context.session();
    if (!session || !session->isConnected()) {
        tell(QString::fromLatin1(TransferText::MustBeConnectedToBrowse), Dialogs::Icon::Critical);
        return;
    }
    m_context.dialogs.askOpenFiles(QString::fromLatin1(TransferText::BrowseFilter), m_browsed, this,
                                   [this](std::optional<QStringList> chosen) {
                                       if (chosen && chosen->size() > 1) {
                                           // Several at once go to the queue; the box starts from
                                           // the first next time.
                                           m_browsed = chosen->first();
                                           queueFiles(*chosen);
                                           return;
                                       }
                                       if (chosen && !chosen->isEmpty())
                                           m_browsed = chosen->first();
                                       // A cancelled dialog puts back the last path chosen.
                                       txtFileToSend->setText(m_browsed);
                                   });
}

void frmFileTransfer::setFileToSend(const QString& path) {
    // The open dialog then starts from it, as from a file chosen in it.
    m_browsed = path;
    txtFileToSend->setText(path);
}

void frmFileTransfer::SendFile(const QString& FileName) {
    Session* session = m_context.session();
    if (!session)
        return;
    // While a queue is under way a file added joins it; otherwise one file
    // is offered as it always was.
    if (session->queueUnderWay())
        session->queueFiles({FileName});
    else
        session->SendFile(FileName);
}

void frmFileTransfer::queueFiles(const QStringList& paths) {
    if (Session* session = m_context.session())
        session->queueFiles(paths);
}

void frmFileTransfer::showQueue(const QList<SendQueue::Entry>& entries, const QString& progress) {
    for (QWidget* part : {static_cast<QWidget*>(lblQueue), static_cast<QWidget*>(lstQueue),
                          static_cast<QWidget*>(cmdRemove)})
        part->setVisible(true);
    arrangeLists();
    lblQueue->setText(progress);
    const int chosen = lstQueue->currentIndex().row();
    while (lstQueue->topLevelItemCount() > entries.size())
        delete lstQueue->takeTopLevelItem(lstQueue->topLevelItemCount() - 1);
    const QLocale locale;
    for (int i = 0; i < entries.size(); ++i) {
        QTreeWidgetItem* row = lstQueue->topLevelItem(i);
        if (!row)
            row = new QTreeWidgetItem(lstQueue);
        const SendQueue::Entry& entry = entries[i];
        row->setText(0, TransferText::shownName(entry.name));
        row->setText(1, locale.formattedDataSize(entry.size, 1, QLocale::DataSizeSIFormat));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, SendQueue::stateText(entry.state));
        row->setData(0, Qt::UserRole, int(entry.state));
    }
    if (chosen >= 0 && chosen < entries.size())
        lstQueue->setCurrentItem(lstQueue->topLevelItem(chosen));
    updateRemove();
}

void frmFileTransfer::updateRemove() {
    const QTreeWidgetItem* row = lstQueue->currentItem();
    cmdRemove->setEnabled(row &&
                          row->data(0, Qt::UserRole).toInt() == int(SendQueue::State::Waiting));
}

void frmFileTransfer::removeChosen() {
    Session* session = m_context.session();
    const int row = lstQueue->currentIndex().row();
    if (session && row >= 0)
        session->removeQueued(row);
}

void frmFileTransfer::showKeptParts(const QList<KeptParts::Part>& parts, const QDateTime& now) {
    // The chosen part stays chosen while it is listed.
    const QTreeWidgetItem* current = lstKept->currentItem();
    const QString chosen = current ? current->data(0, Qt::UserRole).toString() : QString();
    lstKept->clear();
    const QLocale locale;
    for (const KeptParts::Part& kept : parts) {
        auto* row = new QTreeWidgetItem(lstKept);
        // The name came from the peer.
        row->setText(0, TransferText::shownName(kept.name));
        row->setText(1, keptReceived(kept, locale));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(2, keptAge(kept.when, now));
        row->setData(0, Qt::UserRole, kept.id);
        if (!chosen.isEmpty() && kept.id == chosen)
            lstKept->setCurrentItem(row);
    }
    const bool shown = !parts.isEmpty();
    for (QWidget* part : {static_cast<QWidget*>(lblKept), static_cast<QWidget*>(lstKept),
                          static_cast<QWidget*>(cmdDiscard)})
        part->setVisible(shown);
    arrangeLists();
    updateDiscard();
}

void frmFileTransfer::updateDiscard() {
    cmdDiscard->setEnabled(lstKept->currentItem() != nullptr);
}

void frmFileTransfer::discardChosen() {
    const QTreeWidgetItem* row = lstKept->currentItem();
    if (!row || !m_context.session())
        return;
    // The list may be shown anew while the box is open: what was chosen is
    // taken now.
    const QString id = row->data(0, Qt::UserRole).toString();
    const QString name = row->text(0);
    const QString received = row->text(1);
    // Answered later; the box goes with the window.
    m_context.dialogs.ask(
        {discardQuestion(name, received), Dialogs::Buttons::YesNo, Dialogs::Icon::Warning}, this,
        [this, id, name](Dialogs::Answer answer) {
            Session* session = m_context.session();
            if (answer != Dialogs::Answer::Yes || !session)
                return;
            QString error;
            if (!session->discardKept(id, &error))
                tell(cannotDiscard(name, error), Dialogs::Icon::Critical);
        });
}

void frmFileTransfer::arrangeLists() {
    const bool queue = !lstQueue->isHidden();
    const bool kept = !lstKept->isHidden();
    const int top = queue ? QueueHeight : kListsTop;
    lblKept->move(lblKept->x(), top);
    lstKept->move(lstKept->x(), top + kKeptListOffset);
    cmdDiscard->move(cmdDiscard->x(), top + kKeptButtonOffset);
    const int wanted =
        kept ? (queue ? BothHeight : KeptHeight) : (queue ? QueueHeight : PlainHeight);
    if (height() == wanted)
        return;
    setFixedSize(width(), wanted);
    applyScreenShape();
    keepOnScreen();
}

void frmFileTransfer::keepOnScreen() {
    const QScreen* screen = this->screen();
    if (!isVisible() || !screen)
        return;
    const QRect free = screen->availableGeometry();
    const QRect frame = frameGeometry();
    if (frame.bottom() > free.bottom())
        move(x(), std::max(free.top() + (y() - frame.y()), y() - (frame.bottom() - free.bottom())));
}

void frmFileTransfer::cancel() {
    // A queued file offered or being sent is cancelled (which ends the
    // connection); otherwise Cancel closes the window, as it always has.
    Session* session = m_context.session();
    if (session && session->queuedFileUnderWay()) {
        m_context.dialogs.ask({QString::fromLatin1(TransferText::CancelQuestion),
                               Dialogs::Buttons::YesNo, Dialogs::Icon::Warning},
                              this, [this](Dialogs::Answer answer) {
                                  Session* now = m_context.session();
                                  if (answer == Dialogs::Answer::Yes && now)
                                      now->cancelQueued();
                              });
        return;
    }
    m_context.dialogs.ask({QString::fromLatin1(TransferText::ReallyQuit), Dialogs::Buttons::YesNo,
                           Dialogs::Icon::Information},
                          this, [this](Dialogs::Answer answer) {
                              if (answer == Dialogs::Answer::Yes)
                                  close();
                          });
}

void frmFileTransfer::tell(const QString& text, Dialogs::Icon icon) {
    // A box that only tells: nothing waits for it.
    m_context.dialogs.ask({text, Dialogs::Buttons::Ok, icon}, nullptr, {});
}

void frmFileTransfer::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        m_closing = true;
        emit closed();
    }
    event->accept();
}

void frmFileTransfer::mousePressEvent(QMouseEvent* event) {
    // Only a press on the bare surface moves the window, with any button.
    if (childAt(event->position().toPoint()) == nullptr) {
        m_drag.press(*this, *event);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void frmFileTransfer::mouseMoveEvent(QMouseEvent* event) {
    if (m_drag.following()) {
        m_drag.move(*this, *event);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void frmFileTransfer::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.release();
    QWidget::mouseReleaseEvent(event);
}

void frmFileTransfer::setStatus(const QString& text) {
    lblTransferStatus->setText(text);
    // A line too long for its place (the figures of a fast transfer) is drawn
    // smaller rather than cut off at both ends.
    QFont font = statusFont();
    const int room = lblTransferStatus->contentsRect().width();
    while (font.pointSizeF() > kSmallestStatusPoints &&
           QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    if (font != lblTransferStatus->font())
        lblTransferStatus->setFont(font);
}

QString frmFileTransfer::status() const {
    return lblTransferStatus->text();
}

void frmFileTransfer::setProgressMaximum(qint64 maximum) {
    m_maximum = maximum;
    const BarFigures figures = barFigures(maximum, 0);
    ProgressBar1->setRange(0, figures.maximum);
    ProgressBar1->setValue(0);
}

void frmFileTransfer::setProgressValue(qint64 value) {
    // An empty file has nothing to count: once told of progress it is all there.
    const BarFigures figures = barFigures(m_maximum, m_maximum <= 0 ? 1 : value);
    if (ProgressBar1->maximum() != figures.maximum)
        ProgressBar1->setRange(0, figures.maximum);
    ProgressBar1->setValue(figures.value);
}

void frmFileTransfer::setFrameCaption(const QString& caption) {
    fraSending->setTitle(caption);
}

void frmFileTransfer::setFrameShown(bool shown) {
    fraSending->setVisible(shown);
}

void frmFileTransfer::setSendShown(bool shown) {
    cmdSend->setVisible(shown);
}

void frmFileTransfer::repaintNow() {
    if (!isVisible())
        return;
    lblTransferStatus->repaint();
    ProgressBar1->repaint();
}
