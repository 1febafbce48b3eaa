/*
 * Tests the brand's pieces: colours that resolve to a light or dark variant from a palette, the
 * PDF file icon's geometry and painting, the progress bar's fill width, painting, animation and
 * accessible text, and the named symbol icons. The pixel tests render at a multiple of the logical
 * size, use run to find the span of matching pixels along one row or column, and compare it with
 * the logical measure times the scale, allowing a pixel or a few for antialiasing. cleanup returns
 * to the system appearance after each test.
 */
#include "Brand.h"

#include <cmath>
#include <limits>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include "Appearance.h"
#include "Symbols.h"

using namespace Qt::StringLiterals;
using skervo::AppearanceMode;
using skervo::Brand;
using skervo::BrandProgressBar;
using skervo::DynamicColor;
using skervo::PDFFileIcon;

namespace
{

// Paints the widget at a high pixel density so fractional measures can be read off pixels.
QImage render(QWidget& widget, int scale)
{
    // With the device pixel ratio set to scale, the widget paints in logical units but each unit
    // covers scale pixels. At scale 10, a 25.6-wide page spans about 256 pixels.
    QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Palette changes reach widgets through the event loop.
void applyAppearance(AppearanceMode::Case mode)
{
    // apply itself changes the application palette.
    AppearanceMode(mode).apply();
    QCoreApplication::processEvents();
}

bool near(QColor a, QColor b, int tolerance = 8)
{
    // Compares red, green and blue within the tolerance and ignores alpha, which absorbs
    // antialiasing and rounding.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The first and one-past-last index along a line of pixels where the predicate holds.
template <typename Predicate>
std::pair<int, int> run(int length, Predicate holds)
{
    // Both stay -1 when the predicate never holds. Gaps inside are not detected: matches at 2, 3
    // and 7 give {2, 8}.
    int first = -1;
    int last = -1;
    for (int i = 0; i < length; ++i) {
        if (holds(i)) {
            if (first < 0) {
                first = i;
            }
            last = i + 1;
        }
    }
    return {first, last};
}

// Paints one colour resolved in the widget's own palette, as a reader of the brand would.
class Swatch : public QWidget
{
public:
    explicit Swatch(const DynamicColor& colour)
        : m_colour(colour)
    {
        resize(4, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Resolving in paintEvent against the widget's current palette makes a repaint after an
        // appearance change show the other variant.
        QPainter(this).fillRect(rect(), m_colour.resolve(palette()));
    }

private:
    // A reference, so the colour must outlive the swatch; Brand's colours are created once and
    // keep their address (see coloursAreCreatedOnce).
    const DynamicColor& m_colour;
};

} // namespace

class BrandTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        applyAppearance(AppearanceMode::System);
    }

    void dynamicColourFollowsAppearance_data()
    {
        // Passed by address because the colours are shared objects.
        QTest::addColumn<const DynamicColor*>("colour");
        QTest::addColumn<QRgb>("light");
        QTest::addColumn<QRgb>("dark");
        QTest::newRow("indigo") << &Brand::indigo() << QRgb(0xFF4F46E5) << QRgb(0xFF8B8CFF);
        QTest::newRow("button") << &Brand::button() << QRgb(0xFF4F46E5) << QRgb(0xFF5B5BF6);
        QTest::newRow("indigoSoft") << &Brand::indigoSoft() << QRgb(0xFFE0E7FF) << QRgb(0xFF262263);
        QTest::newRow("success") << &Brand::success() << QRgb(0xFF059669) << QRgb(0xFF34D399);
    }

    void dynamicColourFollowsAppearance()
    {
        QFETCH(const DynamicColor*, colour);
        QFETCH(QRgb, light);
        QFETCH(QRgb, dark);
        Swatch swatch(*colour);
        const auto painted = [&swatch] { return swatch.grab().toImage().pixel(1, 1); };

        // Dark, then Light, then Dark again shows the result is not kept from the first resolve.
        applyAppearance(AppearanceMode::Dark);
        QCOMPARE(painted(), dark);
        applyAppearance(AppearanceMode::Light);
        QCOMPARE(painted(), light);
        applyAppearance(AppearanceMode::Dark);
        QCOMPARE(painted(), dark);
    }

    void coloursAreCreatedOnce()
    {
        // Each call returns the same object.
        QCOMPARE(&Brand::indigo(), &Brand::indigo());
        QCOMPARE(&Brand::badge(), &Brand::badge());
        QCOMPARE(Brand::badge().rgb(), QRgb(0xFFF43F5E));
        QCOMPARE(Brand::paperTop().rgb(), QRgb(0xFFFFFFFF));
        QCOMPARE(Brand::paperBottom().rgb(), QRgb(0xFFECEBFA));
    }

    void iconMeasuresAreMultiplesOfItsSize()
    {
        // Each measure is a fixed fraction of the size. For 32: page width 0.8 gives 25.6, corner
        // radius 0.12 gives 3.84, badge 0.62 by 0.28 gives 19.84 by 8.96, badge radius 0.06 gives
        // 1.92, font 0.22 gives 7.04.
        const PDFFileIcon::Geometry g = PDFFileIcon::geometry(32);
        QCOMPARE(g.page.size(), QSizeF(25.6, 32));
        QCOMPARE(g.cornerRadius, 3.84);
        QCOMPARE(g.badge.size(), QSizeF(19.84, 8.96));
        QCOMPARE(g.badgeRadius, 1.92);
        QCOMPARE(g.fontSize, 7.04);
        QCOMPARE(g.page.bottom() - g.badge.bottom(), 3.84);
        QCOMPARE(g.badge.center().x(), g.page.center().x());
    }

    void iconDrawsPageAndBadgeWhereTheyBelong()
    {
        constexpr int scale = 10;
        PDFFileIcon icon(32);
        // The widget's width rounds the page's 25.6 up to 26.
        QCOMPARE(icon.size(), QSize(26, 32));
        const QImage image = render(icon, scale);
        // The icon is 25.6 wide in a 26 wide widget, centred: it starts 0.2 in.
        const qreal left = 0.2;

        // Row 8 lies below the rounded top corners, so the page covers its full width there.
        const int paperRow = 8 * scale;
        const auto [pageStart, pageEnd] =
            run(image.width(), [&](int x) { return qAlpha(image.pixel(x, paperRow)) > 128; });
        QVERIFY(std::abs(pageStart - left * scale) <= 1);
        QVERIFY(std::abs((pageEnd - pageStart) - 25.6 * scale) <= 2);
        const int middle = image.width() / 2;
        const auto [pageTop, pageBottom] =
            run(image.height(), [&](int y) { return qAlpha(image.pixel(middle, y)) > 128; });
        QCOMPARE(pageTop, 0);
        QCOMPARE(pageBottom, 32 * scale);

        const auto isBadge = [](QRgb pixel) { return near(QColor(pixel), Brand::badge()); };
        // Along the badge's middle lines, clear of its rounded corners; the white letters
        // inside do not reach its edges.
        const int badgeRow = qRound((32 - 3.84 - 8.96 / 2) * scale);
        const auto [badgeStart, badgeEnd] =
            run(image.width(), [&](int x) { return isBadge(image.pixel(x, badgeRow)); });
        // The centred badge starts (25.6 - 19.84) / 2 = 2.88 in from the page's left edge, plus
        // the page's own 0.2 offset.
        QVERIFY(std::abs(badgeStart - (left + 2.88) * scale) <= 2);
        QVERIFY(std::abs((badgeEnd - badgeStart) - 19.84 * scale) <= 3);
        const int badgeColumn = image.width() / 2;
        const auto [badgeTop, badgeBottom] =
            run(image.height(), [&](int y) { return isBadge(image.pixel(badgeColumn, y)); });
        QVERIFY(std::abs(badgeBottom - (32 - 3.84) * scale) <= 2);
        QVERIFY(std::abs((badgeBottom - badgeTop) - 8.96 * scale) <= 3);
    }

    void iconIsHiddenFromAccessibility()
    {
        PDFFileIcon icon(32);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&icon);
        QVERIFY(accessible);
        // The icon is marked invisible to accessibility and has no name.
        QVERIFY(accessible->state().invisible);
        QVERIFY(accessible->text(QAccessible::Name).isEmpty());
    }

    void progressFillWidth_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qreal>("width");
        // The fill never goes below 6 or above the 160 track. 0.01 of 160 is 1.6, so it shows 6,
        // and 0.05 gives 8. NaN counts as empty and infinity as full.
        QTest::newRow("zero") << 0.0 << 6.0;
        QTest::newRow("below zero") << -0.5 << 6.0;
        QTest::newRow("one per cent") << 0.01 << 6.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 6.0;
        QTest::newRow("just above minimum") << 0.05 << 8.0;
        QTest::newRow("half") << 0.5 << 80.0;
        QTest::newRow("whole") << 1.0 << 160.0;
        QTest::newRow("above whole") << 1.5 << 160.0;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 160.0;
    }

    void progressFillWidth()
    {
        QFETCH(double, value);
        QFETCH(qreal, width);
        QCOMPARE(BrandProgressBar::fillWidth(value), width);
    }

    void progressBarPaintsTrackAndFill()
    {
        constexpr int scale = 4;
        // Logical 160 by 6 at scale 4.
        QImage image(QSize(160, 6) * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            BrandProgressBar::paint(
                painter, QRectF(0, 0, 160, 6), BrandProgressBar::fillWidth(0.5), QPalette());
        }
        const int row = 3 * scale;
        const auto isFill = [&](int x) {
            return near(image.pixel(x, row), Brand::indigo().light());
        };
        const auto [fillStart, fillEnd] = run(image.width(), isFill);
        QCOMPARE(fillStart, 0);
        QVERIFY(std::abs(fillEnd - 80 * scale) <= 1);
        // Past the fill, at x = 120, the track shows the soft colour.
        QVERIFY(near(image.pixel(120 * scale, row), Brand::indigoSoft().light()));
    }

    void progressBarAnimatesChanges()
    {
        BrandProgressBar bar(0);
        bar.setValue(0.5);
        // The value changes at once; the shown width starts from the old fill and animates.
        QCOMPARE(bar.value(), 0.5);
        QCOMPARE(bar.shownFillWidth(), 6.0);
        QTRY_COMPARE_WITH_TIMEOUT(bar.shownFillWidth(), 80.0, 1000);
        bar.setValue(1);
        QTest::qWait(BrandProgressBar::animationMilliseconds / 4);
        // Easing out, a quarter of the time covers well over a quarter of the way.
        QVERIFY(bar.shownFillWidth() > 80 + 20);
        QVERIFY(bar.shownFillWidth() < 160);
        QTRY_COMPARE_WITH_TIMEOUT(bar.shownFillWidth(), 160.0, 1000);
    }

    void progressAccessibleValue_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        // The text is rounded to whole percent and is not clamped, so values above one or below
        // zero show as they are; the locale adds its own group separator.
        QTest::newRow("half") << 0.5 << u"en_US"_s << u"50%"_s;
        QTest::newRow("rounded") << 0.426 << u"en_US"_s << u"43%"_s;
        QTest::newRow("above whole") << 1.5 << u"en_US"_s << u"150%"_s;
        QTest::newRow("thousands") << 12.5 << u"de_DE"_s << u"1.250%"_s;
        QTest::newRow("below zero") << -0.2 << u"en_US"_s << u"-20%"_s;
    }

    void progressAccessibleValue()
    {
        QFETCH(double, value);
        QFETCH(QString, locale);
        QFETCH(QString, text);
        QCOMPARE(BrandProgressBar::accessibleValue(value, QLocale(locale)), text);
    }

    void symbolsAreDrawnByName()
    {
        for (const QString& name : skervo::Symbols::names()) {
            const QIcon icon = skervo::Symbols::icon(name, Qt::black);
            // The icon keeps the symbol's name.
            QCOMPARE(icon.name(), name);
            const QImage image = icon.pixmap(24, 24).toImage();
            // The corner pixel is clear and at least one pixel is mostly opaque, so each symbol
            // draws something inside its margin.
            QVERIFY2(qAlpha(image.pixel(0, 0)) == 0, qPrintable(name));
            const auto [first, last] =
                run(24 * 24, [&](int i) { return qAlpha(image.pixel(i % 24, i / 24)) > 128; });
            QVERIFY2(first >= 0, qPrintable(name));
        }
        // An unknown name gives a null icon.
        QVERIFY(skervo::Symbols::icon(u"no.such.symbol"_s).isNull());
    }
};

QTEST_MAIN(BrandTest)
#include "BrandTest.moc"
