#pragma once

// How the window's own controls show the keyboard focus: a solid ring two points wide that
// stands at least 3:1 apart from what it covers, in both appearances. Main thread only.

#include <QColor>
#include <QRectF>
#include <QToolButton>

class QPainter;
class QPalette;

namespace skervo
{

inline constexpr qreal focusRingWidth = 2;

// The ring's colour on the window's and the list's background: the brand's accent.
QColor focusRingColor(const QPalette& palette);

// A ring in `colour` whose whole line lies inside `bounds`, with corners of `radius`.
void paintFocusRing(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& colour);

// A toolbar button drawn by the style in force, but showing the focus with the ring above in
// place of the style's own mark, which can be too faint to see.
class ToolbarButton : public QToolButton
{
    Q_OBJECT

public:
    explicit ToolbarButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace skervo
