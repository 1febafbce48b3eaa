/*
 * Builds the strip from nested layouts: the count, separator and saved labels on one line, the
 * "Clear Finished" link under them, and the compress button pushed to the right edge. showQueue
 * reads the counts, the total saved and the running flag from the queue. It runs once at
 * construction and again on each itemsChanged or isRunningChanged signal. colourTexts gives the
 * labels their colours from the bar's palette and runs again on every palette change. LinkButton
 * paints its own text and focus ring instead of a button bezel.
 */
#include "ActionBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ActionViews.h"
#include "Brand.h"
#include "CompressionQueue.h"
#include "FocusRing.h"
#include "Formatting.h"
#include "TextStyle.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

constexpr int rowSpacing = 12;
constexpr int sideMargin = 16;
constexpr int verticalMargin = 12;
constexpr int summarySpacing = 2;
constexpr int summaryLineSpacing = 6;

// A borderless button drawn as a link in the accent colour, dimmed while unavailable.
class LinkButton : public QPushButton
{
public:
    // Room around the text for the focus ring.
    static constexpr int ringSpace = 3;
    static constexpr qreal ringRadius = 4;

    LinkButton(const QString& text, QWidget* parent)
        : QPushButton(text, parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // Clicked, it would hand the focus on to the compress button once it becomes
        // unavailable, and Space would then start a run.
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        // The text's single-line extent plus ringSpace on every side: text 60×16 gives 66×22, so
        // the ring drawn over the whole rect has room around the text.
        return fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2 * ringSpace, 2 * ringSpace);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Accent by default; the disabled text colour replaces it outright, and a press darkens it
        // by a factor of 1.3.
        QColor colour = Brand::indigo().resolve(palette());
        if (!isEnabled()) {
            colour = disabledTextColor(palette());
        } else if (isDown()) {
            colour = colour.darker(130);
        }
        painter.setPen(colour);
        // The text is inset by ringSpace horizontally, so it sits inside the ring, which is drawn
        // on the full rect.
        painter.drawText(
            rect().adjusted(ringSpace, 0, -ringSpace, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (hasFocus()) {
            paintFocusRing(painter, QRectF(rect()), ringRadius, focusRingColor(palette()));
        }
    }
};

} // namespace

// The compress button starts with 0 waiting and not running; the showQueue call at the end
// replaces that with the queue's real state.
ActionBar::ActionBar(CompressionQueue& queue, QWidget* parent)
    : QWidget(parent)
    , m_queue(queue)
    , m_count(new QLabel(this))
    , m_separator(new QLabel(u"\u00B7"_s, this))
    , m_saved(new QLabel(this))
    , m_clearFinished(new LinkButton(tr("Clear Finished"), this))
    , m_compress(new CompressButton(
          0, false, [this] { m_queue.compressAll(); }, this))
{
    // The list's background rather than the window's: the brand's green of the saved text
    // reads best there.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    const QFont callout = scaledFont(font(), calloutScale, QFont::Medium);
    for (QLabel* label : {m_count, m_separator, m_saved}) {
        label->setFont(callout);
    }
    m_clearFinished->setFont(scaledFont(font(), captionScale));
    // Colours are set before the first paint; changeEvent repeats this whenever the palette
    // changes.
    colourTexts();

    auto* summaryLine = new QHBoxLayout;
    summaryLine->setSpacing(summaryLineSpacing);
    // The link's text, not its focus ring, lines up with the summary line.
    summaryLine->setContentsMargins(LinkButton::ringSpace, 0, 0, 0);
    summaryLine->addWidget(m_count);
    summaryLine->addWidget(m_separator);
    summaryLine->addWidget(m_saved);
    summaryLine->addStretch();

    auto* summary = new QVBoxLayout;
    summary->setSpacing(summarySpacing);
    summary->addLayout(summaryLine);
    summary->addWidget(m_clearFinished, 0, Qt::AlignLeft);

    auto* row = new QHBoxLayout(this);
    // The left margin is reduced by ringSpace because the link carries it inside its own rect: 16
    // − 3 + 3 puts the link's text at 16, and summaryLine's 3-pixel margin puts the labels there
    // too.
    row->setContentsMargins(
        sideMargin - LinkButton::ringSpace, verticalMargin, sideMargin, verticalMargin);
    row->setSpacing(rowSpacing);
    row->addLayout(summary);
    row->addStretch();
    row->addWidget(m_compress, 0, Qt::AlignVCenter);

    connect(m_clearFinished, &QPushButton::clicked, this, [this] { m_queue.removeFinished(); });
    // The running flag matters as well as the items: it decides whether Clear Finished and the
    // compress button are available.
    connect(&m_queue, &CompressionQueue::itemsChanged, this, &ActionBar::showQueue);
    connect(&m_queue, &CompressionQueue::isRunningChanged, this, &ActionBar::showQueue);
    showQueue();
}

QString ActionBar::countText(qsizetype count)
{
    // Only exactly 1 is singular; 0 gives "0 files".
    if (count == 1) {
        return tr("1 file");
    }
    return tr("%1 files").arg(count);
}

QString ActionBar::savedText(qint64 totalSaved)
{
    // Zero or negative totals give an empty string, which showQueue uses to hide both the saved
    // label and its separator.
    if (totalSaved <= 0) {
        return QString();
    }
    return tr("Saved %1").arg(formatByteCount(totalSaved));
}

QString ActionBar::summary() const
{
    // This follows the hidden state that showQueue set, so the separator appears only when the
    // saved text does.
    if (m_saved->isHidden()) {
        return m_count->text();
    }
    // For example "3 files · Saved …", with the middle dot spaced on both sides.
    return m_count->text() % u" \u00B7 " % m_saved->text();
}

void ActionBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The base class handles the event first. Recolouring then recomputes the label colours from
    // the new palette.
    if (event->type() == QEvent::PaletteChange) {
        colourTexts();
    }
}

void ActionBar::showQueue()
{
    m_count->setText(countText(m_queue.items().size()));
    const QString saved = savedText(m_queue.totalSaved());
    m_saved->setText(saved);
    m_saved->setHidden(saved.isEmpty());
    m_separator->setHidden(saved.isEmpty());
    // Available only while nothing runs and at least one finished item exists.
    m_clearFinished->setEnabled(!m_queue.isRunning() && m_queue.hasFinishedItems());
    m_compress->setState(m_queue.waitingCount(), m_queue.isRunning());
}

void ActionBar::colourTexts()
{
    // Writes the colour into each label's own palette, as WindowText, and makes that role the
    // foreground.
    const auto colour = [](QLabel* label, const QColor& text) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, text);
        label->setPalette(palette);
        label->setForegroundRole(QPalette::WindowText);
    };
    colour(m_count, secondaryTextColor(palette()));
    colour(m_separator, secondaryTextColor(palette()));
    colour(m_saved, Brand::success().resolve(palette()));
}

} // namespace skervo
