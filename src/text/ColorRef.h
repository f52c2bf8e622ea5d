#pragma once

#include "text/StatusText.h"

#include <QColor>
#include <QtGlobal>

// The program's colour values are 0x00BBGGRR: red in the low byte, blue in the
// third. Values with the top bit set name system colours (0x80000000 + index).
QColor colorFromRef(quint32 ref);
quint32 refFromColor(const QColor& color);

namespace ColorRefs {
inline constexpr quint32 Red = StatusText::Red;
inline constexpr quint32 Blue = 0xFF0000;
inline constexpr quint32 Green = StatusText::Green;
inline constexpr quint32 Black = 0x000000;
inline constexpr quint32 White = 0xFFFFFF;
inline constexpr quint32 Navy = 0x400000; // red 0, green 0, blue 64
inline constexpr quint32 LightGrey = 0xE0E0E0;
inline constexpr quint32 NearBlack = 0x202020;
inline constexpr quint32 DarkGrey = 0x404040;
inline constexpr quint32 SysWindowText = 0x80000008;
inline constexpr quint32 SysActiveBorder = 0x8000000A;
inline constexpr quint32 SysHighlightText = 0x8000000E;
} // namespace ColorRefs
