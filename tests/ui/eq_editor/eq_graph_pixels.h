#pragma once

// Compares pictures of the EQ graph: the largest difference of a colour channel between two
// pictures of the same size, over area (the whole picture when empty).

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>

inline int worstChannelDifference(const QImage& actual, const QImage& expected, QRect area = {})
{
    if (area.isEmpty())
        area = expected.rect();
    int worst = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = actual.pixel(x, y);
            const QRgb e = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(e)), std::abs(qGreen(a) - qGreen(e)),
                              std::abs(qBlue(a) - qBlue(e))});
        }
    }
    return worst;
}
