#pragma once

// Monochrome line symbols drawn by our own code and looked up by name ("folder", "eye", "moon"…).
// Main thread only.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QStringList>

class QPainter;

namespace skervo
{

class Symbols
{
public:
    Symbols() = delete;

    static bool contains(QStringView name);
    static QStringList names();

    // Draws the symbol into the largest square centred in rect. An unknown name draws nothing.
    static void
    paint(QPainter& painter, QStringView name, const QRectF& rect, const QColor& colour);

    // An icon of any size whose name() is the symbol's name; a null icon for an unknown name.
    // Without a colour it takes the application palette's text colour each time it is drawn,
    // so it follows the appearance.
    static QIcon icon(const QString& name);
    static QIcon icon(const QString& name, const QColor& colour);
};

} // namespace skervo
