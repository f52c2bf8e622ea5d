#pragma once

#include <QList>
#include <QRect>

// The transfer window's rounded outline. The design measures it in pixels of a
// screen with 15 twips per pixel; on other screens it keeps its size in twips,
// as the window's controls do.
namespace FormShape {

// A rounded rectangle: right and bottom are outside it, as for a window region.
struct RoundRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int ellipseWidth = 0;
    int ellipseHeight = 0;
    bool operator==(const RoundRect&) const = default;
};

// Twips per pixel of a screen with the given logical dots per inch.
double twipsPerPixel(double logicalDpi);

// The outline scaled by (scaleX, scaleY), moved by (offsetX, offsetY) pixels, on
// a screen of (tx, ty) twips per pixel. Each figure is rounded to the nearest
// integer, halves to the even neighbour.
RoundRect CreateFormRegion(double sngScaleX, double sngScaleY, int intOffsetX, int intOffsetY,
                           double tx, double ty);

// The rounded rectangle as one horizontal run of pixels per row, top to bottom.
QList<QRect> rows(const RoundRect& shape);

} // namespace FormShape
