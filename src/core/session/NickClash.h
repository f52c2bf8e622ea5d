#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Dialogs;

// Two people under one nickname. The host answers a "[JOIN] " under its own
// nickname (or one that looks like it) with "[ERR_NICKINUSE] "; the client,
// told so, asks its user for another nickname and joins again under it, or
// gives up. One box at most for each "[JOIN] " sent: an answer nobody asked
// for opens none.
class NickClash : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> connected; // the connection is still up
        // An encrypted session: a nickname must show all it holds (Frames::isNickname).
        std::function<bool()> framed;
    };
    NickClash(Dialogs& dialogs, Hooks hooks, QObject* parent = nullptr);
    ~NickClash() override;

    // The peer's nickname is ours, as a person would read it.
    static bool clashes(const QString& theirs, const QString& ours);

    // A "[JOIN] " of ours went out: one answer may come for it.
    void joinSent() { ++m_answersDue; }
    // "[ERR_NICKINUSE] " came, rest after its tag: the user is asked (once the
    // data handler has returned), if it answers a "[JOIN] " of ours.
    void inUse(const QByteArray& rest);
    // The connection has ended: no answer is due, and the box closes.
    void reset();
    // The box closes (or is dropped before it opens).
    void forget();
    bool asking() const { return m_asking; }

signals:
    // The user chose nick: it is ours now, and a "[JOIN] " under it is due.
    void chosen(const QString& nick);
    // The user would not choose one: the attempt ends.
    void gaveUp();

private:
    void ask(const QString& rest);
    QObject& questions();

    Dialogs& m_dialogs;
    Hooks m_hooks;
    int m_answersDue = 0;
    std::unique_ptr<QObject> m_questions;
    bool m_asking = false;
};
