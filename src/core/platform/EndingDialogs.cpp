/*
 * Stands in front of another set of dialogs, m_boxes. While m_ending is false, requests pass
 * through with their arguments unchanged. Once it is true no box opens, and the reply is the one
 * that starts nothing new: the caller's ending answer for a question, nullopt for a text, file or
 * colour, false for printing. The blocking forms return that reply; the asking forms hand it to
 * the callback before they return.
 */
#include "core/platform/EndingDialogs.h"

Dialogs::Answer EndingDialogs::messageBox(const QString& text, Buttons buttons, Icon icon,
                                          Answer ending) {
    if (!m_ending)
        return m_boxes.messageBox(text, buttons, icon, ending);
    // A box that only tells has one possible answer. Without this case, a caller leaving ending at
    // its default would get No from an Ok box; a YesNo box with the same default rightly gets No.
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return ending;
}

std::optional<QString> EndingDialogs::inputBox(const QString& prompt, const QString& title,
                                               const QString& defaultText) {
    if (m_ending)
        return std::nullopt;
    return m_boxes.inputBox(prompt, title, defaultText);
}

std::optional<QString> EndingDialogs::openFile(const QString& filter, const QString& startPath) {
    if (m_ending)
        return std::nullopt;
    return m_boxes.openFile(filter, startPath);
}

std::optional<QStringList> EndingDialogs::openFiles(const QString& filter,
                                                    const QString& startPath) {
    // The same as a cancelled box, not an empty list: callers may count on at least one path when
    // a list is given.
    if (m_ending)
        return std::nullopt;
    return m_boxes.openFiles(filter, startPath);
}

std::optional<QString> EndingDialogs::saveFile(const QString& filter, const QString& proposedPath) {
    if (m_ending)
        return std::nullopt;
    return m_boxes.saveFile(filter, proposedPath);
}

std::optional<quint32> EndingDialogs::chooseColor(quint32 initial) {
    // Returning initial instead would look like a colour the user had chosen.
    if (m_ending)
        return std::nullopt;
    return m_boxes.chooseColor(initial);
}

bool EndingDialogs::printDocument(const QTextDocument& document) {
    if (m_ending)
        return false;
    return m_boxes.printDocument(document);
}

void EndingDialogs::ask(const Question& question, QObject* asker, Answered answered) {
    if (!m_ending) {
        // Forwarded to the asking form, not to messageBox(), so that a box which answers later
        // does not block here.
        m_boxes.ask(question, asker, std::move(answered));
        return;
    }
    // The callback runs inside this call, so the caller's state must be ready before it asks. It
    // may be empty for an Ok box, and calling an empty std::function throws.
    if (answered)
        answered(question.buttons == Buttons::Ok ? Answer::Ok : question.ending);
}

void EndingDialogs::askText(const QString& prompt, const QString& title, QObject* asker,
                            Chosen answered) {
    if (!m_ending) {
        m_boxes.askText(prompt, title, asker, std::move(answered));
        return;
    }
    if (answered)
        answered(std::nullopt);
}

void EndingDialogs::askSaveFile(const QString& filter, const QString& proposedPath, QObject* asker,
                                Chosen answered) {
    if (!m_ending) {
        m_boxes.askSaveFile(filter, proposedPath, asker, std::move(answered));
        return;
    }
    if (answered)
        answered(std::nullopt);
}

void EndingDialogs::askOpenFile(const QString& filter, const QString& startPath, QObject* asker,
                                Chosen answered) {
    if (!m_ending) {
        m_boxes.askOpenFile(filter, startPath, asker, std::move(answered));
        return;
    }
    if (answered)
        answered(std::nullopt);
}

void EndingDialogs::askOpenFiles(const QString& filter, const QString& startPath, QObject* asker,
                                 ChosenMany answered) {
    if (!m_ending) {
        m_boxes.askOpenFiles(filter, startPath, asker, std::move(answered));
        return;
    }
    if (answered)
        answered(std::nullopt);
}

void EndingDialogs::askColor(quint32 initial, QObject* asker, ChosenColor answered) {
    if (!m_ending) {
        m_boxes.askColor(initial, asker, std::move(answered));
        return;
    }
    if (answered)
        answered(std::nullopt);
}

void EndingDialogs::askPrint(const QTextDocument& document, QObject* asker, Printed answered) {
    if (!m_ending) {
        // The document goes on by reference and may be read after this returns, so it must live as
        // long as asker.
        m_boxes.askPrint(document, asker, std::move(answered));
        return;
    }
    if (answered)
        answered(false);
}
