#pragma once

#include <QtGlobal>

#include <algorithm>
#include <limits>

// A progress bar counts in int; a transfer in 64-bit bytes. Figures that do not
// fit are scaled down together, and a value beyond the maximum shows as full.
struct BarFigures {
    int maximum = 0;
    int value = 0;
};

inline BarFigures barFigures(qint64 maximum, qint64 value) {
    if (maximum <= 0) // nothing to count: a bar of one step
        return {1, value > 0 ? 1 : 0};
    constexpr qint64 limit = std::numeric_limits<int>::max();
    const qint64 clamped = std::clamp<qint64>(value, 0, maximum);
    if (maximum <= limit)
        return {int(maximum), int(clamped)};
    const qint64 divisor = maximum / limit + 1;
    return {int(maximum / divisor), int(clamped / divisor)};
}
