/*
 * Shows Qt's ready-made modal dialogs and turns each outcome into a plain answer for the caller.
 * Every dialog is given the window active at the time of the call as its parent, and the call
 * returns when the user is done with it. For text, files and colours a cancelled dialog comes back
 * as nullopt, so it can be told from a chosen value.
 */
#include "platform/QtDialogs.h"

#include "platform/ColorRef.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace {
QWidget* parentWindow() {
    // Null when no window of the program is active; the dialog then opens without a parent.
    return QApplication::activeWindow();
}
} // namespace

Dialogs::Answer QtDialogs::messageBox(const QString& text, Buttons buttons, Icon icon) {
    QMessageBox box(icon == Icon::Critical ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromLatin1(Title), text,
                    buttons == Buttons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                              : QMessageBox::Ok,
                    parentWindow());
    const int result = box.exec();
    // With a lone Ok button, dismissing the box counts as Ok too; with Yes and No, whatever is not
    // Yes counts as No.
    if (buttons == Buttons::Ok)
        return Answer::Ok;
    return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

std::optional<QString> QtDialogs::inputBox(const QString& prompt, const QString& title,
                                           const QString& defaultText) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parentWindow(), title, prompt, QLineEdit::Normal, defaultText, &ok);
    // An empty text confirmed with OK is still an answer; only cancelling gives nullopt.
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtDialogs::openFile(const QString& filter, const QString& startPath) {
    const QString path = QFileDialog::getOpenFileName(parentWindow(), {}, startPath, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::saveFile(const QString& filter, const QString& proposedPath) {
    const QString path = QFileDialog::getSaveFileName(parentWindow(), {}, proposedPath, filter);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<quint32> QtDialogs::chooseColor(quint32 initial) {
    const QColor color = QColorDialog::getColor(colorFromRef(initial), parentWindow());
    // Cancelling yields an invalid colour, so black stays a possible choice.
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
