#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QMimeData;
class QWidget;

// Files dragged onto a window. One local file or several are taken; a drop
// holding a folder or a file that is not there is refused whole, and
// anything that is not a local file (text, a web link) is left to the widget
// under the pointer as before.
namespace FileDrop {

enum class Kind {
    NotFiles, // nothing of ours: the widget under the pointer handles it
    OneFile,  // path holds the file
    Files,    // paths hold two or more files, in the order dropped
    Refused,  // a folder, a file not there, or something not a local file among them
};

struct Verdict {
    Kind kind = Kind::NotFiles;
    QString path;
    QStringList paths;
};

Verdict judge(const QMimeData* mime);

// Told when a refused drop lands.
inline constexpr char RefusedText[] =
    "Please drop files only: a folder, or a file that is not there, cannot be sent.";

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
    // Two or more files at once, to be queued.
    void filesDropped(const QStringList& paths);
    void dropRefused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
