/*
 * Turns a fixed design outline into whole device pixels and then into one-pixel-high runs that
 * trace its rounded corners. twipsPerPixel supplies the divisors CreateFormRegion needs, and the
 * RoundRect that returns is what rows slices. Nothing is stored between calls.
 */
#include "core/transfer/FormShape.h"

#include <cfenv>
#include <cmath>

namespace FormShape {

namespace {

// The design: 15 twips per pixel, outline (59, 51)-(599, 318), corner ellipse 154 x 266.
constexpr double kDesignTwips = 15.0;
constexpr double kLeft = 59, kTop = 51, kRight = 599, kBottom = 318;
constexpr double kEllipseWidth = 154, kEllipseHeight = 266;

// Gives 2 for 2.5 and 4 for 3.5, and puts the caller's rounding mode back before returning.
int roundHalfEven(double value) {
    // std::nearbyint rounds in the current mode, which is to-nearest-even unless changed.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(mode);
    return int(rounded);
}

} // namespace

double twipsPerPixel(double logicalDpi) {
    // 120 dpi gives 12. The fallback keeps a zero or negative dpi from yielding an unusable
    // divisor.
    return logicalDpi > 0 ? 1440.0 / logicalDpi : kDesignTwips;
}

RoundRect CreateFormRegion(double sngScaleX, double sngScaleY, int intOffsetX, int intOffsetY,
                           double tx, double ty) {
    const auto x = [&](double design) {
        return sngScaleX * design * kDesignTwips / tx;
    };
    const auto y = [&](double design) {
        return sngScaleY * design * kDesignTwips / ty;
    };
    // Offsets are added before rounding, which matters at halves: 29.5 and 29.5 + 1 both become
    // 30. The ellipse is a size, so it takes no offset.
    return RoundRect{
        roundHalfEven(x(kLeft) + intOffsetX),  roundHalfEven(y(kTop) + intOffsetY),
        roundHalfEven(x(kRight) + intOffsetX), roundHalfEven(y(kBottom) + intOffsetY),
        roundHalfEven(x(kEllipseWidth)),       roundHalfEven(y(kEllipseHeight)),
    };
}

QList<QRect> rows(const RoundRect& shape) {
    QList<QRect> result;
    const int width = shape.right - shape.left;
    const int height = shape.bottom - shape.top;
    if (width <= 0 || height <= 0)
        return result;
    // The corner ellipse cannot be larger than the rectangle.
    const double a = std::min(shape.ellipseWidth, width) / 2.0;
    const double b = std::min(shape.ellipseHeight, height) / 2.0;
    result.reserve(height);
    for (int row = 0; row < height; ++row) {
        // Distance of the row's middle from the nearer horizontal edge.
        const double fromEdge = std::min(row + 0.5, height - row - 0.5);
        int inset = 0;
        if (b > 0 && fromEdge < b) {
            const double dy = (b - fromEdge) / b;
            const double dx = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
            // With a 540 by 267 shape and a 154 by 266 ellipse, row 0 has dx of about 6.67, so
            // inset is 70 and the run 400 wide.
            inset = int(std::lround(a - dx));
        }
        const int runWidth = width - 2 * inset;
        if (runWidth > 0)
            result.append(QRect(shape.left + inset, shape.top + row, runWidth, 1));
    }
    return result;
}

} // namespace FormShape
