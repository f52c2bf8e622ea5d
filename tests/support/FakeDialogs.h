#pragma once

#include "core/platform/Dialogs.h"

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>
#include <optional>

// Answers every box from queues filled by the test and records what was asked.
// A box asked with an empty queue gets the safe answer (No / Disconnect /
// Refuse / cancel) and is still recorded, so a test can see that it was opened.
// A question asked without waiting is answered inside the call, as a box that
// is answered at once; with answerLater it stays open until the test answers
// it (answerOpen) or its asker goes (then it is closed unanswered).
class FakeDialogs final : public Dialogs {
public:
    struct Asked {
        enum class Kind { Message, Input, Open, Save, Color, Print } kind;
        QString text; // message text or input prompt
        QString title;
        Buttons buttons = Buttons::Ok;
        Icon icon = Icon::Information;
        QString filter;
        QString path; // start or proposed path
    };

    QList<Asked> asked;
    QQueue<Answer> messageAnswers;
    QQueue<std::optional<QString>> inputAnswers;
    QQueue<std::optional<QString>> openAnswers;
    QQueue<std::optional<QStringList>> openManyAnswers;
    QQueue<std::optional<QString>> saveAnswers;
    QQueue<std::optional<quint32>> colorAnswers;
    // Whether each print dialog prints (default: cancelled); the last document asked to print.
    QQueue<bool> printAnswers;
    const QTextDocument* printedDocument = nullptr;
    // Runs inside each box before it answers: lets a test do something while a
    // box is open (boxes answered at once; with answerLater the test acts itself).
    std::function<void()> whileOpen;

    bool answerLater = false;

    Answer messageBox(const QString& text, Buttons buttons, Icon icon,
                      Answer = Answer::No) override {
        asked.append(
            {Asked::Kind::Message, text, QString::fromLatin1(Title), buttons, icon, {}, {}});
        runWhileOpen();
        return nextAnswer(buttons);
    }

    void ask(const Question& question, QObject* asker, Answered answered) override {
        if (!answerLater) {
            const Answer answer = messageBox(question.text, question.buttons, question.icon);
            if (answered)
                answered(answer);
            return;
        }
        asked.append({Asked::Kind::Message,
                      question.text,
                      QString::fromLatin1(Title),
                      question.buttons,
                      question.icon,
                      {},
                      {}});
        keepOpen(asker, [this, buttons = question.buttons, answered] {
            const Answer answer = nextAnswer(buttons);
            if (answered)
                answered(answer);
        });
    }
    void askText(const QString& prompt, const QString& title, QObject* asker,
                 Chosen answered) override {
        if (!answerLater) {
            std::optional<QString> text = inputBox(prompt, title, {});
            if (answered)
                answered(std::move(text));
            return;
        }
        asked.append({Asked::Kind::Input, prompt, title, Buttons::Ok, Icon::Information, {}, {}});
        keepOpen(asker, [this, answered] {
            std::optional<QString> text =
                inputAnswers.isEmpty() ? std::nullopt : inputAnswers.dequeue();
            if (answered)
                answered(std::move(text));
        });
    }
    void askSaveFile(const QString& filter, const QString& proposedPath, QObject* asker,
                     Chosen answered) override {
        if (!answerLater) {
            std::optional<QString> path = saveFile(filter, proposedPath);
            if (answered)
                answered(std::move(path));
            return;
        }
        asked.append(
            {Asked::Kind::Save, {}, {}, Buttons::Ok, Icon::Information, filter, proposedPath});
        keepOpen(asker, [this, answered] {
            std::optional<QString> path =
                saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue();
            if (answered)
                answered(std::move(path));
        });
    }

    // The questions still open (answerLater): those whose asker is there.
    int openCount() {
        forgetClosed();
        return int(m_open.size());
    }
    // Answers the oldest open question from the queues; false when none is open.
    bool answerOpen() {
        forgetClosed();
        if (m_open.isEmpty())
            return false;
        const Open first = m_open.takeFirst();
        first.answer();
        return true;
    }
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString& defaultText) override {
        asked.append(
            {Asked::Kind::Input, prompt, title, Buttons::Ok, Icon::Information, {}, defaultText});
        runWhileOpen();
        return inputAnswers.isEmpty() ? std::nullopt : inputAnswers.dequeue();
    }
    std::optional<QString> openFile(const QString& filter, const QString& startPath) override {
        asked.append(
            {Asked::Kind::Open, {}, {}, Buttons::Ok, Icon::Information, filter, startPath});
        runWhileOpen();
        return openAnswers.isEmpty() ? std::nullopt : openAnswers.dequeue();
    }
    // Several files from openManyAnswers; while it is empty, what openAnswers
    // gives, as one file.
    std::optional<QStringList> openFiles(const QString& filter, const QString& startPath) override {
        asked.append(
            {Asked::Kind::Open, {}, {}, Buttons::Ok, Icon::Information, filter, startPath});
        runWhileOpen();
        if (!openManyAnswers.isEmpty())
            return openManyAnswers.dequeue();
        if (openAnswers.isEmpty())
            return std::nullopt;
        const std::optional<QString> one = openAnswers.dequeue();
        if (!one)
            return std::nullopt;
        return QStringList{*one};
    }
    std::optional<QString> saveFile(const QString& filter, const QString& proposedPath) override {
        asked.append(
            {Asked::Kind::Save, {}, {}, Buttons::Ok, Icon::Information, filter, proposedPath});
        runWhileOpen();
        return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue();
    }
    std::optional<quint32> chooseColor(quint32 initial) override {
        asked.append({Asked::Kind::Color,
                      {},
                      {},
                      Buttons::Ok,
                      Icon::Information,
                      {},
                      QString::number(initial)});
        runWhileOpen();
        return colorAnswers.isEmpty() ? std::nullopt : colorAnswers.dequeue();
    }

    bool printDocument(const QTextDocument& document) override {
        asked.append({Asked::Kind::Print, {}, {}, Buttons::Ok, Icon::Information, {}, {}});
        printedDocument = &document;
        runWhileOpen();
        return !printAnswers.isEmpty() && printAnswers.dequeue();
    }

    int count(Asked::Kind kind) const {
        int n = 0;
        for (const Asked& a : asked)
            n += a.kind == kind ? 1 : 0;
        return n;
    }

private:
    struct Open {
        QPointer<QObject> asker;
        bool owned = false; // asked with an asker, which closes it when it goes
        std::function<void()> answer;
    };
    QList<Open> m_open;

    void keepOpen(QObject* asker, std::function<void()> answer) {
        m_open.append({asker, asker != nullptr, std::move(answer)});
    }
    void forgetClosed() {
        m_open.removeIf([](const Open& open) { return open.owned && !open.asker; });
    }
    Answer nextAnswer(Buttons buttons) {
        if (!messageAnswers.isEmpty())
            return messageAnswers.dequeue();
        if (buttons == Buttons::DisconnectContinue)
            return Answer::Disconnect;
        if (buttons == Buttons::ContinueStartOverRefuse)
            return Answer::Refuse;
        return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
    }
    void runWhileOpen() {
        if (whileOpen)
            whileOpen();
    }
};
