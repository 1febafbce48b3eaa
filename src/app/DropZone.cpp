/*
 * Builds the panel shown for an empty queue: a vertically centred stack of two chevrons around a
 * PDF icon, a bold title, a subtitle in the secondary text colour and a ProminentButton, painted
 * over a dashed rounded outline. The outline's fill and line colours come from the static
 * fillColor and lineColor, which read the targeted flag set through setTargeted. Because the
 * subtitle's colour is derived from the panel's palette rather than inherited, it is reapplied on
 * every palette change. Clicks on the button are passed on as chooseFilesRequested.
 * ProminentButton paints its own bezel, label and focus ring in place of the style's.
 */
#include "DropZone.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Brand.h"
#include "FocusRing.h"
#include "Symbols.h"
#include "TextStyle.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

constexpr int glyphSize = 26;
constexpr int iconSize = 64;
constexpr int stackSpacing = 14;
constexpr int rowSpacing = 18;
constexpr int spaceAboveButton = 4;
// Alpha factor for the outline at rest; it multiplies the secondary text colour's own alpha rather
// than replacing it.
constexpr float restingLineOpacity = 0.35f;

// A drawn symbol in the brand's indigo, sized like a bold 26-point glyph.
class SymbolGlyph : public QWidget
{
public:
    SymbolGlyph(QString name, QWidget* parent)
        : QWidget(parent)
        , m_name(std::move(name))
    {
        // A fixed size keeps the layout from stretching or squeezing the glyph, and the symbol is
        // painted into rect(), so this side is also the drawn size.
        setFixedSize(glyphSize, glyphSize);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved from the current palette on each paint, so a palette change shows
        // on the next repaint without any stored state.
        Symbols::paint(painter, m_name, rect(), Brand::indigo().resolve(palette()));
    }

private:
    QString m_name;
};

// The returned layout has no parent until the caller adds it, while the glyphs and icon are
// parented to parent at once; the stretches on both sides centre the three widgets horizontally.
QLayout* arrowsAtIcon(QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing);
    row->addStretch();
    row->addWidget(new SymbolGlyph(u"chevron.right"_s, parent), 0, Qt::AlignVCenter);
    row->addWidget(new PDFFileIcon(iconSize, parent), 0, Qt::AlignVCenter);
    row->addWidget(new SymbolGlyph(u"chevron.left"_s, parent), 0, Qt::AlignVCenter);
    row->addStretch();
    return row;
}

} // namespace

// The button is created in the initialiser list, so it exists before the layout and the connection
// below refer to it.
DropZone::DropZone(QWidget* parent)
    : QWidget(parent)
    , m_chooseFiles(new ProminentButton(tr("Choose Files\u2026"), this))
{
    auto* title = new QLabel(tr("Drop PDF files here"), this);
    // Title-2 style: 17 points where the body text has 13.
    title->setFont(scaledFont(font(), 17.0 / 13.0, QFont::Bold));
    m_subtitle = new QLabel(tr("Compressed copies are saved next to the originals."), this);
    // Has to follow the creation of m_subtitle, because colourSubtitle dereferences it.
    colourSubtitle();

    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(stackSpacing);
    // This stretch and the one at the end balance each other, which keeps the whole stack
    // vertically centred in the panel.
    stack->addStretch();
    stack->addLayout(arrowsAtIcon(this));
    stack->addWidget(title, 0, Qt::AlignHCenter);
    stack->addWidget(m_subtitle, 0, Qt::AlignHCenter);
    stack->addSpacing(spaceAboveButton);
    stack->addWidget(m_chooseFiles, 0, Qt::AlignHCenter);
    stack->addStretch();

    // A signal-to-signal connection, so users of the panel connect to chooseFilesRequested and
    // need not reach into the button.
    connect(m_chooseFiles, &QPushButton::clicked, this, &DropZone::chooseFilesRequested);
}

void DropZone::changeEvent(QEvent* event)
{
    // The base handler runs first so the panel's own palette is settled before the subtitle colour
    // is derived from it.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        colourSubtitle();
    }
}

void DropZone::colourSubtitle()
{
    // Starts from the label's own palette, so only WindowText changes and the label's other roles
    // are kept.
    QPalette palette = m_subtitle->palette();
    // Reads this->palette(), the panel's palette, not the label's, whose WindowText has already
    // been overridden by an earlier call.
    palette.setColor(QPalette::WindowText, secondaryTextColor(this->palette()));
    m_subtitle->setPalette(palette);
}

void DropZone::setTargeted(bool targeted)
{
    // Repeated calls with the same state, as a drag reports over and over, cause no repaint.
    if (targeted == m_targeted) {
        return;
    }
    m_targeted = targeted;
    update();
}

// Targeted gives the soft indigo with its alpha replaced by targetedFillOpacity (0.6). At rest the
// result is transparent, so fillPath leaves the background untouched.
QColor DropZone::fillColor(bool targeted, const QPalette& palette)
{
    if (!targeted) {
        return Qt::transparent;
    }
    QColor fill = Brand::indigoSoft().resolve(palette);
    fill.setAlphaF(float(targetedFillOpacity));
    return fill;
}

QColor DropZone::lineColor(bool targeted, const QPalette& palette)
{
    if (targeted) {
        return Brand::indigo().resolve(palette);
    }
    QColor line = secondaryTextColor(palette);
    // Scales rather than replaces the alpha: an opaque secondary colour becomes 0.35, and one
    // already at 0.5 becomes 0.175.
    line.setAlphaF(line.alphaF() * restingLineOpacity);
    return line;
}

void DropZone::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shape is inset by outlineInset (16) on every side: in a 400×300 panel it is 368×268,
    // starting at (16, 16).
    const QRectF shape =
        QRectF(rect()).adjusted(outlineInset, outlineInset, -outlineInset, -outlineInset);
    QPainterPath outline;
    outline.addRoundedRect(shape, cornerRadius, cornerRadius);
    painter.fillPath(outline, fillColor(m_targeted, palette()));

    // Flat caps make each dash exactly its pattern length; round or square caps would lengthen
    // every dash by the line width.
    QPen pen(lineColor(m_targeted, palette()), lineWidth, Qt::CustomDashLine, Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in line widths.
    pen.setDashPattern({dash / lineWidth, gap / lineWidth});
    // Starts the pattern at the beginning of the path, so the dashes fall in the same place on
    // every repaint.
    pen.setDashOffset(0);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Inset by half the line so the whole line lies within the shape.
    const qreal half = lineWidth / 2;
    // The radius shrinks by the same half width, 14 to 13, so the stroke stays concentric with the
    // filled shape underneath it.
    painter.drawRoundedRect(
        shape.adjusted(half, half, -half, -half), cornerRadius - half, cornerRadius - half);
}

ProminentButton::ProminentButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    // Only the cursor and focus policy change here; pressing and clicking still go through
    // QPushButton.
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

// The width follows the label and the height is fixed, ignoring the style's hint: a label 100
// pixels wide gives 132×32.
QSize ProminentButton::sizeHint() const
{
    constexpr int horizontalPadding = 16;
    constexpr int height = 32;
    const int textWidth = fontMetrics().horizontalAdvance(text());
    return QSize(textWidth + 2 * horizontalPadding, height);
}

void ProminentButton::paintEvent(QPaintEvent*)
{
    constexpr qreal radius = 7;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Brand::button().resolve(palette());
    // darker(115) divides the colour's value by 1.15 while the button is held down.
    if (isDown()) {
        fill = fill.darker(115);
    }
    // Applied after darkening and replacing the alpha, so a disabled button is drawn at 0.45
    // opacity whether pressed or not.
    if (!isEnabled()) {
        fill.setAlphaF(0.45f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half-pixel inset keeps the antialiased edge inside the widget's rectangle.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // The label is white, dropped to alpha 170 when the button is disabled.
    painter.setPen(isEnabled() ? QColor(Qt::white) : QColor(255, 255, 255, 170));
    painter.drawText(rect(), Qt::AlignCenter, text());
    // Inside the bezel in the title's colour, as on the compress button.
    if (hasFocus()) {
        // Inset 2 pixels with the radius cut from 7 to 5, so the ring follows the bezel's corners;
        // paintFocusRing then pulls the stroke in by half its width.
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), radius - 2, Qt::white);
    }
}

} // namespace skervo
