#include "gui/platform/QtDialogs.h"

#include "text/ColorRef.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <utility>

namespace {
QWidget* parentWindow() {
    return QApplication::activeWindow();
}

// A label that shows its text as it is: no markup (a peer's "<img src=...>"
// loads nothing), and no "&" taken for a shortcut key, as a label with a
// buddy takes it.
void showAsItIs(QLabel& label) {
    label.setTextFormat(Qt::PlainText);
    label.setBuddy(nullptr);
}

// A message box made as the program shows it, and how its outcome reads as an answer.
class ShownBox {
public:
    ShownBox(const QString& text, Dialogs::Buttons buttons, Dialogs::Icon icon)
        : m_buttons(buttons) {
        using Answer = Dialogs::Answer;
        using Buttons = Dialogs::Buttons;
        const QMessageBox::Icon shown = icon == Dialogs::Icon::Critical  ? QMessageBox::Critical
                                        : icon == Dialogs::Icon::Warning ? QMessageBox::Warning
                                                                         : QMessageBox::Information;
        m_box = new QMessageBox(shown, QString::fromLatin1(Dialogs::Title), text,
                                buttons == Buttons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                : buttons == Buttons::Ok  ? QMessageBox::Ok
                                                          : QMessageBox::NoButton,
                                parentWindow());
        // The text may hold what the peer wrote; the program's own texts have no markup.
        m_box->setTextFormat(Qt::PlainText);
        // A screen reader reads the question with the box (Orca finds no text in
        // the box's own label).
        m_box->setAccessibleDescription(text);
        // Boxes of buttons of their own: each button gives its answer; Escape,
        // closing the box, or anything but a press gives the safe one.
        Answer byDefault = Answer::No;
        if (buttons == Buttons::DisconnectContinue) {
            // The safe answer is also the one Enter gives.
            m_choices = {{"Continue", QMessageBox::AcceptRole, Answer::Continue},
                         {"Disconnect", QMessageBox::RejectRole, Answer::Disconnect}};
            byDefault = m_safe = Answer::Disconnect;
        } else if (buttons == Buttons::ContinueStartOverRefuse) {
            // Enter continues the kept part.
            m_choices = {{"Continue", QMessageBox::AcceptRole, Answer::Continue},
                         {"Start over", QMessageBox::DestructiveRole, Answer::StartOver},
                         {"Refuse", QMessageBox::RejectRole, Answer::Refuse}};
            byDefault = Answer::Continue;
            m_safe = Answer::Refuse;
        }
        for (const Choice& choice : m_choices) {
            QPushButton* button = m_box->addButton(QString::fromLatin1(choice.text), choice.role);
            m_added.append(button);
            if (choice.answer == byDefault)
                m_box->setDefaultButton(button);
            if (choice.answer == m_safe)
                m_box->setEscapeButton(button);
        }
    }

    QMessageBox* box() const { return m_box; }

    Dialogs::Answer answer(int result) const {
        if (m_buttons == Dialogs::Buttons::Ok)
            return Dialogs::Answer::Ok;
        if (!m_choices.isEmpty()) {
            const qsizetype pressed = m_added.indexOf(m_box->clickedButton());
            return pressed >= 0 ? m_choices.at(pressed).answer : m_safe;
        }
        return result == QMessageBox::Yes ? Dialogs::Answer::Yes : Dialogs::Answer::No;
    }

private:
    struct Choice {
        const char* text;
        QMessageBox::ButtonRole role;
        Dialogs::Answer answer;
    };
    QMessageBox* m_box = nullptr;
    Dialogs::Buttons m_buttons;
    QList<Choice> m_choices;
    QList<QPushButton*> m_added;
    Dialogs::Answer m_safe = Dialogs::Answer::No;
};

// A box opened without waiting: it goes when it is answered, or unanswered
// when its asker goes first. It is modal to the whole program, as a box that
// waited was (open() would leave the other windows usable), and shown without
// a loop of its own. A box destroyed with the window it belongs to, its asker
// still there, counts as cancelled (unanswered, after the current event):
// the question never waits for ever.
template <typename Answered>
void openUntil(QDialog* dialog, QObject* asker, Answered answered,
               std::function<void()> cancelled) {
    auto done = std::make_shared<bool>(false);
    if (asker) {
        QObject::connect(asker, &QObject::destroyed, dialog, [dialog, done] {
            *done = true;
            QObject::disconnect(dialog, &QDialog::finished, nullptr, nullptr);
            dialog->hide();
            dialog->deleteLater();
        });
        QObject::connect(dialog, &QObject::destroyed, asker, [asker, done, cancelled] {
            if (!*done && cancelled)
                QMetaObject::invokeMethod(asker, cancelled, Qt::QueuedConnection);
        });
    }
    QObject::connect(
        dialog, &QDialog::finished, asker ? asker : dialog,
        [done, answered = std::move(answered)](int result) {
            *done = true;
            answered(result);
        },
        Qt::SingleShotConnection);
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}
} // namespace

Dialogs::Answer QtDialogs::messageBox(const QString& text, Buttons buttons, Icon icon, Answer) {
    ShownBox shown(text, buttons, icon);
    const std::unique_ptr<QMessageBox> box(shown.box());
    return shown.answer(box->exec());
}

void QtDialogs::ask(const Question& question, QObject* asker, Answered answered) {
    auto shown = std::make_shared<ShownBox>(question.text, question.buttons, question.icon);
    // Before anything is pressed: the answer of Escape.
    const Answer cancel = shown->answer(QDialog::Rejected);
    openUntil(
        shown->box(), asker,
        [shown, answered](int result) {
            if (answered)
                answered(shown->answer(result));
        },
        [cancel, answered] {
            if (answered)
                answered(cancel);
        });
}

namespace {
QInputDialog* makeInputBox(const QString& prompt, const QString& title,
                           const QString& defaultText) {
    auto* dialog = new QInputDialog(parentWindow());
    dialog->setWindowTitle(title); // a window title is never markup
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setLabelText(prompt);
    dialog->setTextValue(defaultText);
    // Asking for the label's text lays the box out, which gives the label its
    // buddy; only then can the label be made plain for good.
    (void)dialog->labelText();
    for (QLabel* label : dialog->findChildren<QLabel*>())
        showAsItIs(*label);
    // Without the buddy, the answer field takes its accessible name from the prompt itself.
    if (auto* field = dialog->findChild<QLineEdit*>())
        field->setAccessibleName(prompt);
    return dialog;
}
} // namespace

std::optional<QString> QtDialogs::inputBox(const QString& prompt, const QString& title,
                                           const QString& defaultText) {
    const std::unique_ptr<QInputDialog> dialog(makeInputBox(prompt, title, defaultText));
    if (dialog->exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog->textValue();
}

void QtDialogs::askText(const QString& prompt, const QString& title, QObject* asker,
                        Chosen answered) {
    QInputDialog* dialog = makeInputBox(prompt, title, {});
    openUntil(
        dialog, asker,
        [dialog, answered](int result) {
            if (answered)
                answered(result == QDialog::Accepted ? std::optional<QString>(dialog->textValue())
                                                     : std::nullopt);
        },
        [answered] {
            if (answered)
                answered(std::nullopt);
        });
}

std::optional<QString> QtDialogs::openFile(const QString& filter, const QString& startPath) {
    const QString path = QFileDialog::getOpenFileName(parentWindow(), {}, startPath, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QStringList> QtDialogs::openFiles(const QString& filter, const QString& startPath) {
    const QStringList paths = QFileDialog::getOpenFileNames(parentWindow(), {}, startPath, filter);
    if (paths.isEmpty())
        return std::nullopt;
    return paths;
}

std::optional<QString> QtDialogs::saveFile(const QString& filter, const QString& proposedPath) {
    const QString path = QFileDialog::getSaveFileName(parentWindow(), {}, proposedPath, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

namespace {

// One file asked for without waiting: a place to save to, or a file to open.
void askOneFile(const QString& filter, const QString& path, bool save, QObject* asker,
                Dialogs::Chosen answered) {
    auto* dialog = new QFileDialog(parentWindow(), {}, path, filter);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    openUntil(
        dialog, asker,
        [dialog, answered](int result) {
            const QStringList chosen = dialog->selectedFiles();
            if (answered)
                answered(result == QDialog::Accepted && !chosen.isEmpty() &&
                                 !chosen.first().isEmpty()
                             ? std::optional<QString>(chosen.first())
                             : std::nullopt);
        },
        [answered] {
            if (answered)
                answered(std::nullopt);
        });
}

} // namespace

void QtDialogs::askSaveFile(const QString& filter, const QString& proposedPath, QObject* asker,
                            Chosen answered) {
    askOneFile(filter, proposedPath, true, asker, std::move(answered));
}

void QtDialogs::askOpenFile(const QString& filter, const QString& startPath, QObject* asker,
                            Chosen answered) {
    askOneFile(filter, startPath, false, asker, std::move(answered));
}

void QtDialogs::askOpenFiles(const QString& filter, const QString& startPath, QObject* asker,
                             ChosenMany answered) {
    auto* dialog = new QFileDialog(parentWindow(), {}, startPath, filter);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    openUntil(
        dialog, asker,
        [dialog, answered](int result) {
            const QStringList chosen = dialog->selectedFiles();
            if (answered)
                answered(result == QDialog::Accepted && !chosen.isEmpty()
                             ? std::optional<QStringList>(chosen)
                             : std::nullopt);
        },
        [answered] {
            if (answered)
                answered(std::nullopt);
        });
}

void QtDialogs::askColor(quint32 initial, QObject* asker, ChosenColor answered) {
    auto* dialog = new QColorDialog(colorFromRef(initial), parentWindow());
    openUntil(
        dialog, asker,
        [dialog, answered](int result) {
            const QColor color = dialog->selectedColor();
            if (answered)
                answered(result == QDialog::Accepted && color.isValid()
                             ? std::optional<quint32>(refFromColor(color))
                             : std::nullopt);
        },
        [answered] {
            if (answered)
                answered(std::nullopt);
        });
}

void QtDialogs::askPrint(const QTextDocument& document, QObject* asker, Printed answered) {
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    auto* dialog = new QPrintDialog(printer.get(), parentWindow());
    // The printer lives as long as the box that uses it.
    QObject::connect(dialog, &QObject::destroyed, [printer] {});
    openUntil(
        dialog, asker,
        [printer, &document, answered](int result) {
            const bool print = result == QDialog::Accepted;
            if (print)
                document.print(printer.get());
            if (answered)
                answered(print);
        },
        [answered] {
            if (answered)
                answered(false);
        });
}

std::optional<quint32> QtDialogs::chooseColor(quint32 initial) {
    const QColor color = QColorDialog::getColor(colorFromRef(initial), parentWindow());
    if (!color.isValid())
        return std::nullopt;
    return refFromColor(color);
}

bool QtDialogs::printDocument(const QTextDocument& document) {
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, parentWindow());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    document.print(&printer);
    return true;
}
