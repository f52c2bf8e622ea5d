/*
 * Sorts what is dragged over a window into no files, one file, several files or a refusal, and
 * reports a landed drop by signal. The event filter passes each drag and drop event to judge(),
 * which keeps no state. Drags without local files go on to the widget; the others are consumed
 * here.
 */
#include "gui/platform/FileDrop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace FileDrop {

Verdict judge(const QMimeData* mime) {
    if (!mime || !mime->hasUrls())
        return {};
    const QList<QUrl> urls = mime->urls();
    qsizetype local = 0;
    for (const QUrl& url : urls)
        local += url.isLocalFile() ? 1 : 0;
    // Only links mean the drop is not ours, but one file and one link give local = 1 and are
    // refused by the loop below.
    if (local == 0)
        return {};
    QStringList paths;
    for (const QUrl& url : urls) {
        // isFile() is false for a folder and for a missing path.
        const QFileInfo file(url.toLocalFile());
        if (!url.isLocalFile() || !file.isFile())
            return {Kind::Refused, {}, {}};
        paths << file.absoluteFilePath();
    }
    if (paths.size() == 1)
        return {Kind::OneFile, paths.first(), paths};
    return {Kind::Files, {}, paths};
}

} // namespace FileDrop

FileDropTarget::FileDropTarget(QWidget& window) : QObject(&window) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
    for (QWidget* widget : window.findChildren<QWidget*>())
        widget->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (FileDrop::judge(drag->mimeData()).kind == FileDrop::Kind::NotFiles)
            break;
        // A refused drop is taken too, so that its landing can say why.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Judged again on landing, because a file may have vanished since the last move.
        const FileDrop::Verdict verdict = FileDrop::judge(drop->mimeData());
        if (verdict.kind == FileDrop::Kind::NotFiles)
            break;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (verdict.kind == FileDrop::Kind::OneFile)
            QMetaObject::invokeMethod(
                this, [this, path = verdict.path] { emit fileDropped(path); },
                Qt::QueuedConnection);
        else if (verdict.kind == FileDrop::Kind::Files)
            QMetaObject::invokeMethod(
                this, [this, paths = verdict.paths] { emit filesDropped(paths); },
                Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(
                this, [this] { emit dropRefused(); }, Qt::QueuedConnection);
        // Stops the event here, so the widget under the pointer does not handle the drop as well.
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
