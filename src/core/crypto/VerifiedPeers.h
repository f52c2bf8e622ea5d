#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The keys the user has verified by voice, one per nickname, in a file of its
// own beside Settings.ini, readable and writable by its user only:
//
//   ; Korvel Chat: peers whose safety code was compared and found equal.
//   [VerifiedPeers]
//   bob=<SHA-256 of bob's public key, 64 hexadecimal digits>
//   Zo%C3%AB%3D1=<...>
//
// Only fingerprints of public keys are kept, no secret. Nicknames are peer
// text: each is stored as its UTF-8 bytes percent-encoded (all but letters,
// digits and "-._~"), so no nickname can hold a line break, '=', '[' or ';'
// and none can forge another entry.
//
// Nicknames match as they are seen (NameKey): "BOB", a full-width "ｂｏｂ",
// "bob" with a zero-width space or with a Cyrillic "о" under a key other
// than bob's verified one is Changed, not Unknown. The file keeps each
// nickname as it was verified, so a file written when nicknames matched by
// case folding alone reads as it is; two of its entries that now look alike
// are both kept, each Verified only under its own spelling, Changed under
// the other, and a mark under either replaces both. A file that does not
// read as this format is told as damaged and never overwritten: marks are
// refused until the user deals with it.
class VerifiedPeers {
public:
    static constexpr const char* FileName = "VerifiedPeers.ini";

    enum class State {
        Unknown,  // no key verified under this nickname
        Verified, // this nickname's verified key is this key
        Changed,  // this nickname was verified with another key
    };

    explicit VerifiedPeers(const QString& path);

    // Reads the file; a missing file holds nobody (true). False, with the
    // reason (which line, and why), when it is damaged or unreadable: then it
    // holds nobody and mark() and forget() refuse until it reads. A file that
    // others could read or write is made 0600 and read; wasExposed() tells it
    // (an entry may then have been forged).
    bool load(QString* error = nullptr);
    bool wasExposed() const { return m_exposed; }

    // What the file says of this key under this nickname (as last loaded or
    // written).
    State state(const QString& nick, const QByteArray& publicKeyDer) const;

    // Remembers the key (DER SubjectPublicKeyInfo) as verified for the
    // nickname, in place of any other, and writes the file. The file is read
    // again first, so an entry written meanwhile by another copy is kept.
    // False, with the reason, when the nickname is empty, the key empty, or
    // the file damaged or not writable (then nothing is changed).
    bool mark(const QString& nick, const QByteArray& publicKeyDer, QString* error = nullptr);
    // Forgets the nickname's verified key, likewise.
    bool forget(const QString& nick, QString* error = nullptr);

    // The fingerprint kept for a key: SHA-256 of its DER, 64 lower-case hex digits.
    static QByteArray fingerprint(const QByteArray& publicKeyDer);

private:
    struct Entry {
        QString nick;           // as verified
        QByteArray fingerprint; // hex
    };
    // Entries by NameKey::of(nick); more than one only where an older file
    // holds look-alikes.
    using Entries = QHash<QString, QList<Entry>>;
    // A nickname's spelling with case folded: two entries of one look never
    // share it.
    static QString spelling(const QString& nick);
    bool parse(const QByteArray& bytes, Entries* entries, QString* error) const;
    QByteArray serialize(const Entries& entries) const;
    bool change(const QString& nick, const QByteArray& fingerprint, QString* error);

    QString m_path;
    Entries m_entries;
    bool m_exposed = false;
};
