#pragma once

#include <QString>
#include <QStringView>

// The identity of a nickname as a reader sees it. Two nicknames that look
// alike have the same key: characters that show nothing (default-ignorable
// code points and format characters: zero-width spaces and joiners, soft
// hyphens, bidirectional controls, variation selectors) are removed, the rest
// is brought to compatibility normal form with full case folding ("ＢＯＢ" is
// "bob"), and letters that pass for one another (a Cyrillic "о" for a Latin
// "o", a Greek "Β" for "B", "I" for "l") are mapped to one skeleton, as
// Unicode's confusable detection (UTS #39) does: once in capitals, once in
// small letters.
//
// Every place where one nickname is matched against another compares keys:
// the verified peers, the mark on a peer's message under our own nickname,
// the clash of nicknames on joining, the names of discovered hosts.
namespace NameKey {

// The key of a nickname; empty when nothing of it can be seen.
QString of(QStringView nick);
// Whether the two nicknames look alike: of(a) == of(b), and neither is blank.
bool same(QStringView a, QStringView b);

// Whether the code point that begins at text[at] shows nothing: a
// default-ignorable code point or a format character. The joiners, variation
// selectors and tag characters that hold an emoji sequence together (a family
// "👨‍👩‍👧", "❤️", a subdivision flag) are part of what is seen and are not hidden.
bool hiddenAt(QStringView text, qsizetype at);
// Whether any character of the text is hidden (hiddenAt).
bool hasHidden(QStringView text);

} // namespace NameKey
