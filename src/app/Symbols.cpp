/*
 * Draws a fixed set of named line symbols. Each name maps to a function that draws on a 24-unit
 * grid, and paint scales that grid into the largest square centred in the target rect, using a
 * round-capped pen and a brush of the given colour. Icons wrap the same paint in a QIconEngine
 * that renders onto a transparent image at the requested device pixel ratio. The engine picks its
 * colour per mode: either a fixed colour, or one read from the application palette at draw time.
 * Unknown names draw nothing and yield a null icon.
 */
#include "Symbols.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

// Every symbol is drawn on a 24 × 24 grid with the pen and brush already set to its colour.
constexpr qreal grid = 24;
// In grid units, so it scales with the symbol: at a 48-pixel side the scale is 2 and the stroke is
// 4 pixels wide.
constexpr qreal strokeWidth = 2;

void drawCircleLeftHalfFilled(QPainter& p)
{
    // Angles are in sixteenths of a degree: starting at the top and sweeping 180°
    // counter-clockwise fills the left half. The brush is then cleared so the full circle is only
    // outlined.
    p.drawPie(QRectF(3, 3, 18, 18), 90 * 16, 180 * 16);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 9, 9);
}

void drawSunMax(QPainter& p)
{
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 4.5, 4.5);
    // Eight rays at 45° steps, each from 7.5 to 10.5 units out from the centre. save and restore
    // stop the rotations from adding up.
    for (int ray = 0; ray < 8; ++ray) {
        p.save();
        p.translate(12, 12);
        p.rotate(ray * 45.0);
        p.drawLine(QPointF(0, -7.5), QPointF(0, -10.5));
        p.restore();
    }
}

void drawMoon(QPainter& p)
{
    QPainterPath disc;
    disc.addEllipse(QPointF(11.5, 12.5), 8.5, 8.5);
    QPainterPath bite;
    bite.addEllipse(QPointF(17, 7.5), 7, 7);
    p.setBrush(Qt::NoBrush);
    // A crescent: the disc minus a circle offset toward the upper right, outlined only.
    p.drawPath(disc.subtracted(bite));
}

void drawChevronLeft(QPainter& p)
{
    const std::array points{QPointF(15, 4.5), QPointF(7.5, 12), QPointF(15, 19.5)};
    // An open polyline rather than a polygon, so the brush the symbols start with fills nothing.
    p.drawPolyline(points.data(), int(points.size()));
}

void drawChevronRight(QPainter& p)
{
    const std::array points{QPointF(9, 4.5), QPointF(16.5, 12), QPointF(9, 19.5)};
    p.drawPolyline(points.data(), int(points.size()));
}

void drawPlus(QPainter& p)
{
    p.drawLine(QPointF(12, 4.5), QPointF(12, 19.5));
    p.drawLine(QPointF(4.5, 12), QPointF(19.5, 12));
}

void drawFolder(QPainter& p)
{
    QPainterPath folder;
    folder.moveTo(3, 19);
    folder.lineTo(3, 5);
    folder.lineTo(9.5, 5);
    folder.lineTo(11.5, 7.5);
    folder.lineTo(21, 7.5);
    folder.lineTo(21, 19);
    folder.closeSubpath();
    p.setBrush(Qt::NoBrush);
    p.drawPath(folder);
    // The cross line at 10.5 separates the folder's back from its front.
    p.drawLine(QPointF(3, 10.5), QPointF(21, 10.5));
}

void drawEye(QPainter& p)
{
    // Two quadratic curves meet at (2,12) and (22,12) to form the outline, and the pupil is
    // outlined as well, since the brush is cleared.
    QPainterPath almond;
    almond.moveTo(2, 12);
    almond.quadTo(12, 1, 22, 12);
    almond.quadTo(12, 23, 2, 12);
    p.setBrush(Qt::NoBrush);
    p.drawPath(almond);
    p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
}

// Two arrows pointing at the centre from opposite corners: making something smaller.
void drawArrowsInward(QPainter& p)
{
    p.drawLine(QPointF(4, 4), QPointF(10.5, 10.5));
    const std::array upperHead{QPointF(10.5, 5), QPointF(10.5, 10.5), QPointF(5, 10.5)};
    p.drawPolyline(upperHead.data(), int(upperHead.size()));
    p.drawLine(QPointF(20, 20), QPointF(13.5, 13.5));
    const std::array lowerHead{QPointF(13.5, 19), QPointF(13.5, 13.5), QPointF(19, 13.5)};
    p.drawPolyline(lowerHead.data(), int(lowerHead.size()));
}

using Drawing = void (*)(QPainter&);

// The order here is the order that names() returns. Lookups scan it linearly.
constexpr std::array<std::pair<QStringView, Drawing>, 9> drawings{{
    {u"circle.lefthalf.filled", drawCircleLeftHalfFilled},
    {u"sun.max", drawSunMax},
    {u"moon", drawMoon},
    {u"chevron.left", drawChevronLeft},
    {u"chevron.right", drawChevronRight},
    {u"plus", drawPlus},
    {u"folder", drawFolder},
    {u"eye", drawEye},
    {u"arrow.down.right.and.arrow.up.left", drawArrowsInward},
}};

Drawing drawingNamed(QStringView name)
{
    const auto found = std::find_if(drawings.begin(), drawings.end(), [name](const auto& entry) {
        return entry.first == name;
    });
    // nullptr for an unknown name, which both contains and paint test for.
    return found == drawings.end() ? nullptr : found->second;
}

class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(QString name, std::optional<QColor> colour)
        : m_name(std::move(name))
        , m_colour(std::move(colour))
    {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        Symbols::paint(*painter, m_name, rect, colourFor(mode));
    }
    // The base class hands out an uninitialised pixmap; symbols need a transparent ground.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // Sized in device pixels: a 16×16 icon at scale 2 becomes a 32×32 image, and the pixmap's
        // ratio of 2 lays it out at 16×16 again.
        QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        Symbols::paint(painter, m_name, image.rect(), colourFor(mode));
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(std::move(image));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }
    QIconEngine* clone() const override
    {
        // The copy keeps the name and the optional colour, so it draws the same way.
        return new SymbolIconEngine(m_name, m_colour);
    }
    QString key() const override
    {
        return u"skervo.symbol"_s;
    }
    QString iconName() override
    {
        return m_name;
    }
    bool isNull() override
    {
        // Never null, because makeIcon builds an engine only for names the table contains.
        return false;
    }

private:
    QColor colourFor(QIcon::Mode mode) const
    {
        // Without a fixed colour, the palette is read on every draw, from the disabled group in
        // Disabled mode and the active group otherwise. A fixed colour is set to 0.4 alpha in
        // Disabled mode and used unchanged in every other mode.
        const auto group = mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        QColor colour =
            m_colour.value_or(QGuiApplication::palette().color(group, QPalette::WindowText));
        if (mode == QIcon::Disabled && m_colour) {
            colour.setAlphaF(0.4f);
        }
        return colour;
    }

    QString m_name;
    std::optional<QColor> m_colour;
};

QIcon makeIcon(const QString& name, std::optional<QColor> colour)
{
    // An unknown name gives a default, null QIcon rather than one that draws nothing.
    if (!Symbols::contains(name)) {
        return {};
    }
    return QIcon(new SymbolIconEngine(name, std::move(colour)));
}

} // namespace

bool Symbols::contains(QStringView name)
{
    return drawingNamed(name) != nullptr;
}

QStringList Symbols::names()
{
    QStringList result;
    for (const auto& entry : drawings) {
        result.append(entry.first.toString());
    }
    return result;
}

void Symbols::paint(QPainter& painter, QStringView name, const QRectF& rect, const QColor& colour)
{
    const Drawing draw = drawingNamed(name);
    if (!draw) {
        return;
    }
    // Example: a 40×24 rect at the origin has side 24 and centre (20,12), so the grid starts at
    // (8,0) at scale 1.
    const qreal side = std::min(rect.width(), rect.height());
    // save and restore leave the caller's pen, brush, transform and hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center() - QPointF(side / 2, side / 2));
    painter.scale(side / grid, side / grid);
    painter.setPen(QPen(colour, strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The brush starts as the colour, so filled parts such as the pie need no setup; outlined
    // symbols clear it themselves.
    painter.setBrush(colour);
    draw(painter);
    painter.restore();
}

QIcon Symbols::icon(const QString& name)
{
    return makeIcon(name, std::nullopt);
}

QIcon Symbols::icon(const QString& name, const QColor& colour)
{
    return makeIcon(name, colour);
}

} // namespace skervo
