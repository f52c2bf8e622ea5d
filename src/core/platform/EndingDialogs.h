#pragma once

#include "core/platform/Dialogs.h"

// The program's boxes, which stop opening once the program has begun to end
// (a termination signal): until then every call goes to the boxes given; after
// it each is answered at once, as by a person who wants to be done, so that no
// box holds the end up and no question is asked for ever.
//
// Once ending, a message is taken as read, a question takes the answer it
// carries for that case (No unless it says otherwise: nothing new is begun,
// nothing is overwritten), and every other box is cancelled.
class EndingDialogs final : public Dialogs {
public:
    explicit EndingDialogs(Dialogs& boxes) : m_boxes(boxes) {}

    void beginEnding() { m_ending = true; }
    bool ending() const { return m_ending; }

    Answer messageBox(const QString& text, Buttons buttons, Icon icon,
                      Answer ending = Answer::No) override;
    void ask(const Question& question, QObject* asker, Answered answered) override;
    void askText(const QString& prompt, const QString& title, QObject* asker,
                 Chosen answered) override;
    void askSaveFile(const QString& filter, const QString& proposedPath, QObject* asker,
                     Chosen answered) override;
    void askOpenFile(const QString& filter, const QString& startPath, QObject* asker,
                     Chosen answered) override;
    void askOpenFiles(const QString& filter, const QString& startPath, QObject* asker,
                      ChosenMany answered) override;
    void askColor(quint32 initial, QObject* asker, ChosenColor answered) override;
    void askPrint(const QTextDocument& document, QObject* asker, Printed answered) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    std::optional<QString> openFile(const QString& filter, const QString& startPath) override;
    std::optional<QStringList> openFiles(const QString& filter, const QString& startPath) override;
    std::optional<QString> saveFile(const QString& filter, const QString& proposedPath) override;
    std::optional<quint32> chooseColor(quint32 initial) override;
    bool printDocument(const QTextDocument& document) override;

private:
    Dialogs& m_boxes;
    bool m_ending = false;
};
