#pragma once

// The application's own look: its named colours, the drawn document icon and the slim progress
// bar. Everything here is used on the main thread only. The painters are static so the list
// delegate can draw rows without creating widgets.

#include <QColor>
#include <QLocale>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

class QPainter;
class QPalette;

namespace skervo
{

// True when the palette describes a dark appearance: its window colour is dark.
bool isDarkAppearance(const QPalette& palette);

// A colour with a light and a dark value. It is resolved against the palette in force where it
// is painted, so the same object follows every change of appearance.
class DynamicColor
{
public:
    constexpr DynamicColor(QRgb light, QRgb dark)
        : m_light(light)
        , m_dark(dark)
    {}

    QColor resolve(const QPalette& palette) const;
    QColor light() const
    {
        return QColor::fromRgb(m_light);
    }
    QColor dark() const
    {
        return QColor::fromRgb(m_dark);
    }

private:
    QRgb m_light;
    QRgb m_dark;
};

// The seven brand colours. Each is created once, at its first read, and every later read
// returns the same object.
class Brand
{
public:
    Brand() = delete;

    static const DynamicColor& indigo();
    static const DynamicColor& button();
    static const DynamicColor& indigoSoft();
    static const DynamicColor& success();
    static const QColor& badge();
    static const QColor& paperTop();
    static const QColor& paperBottom();

private:
    static DynamicColor dynamic(quint32 light, quint32 dark);
};

// A sheet of paper with a "PDF" badge. Its height is the size; every other measure is a
// multiple of it. It is decoration and gives assistive technologies nothing to read.
class PDFFileIcon : public QWidget
{
    Q_OBJECT

public:
    // Measures of the icon in its own frame, whose top left corner is the origin.
    struct Geometry
    {
        QRectF page;
        qreal cornerRadius = 0;
        QRectF badge;
        qreal badgeRadius = 0;
        qreal fontSize = 0;
    };

    explicit PDFFileIcon(qreal size, QWidget* parent = nullptr);

    qreal iconSize() const
    {
        return m_size;
    }
    QSize sizeHint() const override;

    static Geometry geometry(qreal size);
    // Paints the icon of the given size centred in bounds.
    static void paint(QPainter& painter, const QRectF& bounds, qreal size, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
};

// A 160 × 6 point capsule track with a capsule fill that shows the completed fraction. An
// instance is the bar of one row: it holds the value and the fill width shown now, which
// glides to each new value with a 0.2-second ease-out. The painters are static, so the list
// delegate draws every bar without widgets.
class BrandProgressBar : public QObject
{
    Q_OBJECT

public:
    static constexpr int barWidth = 160;
    static constexpr int barHeight = 6;
    static constexpr qreal minimumFillWidth = 6;
    static constexpr int animationMilliseconds = 200;

    explicit BrandProgressBar(double value = 0, QObject* parent = nullptr);

    double value() const
    {
        return m_value;
    }
    void setValue(double value);
    // The fill width to draw now, which trails the value while a change is animated.
    qreal shownFillWidth() const
    {
        return m_shownFillWidth;
    }
    // The glide of the last change, for a caller that drives or inspects its time.
    QVariantAnimation& animation()
    {
        return m_animation;
    }

    // The value limited to 0…1 (a NaN counts as 0) times the width, but never below the minimum.
    static qreal fillWidth(double value, qreal width = barWidth);
    // The value itself, not the limited one, as a whole percentage.
    static QString accessibleValue(double value, const QLocale& locale = QLocale());
    // Paints track and fill into bar, a rectangle as high as the capsules.
    static void
    paint(QPainter& painter, const QRectF& bar, qreal fillWidth, const QPalette& palette);

signals:
    void shownFillWidthChanged();

private:
    void showFillWidth(const QVariant& width);

    double m_value;
    qreal m_shownFillWidth;
    QVariantAnimation m_animation;
};

} // namespace skervo
