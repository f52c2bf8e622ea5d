#pragma once

#include <QStringList>

// What an encrypted session's Hello announces beyond chat, as plain flags.
// The words on the wire are those of words(); a word this program does not
// know is passed over, so a later version may add some.
struct Features {
    bool fileData = false;  // "file-data": file data travels in FileData frames
    bool resume = false;    // "resume": a cut file can be continued (ResumeFrom, Starting)
    bool fileCheck = false; // "file-check": a file's digest follows its last byte (FileCheck)

    // The words a Hello lists, in this order.
    QStringList words() const;
    // The flags of the words a Hello listed.
    static Features fromWords(const QStringList& words);
    // What both sides announced.
    Features operator&(const Features& other) const;
    bool operator==(const Features&) const = default;
};
