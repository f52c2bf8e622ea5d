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
    m_kept.emplace_back(notice);
    // Each older one is let go once, whenever the event loop next runs: a
    // flood told between two turns costs the same for every line.
    while (m_kept.size() > Kept) {
        if (QWidget* old = m_kept.front())
            old->deleteLater();
        m_kept.pop_front();
    }
}

QList<QWidget*> ScreenReaderNotices::shown() const {
    QList<QWidget*> notices;
    for (const QPointer<QWidget>& notice : m_kept)
        if (notice)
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
