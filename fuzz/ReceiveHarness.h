#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QTemporaryDir;
class VerifiedPeers;

// Drives everything that interprets the peer's bytes, with no window: the
// reassembly of messages, the dispatcher, the offer's parsing, and the counting
// and saving of an accepted file's bytes: a session as the program holds one,
// hosting on a stream in memory. Boxes are answered by a fixed policy, the
// transfer window is a fake, and the bytes under test come in through the
// stream as a socket hands them over.
//
// An input is a plan: a few policy bits, then rounds. Each round is a run of
// received bytes, cut into pieces of arbitrary sizes the way TCP may cut them;
// between rounds the line is quiet and the user answers what was asked. Every
// plan is run twice, each round once whole and once in its pieces; what the
// program acts on must be the same both times.
//
// A third check sends: each round's bytes, read as UTF-8, are the text of a
// chat message from this program's own sender (tags typed into it marked);
// the messages' bytes are cut where the pieces say, with pauses between some
// pieces shorter than the receiver waits for a late segment, and pieces of a
// full segment's size or not (so that some sends look ended). The chat lines
// shown, late bytes joined to the line they continue, must be exactly the
// texts sent.
//
// What the conversation shows is written into a real transcript on a text
// document (TranscriptCheck): its text as it came must be exactly what was
// shown, in the transcript's own formats only, with no later paragraph of a
// chat line at the margin. The run of the whole rounds does this; the run of
// the cut rounds, whose writes must be the same, does not need to. The sent
// texts are checked so in one input of four.
//
// A fourth check reads the same rounds as an encrypted session's: each round
// is a frame (its first byte picks a Hello, a message, file data, or bytes as
// they are), after a Hello from a peer whose key is unknown or has changed
// since it was verified. However the frames are cut, the session must act
// alike, with no time passing; everything it sends must be whole frames, its
// Hello first; a saved file must hold exactly the file data received.
//
// A failed check prints what went wrong and aborts, so that the fuzzer keeps
// the input and a replay fails.
class Session;

class ReceiveHarness {
public:
    struct Round {
        QByteArray bytes;
        std::vector<std::size_t> pieces; // sizes, summing to bytes.size()
    };
    struct Plan {
        bool acceptOffers = true;
        bool saveFiles = true;
        std::size_t smallCap = 64; // message cap of the bare receiver check
        // The sent texts are written into a transcript and checked too. That
        // is the costliest check, so one input in four has it.
        bool sentTranscript = true;
        std::vector<Round> rounds;
    };

    static Plan planFrom(const std::uint8_t* data, std::size_t size);

    ReceiveHarness();
    ~ReceiveHarness();
    ReceiveHarness(const ReceiveHarness&) = delete;
    ReceiveHarness& operator=(const ReceiveHarness&) = delete;

    // Runs one input; aborts on a failed check.
    void run(const std::uint8_t* data, std::size_t size);

private:
    QStringList runConversation(const Plan& plan, bool whole, bool withTranscript);
    QStringList runBareReceiver(const Plan& plan, bool whole);
    void checkFirstBytes(const std::uint8_t* data, std::size_t size);
    void runSentTexts(const Plan& plan);
    QStringList runFramed(const Plan& plan, bool whole, bool withTranscript);
    void settle(const Session* conversation = nullptr);

    QString m_saveFolder;
    std::unique_ptr<QTemporaryDir> m_saveDir;
    std::unique_ptr<QTemporaryDir> m_peersDir;
    std::unique_ptr<VerifiedPeers> m_verifiedPeers;
};

// Aborts with a message when a check fails.
void harnessCheck(bool ok, const char* what, const QString& detail = {});
