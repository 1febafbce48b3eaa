/*
 * Draws the application's keyboard focus ring. paintFocusRing strokes a rounded rectangle
 * focusRingWidth wide, kept entirely inside the given bounds, and saves and restores the painter
 * so the caller's pen, brush and hints survive. focusRingColor supplies the brand's indigo, and
 * ToolbarButton lets the style draw everything except its own focus mark before adding this ring
 * on top.
 */
#include "FocusRing.h"

#include <QPainter>
#include <QPalette>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include "Brand.h"

namespace skervo
{

namespace
{

constexpr qreal toolbarButtonRadius = 4;

} // namespace

QColor focusRingColor(const QPalette& palette)
{
    return Brand::indigo().resolve(palette);
}

void paintFocusRing(QPainter& painter, const QRectF& bounds, qreal radius, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, focusRingWidth));
    painter.setBrush(Qt::NoBrush);
    // With a width of 2, the bounds shrink by 1 on each side and the radius by 1, clamped at 0 so
    // a small radius never goes negative.
    const qreal half = focusRingWidth / 2;
    painter.drawRoundedRect(
        bounds.adjusted(half, half, -half, -half),
        std::max<qreal>(0, radius - half),
        std::max<qreal>(0, radius - half));
    painter.restore();
}

ToolbarButton::ToolbarButton(QWidget* parent)
    : QToolButton(parent)
{}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const bool focused = option.state & QStyle::State_HasFocus;
    // The focus flag is saved before it is cleared, so the style draws no focus mark of its own
    // and the ring can replace it.
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (focused) {
        paintFocusRing(painter, QRectF(rect()), toolbarButtonRadius, focusRingColor(palette()));
    }
}

} // namespace skervo
