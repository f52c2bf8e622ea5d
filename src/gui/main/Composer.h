#pragma once

#include <QString>
#include <QTextCharFormat>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QtGlobal>

// The message composer: a small rich text box. Enter (the main key or the
// keypad's) asks for the message to be sent and never reaches the text;
// Shift+Enter (or Ctrl+Enter) breaks the line. The formatting calls act on the
// selection, or with nothing selected on what is typed next.
class Composer : public QTextEdit {
    Q_OBJECT
public:
    static constexpr qreal StartPointSize = 10;

    explicit Composer(QWidget* parent = nullptr);

    // What is sent: the plain text, every line break as CR LF.
    QString wireText() const;
    // What the own transcript shows: the whole content with its formatting.
    QTextDocumentFragment richText() const;
    // Empties the composer; what is typed next keeps the current format.
    void clearMessage();

    // Each reads the selection's attribute and sets the opposite. A selection
    // that is only partly bold (italic, underlined) becomes wholly so.
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    void setFontName(const QString& name);
    // A 0x00BBGGRR colour value.
    void setColor(quint32 ref);

    // The format at start: not bold, italic or underlined, black, the given font.
    void setTypingFormat(const QString& fontName, qreal pointSize = StartPointSize);

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    using Test = bool (*)(const QTextCharFormat&);
    using Apply = void (*)(QTextCharFormat&, bool);
    void toggle(Test has, Apply set);
    void mergeFormat(const QTextCharFormat& change);
    bool wholeSelectionHas(Test has) const;
};
