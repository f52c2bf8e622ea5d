#pragma once

#include <QStringList>

// The font families this system offers, as the font list cache stores them.
// Where no family is called "Arial" but the system draws "Arial" with a
// metric-compatible font (Liberation Sans, Arimo), "Arial" is offered as well,
// so documents and peers that name it keep their line widths.
// Needs a QGuiApplication.
QStringList systemFontFamilies();

// The family the windows are drawn in where the families they name are missing:
// Debian's fonts-liberation has it, with Arial's metrics, the metrics their
// layout is measured in.
inline constexpr char FormFontFamily[] = "Liberation Sans";

// Makes the families the windows name ("MS Sans Serif", "Comic Sans MS",
// "Arial") resolve to FormFontFamily where the system lacks them, rather than to
// whatever fontconfig offers first (a monospace font on a minimal system, a
// script font on another), and makes the application's default font
// FormFontFamily where the system's default is a monospace font. Call once,
// after the QApplication is made and before the first window.
void useFormFonts();
