#pragma once

#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

// Files dragged onto a window. Only one local file at a time is taken; a
// folder, several files, or a file that is not there are refused, and
// anything that is not a local file (text, a web link) is left to the widget
// under the pointer as before.
namespace FileDrop {

enum class Kind {
    NotFiles, // nothing of ours: the widget under the pointer handles it
    OneFile,  // path holds the file
    Refused,  // local files, but not exactly one existing file
};

struct Verdict {
    Kind kind = Kind::NotFiles;
    QString path;
};

Verdict judge(const QMimeData* mime);

// Told when a refused drop lands.
inline constexpr char RefusedText[] =
    "Please drop a single file: a folder or several files at once cannot be sent.";

} // namespace FileDrop

// Takes the file drops of a window and of every widget in it (the composer
// included, which would otherwise insert the file's name as text). The signals
// are emitted once the drop has returned, so that a box opened for them does
// not keep the dragging program waiting.
class FileDropTarget : public QObject {
    Q_OBJECT
public:
    // Watches window and the widgets it holds now.
    explicit FileDropTarget(QWidget& window);

signals:
    void fileDropped(const QString& path);
    void dropRefused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
