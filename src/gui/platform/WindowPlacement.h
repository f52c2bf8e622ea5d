#pragma once

class QWidget;

// Keeps a window above all other windows, without showing a hidden one and
// without moving or resizing a visible one.
void MakeWindowTopmost(QWidget& window);
