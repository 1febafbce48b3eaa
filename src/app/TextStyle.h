#pragma once

// The text styles that every view of the window shares: the secondary colour of quiet texts,
// the colour of failure texts, and fonts scaled from the body font. Each colour is worked out
// from the palette in force where it is painted, so it follows the appearance. Main thread only.

#include <QColor>
#include <QFont>

class QPalette;

namespace skervo
{

// Caption and callout sizes against the body text.
inline constexpr qreal captionScale = 0.85;
inline constexpr qreal calloutScale = 12.0 / 13.0;

// Quiet text: the palette's text colour at reduced opacity, so it stays readable on the
// window's and the list's background in both appearances.
QColor secondaryTextColor(const QPalette& palette);

// Text of a control that is unavailable: dimmer than quiet text, yet 4.5:1 or more on the
// window's and the list's background in both appearances.
QColor disabledTextColor(const QPalette& palette);

// A red that reads at 4.5:1 or more on the list's background, light or dark; the dark one is
// lighter, as the desktop's own red is.
QColor failureTextColor(const QPalette& palette);

// `base` at `factor` times its size, with the given weight.
QFont scaledFont(const QFont& base, qreal factor, QFont::Weight weight = QFont::Normal);

} // namespace skervo
