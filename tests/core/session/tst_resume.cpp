// Files between two of our copies in an encrypted session: a receive cut
// short is kept and continued after both copies start again, a file changed
// since is not continued into a wrong result, every file ends checked, and a
// peer cannot steer where a file continues. A peer that announces none of
// this gets the file as before.

#include "core/transfer/FileHasher.h"
#include "core/transfer/TransferText.h"
#include "core/wire/Protocol.h"
#include "core/wire/TransferFrames.h"
#include "support/SessionPair.h"
#include "support/TestFiles.h"
#include "text/StatusText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The tests drive sessions through their own calls and dialog answers queued beforehand, then
// judge them by the frames sent, the status lines, the saved files and the parts left in the kept
// list. Homes starts two full copies over a link that can be cut, and starts them again on the
// same folders and keys, so the second start finds what the first left. HandPeer sets one session
// against frames composed in the test, for orders and values the other tests' copies do not
// produce. Waiting matters throughout: a test lets the session reach a known state before it feeds
// the next frame or takes a snapshot.
const QStringList kAllFeatures{"file-data", "resume", "file-check"};
// Only the beginning of the status line, so the tests look for it with filter(), which matches
// part of a string, and not with contains(), which wants the whole line.
const QString kBreach = QStringLiteral("\r\n*** Disconnected: the peer broke the rules");

// Counts every data frame in the stream, also those sent before a transfer began anew, so bytes
// sent twice count twice. The tests use this to show that nothing went needlessly.
qint64 fileDataBytes(const QList<Frame>& frames) {
    qint64 bytes = 0;
    for (const Frame& f : frames)
        if (f.type == FrameType::FileData)
            bytes += f.payload.size();
    return bytes;
}

// Keeps the order of the frames and gives an empty list when there are none, so callers check the
// size, or wait for a frame, before they call first().
QList<Frame> framesOf(const QList<Frame>& frames, FrameType type) {
    QList<Frame> out;
    for (const Frame& f : frames)
        if (f.type == type)
            out.append(f);
    return out;
}

// The file data after the last Starting frame, and where that said it begins
// (-1 without one); *starts gets every offset said, in order.
QByteArray dataAfterLastStart(const QList<Frame>& frames, qint64* from,
                              QList<qint64>* starts = nullptr) {
    QByteArray data;
    *from = -1;
    for (const Frame& f : frames) {
        if (f.type == FrameType::Starting) {
            // A new Starting frame makes what came before it void, as the sender begins again from
            // another offset. With Starting 40, some data, Starting 0 and 100 bytes, the result is
            // those 100 bytes, *from is 0 and *starts is 40, 0.
            data.clear();
            TransferFrames::readStarting(f.payload, from);
            if (starts)
                starts->append(*from);
        } else if (f.type == FrameType::FileData) {
            data += f.payload;
        }
    }
    return data;
}

// Two copies that keep their homes and keys across starts.
struct Homes {
    // The folders are removed when Homes goes, so it must outlive every Pair made from it. In each
    // test it is declared before the pair and so destroyed after it.
    QTemporaryDir ann, bob;
    QByteArray annKey = newKey(), bobKey = newKey();
    std::unique_ptr<Pair> start() {
        auto pair = std::make_unique<Pair>(annKey, bobKey, ann.path(), bob.path());
        pair->connect();
        return pair;
    }
};

// Bob sends file to Ann, and the connection is cut once cutAfter of its
// bytes have come: Bob's program is killed there. Ann keeps what came.
bool cutSending(Homes& homes, const QString& file, qint64 cutAfter) {
    // The pair belongs to this function, so both copies are gone when it returns. The caller's
    // next start() then makes new ones that know only what the folders hold.
    std::unique_ptr<Pair> pair = homes.start();
    if (!pair->settled())
        return false;
    // Set before the file is offered, so the limit is in place when the first data goes out.
    pair->link.cutFromBAfter = cutAfter;
    pair->bob.dialogs.messageAnswers << Dialogs::Answer::Yes; // send it?
    pair->ann.dialogs.messageAnswers << Dialogs::Answer::Yes; // receive it?
    pair->bob.session->SendFile(file);
    // Two waits, as Ann may see the connection end before her part is listed. Leaving before the
    // second is met could destroy her copy with nothing kept. The result is false if either takes
    // more than 20 seconds.
    return QTest::qWaitFor([&] { return pair->ann.session->phase() != Session::Phase::Connected; },
                           20000) &&
           QTest::qWaitFor([&] { return !pair->ann.kept.list().isEmpty(); }, 20000);
}

// One side connected to a peer written by hand that announced features.
struct HandPeer {
    // Follows the order of a real connection: Ann hosts, a peer knocks, then its Hello comes. The
    // features in that Hello decide what the session does later, such as whether a file it sends
    // ends with a check.
    explicit HandPeer(const QStringList& features) : side(QStringLiteral("Ann"), newKey()) {
        side.stream->setEncrypted(newKey());
        side.session->setRole(Session::Role::Host);
        side.session->connectClicked();
        side.stream->knock();
        side.stream->receive(Framed::hello(QStringLiteral("Bob"), features));
    }
    // Reads everything sent since the connection began, anew at each call. A test that compares
    // several things should take one snapshot, or the frames may grow between its checks.
    QList<Frame> sent() const { return Framed::read(side.stream->sent()); }
    // The gate before file data: the tests feed the bytes of an offered file only once Ann's yes
    // has gone out.
    bool saysYes() const { return Framed::messages(sent()).contains(Protocol::sendFileYes()); }
    Side side;
};

} // namespace

// The class holds no state. Each test builds its own copies and folders, so the tests can run
// alone or in any order; a slot ending in _data supplies the rows for the slot of the same name.
class TestResume : public QObject {
    Q_OBJECT
private slots:
    void cutFileContinuesAfterRestart();
    void changedFileIsNotContinued();
    void keptPartAnswers_data();
    void keptPartAnswers();
    void fileCheck_data();
    void fileCheck();
    void senderJudgesTheContinuation_data();
    void senderJudgesTheContinuation();
    void receiverRefusesFramesOutOfTurn_data();
    void receiverRefusesFramesOutOfTurn();
    void peerWithoutTheFeatures();
    void partBeingReceivedIsNotDiscarded();
    void offerMadeBeforeThePeersHelloIsChecked();
    void emptyFileEndsChecked();
};

void TestResume::cutFileContinuesAfterRestart() {
    Homes homes;
    // The 7 bytes over make the last piece a short one, so the continuation also has to get an
    // uneven end right.
    const QByteArray contents = randomBytes(40 * Frames::FileChunkBytes + 7, 3);
    const QString file = writeFileIn(homes.bob.path(), QStringLiteral("big.bin"), contents);
    // With pieces of C bytes the size is 40C + 7, so the cut is set at 36C + 6. The check on held
    // below accepts more than 32C + 5 and less than the whole file.
    QVERIFY(cutSending(homes, file, contents.size() * 9 / 10));

    // Both copies start again. Ann still keeps the part, and is asked to
    // continue it when Bob offers the same file again.
    std::unique_ptr<Pair> pair = homes.start();
    QVERIFY(pair->settled());
    const QList<KeptParts::Part> kept = pair->ann.kept.list();
    QCOMPARE(kept.size(), 1);
    // Read before the transfer goes on, since the part is gone from the list once the file is
    // saved, and the later checks still need its length.
    const qint64 held = kept.first().held;
    // The hash's state after the held bytes was kept with them: they are not
    // read again when the part continues.
    QVERIFY(!kept.first().hashState.isEmpty());
    QVERIFY2(held > contents.size() * 8 / 10 && held < contents.size(),
             qPrintable(QString::number(held)));

    pair->bob.dialogs.messageAnswers << Dialogs::Answer::Yes;
    pair->ann.dialogs.messageAnswers << Dialogs::Answer::Continue;
    const QString saveAt = pair->ann.filePath(QStringLiteral("saved.bin"));
    pair->ann.dialogs.saveAnswers << saveAt;
    // The spy must exist before SendFile, or a signal sent early would be missed.
    QSignalSpy saved(pair->ann.session.get(), &Session::fileSaved);
    pair->bob.session->SendFile(file);
    QVERIFY(saved.wait(20000));
    QCOMPARE(readBytes(saveAt), contents);

    // The first question Ann gets in this run is already the one with three answers; no plain
    // question whether to receive comes before it.
    const FakeDialogs::Asked& question = pair->ann.dialogs.asked.first();
    QCOMPARE(question.buttons, Dialogs::Buttons::ContinueStartOverRefuse);
    // Both sizes are formatted through the same default locale with one decimal, so the comparison
    // does not depend on the machine's language.
    QVERIFY2(
        question.text.endsWith(
            QStringLiteral("continue from %1 of %2?")
                .arg(QLocale().formattedDataSize(held, 1, QLocale::DataSizeSIFormat),
                     QLocale().formattedDataSize(contents.size(), 1, QLocale::DataSizeSIFormat))),
        qPrintable(question.text));
    // Only the rest went over the wire, after Bob said where it begins, and
    // the file's check followed its last byte.
    const QList<Frame> bobSent = Framed::read(pair->link.fromB);
    // Any byte of the held part sent again would make this sum larger than the rest.
    QCOMPARE(fileDataBytes(bobSent), contents.size() - held);
    const QList<Frame> starting = framesOf(bobSent, FrameType::Starting);
    // One Starting frame means that Bob never fell back to the beginning; a part that differs
    // gives two, as in changedFileIsNotContinued().
    QCOMPARE(starting.size(), 1);
    qint64 from = -1;
    QVERIFY(TransferFrames::readStarting(starting.first().payload, &from));
    QCOMPARE(from, held);
    const QList<Frame> check = framesOf(bobSent, FrameType::FileCheck);
    QCOMPARE(check.size(), 1);
    // The digest is of the whole file, not just of the rest that was sent, so it also covers the
    // bytes Ann kept from the first run.
    QCOMPARE(check.first().payload, FileHasher::digestOf(contents));
    QCOMPARE(bobSent.last().type, FrameType::FileCheck);
    QVERIFY(pair->ann.panel.statuses.contains(QString::fromLatin1(TransferText::CompleteChecked)));
    // A saved file leaves no part behind.
    QVERIFY(pair->ann.kept.list().isEmpty());
    QCOMPARE(pair->ann.session->phase(), Session::Phase::Connected);
}

void TestResume::changedFileIsNotContinued() {
    Homes homes;
    const QByteArray before = randomBytes(20 * Frames::FileChunkBytes, 4);
    const QString file = writeFileIn(homes.bob.path(), QStringLiteral("doc.bin"), before);
    QVERIFY(cutSending(homes, file, before.size() / 2));

    // The same name and size, other bytes in the part Ann holds.
    QByteArray after = before;
    // XOR with a value other than zero is certain to change the byte. The change has to lie in the
    // held part: further on, the held bytes would still match and continuing would be right.
    after[100] = char(after[100] ^ 0x5A);
    QVERIFY(writeBytes(file, after));

    std::unique_ptr<Pair> pair = homes.start();
    QVERIFY(pair->settled());
    pair->bob.dialogs.messageAnswers << Dialogs::Answer::Yes;
    pair->ann.dialogs.messageAnswers << Dialogs::Answer::Continue;
    const QString saveAt = pair->ann.filePath(QStringLiteral("saved.bin"));
    pair->ann.dialogs.saveAnswers << saveAt;
    QSignalSpy saved(pair->ann.session.get(), &Session::fileSaved);
    pair->bob.session->SendFile(file);
    QVERIFY(saved.wait(20000));
    QCOMPARE(readBytes(saveAt), after);
    // Bob began with the rest, found that Ann's part differs, and sent all
    // of it again (the rest's last piece never went before the verdict);
    // both sides said why.
    const QList<Frame> bobSent = Framed::read(pair->link.fromB);
    qint64 from = -1;
    QList<qint64> starts;
    // This call also fills from and starts, which the next checks read, so it has to come first.
    QCOMPARE(dataAfterLastStart(bobSent, &from, &starts), after);
    QCOMPARE(starts.size(), 2);
    QVERIFY(starts.first() > 0);
    QCOMPARE(from, 0);
    // The bound is what would go if all of the rest were sent before the fresh start. If Ann held
    // exactly half of the 20 pieces, that would be 10 + 20 = 30 pieces, and Bob must send fewer.
    QVERIFY(fileDataBytes(bobSent) < after.size() + (after.size() - starts.first()));
    const QString name = QStringLiteral("doc.bin");
    QVERIFY(pair->ann.status.contains(QStringLiteral("\r\n*** ") +
                                      TransferText::keptDoesNotMatch(name)));
    QVERIFY(pair->bob.status.contains(QStringLiteral("\r\n*** ") +
                                      TransferText::heldDoesNotMatch(name)));
    QVERIFY(pair->ann.kept.list().isEmpty());
}

void TestResume::keptPartAnswers_data() {
    QTest::addColumn<Dialogs::Answer>("answer");
    QTest::addColumn<bool>("received");  // the file comes, whole
    QTest::addColumn<bool>("keptStays"); // the part is still kept afterwards
    QTest::newRow("start over") << Dialogs::Answer::StartOver << true << false;
    // Refusing the offer does not give up the part: it stays under the same id and can be
    // continued at a later offer.
    QTest::newRow("refuse") << Dialogs::Answer::Refuse << false << true;
}

void TestResume::keptPartAnswers() {
    QFETCH(Dialogs::Answer, answer);
    QFETCH(bool, received);
    QFETCH(bool, keptStays);
    Homes homes;
    const QByteArray contents = randomBytes(10 * Frames::FileChunkBytes + 1, 5);
    const QString file = writeFileIn(homes.bob.path(), QStringLiteral("f.bin"), contents);
    QVERIFY(cutSending(homes, file, contents.size() / 3));

    std::unique_ptr<Pair> pair = homes.start();
    QVERIFY(pair->settled());
    // The id is noted before the offer, so that a part found afterwards is known to be the old one
    // and not a new one in its place. cutSending() has already waited for the list to be filled.
    const QString keptId = pair->ann.kept.list().value(0).id;
    pair->bob.dialogs.messageAnswers << Dialogs::Answer::Yes;
    pair->ann.dialogs.messageAnswers << answer;
    const QString saveAt = pair->ann.filePath(QStringLiteral("saved.bin"));
    pair->ann.dialogs.saveAnswers << saveAt;
    QSignalSpy saved(pair->ann.session.get(), &Session::fileSaved);
    QSignalSpy ended(pair->ann.session.get(), &Session::receiveEnded);
    pair->bob.session->SendFile(file);
    // Either signal ends the wait, so a refused file need not run into the timeout before the
    // checks start.
    QTRY_VERIFY_WITH_TIMEOUT(saved.size() + ended.size() > 0, 20000);
    QCOMPARE(saved.size(), received ? 1 : 0);
    if (received) {
        QCOMPARE(readBytes(saveAt), contents);
        // Starting over must not reuse the held third: the full size goes over the wire in this
        // run.
        QCOMPARE(fileDataBytes(Framed::read(pair->link.fromB)), contents.size());
    }
    const QList<KeptParts::Part> after = pair->ann.kept.list();
    QCOMPARE(after.size(), keptStays ? 1 : 0);
    if (keptStays)
        QCOMPARE(after.first().id, keptId);
    QCOMPARE(pair->ann.session->phase(), Session::Phase::Connected);
}

void TestResume::fileCheck_data() {
    QTest::addColumn<bool>("matches");
    QTest::newRow("the same") << true;
    QTest::newRow("another") << false;
}

void TestResume::fileCheck() {
    QFETCH(bool, matches);
    HandPeer peer(kAllFeatures);
    Side& ann = peer.side;
    const QByteArray contents("the file's bytes");
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    ann.dialogs.saveAnswers << ann.filePath(QStringLiteral("got.txt"));
    QSignalSpy saved(ann.session.get(), &Session::fileSaved);
    QSignalSpy ended(ann.session.get(), &Session::receiveEnded);
    ann.stream->receive(
        Framed::message(Protocol::sendFile(contents.size(), QStringLiteral("t.txt"))));
    QTRY_VERIFY(peer.saysYes());
    // The wrong digest is a real one of other bytes, so it has the proper length and fails by
    // comparison, not by the rule on length that receiverRefusesFramesOutOfTurn() tests.
    const QByteArray digest = FileHasher::digestOf(matches ? contents : QByteArray("other"));
    ann.stream->receive(Framed::fileData(contents) + Framed::frame(FrameType::FileCheck, digest));
    QTRY_VERIFY_WITH_TIMEOUT(saved.size() + ended.size() > 0, 20000);
    if (matches) {
        QCOMPARE(readBytes(ann.filePath(QStringLiteral("got.txt"))), contents);
        QVERIFY(ann.panel.statuses.contains(QString::fromLatin1(TransferText::CompleteChecked)));
    } else {
        // Not saved, not even asked where, and told.
        QCOMPARE(saved.size(), 0);
        QCOMPARE(ann.dialogs.count(FakeDialogs::Asked::Kind::Save), 0);
        QVERIFY(!QFile::exists(ann.filePath(QStringLiteral("got.txt"))));
        const QString why = TransferText::checkFailed(QStringLiteral("t.txt"));
        QVERIFY(ann.status.contains(QStringLiteral("\r\n*** ") + why));
        // The notice may come after the signal that ended the wait above, so it is waited for too.
        QTRY_VERIFY(ann.dialogs.asked.last().text == why);
    }
    QVERIFY(ann.kept.list().isEmpty());
    // A digest that does not match costs only the file. The session stays connected, unlike after
    // a frame out of turn, which ends it.
    QCOMPARE(ann.session->phase(), Session::Phase::Connected);
}

void TestResume::senderJudgesTheContinuation_data() {
    QTest::addColumn<bool>("offered");  // our file was offered first
    QTest::addColumn<qint64>("offset"); // where the peer asks to continue
    QTest::addColumn<bool>("rightDigest");
    QTest::addColumn<qint64>("from"); // where our data then begins; -1: refused
    // Must equal the length of the file made in senderJudgesTheContinuation(), as the rows at and
    // beyond the end are counted from it.
    const qint64 size = 100;
    // Traced: bytes 0 to 39 match, so the data is bytes 40 to 99, 60 in all. In the next row they
    // differ, so after Starting 40 comes Starting 0 and all 100 bytes.
    QTest::newRow("held bytes match") << true << qint64(40) << true << qint64(40);
    QTest::newRow("held bytes differ") << true << qint64(40) << false << qint64(0);
    // An offset equal to the size is refused too: a continuation must leave at least one byte to
    // send.
    QTest::newRow("at the end") << true << size << true << qint64(-1);
    QTest::newRow("beyond the end") << true << size + 1 << true << qint64(-1);
    QTest::newRow("negative") << true << qint64(-5) << true << qint64(-1);
    // A peer that holds nothing answers with a plain yes; asking to continue from 0 counts as a
    // breach.
    QTest::newRow("nothing held") << true << qint64(0) << true << qint64(-1);
    QTest::newRow("never offered") << false << qint64(40) << true << qint64(-1);
}

void TestResume::senderJudgesTheContinuation() {
    QFETCH(bool, offered);
    QFETCH(qint64, offset);
    QFETCH(bool, rightDigest);
    QFETCH(qint64, from);
    HandPeer peer(kAllFeatures);
    Side& ann = peer.side;
    const QByteArray contents = randomBytes(100, 6);
    const QString file = writeFileIn(ann.folder, QStringLiteral("mine.bin"), contents);
    // The nick is known once the peer's Hello has been handled, so from here on the session also
    // knows the peer's features.
    QTRY_VERIFY(!ann.session->peerNick().isEmpty());
    if (offered) {
        ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
        ann.session->SendFile(file);
        // Waiting means the offer is made and not yet answered. A ResumeFrom that came sooner
        // would be the "never offered" case.
        QTRY_COMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Waiting);
    }
    // For -5 this gives no bytes and for 101 all 100, since left() stops at the end. The digest
    // thus fits what exists, and it is the offset alone that gets those rows refused.
    const QByteArray held = contents.left(qMax<qint64>(offset, 0));
    const QByteArray digest = FileHasher::digestOf(rightDigest ? held : QByteArray("x"));
    ann.stream->receive(
        Framed::frame(FrameType::ResumeFrom, TransferFrames::resumeFrom(offset, digest)));
    // A refusal ends the whole connection with the breach line, and no byte of the file may have
    // gone out.
    if (from < 0) {
        QTRY_COMPARE(ann.session->phase(), Session::Phase::Idle);
        QVERIFY(!ann.status.filter(kBreach).isEmpty());
        QCOMPARE(fileDataBytes(peer.sent()), 0);
        return;
    }
    // The check is the last frame of a file, so once it is there the snapshot below holds the
    // complete transfer.
    QTRY_VERIFY(!framesOf(peer.sent(), FrameType::FileCheck).isEmpty());
    const QList<Frame> sent = peer.sent();
    // It began at once where asked; the rest (shorter than a piece) waited
    // for the verdict, then went from there, or all of the file from 0.
    qint64 said = -1;
    QList<qint64> starts;
    QCOMPARE(dataAfterLastStart(sent, &said, &starts), contents.mid(from));
    QCOMPARE(said, from);
    // The first Starting repeats the offset asked for even when the digest is wrong, because the
    // sender begins before it has compared the held bytes.
    QCOMPARE(starts.first(), offset);
    // For the row that differs this is 100 - 0 = 100: had the 60 bytes of the rest gone before the
    // verdict, the sum would be 160.
    QCOMPARE(fileDataBytes(sent), contents.size() - from);
    QCOMPARE(framesOf(sent, FrameType::FileCheck).first().payload, FileHasher::digestOf(contents));
    QCOMPARE(ann.session->phase(), Session::Phase::Connected);
}

void TestResume::receiverRefusesFramesOutOfTurn_data() {
    QTest::addColumn<QStringList>("features"); // the peer's Hello
    QTest::addColumn<bool>("accepted");        // an offer of 10 bytes was accepted first
    QTest::addColumn<QByteArray>("frames");    // what the peer sends then
    // Proper in length but the digest of nothing sent here, so rows that use it test the moment a
    // check comes and not its value.
    const QByteArray digest(Frames::DigestBytes, 'd');
    // Half of the 10 bytes offered: one of these leaves the file unfinished, two complete it.
    const QByteArray five = Framed::fileData("01234");
    QTest::newRow("where it begins, unasked")
        << kAllFeatures << true << Framed::frame(FrameType::Starting, TransferFrames::starting(0));
    QTest::newRow("the check before the last byte")
        << kAllFeatures << true << five + Framed::frame(FrameType::FileCheck, digest);
    QTest::newRow("the check with no file")
        << kAllFeatures << false << Framed::frame(FrameType::FileCheck, digest);
    // The first check comes in turn, and its wrong digest alone would leave the session connected,
    // as fileCheck() shows. It is the second that breaks the rules.
    QTest::newRow("the check twice") << kAllFeatures << true
                                     << five + five + Framed::frame(FrameType::FileCheck, digest) +
                                            Framed::frame(FrameType::FileCheck, digest);
    QTest::newRow("a check of the wrong length")
        << kAllFeatures << true << five + five + Framed::frame(FrameType::FileCheck, "short");
    QTest::newRow("a feature it did not announce")
        << QStringList{"file-data"} << true << five + Framed::frame(FrameType::FileCheck, digest);
    QTest::newRow("continue what we never offered")
        << kAllFeatures << false
        << Framed::frame(FrameType::ResumeFrom, TransferFrames::resumeFrom(1, digest));
    // 5 + 6 = 11 bytes, one more than the 10 offered. The size in the offer is a limit, not a
    // hint.
    QTest::newRow("data past the offered size")
        << kAllFeatures << true << five + Framed::fileData("567890");
}

void TestResume::receiverRefusesFramesOutOfTurn() {
    QFETCH(QStringList, features);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, frames);
    HandPeer peer(features);
    Side& ann = peer.side;
    QTRY_VERIFY(!ann.session->peerNick().isEmpty());
    if (accepted) {
        ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
        ann.stream->receive(Framed::message(Protocol::sendFile(10, QStringLiteral("t.txt"))));
        QTRY_VERIFY(peer.saysYes());
    }
    ann.stream->receive(frames);
    QTRY_COMPARE(ann.session->phase(), Session::Phase::Idle);
    QVERIFY2(!ann.status.filter(kBreach).isEmpty(), qPrintable(ann.status.join(u'|')));
    // The question where to save comes only after a file has ended well, so none may appear here.
    QCOMPARE(ann.dialogs.count(FakeDialogs::Asked::Kind::Save), 0);
    // Nothing of a broken transfer is kept to be continued.
    QVERIFY(ann.kept.list().isEmpty());
}

void TestResume::peerWithoutTheFeatures() {
    // Our file goes as before: a plain yes, data frames, no check after them.
    {
        // The inner block ends this peer and its session before the second half sets up its own.
        HandPeer peer({"file-data"});
        Side& ann = peer.side;
        QTRY_VERIFY(!ann.session->peerNick().isEmpty());
        const QByteArray contents = randomBytes(3 * Frames::FileChunkBytes, 7);
        ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
        ann.session->SendFile(writeFileIn(ann.folder, QStringLiteral("a.bin"), contents));
        QTRY_COMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Waiting);
        ann.stream->receive(Framed::message(Protocol::sendFileYes()));
        QTRY_COMPARE(fileDataBytes(peer.sent()), contents.size());
        // The absence of a check proves something only once sending is over, as the check would
        // follow the last byte.
        QTRY_COMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Idle);
        QVERIFY(framesOf(peer.sent(), FrameType::FileCheck).isEmpty());
        QVERIFY(framesOf(peer.sent(), FrameType::Starting).isEmpty());
    }
    // Its file, cut short, is dropped as before: nothing is kept.
    HandPeer peer({"file-data"});
    Side& ann = peer.side;
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    QSignalSpy ended(ann.session.get(), &Session::receiveEnded);
    ann.stream->receive(Framed::message(Protocol::sendFile(10, QStringLiteral("t.txt"))));
    QTRY_VERIFY(peer.saysYes());
    ann.stream->receive(Framed::fileData("01234"));
    ann.stream->closeByPeer();
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(ann.kept.list().isEmpty());
    // Looks into the folder itself, as a file left there without being listed would not show in
    // kept.list().
    QVERIFY(QDir(ann.kept.folder()).entryList(QDir::Files).isEmpty());
}

void TestResume::partBeingReceivedIsNotDiscarded() {
    HandPeer peer(kAllFeatures);
    Side& ann = peer.side;
    const QByteArray contents("0123456789");
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    ann.dialogs.saveAnswers << ann.filePath(QStringLiteral("got.txt"));
    QSignalSpy saved(ann.session.get(), &Session::fileSaved);
    ann.stream->receive(
        Framed::message(Protocol::sendFile(contents.size(), QStringLiteral("t.txt"))));
    QTRY_VERIFY(peer.saysYes());
    ann.stream->receive(Framed::fileData(contents.left(4)));
    // Waits until the first 4 bytes are counted; before that there might be no part yet to list or
    // discard.
    QTRY_COMPARE(ann.session->transferForTests().bytesReceived(), 4);
    // The part being written is listed, and stays when asked to go.
    const QList<KeptParts::Part> kept = ann.session->transferForTests().keptParts();
    QCOMPARE(kept.size(), 1);
    QString error;
    QVERIFY(!ann.session->transferForTests().discardKept(kept.first().id, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(ann.kept.list().size(), 1);

    // Sends the rest from byte 4 with the digest of all 10 bytes, so the file is saved only if the
    // refused discard left the first 4 untouched.
    ann.stream->receive(Framed::fileData(contents.mid(4)) +
                        Framed::frame(FrameType::FileCheck, FileHasher::digestOf(contents)));
    QVERIFY(saved.wait(20000));
    QCOMPARE(readBytes(ann.filePath(QStringLiteral("got.txt"))), contents);
    QVERIFY(ann.kept.list().isEmpty());
}

void TestResume::offerMadeBeforeThePeersHelloIsChecked() {
    // The offer waits in the outbox for the peer's Hello; the file that
    // follows the peer's yes still ends with its check, as the peer expects.
    Side ann(QStringLiteral("Ann"), newKey());
    ann.stream->setEncrypted(newKey());
    ann.session->setRole(Session::Role::Host);
    ann.session->connectClicked();
    ann.stream->knock();
    const QByteArray contents = randomBytes(1000, 8);
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    ann.session->SendFile(writeFileIn(ann.folder, QStringLiteral("early.bin"), contents));
    // No waiting here: the state is Waiting as soon as SendFile returns, although the offer itself
    // leaves only after the Hello below.
    QCOMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Waiting);
    ann.stream->receive(Framed::hello(QStringLiteral("Bob"), kAllFeatures));
    QTRY_VERIFY(Framed::messages(Framed::read(ann.stream->sent()))
                    .contains(Protocol::sendFile(contents.size(), QStringLiteral("early.bin"))));
    ann.stream->receive(Framed::message(Protocol::sendFileYes()));
    QTRY_COMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Idle);
    const QList<Frame> sent = Framed::read(ann.stream->sent());
    QCOMPARE(fileDataBytes(sent), contents.size());
    const QList<Frame> check = framesOf(sent, FrameType::FileCheck);
    QCOMPARE(check.size(), 1);
    // The peer's features were unknown when the offer was made, so the choice to send a check
    // cannot be fixed at that moment.
    QCOMPARE(check.first().payload, FileHasher::digestOf(contents));
}

void TestResume::emptyFileEndsChecked() {
    HandPeer peer(kAllFeatures);
    Side& ann = peer.side;
    QTRY_VERIFY(!ann.session->peerNick().isEmpty());
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    ann.session->SendFile(writeFileIn(ann.folder, QStringLiteral("none.bin"), QByteArray()));
    QTRY_COMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Waiting);
    // With no bytes to send, the yes leads straight to the end of the file, and the check still
    // has to come, exactly once.
    ann.stream->receive(Framed::message(Protocol::sendFileYes()));
    QTRY_COMPARE(ann.session->transferForTests().sending(), FileTransfer::Sending::Idle);
    const QList<Frame> check = framesOf(peer.sent(), FrameType::FileCheck);
    QCOMPARE(check.size(), 1);
    // A hash of no bytes is still a full digest, so the receiver can compare it like any other.
    QCOMPARE(check.first().payload, FileHasher::digestOf(QByteArray()));
}

QTEST_GUILESS_MAIN(TestResume)
#include "tst_resume.moc"
