#pragma once

#include <QStringList>

// The font families this system offers, as the font list cache stores them.
// Where no family is called "Arial" but the system draws "Arial" with a
// metric-compatible font (Liberation Sans, Arimo), "Arial" is offered as well,
// so documents and peers that name it keep their line widths.
// Needs a QGuiApplication.
QStringList systemFontFamilies();
