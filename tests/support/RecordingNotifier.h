/*
 * Keeps notifications and attention requests in two separate lists, each in call order, for a test
 * to compare.
 */
#pragma once

#include "core/platform/Notifier.h"

#include <QList>
#include <QString>
#include <QWidget>

// A notifier that records every notification and attention request.
class RecordingNotifier final : public Notifier {
public:
    struct Note {
        QString summary;
        QString body;
        bool operator==(const Note&) const = default;
    };
    QList<Note> notes;
    // Bare pointers to windows owned elsewhere, good only while those windows live.
    QList<QWidget*> attention;

    void notify(const QString& summary, const QString& body) override {
        notes.append({summary, body});
    }
    void requestAttention(QWidget& window) override { attention.append(&window); }
};
