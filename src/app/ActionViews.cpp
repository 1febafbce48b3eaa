/*
 * CompressButton is a push button painted by hand. Its title, availability and spinner follow the
 * waiting count and running flag passed to setState. A click runs the stored action, and a QAction
 * bound to Ctrl+Return and Ctrl+keypad Enter clicks the button, but only while it is enabled. The
 * size is worked out from the bold title font: a square symbol as tall as the font, spacing, the
 * title width and padding. SpaceToPreview is an event filter owned by its target widget; it turns
 * a plain Space press into one call of its action.
 */
#include "ActionViews.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "Brand.h"
#include "FocusRing.h"
#include "Symbols.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 6;
constexpr qreal cornerRadius = 7;
// Tick count around the spinner, and also the end value of the animation that picks the brightest
// tick.
constexpr int spinnerTicks = 8;
// One full turn of the brightest tick takes this long.
constexpr int spinnerPeriodMilliseconds = 800;

} // namespace

CompressButton::CompressButton(
    qint64 waitingCount, bool isRunning, std::function<void()> action, QWidget* parent)
    : QPushButton(parent)
    , m_action(std::move(action))
    , m_command(new QAction(tr("Compress Waiting Files"), this))
{
    // A click must not leave the focus here: Space would then start the run or, once the
    // button is unavailable, reach whatever takes the focus next, instead of the list.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(helpText());
    // The keypad's Enter is the same command for the user.
    m_command->setShortcuts({shortcutKeys(), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // Adding the action to the button makes its shortcuts work from anywhere in the button's
    // window, Qt's default shortcut context.
    addAction(m_command);
    // Going through click() sends the shortcut down the same clicked path as the mouse; while
    // unavailable it does nothing.
    connect(m_command, &QAction::triggered, this, [this] {
        if (isEnabled()) {
            click();
        }
    });
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_action) {
            m_action();
        }
    });
    m_spin.setStartValue(0);
    m_spin.setEndValue(spinnerTicks);
    m_spin.setDuration(spinnerPeriodMilliseconds);
    // A loop count of −1 repeats forever; each new value repaints the button.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setState(waitingCount, isRunning);
}

// updateGeometry is needed because a new title changes labelWidth and so the size hint.
void CompressButton::setState(qint64 waitingCount, bool isRunning)
{
    m_waitingCount = waitingCount;
    m_isRunning = isRunning;
    setText(title(waitingCount, isRunning));
    setEnabled(isAvailable(waitingCount, isRunning));
    m_command->setEnabled(isAvailable(waitingCount, isRunning));
    updateSpinner();
    updateGeometry();
    update();
}

// Running wins over the count: 0 waiting gives "All Done", 1 gives the singular, 5 gives "Compress
// 5 Files".
QString CompressButton::title(qint64 waitingCount, bool isRunning)
{
    if (isRunning) {
        return u"Compressing…"_s;
    }
    if (waitingCount == 0) {
        return u"All Done"_s;
    }
    if (waitingCount == 1) {
        return u"Compress 1 File"_s;
    }
    return u"Compress "_s + QString::number(waitingCount) + u" Files"_s;
}

bool CompressButton::isAvailable(qint64 waitingCount, bool isRunning)
{
    return waitingCount != 0 && !isRunning;
}

QString CompressButton::helpText()
{
    // The key combination is written as the platform shows it.
    return u"Compress all waiting files (%1)"_s.arg(
        shortcutKeys().toString(QKeySequence::NativeText));
}

QKeySequence CompressButton::shortcutKeys()
{
    return QKeySequence(Qt::CTRL | Qt::Key_Return);
}

QFont CompressButton::titleFont() const
{
    QFont font = this->font();
    font.setWeight(QFont::Bold);
    return font;
}

int CompressButton::symbolSide() const
{
    return QFontMetrics(titleFont()).height();
}

int CompressButton::labelWidth() const
{
    const int content =
        symbolSide() + labelSpacing + QFontMetrics(titleFont()).horizontalAdvance(text());
    // The label never gets narrower than minimumLabelWidth, however short the title.
    return std::max(minimumLabelWidth, content);
}

QSize CompressButton::sizeHint() const
{
    const int labelHeight = symbolSide() + 2 * labelVerticalPadding;
    // With a font 16 high and a label 120 wide: 120 + 28 = 148 wide, and 16 +
    // 2·labelVerticalPadding + 12 high.
    return {labelWidth() + 2 * horizontalPadding, labelHeight + 2 * verticalPadding};
}

QSize CompressButton::minimumSizeHint() const
{
    // The layout may never squeeze the button below its full size.
    return sizeHint();
}

void CompressButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Unavailable, the button keeps a readable title: indigo on the soft tint instead of
    // white on a faded fill.
    QColor fill =
        isEnabled() ? Brand::button().resolve(palette()) : Brand::indigoSoft().resolve(palette());
    const QColor ink = isEnabled() ? QColor(Qt::white) : Brand::indigo().resolve(palette());
    if (isDown()) {
        fill = fill.darker(115);
    } else if (underMouse() && isEnabled()) {
        fill = fill.lighter(108);
    }
    QPainterPath bezel;
    // The half-pixel inset keeps the antialiased outline inside the widget's pixels.
    bezel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(bezel, fill);
    // The ring lies inside the bezel, in the title's colour: around it, it would touch the
    // bar, and on its edge it would be the fill's own colour.
    if (hasFocus() && isEnabled()) {
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), cornerRadius - 2, ink);
    }

    const QFont font = titleFont();
    const int side = symbolSide();
    const int content = side + labelSpacing + QFontMetrics(font).horizontalAdvance(text());
    // The symbol and title are centred together. With a width of 148 the centre x is 73; a content
    // width of 120 gives 73 + 1 − 60 = 14, the horizontal padding.
    const QRectF symbol(
        rect().center().x() + 1 - content / 2.0, rect().center().y() + 1 - side / 2.0, side, side);
    if (m_isRunning) {
        paintSpinner(painter, symbol, ink);
    } else {
        Symbols::paint(painter, u"arrow.down.right.and.arrow.up.left", symbol, ink);
    }
    painter.setFont(font);
    painter.setPen(ink);
    const QRectF title(symbol.right() + labelSpacing, 0, width(), height());
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

// The platform's indeterminate spinner: ticks around a circle, the brightest one turning.
void CompressButton::paintSpinner(QPainter& painter, const QRectF& rect, const QColor& ink) const
{
    // The animation can land on its end value, 8; the modulo below treats 8 the same as 0.
    const int head = m_spin.currentValue().toInt();
    const qreal radius = rect.width() / 2;
    painter.save();
    painter.translate(rect.center());
    for (int tick = 0; tick < spinnerTicks; ++tick) {
        // Age counts the ticks behind the head. Alpha is 1 − 0.8·age/8, so the head is opaque and
        // age 7 is 0.3.
        const int age = (head - tick + spinnerTicks) % spinnerTicks;
        QColor colour(ink);
        colour.setAlphaF(1.0f - 0.8f * float(age) / spinnerTicks);
        painter.setPen(QPen(colour, radius / 4, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        // Each tick is turned by 45° and drawn outward, from 45% to 90% of the radius.
        painter.rotate(360.0 * tick / spinnerTicks);
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.restore();
    }
    painter.restore();
}

void CompressButton::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    updateSpinner();
}

void CompressButton::hideEvent(QHideEvent* event)
{
    QPushButton::hideEvent(event);
    updateSpinner();
}

void CompressButton::updateSpinner()
{
    // The spinner runs only while compressing and visible, so a hidden button does not keep
    // repainting.
    const bool spinning = m_isRunning && isVisible();
    // An animation already running is left alone, so repeated setState calls do not restart it
    // from 0.
    if (spinning && m_spin.state() != QAbstractAnimation::Running) {
        m_spin.start();
    } else if (!spinning) {
        m_spin.stop();
    }
}

SpaceToPreview::SpaceToPreview(QWidget& target, std::function<void()> action)
    : QObject(&target)
    , m_action(std::move(action))
{
    // A target that cannot take focus by Tab is given strong focus so that it receives key
    // presses.
    if (!(target.focusPolicy() & Qt::TabFocus)) {
        target.setFocusPolicy(Qt::StrongFocus);
    }
    target.setAttribute(Qt::WA_MacShowFocusRect, false);
    // Parenting this filter to the target, in the initializer, ties the filter's lifetime to it.
    target.installEventFilter(this);
}

bool SpaceToPreview::eventFilter(QObject* watched, QEvent* event)
{
    const bool isKey =
        event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
    if (!isKey) {
        return QObject::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift is allowed through; Space with Ctrl, Alt or Meta is passed on untouched.
    constexpr auto chords = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key->key() != Qt::Key_Space || (key->modifiers() & chords)) {
        return QObject::eventFilter(watched, event);
    }
    key->accept();
    // A shortcut elsewhere must not take Space from the view; the press itself follows.
    if (event->type() == QEvent::ShortcutOverride) {
        return true;
    }
    // Held down, Space would open and close the preview over and over.
    if (m_action && !key->isAutoRepeat()) {
        m_action();
    }
    // The press is consumed, so the target itself never sees Space.
    return true;
}

} // namespace skervo
