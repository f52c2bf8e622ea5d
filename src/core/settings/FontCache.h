#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The font names offered in the formatting bar, kept between runs in "fonts.dat"
// beside Settings.ini: one name per CR LF line, in the order the system gave
// them. The file is written once, when it does not exist, and only read after
// that. Plain code: the system's families are asked for through a callback.
namespace FontCache {

inline constexpr char FileName[] = "fonts.dat";
// The name selected at start when the list holds it (exactly, letter case included).
inline constexpr char PreferredName[] = "Arial";

// folder + "/fonts.dat"
QString pathIn(const QString& folder);

// The names of an existing cache file, in file order. When there is no file,
// asks systemFamilies(), writes what it gave (UTF-8, CR LF) and returns it. A
// cache that cannot be read or written never fails the call: the system's list
// is returned then, and an existing path is never overwritten. Names that could
// not survive a line of the file (empty, blank, holding a line break) are left out.
QStringList load(const QString& path, const std::function<QStringList()>& systemFamilies);

// The names of a cache file's content: lines ended by CR LF (a bare LF is taken
// too), blank lines skipped, the text read as UTF-8 or else Windows-1252.
QStringList parse(const QByteArray& bytes);

// The index of the entry "Arial" in a sorted list, else 0; -1 for an empty list.
int preselect(const QStringList& sortedNames);

} // namespace FontCache
