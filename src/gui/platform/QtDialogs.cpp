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
} // namespace

Dialogs::Answer QtDialogs::messageBox(const QString& text, Buttons buttons, Icon icon, Answer) {
    const QMessageBox::Icon shown = icon == Icon::Critical  ? QMessageBox::Critical
                                    : icon == Icon::Warning ? QMessageBox::Warning
                                                            : QMessageBox::Information;
    QMessageBox box(shown, QString::fromLatin1(Title), text,
                    buttons == Buttons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                    : buttons == Buttons::Ok  ? QMessageBox::Ok
                                              : QMessageBox::NoButton,
                    parentWindow());
    // The text may hold what the peer wrote; the program's own texts have no markup.
    box.setTextFormat(Qt::PlainText);
    // A screen reader reads the question with the box (Orca finds no text in
    // the box's own label).
    box.setAccessibleDescription(text);
    // Boxes of buttons of their own: each button gives its answer; Escape,
    // closing the box, or anything but a press gives the safe one.
    struct Choice {
        const char* text;
        QMessageBox::ButtonRole role;
        Answer answer;
    };
    QList<Choice> choices;
    Answer byDefault = Answer::No;
    Answer safe = Answer::No;
    if (buttons == Buttons::DisconnectContinue) {
        // The safe answer is also the one Enter gives.
        choices = {{"Continue", QMessageBox::AcceptRole, Answer::Continue},
                   {"Disconnect", QMessageBox::RejectRole, Answer::Disconnect}};
        byDefault = safe = Answer::Disconnect;
    } else if (buttons == Buttons::ContinueStartOverRefuse) {
        // Enter continues the kept part.
        choices = {{"Continue", QMessageBox::AcceptRole, Answer::Continue},
                   {"Start over", QMessageBox::DestructiveRole, Answer::StartOver},
                   {"Refuse", QMessageBox::RejectRole, Answer::Refuse}};
        byDefault = Answer::Continue;
        safe = Answer::Refuse;
    }
    QList<QPushButton*> added;
    for (const Choice& choice : choices) {
        QPushButton* button = box.addButton(QString::fromLatin1(choice.text), choice.role);
        added.append(button);
        if (choice.answer == byDefault)
            box.setDefaultButton(button);
        if (choice.answer == safe)
            box.setEscapeButton(button);
    }
    const int result = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    if (!choices.isEmpty()) {
        const qsizetype pressed = added.indexOf(box.clickedButton());
        return pressed >= 0 ? choices.at(pressed).answer : safe;
    }
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> QtDialogs::inputBox(const QString& prompt, const QString& title,
                                           const QString& defaultText) {
    QInputDialog dialog(parentWindow());
    dialog.setWindowTitle(title); // a window title is never markup
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    // Asking for the label's text lays the box out, which gives the label its
    // buddy; only then can the label be made plain for good.
    (void)dialog.labelText();
    for (QLabel* label : dialog.findChildren<QLabel*>())
        showAsItIs(*label);
    // Without the buddy, the answer field takes its accessible name from the prompt itself.
    if (auto* field = dialog.findChild<QLineEdit*>())
        field->setAccessibleName(prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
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
