#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// The kept parts of files whose receive was cut, so that the same peer can
// continue them later, after a restart of either side too. They live in a
// private folder of their own (mode 0700; never the temporary folder, never
// the save folder): for each part, the bytes held ("<id>.part") and a small
// record ("<id>.record"), both mode 0600, where <id> is 32 lower-case hex
// digits chosen at random.
//
// The record is a few "key=value" lines (UTF-8):
//   name=<the offered name, as offeredName() gives it, percent-encoded>
//   size=<the offered size in bytes>
//   peer=<SHA-256 of the sender's public key, hex>
//   held=<bytes held, 0..size>
//   digest=<XXH3-128 of the held bytes, 32 hex digits>
//   when=<UTC time of the last write, ISO 8601>
//   state=<the hash's state after the held bytes, hex; this line may be missing>
// Anything the folder holds that is not a whole, sound pair (a record that
// cannot be read or breaks a rule, a part without a record or shorter than
// its record says, a link, another user's file) is removed when the folder is
// opened, and so is every part older than MaxAgeDays and every part that can
// never be continued (its record says nothing is held, or all of it).
class KeptParts {
public:
    static constexpr int MaxAgeDays = 7;
    // At most this many parts are kept; the oldest go first.
    static constexpr int MaxParts = 64;
    static constexpr qsizetype DigestBytes = 16;
    static constexpr qsizetype PeerBytes = 32;

    struct Part {
        QString id;
        QString name;      // as offered (offeredName)
        qint64 size = 0;   // the offered size
        QByteArray peer;   // SHA-256 of the sender's public key
        qint64 held = 0;   // bytes held, 0..size
        QByteArray digest; // XXH3-128 of the held bytes (empty while held is 0)
        QDateTime when;    // UTC, the last write
        // The hash's state after the held bytes (FileHasher::saveState), so
        // that a continued receive need not read them again; may be empty.
        QByteArray hashState;
    };

    using Now = std::function<QDateTime()>;

    // folder: where the parts are kept (made 0700 when missing). now: the
    // time of day, in UTC (tests give their own).
    explicit KeptParts(QString folder, Now now = {});

    // Makes the folder when missing (mode 0700; an existing one is made 0700),
    // then tidies it as above. False, with the reason, when the folder cannot
    // be made or is not a folder of this user; the store then keeps nothing.
    bool open(QString* error = nullptr);
    bool isOpen() const { return m_open; }
    QString folder() const { return m_folder; }
    // The time of day as the store reads it (UTC).
    QDateTime now() const { return m_now(); }

    // The sound parts, newest first (read from the folder at each call).
    QList<Part> list() const;
    // The part to continue when peer offers name of size: same name, same
    // size and same peer, with 0 < held < size. The newest when several.
    std::optional<Part> find(const QString& name, qint64 size, const QByteArray& peer) const;
    // The bytes file of a part.
    QString partPath(const Part& part) const;

    // Begins a new part for a receive from peer: an empty bytes file (0600)
    // and its record (held 0). False, with the reason, when it cannot be made.
    bool create(const QString& name, qint64 size, const QByteArray& peer, Part* part,
                QString* error = nullptr);
    // Writes the part's record anew with held and digest (when set to now).
    // held beyond the size is refused. The record is replaced in one rename.
    bool update(Part* part, qint64 held, const QByteArray& digest, QString* error = nullptr,
                const QByteArray& hashState = {});
    // The longest hash state a record keeps.
    static constexpr qsizetype MaxHashStateBytes = 2048;
    // Makes the bytes file exactly part.held long (bytes written after the
    // last record are dropped). False when it is shorter or cannot be cut.
    bool trim(const Part& part, QString* error = nullptr);
    // Removes a part, its bytes and its record.
    bool discard(const QString& id, QString* error = nullptr);
    // Removes the parts older than MaxAgeDays and, beyond MaxParts, the
    // oldest; returns how many were removed.
    int prune();

    // The SHA-256 of a public key, as records keep it.
    static QByteArray peerOf(const QByteArray& publicKeyDer);

    // A record's bytes and their reading, without the folder: the part a
    // record describes, or nothing when it breaks a rule (its age aside).
    static QByteArray recordText(const Part& part);
    static std::optional<Part> parseRecord(const QString& id, const QByteArray& bytes);
    // Whether a part of a file of that name may be kept (see create).
    static bool isSoundName(const QString& name);

private:
    QString pathOf(const QString& id, const QString& suffix) const;
    // The part of that id when its record and bytes are sound (not its age).
    std::optional<Part> read(const QString& id) const;
    // Removes every file of ours that is not part of a sound pair.
    void tidy();

    QString m_folder;
    Now m_now;
    bool m_open = false;
};
