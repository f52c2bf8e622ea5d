#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

// Text that came from the peer, made safe to show beside our own: it cannot
// start a line of its own, and it cannot reorder the characters around it.
namespace PeerText {

// What stands for a line break where a text must stay on one line.
inline constexpr char16_t LineBreakMark = u'\u21B5'; // ↵
// What stands for a character that shows nothing (NameKey::hiddenAt) in a
// nickname: a dotted circle, Unicode's own sign for it.
inline constexpr char16_t HiddenMark = u'\u25CC'; // ◌
// Bidirectional isolates: what lies between them is laid out on its own.
inline constexpr char16_t FirstStrongIsolate = u'\u2068';
inline constexpr char16_t PopDirectionalIsolate = u'\u2069';

// U+202A–U+202E, U+2066–U+2069, U+200E, U+200F, U+061C: characters that change
// the direction of the text around them.
bool isBidiControl(QChar ch);
// CR, LF, U+0085, U+2028 and U+2029: what a text control takes as a line break.
bool isLineBreak(QChar ch);
// Whether the text can change the direction of what is around it: it holds a
// right-to-left letter or a bidirectional control. Other text needs no isolate.
bool needsIsolate(QStringView text);
// A nickname as a line of our own shows it: on one line (each line break, a CR
// LF counted once, becomes LineBreakMark), each character that shows nothing
// (zero-width and format characters, bidirectional controls among them, but
// not the joiners of an emoji sequence) as HiddenMark, so that no nickname
// passes for another, and without the two characters a text control takes
// as frame marks.
QString oneLine(QStringView text);
// oneLine(text), between a first-strong isolate and its end where it needs one.
QString isolatedLine(QStringView text);

} // namespace PeerText
