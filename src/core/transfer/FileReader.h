#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

// Reads a file being sent, and hashes it, on a thread of its own, ahead of
// the connection: the thread that sends only takes the pieces read and hands
// them on. The file is read in blocks of BlockBytes (one system call each),
// cut into pieces of the size the sender hands on; at most Blocks of them are
// read ahead, and they are reused once every piece of one has been taken and
// let go of (a piece still held elsewhere is left to its holder).
//
// Every result is posted to the thread that made the reader and dropped there
// when it belongs to a file given up since (begin(), cancel()).
class FileReader : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype BlockBytes = 1024 * 1024;
    static constexpr int Blocks = 4;

    explicit FileReader(QObject* parent = nullptr);
    // Waits for the read under way; what was read ahead is dropped.
    ~FileReader() override;

    // Begins reading bytes from..size of the file at fd (duplicated here; the
    // caller keeps its own), in pieces of pieceBytes. With hash, every byte
    // read is hashed and digestReady() follows the last (the whole file's
    // digest when from is 0). Whatever an earlier file had read is dropped.
    bool begin(int fd, qint64 from, qint64 size, qsizetype pieceBytes, bool hash,
               QString* error = nullptr);
    // The next piece, or null while none is read yet (ready() follows once
    // one is). It stays valid until pop().
    const QByteArray* peek();
    // The piece peeked is done with.
    void pop();
    // Gives the file up: what was read ahead is dropped, and the thread lets
    // go of it once the read under way (if any) returns.
    void cancel();

signals:
    void ready();
    // The file cannot be read on (the system's reason, or it has become shorter).
    void failed(const QString& reason);
    void digestReady(const QByteArray& digest);

private:
    struct Worker;
    struct Block;
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<Block> m_taken; // the block whose pieces are being taken
    qsizetype m_next = 0;           // its next piece
    quint64 m_generation = 0;
};
