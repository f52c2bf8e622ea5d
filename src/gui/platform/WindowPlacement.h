#pragma once

class QWidget;

// Keeps a window above all other windows, without showing a hidden one and
// without moving or resizing a visible one.
void MakeWindowTopmost(QWidget& window);

// Puts a window in the middle of the free part (without panels and docks) of
// the screen it is on, or of the primary screen when it is on none yet. The
// window's frame counts once it has one. A window larger than that part keeps
// its top left corner, and so its title bar, inside it.
void centreOnScreen(QWidget& window);
