#include "gui/platform/QtDialogs.h"

#include "text/ColorRef.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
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

Dialogs::Answer QtDialogs::messageBox(const QString& text, Buttons buttons, Icon icon) {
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
    QPushButton* disconnect = nullptr;
    if (buttons == Buttons::DisconnectContinue) {
        box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
        disconnect = box.addButton(QStringLiteral("Disconnect"), QMessageBox::RejectRole);
        // The safe answer is the one Enter, Escape and closing the box give.
        box.setDefaultButton(disconnect);
        box.setEscapeButton(disconnect);
    }
    QPushButton* resume = nullptr;
    QPushButton* startOver = nullptr;
    if (buttons == Buttons::ContinueStartOverRefuse) {
        resume = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
        startOver = box.addButton(QStringLiteral("Start over"), QMessageBox::DestructiveRole);
        QPushButton* refuse = box.addButton(QStringLiteral("Refuse"), QMessageBox::RejectRole);
        // Enter continues the kept part; Escape and closing the box refuse the file.
        box.setDefaultButton(resume);
        box.setEscapeButton(refuse);
    }
    const int result = box.exec();
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    if (resume) {
        // Anything but a press on Continue or Start over refuses.
        const QAbstractButton* clicked = box.clickedButton();
        if (clicked == resume)
            return Answer::Continue;
        if (clicked == startOver)
            return Answer::StartOver;
        return Answer::Refuse;
    }
    if (disconnect)
        return box.clickedButton() != nullptr && box.clickedButton() != disconnect
                   ? Answer::Continue
                   : Answer::Disconnect;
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
