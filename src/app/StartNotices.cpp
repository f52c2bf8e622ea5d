#include "app/StartNotices.h"

#include <QLoggingCategory>
#include <QString>

namespace {

Q_LOGGING_CATEGORY(lcStart, "korvel.start", QtInfoMsg)

constexpr const char* kNotices[] = {
    "QStandardPaths: XDG_RUNTIME_DIR not set",
    "PulseAudioService: pa_context_connect() failed",
};

// qInstallMessageHandler takes a plain function: the handler it replaced has
// to be kept where that function finds it.
QtMessageHandler previousHandler = nullptr;

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg) {
        for (const char* notice : kNotices) {
            if (message.startsWith(QLatin1StringView(notice))) {
                qCDebug(lcStart).noquote() << message;
                return;
            }
        }
    }
    previousHandler(type, context, message);
}

} // namespace

void keepStartNoticesInTheTrace() {
    previousHandler = qInstallMessageHandler(handle);
}
