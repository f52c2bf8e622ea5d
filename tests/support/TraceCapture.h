#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <atomic>

// The program's trace of one area while this lives: that category's debug
// lines are switched on and kept in the order they come, from any thread;
// every other message goes on to the handler that was there before (the test
// log). One at a time.
class TraceCapture {
public:
    explicit TraceCapture(const QLoggingCategory& category)
        : m_category(QString::fromLatin1(category.categoryName())) {
        QLoggingCategory::setFilterRules(m_category + QStringLiteral(".debug=true"));
        current().store(this);
        m_previous = qInstallMessageHandler(&TraceCapture::handle);
    }
    ~TraceCapture() {
        qInstallMessageHandler(m_previous);
        current().store(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    QStringList lines() const {
        const QMutexLocker lock(&m_lock);
        return m_lines;
    }
    // The first line that holds text, or an empty string.
    QString lineWith(const QString& text) const {
        const QMutexLocker lock(&m_lock);
        for (const QString& line : m_lines) {
            if (line.contains(text))
                return line;
        }
        return {};
    }

private:
    // Qt's message handler is a plain function: it finds the capture here.
    static std::atomic<TraceCapture*>& current() {
        static std::atomic<TraceCapture*> capture{nullptr};
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        TraceCapture* capture = current().load();
        if (capture && type == QtDebugMsg && context.category &&
            capture->m_category == QLatin1String(context.category)) {
            const QMutexLocker lock(&capture->m_lock);
            capture->m_lines << text;
            return;
        }
        if (capture && capture->m_previous)
            capture->m_previous(type, context, text);
    }

    const QString m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_lock;
    QStringList m_lines;
};
