#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

class QTextDocument;

// Every box the program opens goes through this interface, so that tests can
// answer them without a person. The program asks only through the asking
// forms, which never wait; the blocking ones below serve boxes that answer by
// themselves (a test's, a script's), behind the asking forms' plain
// implementations. Message boxes carry the program's title.
class Dialogs {
public:
    enum class Icon { Information, Critical, Warning };
    // DisconnectContinue: a warning whose safe answer, Disconnect, is the
    // default (Enter and Escape give it); only Continue goes on.
    // ContinueStartOverRefuse: a file offered again of which a part is kept;
    // Continue is the default, Escape gives Refuse.
    enum class Buttons { Ok, YesNo, DisconnectContinue, ContinueStartOverRefuse };
    enum class Answer { Ok, Yes, No, Disconnect, Continue, StartOver, Refuse };

    static constexpr const char* Title = "KorvelChat";

    // A question the core asks without waiting for it: its text, its
    // choices (the default and Escape's answer go with them), and the
    // answer it takes once the program is ending.
    struct Question {
        QString text;
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::Information;
        Answer ending = Answer::No;
    };
    using Answered = std::function<void(Answer)>;
    using Chosen = std::function<void(std::optional<QString>)>;
    using ChosenMany = std::function<void(std::optional<QStringList>)>;
    using ChosenColor = std::function<void(std::optional<quint32>)>;
    using Printed = std::function<void(bool)>;

    virtual ~Dialogs() = default;

    // The asking forms: each opens its box and returns at once; the answer
    // comes later, from the event loop, to answered. Once asker is destroyed
    // the box closes and nothing is answered: the asker's state that waits
    // for the answer goes with it. A box that only tells (Ok) may be given no
    // asker and no answered. Those given here answer inside the call, through
    // the blocking forms: enough for a box that answers by itself (a script,
    // a policy), never for one a person answers.
    virtual void ask(const Question& question, QObject* asker, Answered answered) {
        Q_UNUSED(asker);
        const Answer answer =
            messageBox(question.text, question.buttons, question.icon, question.ending);
        if (answered)
            answered(answer);
    }
    virtual void askText(const QString& prompt, const QString& title, QObject* asker,
                         Chosen answered) {
        Q_UNUSED(asker);
        std::optional<QString> text = inputBox(prompt, title);
        if (answered)
            answered(std::move(text));
    }
    virtual void askSaveFile(const QString& filter, const QString& proposedPath, QObject* asker,
                             Chosen answered) {
        Q_UNUSED(asker);
        std::optional<QString> path = saveFile(filter, proposedPath);
        if (answered)
            answered(std::move(path));
    }

    // The pickers and the print dialog, asked the same way: the file (or
    // files) chosen, the colour, whether it was printed. The document to
    // print must live as long as asker.
    virtual void askOpenFile(const QString& filter, const QString& startPath, QObject* asker,
                             Chosen answered) {
        Q_UNUSED(asker);
        std::optional<QString> path = openFile(filter, startPath);
        if (answered)
            answered(std::move(path));
    }
    virtual void askOpenFiles(const QString& filter, const QString& startPath, QObject* asker,
                              ChosenMany answered) {
        Q_UNUSED(asker);
        std::optional<QStringList> paths = openFiles(filter, startPath);
        if (answered)
            answered(std::move(paths));
    }
    virtual void askColor(quint32 initial, QObject* asker, ChosenColor answered) {
        Q_UNUSED(asker);
        const std::optional<quint32> color = chooseColor(initial);
        if (answered)
            answered(color);
    }
    virtual void askPrint(const QTextDocument& document, QObject* asker, Printed answered) {
        Q_UNUSED(asker);
        const bool printed = printDocument(document);
        if (answered)
            answered(printed);
    }

    // ending: the answer the question takes once the program has begun to end
    // and asks no one (EndingDialogs); whatever begins nothing new, usually No.
    virtual Answer messageBox(const QString& text, Buttons buttons, Icon icon,
                              Answer ending = Answer::No) = 0;
    // The typed text, or nullopt when the box was cancelled.
    virtual std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                            const QString& defaultText = {}) = 0;
    // filter is in Qt's form, e.g. "WAV files (*.wav)". nullopt when cancelled.
    virtual std::optional<QString> openFile(const QString& filter, const QString& startPath) = 0;
    // The same box, where several files may be chosen at once; nullopt when
    // cancelled, otherwise at least one path, in the order the box gives.
    virtual std::optional<QStringList> openFiles(const QString& filter,
                                                 const QString& startPath) = 0;
    virtual std::optional<QString> saveFile(const QString& filter, const QString& proposedPath) = 0;
    // Colours are 0x00BBGGRR values. nullopt when cancelled.
    virtual std::optional<quint32> chooseColor(quint32 initial) = 0;
    // The print dialog, then the document printed where the user chose. Returns
    // whether it was printed; a box without a printer prints nothing.
    virtual bool printDocument(const QTextDocument& document) {
        Q_UNUSED(document);
        return false;
    }
};
