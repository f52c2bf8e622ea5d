#pragma once

#include "core/platform/Dialogs.h"
#include "core/transfer/TransferPanel.h"
#include "ui_frmFileTransfer.h"

#include "gui/platform/WindowShape.h"

#include <QDateTime>
#include <QPointer>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <functional>

class Session;

// What the transfer window needs from the rest of the program.
struct TransferWindowContext {
    Dialogs& dialogs;
    std::function<Session*()> session; // whose transfers it shows; null once it is gone
};

// The transfer window: choose a file (or several, which wait in its queue) and
// send it, and watch a file arrive. It has no frame: a rounded outline, moved
// by pressing on its bare surface, and it stays above other windows. Closing it destroys it
// (closed() is emitted); a transfer under way goes on without it.
class frmFileTransfer : public QWidget, public TransferPanel, private Ui::frmFileTransfer {
    Q_OBJECT
public:
    explicit frmFileTransfer(TransferWindowContext context, QWidget* parent = nullptr);
    ~frmFileTransfer() override;

    // Offers the file at FileName (the Send button hands it the text box's text).
    void SendFile(const QString& FileName);
    // The "..." button: asks for the file to send (only while connected) and puts
    // it into the path box; several chosen at once are queued.
    void browse();
    // Puts path in the file box as a choice in the open dialog does.
    void setFileToSend(const QString& path);

    // The outline on a screen of (tx, ty) twips per pixel.
    void applyShape(double tx, double ty);

    // TransferPanel
    void setStatus(const QString& text) override;
    QString status() const override;
    void setProgressMaximum(qint64 maximum) override;
    void setProgressValue(qint64 value) override;
    void setFrameCaption(const QString& caption) override;
    void setFrameShown(bool shown) override;
    void setSendShown(bool shown) override;
    void repaintNow() override;
    void showQueue(const QList<SendQueue::Entry>& entries, const QString& progress) override;
    // The list of unfinished files, with its Discard button; none hides it.
    void showKeptParts(const QList<KeptParts::Part>& parts, const QDateTime& now) override;

    // Queues the files at paths (several chosen or dropped at once).
    void queueFiles(const QStringList& paths);
    // The height of the window with neither list, the queue only, the
    // unfinished files only, and both (the unfinished files below the queue).
    static constexpr int PlainHeight = 318;
    static constexpr int QueueHeight = 470;
    static constexpr int KeptHeight = 438;
    static constexpr int BothHeight = 632;

signals:
    void closed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyLook();
    void Load();
    void cancel();
    void removeChosen();
    void updateRemove();
    // Asks, then discards the chosen unfinished file; a failure is told.
    void discardChosen();
    void updateDiscard();
    // Places the unfinished files below the queue when both show, and makes
    // the window as tall as the lists shown need.
    void arrangeLists();
    // A window grown past the bottom of its screen moves up, as far as the top.
    void keepOnScreen();
    void applyScreenShape();
    // Shows text in a box that only tells, without waiting for it.
    void tell(const QString& text, Dialogs::Icon icon);

    TransferWindowContext m_context;
    WindowDrag m_drag;
    QPointer<QScreen> m_watchedScreen;
    QString m_browsed; // the last path chosen in the open dialog
    qint64 m_maximum = 100;
    bool m_closing = false;
};
