/*
 * Derives the quiet, disabled and failure text colours from a palette, and scales fonts from a
 * base font.
 */
#include "TextStyle.h"

#include <QPalette>

#include "Brand.h"

namespace skervo
{

namespace
{

// Both opacities multiply the existing alpha: opaque text becomes 0.62 alpha.
constexpr float secondaryOpacity = 0.62f;
constexpr float disabledOpacity = 0.55f;
constexpr DynamicColor failureRed(0xFFC62828, 0xFFFF6B6B);

} // namespace

QColor secondaryTextColor(const QPalette& palette)
{
    QColor colour = palette.color(QPalette::Text);
    colour.setAlphaF(colour.alphaF() * secondaryOpacity);
    return colour;
}

QColor disabledTextColor(const QPalette& palette)
{
    // Reads the Active group, so the dimming comes from the opacity alone.
    QColor colour = palette.color(QPalette::Active, QPalette::Text);
    colour.setAlphaF(colour.alphaF() * disabledOpacity);
    return colour;
}

QColor failureTextColor(const QPalette& palette)
{
    return failureRed.resolve(palette);
}

QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight)
{
    QFont font = base;
    // Example: a 13-point base at captionScale 0.85 gives 11.05 points.
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

} // namespace skervo
