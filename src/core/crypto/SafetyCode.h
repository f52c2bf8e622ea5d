#pragma once

#include <QByteArray>
#include <QString>

// The safety code two people compare by voice: 30 digits in six groups of
// five, "12345 67890 12345 67890 12345 67890", computed from both public keys
// (DER SubjectPublicKeyInfo). Both sides compute the same code whichever key
// is theirs: the two keys are taken in byte order. A man in the middle, who
// shows each side a key of his own, gives each side a different code.
//
// Computation (version 1): the keys sorted, a before b as byte strings;
//   h = SHA-512("KorvelChat-SafetyCode" || 0x00 0x01 || len(a) a || len(b) b)
//   then Iterations times: h = SHA-512(h || a || b)
// where len is 4 bytes big-endian. The first 30 bytes of h are six 5-byte
// big-endian numbers, each taken modulo 100000 as five digits. The iterations
// make each attempt to find a pair of keys that gives a chosen code costly.
class SafetyCode {
public:
    static constexpr int Iterations = 5200;
    static constexpr int Groups = 6;

    // The code for the two keys, in either order; empty when either is empty.
    static QString compute(const QByteArray& ownKeyDer, const QByteArray& peerKeyDer);
};
