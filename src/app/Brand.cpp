/*
 * Supplies the brand colours that resolve against the palette being painted, a drawn PDF page icon
 * and a slim animated progress bar. The icon and bar each pair a static painter with a small
 * instance: the widget or object holds only a size or a value, and the static paint functions do
 * all the drawing, so the list delegate can call them directly. The icon installs an accessibility
 * factory once, which marks every icon as invisible decoration. The bar object animates its shown
 * fill width toward each new value and announces each step so its owner can repaint.
 */
#include "Brand.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEasingCurve>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

using namespace Qt::StringLiterals;

namespace skervo
{

bool isDarkAppearance(const QPalette& palette)
{
    // The window colour decides: a lightness below half, on a zero-to-one scale, counts as dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor DynamicColor::resolve(const QPalette& palette) const
{
    return isDarkAppearance(palette) ? dark() : light();
}

DynamicColor Brand::dynamic(quint32 light, quint32 dark)
{
    // The colours are written as six hex digits; adding the full alpha byte makes them opaque,
    // where the bare value would give a fully transparent QRgb.
    constexpr QRgb opaque = 0xFF000000;
    return DynamicColor(opaque | light, opaque | dark);
}

const DynamicColor& Brand::indigo()
{
    // A function-local static is built once, on the first call, and every later call returns that
    // same object.
    static const DynamicColor colour = dynamic(0x4F46E5, 0x8B8CFF);
    return colour;
}

const DynamicColor& Brand::button()
{
    static const DynamicColor colour = dynamic(0x4F46E5, 0x5B5BF6);
    return colour;
}

const DynamicColor& Brand::indigoSoft()
{
    static const DynamicColor colour = dynamic(0xE0E7FF, 0x262263);
    return colour;
}

const DynamicColor& Brand::success()
{
    static const DynamicColor colour = dynamic(0x059669, 0x34D399);
    return colour;
}

const QColor& Brand::badge()
{
    static const QColor colour = QColor::fromRgb(0xF43F5E);
    return colour;
}

const QColor& Brand::paperTop()
{
    static const QColor colour = QColor::fromRgb(0xFFFFFF);
    return colour;
}

const QColor& Brand::paperBottom()
{
    static const QColor colour = QColor::fromRgb(0xECEBFA);
    return colour;
}

namespace
{

// Assistive technologies skip the icon: it is decoration.
class DecorationAccessible : public QAccessibleWidget
{
public:
    explicit DecorationAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Graphic)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text) const override
    {
        return {};
    }
};

QAccessibleInterface* brandAccessibleFactory(const QString&, QObject* object)
{
    if (auto* icon = qobject_cast<PDFFileIcon*>(object)) {
        return new DecorationAccessible(icon);
    }
    // Returning null for any other object leaves its accessible interface to Qt's other factories.
    return nullptr;
}

void installAccessibleFactoryOnce()
{
    // The comma expression installs the factory while the static is first initialised, so creating
    // many icons installs it just once.
    static const bool installed = (QAccessible::installFactory(brandAccessibleFactory), true);
    Q_UNUSED(installed);
}

QRectF centred(QSizeF size, const QRectF& bounds)
{
    // A size of 80 × 100 in bounds (0, 0, 200, 200) puts the top left corner at (60, 50).
    return QRectF(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

void paintCapsule(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    // Half the shorter side rounds both ends fully: a 160 × 6 track gets radius 3, and a fill 6
    // wide becomes a circle.
    const qreal radius = std::min(rect.width(), rect.height()) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, radius, radius);
}

QFont badgeFont(qreal pixelSize, const QPaintDevice* device)
{
    QFont font = QApplication::font();
    const int dpi = device ? device->logicalDpiY() : 72;
    // Converts pixels to points: 22 pixels at 96 dpi give 16.5 points. With no device, 72 dpi
    // makes points equal pixels.
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    font.setWeight(QFont::ExtraBold);
    return font;
}

} // namespace

PDFFileIcon::PDFFileIcon(qreal size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    installAccessibleFactoryOnce();
    setFixedSize(sizeHint());
}

QSize PDFFileIcon::sizeHint() const
{
    // Rounding up keeps the page whole: a size of 33 asks for 27 × 33, because 0.8 × 33 is 26.4.
    return QSize(qCeil(0.8 * m_size), qCeil(m_size));
}

PDFFileIcon::Geometry PDFFileIcon::geometry(qreal size)
{
    Geometry g;
    // For a size of 100: page 80 × 100, corner 12, badge 62 × 28 with its bottom at 88 and its
    // left edge at 9, badge radius 6, font 22.
    g.page = QRectF(0, 0, 0.8 * size, size);
    g.cornerRadius = 0.12 * size;
    const QSizeF badge(0.62 * size, 0.28 * size);
    const qreal badgeBottom = g.page.bottom() - 0.12 * size;
    g.badge = QRectF(
        QPointF(g.page.center().x() - badge.width() / 2, badgeBottom - badge.height()), badge);
    g.badgeRadius = 0.06 * size;
    g.fontSize = 0.22 * size;
    return g;
}

void PDFFileIcon::paint(
    QPainter& painter, const QRectF& bounds, qreal size, const QPalette& palette)
{
    const Geometry g = geometry(size);
    const QRectF frame = centred(g.page.size(), bounds);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(frame.topLeft());

    QLinearGradient paper(g.page.topLeft(), g.page.bottomLeft());
    paper.setColorAt(0, Brand::paperTop());
    paper.setColorAt(1, Brand::paperBottom());
    painter.setPen(Qt::NoPen);
    painter.setBrush(paper);
    painter.drawRoundedRect(g.page, g.cornerRadius, g.cornerRadius);

    // The border lies wholly inside the page: its outline is inset by half the line width.
    QColor border = palette.color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 1.0));
    painter.setBrush(Qt::NoBrush);
    const qreal inset = 0.5;
    // The radius shrinks by the inset too, so the stroke's curve stays parallel to the page's
    // rounded corner.
    painter.drawRoundedRect(
        g.page.adjusted(inset, inset, -inset, -inset),
        g.cornerRadius - inset,
        g.cornerRadius - inset);

    painter.setPen(Qt::NoPen);
    painter.setBrush(Brand::badge());
    painter.drawRoundedRect(g.badge, g.badgeRadius, g.badgeRadius);
    painter.setPen(Qt::white);
    painter.setFont(badgeFont(g.fontSize, painter.device()));
    painter.drawText(g.badge, Qt::AlignCenter, u"PDF"_s);
    painter.restore();
}

void PDFFileIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, rect(), m_size, palette());
}

BrandProgressBar::BrandProgressBar(double value, QObject* parent)
    : QObject(parent)
    , m_value(value)
    , m_shownFillWidth(fillWidth(value))
{
    m_animation.setDuration(animationMilliseconds);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, &BrandProgressBar::showFillWidth);
}

void BrandProgressBar::setValue(double value)
{
    // NaN never equals itself, so without this test every repeated NaN would restart the
    // animation.
    const bool same = value == m_value || (std::isnan(value) && std::isnan(m_value));
    if (same) {
        return;
    }
    m_value = value;
    m_animation.stop();
    // The glide starts from the width shown now, so a change during a running glide continues from
    // there without a jump.
    m_animation.setStartValue(m_shownFillWidth);
    m_animation.setEndValue(fillWidth(value));
    m_animation.start();
}

qreal BrandProgressBar::fillWidth(double value, qreal width)
{
    double fraction = 0;
    if (value > 1) {
        fraction = 1;
    } else if (value > 0) {
        fraction = value;
    }
    // A NaN fails both comparisons and counts as 0. A value of 0.5 gives 80, and 0.01 gives 1.6,
    // which the minimum raises to 6.
    return std::max(minimumFillWidth, width * fraction);
}

QString BrandProgressBar::accessibleValue(double value, const QLocale& locale)
{
    // Rounds to a whole number with the locale's own percent sign; a value of 1.5 reads as 150
    // percent, since the value is not limited.
    return locale.toString(value * 100, 'f', 0) + locale.percent();
}

void BrandProgressBar::paint(
    QPainter& painter, const QRectF& bar, qreal fillWidth, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintCapsule(painter, bar, Brand::indigoSoft().resolve(palette));
    // The fill is drawn over the track from its left edge, both with the same height and so the
    // same end radius.
    paintCapsule(
        painter,
        QRectF(bar.topLeft(), QSizeF(fillWidth, bar.height())),
        Brand::indigo().resolve(palette));
    painter.restore();
}

void BrandProgressBar::showFillWidth(const QVariant& width)
{
    m_shownFillWidth = width.toReal();
    // The owner repaints on this signal; the animation itself draws nothing.
    emit shownFillWidthChanged();
}

} // namespace skervo
