#pragma once

#include <QString>

// Keeps a known tag typed into a text ("[LEAVE] ", "[SENDFILE] 5_a.txt") from
// being taken for a command by the peer's receiver, while an older peer still
// shows readable text.
//
// On the wire a message begins with a known tag and an ASCII blank. Inside a
// text we send, the blank after a known tag goes as U+00A0 (no-break space),
// which no receiver takes for a tag. So that a typed U+00A0 after a tag comes
// through unchanged too, the run of no-break spaces right after a tag is
// doubled: typed "[TAG]" + " " + k × U+00A0 is sent as 2k + 1 of them, typed
// "[TAG]" + k × U+00A0 as 2k. Our receiver undoes it: an odd run gives back
// the blank and half the rest, an even run half of it.
namespace TagMark {

// The text to send, every known tag's blank marked.
QString mark(const QString& typed);
// The text as it was typed.
QString unmark(const QString& received);

// The position in text from which unmark() could still change once more
// text is appended: the start of a known tag (or the beginning of one) at
// the very end, possibly followed by no-break spaces. text.size() when
// nothing at the end could change.
qsizetype settledUpTo(const QString& text);

} // namespace TagMark
