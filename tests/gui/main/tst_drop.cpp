/*
 * Sends hand-built drag events to the chat and transfer windows and checks what they do with the
 * dropped files, folders, links and text. The judge() rows call the classifier directly; the other
 * tests go through dropOn(), which sends an enter and then a drop and reports whether each was
 * accepted. Tests build their own folder and windows, so nothing carries over from one to the
 * next. Acceptance is read straight from the events, while effects that may come later, such as a
 * window or a message box, are awaited with the QTRY macros.
 */
#include "core/transfer/TransferText.h"
#include "gui/platform/FileDrop.h"
#include "support/ChatWindows.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

namespace {

std::unique_ptr<QMimeData> urlsMime(const QList<QUrl>& urls) {
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

std::unique_ptr<QMimeData> filesMime(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return urlsMime(urls);
}

struct DropResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// Drags mime onto the middle of target and lets go, as the window system does.
DropResult dropOn(QWidget* target, const QMimeData& mime) {
    // The point is in target's own coordinates, as widget drag events expect.
    const QPoint at = target->rect().center();
    // The events keep a bare pointer to mime, so the caller must keep it alive until dropOn()
    // returns.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    // The enter has to come first. QApplication offers it to target and then to its parents, and
    // remembers the widget that accepted it.
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    // The drop goes to the widget that accepted the enter; without one it reaches nobody and stays
    // unaccepted.
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

// Files in a temporary folder: "a.txt", "b.txt" and the folder "sub".
struct Files {
    // Must stay the first member: the three paths below are initialised from it in declaration
    // order. Its destructor removes the folder with everything in it.
    QTemporaryDir dir;
    QString a = dir.filePath(QStringLiteral("a.txt"));
    QString b = dir.filePath(QStringLiteral("b.txt"));
    QString sub = dir.filePath(QStringLiteral("sub"));
    Files() {
        writeBytes(a, "alpha");
        writeBytes(b, "beta");
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data
// supplies the rows for the slot with the same name without that ending.
class TestDrop : public QObject {
    Q_OBJECT
private slots:
    void judge_data();
    void judge();
    void fileDroppedOnTheMainWindowOpensTheTransfer_data();
    void fileDroppedOnTheMainWindowOpensTheTransfer();
    void refusedDropSaysWhyAndOpensNothing_data();
    void refusedDropSaysWhyAndOpensNothing();
    void fileDroppedOnTheTransferWindowFillsItsPath();
    void textStillDropsIntoTheComposer();
    void severalFilesDroppedAreQueued_data();
    void severalFilesDroppedAreQueued();
};

// One unusable item spoils a mixed drop: a file with a folder, or a file with a web link, is
// Refused. A web link alone is NotFiles instead, since nothing local was dragged.
void TestDrop::judge_data() {
    QTest::addColumn<QStringList>("items"); // "file:" names a local file of Files, else a URL
    QTest::addColumn<int>("kind");
    // A short name that judge() turns into a full path, or empty where the verdict carries no
    // path. Two good files also give none; only OneFile does.
    QTest::addColumn<QString>("path");
    using K = FileDrop::Kind;
    QTest::newRow("one file") << QStringList{"file:a"} << int(K::OneFile) << QStringLiteral("a");
    QTest::newRow("two files") << QStringList{"file:a", "file:b"} << int(K::Files) << QString();
    QTest::newRow("file and folder")
        << QStringList{"file:a", "file:sub"} << int(K::Refused) << QString();
    QTest::newRow("folder") << QStringList{"file:sub"} << int(K::Refused) << QString();
    // Files creates nothing called "gone", so the URL is local but points at no file.
    QTest::newRow("missing file") << QStringList{"file:gone"} << int(K::Refused) << QString();
    QTest::newRow("file and web link")
        << QStringList{"file:a", "https://example.org/x"} << int(K::Refused) << QString();
    QTest::newRow("web link") << QStringList{"https://example.org/x"} << int(K::NotFiles)
                              << QString();
    QTest::newRow("no URLs") << QStringList{} << int(K::NotFiles) << QString();
}

void TestDrop::judge() {
    QFETCH(QStringList, items);
    QFETCH(int, kind);
    QFETCH(QString, path);
    Files files;
    // Turns a row's short name into a path in this run's folder. A name that is not one of the
    // three, such as "gone", becomes a path there at which nothing exists.
    auto local = [&](const QString& name) {
        return name == u"a"     ? files.a
               : name == u"b"   ? files.b
               : name == u"sub" ? files.sub
                                : files.dir.filePath(name);
    };
    QList<QUrl> urls;
    // mid(5) cuts off "file:", so "file:a" becomes "a" and then the full path of a.txt. Other
    // items are taken as URLs as they stand.
    for (const QString& item : items)
        urls << (item.startsWith(u"file:") ? QUrl::fromLocalFile(local(item.mid(5))) : QUrl(item));
    auto mime = urlsMime(urls);
    // The row without URLs carries text, so that it stands for a drag of words and not for an
    // empty one.
    if (items.isEmpty())
        mime->setText(QStringLiteral("just text"));
    const FileDrop::Verdict verdict = FileDrop::judge(mime.get());
    QCOMPARE(int(verdict.kind), kind);
    // The empty case is kept apart because local() of an empty name would give the folder's path,
    // not an empty string.
    QCOMPARE(verdict.path, path.isEmpty() ? QString() : local(path));
}

void TestDrop::fileDroppedOnTheMainWindowOpensTheTransfer_data() {
    QTest::addColumn<QString>("target"); // a widget's name, or empty for the window itself
    QTest::newRow("window") << QString();
    QTest::newRow("composer") << QStringLiteral("rtbText");
    QTest::newRow("transcript") << QStringLiteral("rtbChat");
    QTest::newRow("address box") << QStringLiteral("txtIP");
}

void TestDrop::fileDroppedOnTheMainWindowOpensTheTransfer() {
    QFETCH(QString, target);
    // Declared before the window, so that the folder is removed after the window is gone.
    Files files;
    ChatWindow side(QStringLiteral("Ann"));
    QWidget* widget = side.window.get();
    if (!target.isEmpty()) {
        widget = side.find<QWidget>(target.toLatin1().constData());
        QVERIFY(widget);
        // Text boxes take drops in their viewport.
        if (auto* edit = qobject_cast<QTextEdit*>(widget))
            widget = edit->viewport();
    }
    // Shows that the transfer window found further down was opened by this drop.
    QVERIFY(!side.transferWindow());
    const auto mime = filesMime({files.a});
    const DropResult result = dropOn(widget, *mime);
    QVERIFY(result.enterAccepted);
    QVERIFY(result.dropAccepted);
    QTRY_VERIFY(side.transferWindow());
    frmFileTransfer* transfer = side.transferWindow();
    QVERIFY(transfer->isVisible());
    QCOMPARE(transfer->findChild<QLineEdit*>(QStringLiteral("txtFileToSend"))->text(), files.a);
    // The file's name went nowhere else.
    QCOMPARE(side.find<QTextEdit>("rtbText")->toPlainText(), QString());
    // QMimeData also offers URLs as text, which a text field would insert if it handled the drop
    // itself.
    QCOMPARE(side.find<QComboBox>("txtIP")->currentText(), QString());
    QVERIFY(side.dialogs.asked.isEmpty());
}

void TestDrop::refusedDropSaysWhyAndOpensNothing_data() {
    // True drops the folder alone, false drops a.txt together with it. One good file does not
    // rescue the mix.
    QTest::addColumn<bool>("folder");
    QTest::newRow("folder") << true;
    QTest::newRow("a file and a folder") << false;
}

void TestDrop::refusedDropSaysWhyAndOpensNothing() {
    QFETCH(bool, folder);
    Files files;
    ChatWindow side(QStringLiteral("Ann"));
    const auto mime = folder ? filesMime({files.sub}) : filesMime({files.a, files.sub});
    const DropResult result = dropOn(side.find<QTextEdit>("rtbText")->viewport(), *mime);
    QVERIFY(result.dropAccepted); // taken, so that its landing can say why
    QTRY_COMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    const FakeDialogs::Asked& box = side.dialogs.asked.last();
    QCOMPARE(box.text, QString::fromLatin1(FileDrop::RefusedText));
    QCOMPARE(box.icon, Dialogs::Icon::Information);
    // Checked once the box has been seen, when the drop has been dealt with.
    QVERIFY(!side.transferWindow());
    QCOMPARE(side.find<QTextEdit>("rtbText")->toPlainText(), QString());
}

void TestDrop::fileDroppedOnTheTransferWindowFillsItsPath() {
    Files files;
    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* transfer = side.openTransferWindow();
    QVERIFY(transfer);
    auto* path = transfer->findChild<QLineEdit*>(QStringLiteral("txtFileToSend"));
    // Text already in the box makes a replacement distinguishable from an insertion.
    path->setText(QStringLiteral("typed before"));

    const auto first = filesMime({files.a});
    QVERIFY(dropOn(transfer, *first).dropAccepted);
    QTRY_COMPARE(path->text(), files.a);

    // Onto the path box itself: the box is replaced, not appended to.
    const auto second = filesMime({files.b});
    QVERIFY(dropOn(path, *second).dropAccepted);
    QTRY_COMPARE(path->text(), files.b);

    // The refusal must leave the earlier choice alone: the path is still b.txt and the window is
    // the same one.
    const auto refused = filesMime({files.sub});
    dropOn(path, *refused);
    QTRY_COMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QCOMPARE(side.dialogs.asked.last().text, QString::fromLatin1(FileDrop::RefusedText));
    QCOMPARE(path->text(), files.b);
    QCOMPARE(side.transferWindow(), transfer);
}

void TestDrop::severalFilesDroppedAreQueued_data() {
    QTest::addColumn<bool>("onTransferWindow");
    QTest::newRow("main window") << false;
    QTest::newRow("transfer window") << true;
}

void TestDrop::severalFilesDroppedAreQueued() {
    QFETCH(bool, onTransferWindow);
    Files files;
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& sender = *pair.host;
    QWidget* target =
        onTransferWindow ? static_cast<QWidget*>(sender.openTransferWindow()) : sender.window.get();
    // What the list shows while the other side is asked about the first.
    QStringList atFirstQuestion;
    ChatWindow& receiver = *pair.client;
    receiver.dialogs.whileOpen = [&] {
        // The hook runs for each question the receiver gets. Only the first snapshot is wanted;
        // the second question would add its rows to it.
        if (!atFirstQuestion.isEmpty())
            return;
        auto* list = sender.transferWindow()->findChild<QTreeWidget*>(QStringLiteral("lstQueue"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            atFirstQuestion << list->topLevelItem(i)->text(0) + u'|' +
                                   list->topLevelItem(i)->text(2);
    };
    // The temporary mime data lives until the end of this statement, which covers both events but
    // not work done later.
    QVERIFY(dropOn(target, *filesMime({files.a, files.b})).dropAccepted);
    // Offered one after another: the first asked, the second waiting for it;
    // both refused (the other side answers no).
    QTRY_COMPARE_WITH_TIMEOUT(receiver.dialogs.count(FakeDialogs::Asked::Kind::Message), 2, 20000);
    QCOMPARE(atFirstQuestion, (QStringList{"a.txt|offered", "b.txt|waiting"}));
    auto* list = sender.transferWindow()->findChild<QTreeWidget*>(QStringLiteral("lstQueue"));
    QVERIFY(list->isVisible());
    // The second offer is settled last, so it is the one awaited; the first can then be compared
    // directly.
    QTRY_COMPARE(list->topLevelItem(1)->text(2), QStringLiteral("refused"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("refused"));
    // The refusals show in the list alone; the sender gets no message box for them.
    QCOMPARE(sender.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
}

void TestDrop::textStillDropsIntoTheComposer() {
    ChatWindow side(QStringLiteral("Ann"));
    auto* composer = side.find<QTextEdit>("rtbText");
    QMimeData mime;
    mime.setText(QStringLiteral("dragged words"));
    const DropResult result = dropOn(composer->viewport(), mime);
    QVERIFY(result.dropAccepted);
    QCOMPARE(composer->toPlainText(), QStringLiteral("dragged words"));
    // Lets work posted by the drop run first, so that a transfer window opened late would be
    // caught by the next check.
    QCoreApplication::processEvents();
    QVERIFY(!side.transferWindow());
}

QTEST_MAIN(TestDrop)
#include "tst_drop.moc"
