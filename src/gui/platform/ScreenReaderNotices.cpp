#include "gui/platform/ScreenReaderNotices.h"

#include "gui/platform/AccessibleControls.h"

ScreenReaderNotices::ScreenReaderNotices(QWidget& window) : QWidget(&window) {
    AccessibleControls::install();
    setObjectName(QStringLiteral("screenReaderNotices"));
    setAccessibleName(QStringLiteral("Conversation news"));
    setAccessibleDescription(
        QStringLiteral("Tells a screen reader each new line of the conversation"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    show();
}

void ScreenReaderNotices::tell(const QString& text) {
    if (text.trimmed().isEmpty())
        return;
    auto* notice = new ScreenReaderNotice(text, *this);
    // Shown after it is named: the reader asks for its text on the showing.
    notice->show();
    QList<QWidget*> kept = shown();
    for (qsizetype i = 0; i + Kept < kept.size(); ++i)
        kept[i]->deleteLater();
}

QList<QWidget*> ScreenReaderNotices::shown() const {
    QList<QWidget*> notices;
    for (QObject* child : children())
        if (auto* notice = qobject_cast<ScreenReaderNotice*>(child))
            notices.append(notice);
    return notices;
}

QString ScreenReaderNotices::spokenLine(const QString& line) {
    QString text = line.trimmed();
    if (text.startsWith(QLatin1StringView("***")))
        text = text.mid(3).trimmed();
    return text;
}

ScreenReaderNotice::ScreenReaderNotice(const QString& text, QWidget& bar) : QWidget(&bar) {
    setAccessibleName(text);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
}
