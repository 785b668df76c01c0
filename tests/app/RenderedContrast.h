#pragma once

#include "app/AppLook.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QRect>
#include <algorithm>

// The contrast between the most common colour of an area (its background) and the colour
// farthest from it (the core of the glyph strokes).
inline double renderedContrast(const QImage& shot, const QRect& area)
{
    QMap<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xFF000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() >= 3) // not a lone anti-aliasing pixel
            best = std::max(best, AppLook::contrast(QColor(background), QColor(it.key())));
    return best;
}
