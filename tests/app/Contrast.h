#pragma once

// Contrast as the accessibility guidelines measure it, read from the pixels of a grab.

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>

namespace contrast
{

inline double channel(int value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double luminance(QColor colour)
{
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green())
           + 0.0722 * channel(colour.blue());
}

inline double ratio(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels of `after` stand at least `minimum` apart from the same pixel of `before`:
// what a change of state, such as taking the focus, shows.
inline int pixelsApart(const QImage& before, const QImage& after, double minimum)
{
    const QImage a = before.convertToFormat(QImage::Format_RGB32);
    const QImage b = after.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            if (ratio(a.pixelColor(x, y), b.pixelColor(x, y)) >= minimum) {
                ++count;
            }
        }
    }
    return count;
}

// The most frequent colour within `area`: the background of a text or a control.
inline QColor background(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            ++counts[image.pixel(x, y) | 0xFF000000];
        }
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The contrast of the text within `area` against its background: the pixel that stands
// furthest from the most frequent colour there, as the core of a glyph stroke does.
inline double textContrast(const QImage& image, const QRect& area)
{
    const QColor ground = background(image, area);
    double best = 1;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            best = std::max(best, ratio(image.pixelColor(x, y), ground));
        }
    }
    return best;
}

} // namespace contrast
