#pragma once

#include "core/platform/Dialogs.h"

// The real boxes: QMessageBox, QInputDialog, QFileDialog, QColorDialog and QPrintDialog,
// parented to the active window. Message texts, prompts and titles are shown as
// plain text, exactly as given: they may carry what the peer sent.
class QtDialogs final : public Dialogs {
public:
    // Non-blocking: each box is shown without a loop of its own, never exec().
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
    // The blocking forms wait in a loop of their own (exec()); the program
    // calls none of them, since each asking form above is its own.
    Answer messageBox(const QString& text, Buttons buttons, Icon icon,
                      Answer ending = Answer::No) override;
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override;
    std::optional<QString> openFile(const QString& filter, const QString& startPath) override;
    std::optional<QStringList> openFiles(const QString& filter, const QString& startPath) override;
    std::optional<QString> saveFile(const QString& filter, const QString& proposedPath) override;
    std::optional<quint32> chooseColor(quint32 initial) override;
    bool printDocument(const QTextDocument& document) override;
};
