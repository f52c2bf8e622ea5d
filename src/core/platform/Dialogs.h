#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QTextDocument;

// Every modal box the program opens goes through this interface, so that tests
// can answer them without a person. Message boxes carry the program's title.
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

    virtual ~Dialogs() = default;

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
