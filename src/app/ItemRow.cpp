/*
 * An item delegate that paints each queue row: the PDF icon, the name, a status line or progress
 * bar, an optional reveal button and a Preview or Compare button. The static layout function is
 * the single source of row geometry, so painting, sizing, hit testing and tooltips all agree.
 * attachTo installs the delegate and filters the viewport's mouse and hover events; the hovered
 * and pressed row and button are held in persistent indexes that paint reads. One BrandProgressBar
 * per item id lives in m_bars: it is created when a compressing row is painted and dropped when
 * that row paints in any other state. Clicks emit previewRequested or revealRequested only when
 * press and release land on the same button of the same row.
 */
#include "ItemRow.h"

#include <algorithm>
#include <cmath>

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QToolTip>

#include "Brand.h"
#include "FocusRing.h"
#include "QueueListModel.h"
#include "RowTexts.h"
#include "Symbols.h"
#include "TextStyle.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

using Item = CompressionQueue::Item;

// Sizes are in pixels and the opacities are alpha values from 0 to 1.
constexpr qreal buttonPadding = 8;
constexpr qreal buttonLabelSpacing = 4;
constexpr qreal buttonVerticalPadding = 4;
constexpr qreal revealSide = 22;
constexpr qreal revealSymbolSide = 16;
constexpr qreal selectionOutset = 8;
constexpr qreal selectionInset = 3;
constexpr qreal selectionRadius = 8;
constexpr qreal selectionOpacity = 0.7;
constexpr qreal dividerOpacity = 0.12;
// The fraction of the way from the list's base colour towards its text colour used for the preview
// bezel at rest, hovered and pressed.
constexpr qreal previewShade = 0.04;
constexpr qreal previewHoverShade = 0.065;
constexpr qreal previewPressedShade = 0.085;
constexpr qreal previewBorderOpacity = 0.25;
constexpr qreal previewBezelRadius = 4;

// The Secondary case breaks out to the shared return, which also covers any value outside the
// enum.
QColor toneColour(RowTexts::Tone tone, const QPalette& palette)
{
    switch (tone) {
    case RowTexts::Tone::Success:
        return Brand::success().resolve(palette);
    case RowTexts::Tone::Failure:
        return failureTextColor(palette);
    case RowTexts::Tone::Secondary:
        break;
    }
    return secondaryTextColor(palette);
}

// Returns nothing when the index carries no ItemRole data convertible to an Item, an invalid index
// included; callers then skip the row or fall back to the base class.
std::optional<Item> itemOf(const QModelIndex& index)
{
    const QVariant data = index.data(QueueListModel::ItemRole);
    if (!data.canConvert<Item>()) {
        return std::nullopt;
    }
    return data.value<Item>();
}

// The eye symbol is a square as tall as a line of text: with a line height of 16, spacing of 4 and
// a title 50 wide, this gives 70.
qreal previewLabelWidth(const QFontMetricsF& metrics, const QString& title)
{
    return metrics.height() + buttonLabelSpacing + metrics.horizontalAdvance(title);
}

// As wide for "Preview" as for "Compare", so the reveal button beside it stands at the same
// place on every row.
QSizeF previewButtonSize(const QFont& body)
{
    // With the widest title at 70 and a line height of 16, the button is ceil(16 + 70) = 86 wide
    // and ceil(16 + 8) = 24 tall.
    const QFontMetricsF metrics(body);
    qreal label = 0;
    for (const QString& title : RowTexts::previewTitles()) {
        label = std::max(label, previewLabelWidth(metrics, title));
    }
    return {
        std::ceil(2 * buttonPadding + label),
        std::ceil(metrics.height() + 2 * buttonVerticalPadding)};
}

// Has to match what paintProgress and paintStatusLine draw: a compressing item gets the bar plus
// padding above and below, a failed item one caption line per line from failureLines at this
// width, and any other item a single line.
qreal statusHeight(const Item& item, const QFont& caption, qreal width)
{
    if (std::holds_alternative<Item::Compressing>(item.status)) {
        return BrandProgressBar::barHeight + 2 * ItemRow::progressPadding;
    }
    const QFontMetricsF metrics(caption);
    if (const auto* failed = std::get_if<Item::Failed>(&item.status)) {
        return metrics.height()
               * qreal(ItemRow::failureLines(failed->message, caption, width).size());
    }
    return metrics.height();
}

// Rebuilds an option for an index outside painting, for hit testing in the event filter; rect,
// font and widget are enough for layout, which ignores selection state.
QStyleOptionViewItem optionFor(const QAbstractItemView& view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = view.visualRect(index);
    option.font = view.font();
    option.widget = &view;
    return option;
}

// Null when option.widget is not an item view, so callers must check before using it.
QAbstractItemView* viewOf(const QStyleOptionViewItem& option)
{
    return qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
}

void paintSelection(QPainter& painter, const QRectF& field, const QPalette& palette)
{
    QColor fill = Brand::indigoSoft().resolve(palette);
    fill.setAlphaF(selectionOpacity);
    QPainterPath shape;
    shape.addRoundedRect(field, selectionRadius, selectionRadius);
    painter.fillPath(shape, fill);
}

// The clip keeps the fixed-width bar from spilling out when the status column is narrower than the
// bar.
void paintProgress(
    QPainter& painter,
    const ItemRow::Layout& layout,
    qreal fillWidth,
    const QStyleOptionViewItem& option)
{
    painter.save();
    painter.setClipRect(layout.status);
    const QRectF bar(
        layout.status.left(),
        layout.status.top() + ItemRow::progressPadding,
        BrandProgressBar::barWidth,
        BrandProgressBar::barHeight);
    BrandProgressBar::paint(painter, bar, fillWidth, option.palette);
    painter.restore();
}

void paintStatusLine(
    QPainter& painter,
    const ItemRow::Layout& layout,
    const Item& item,
    const QStyleOptionViewItem& option)
{
    // Statuses without a line leave the status area blank.
    const auto line = RowTexts::statusLine(item);
    if (!line) {
        return;
    }
    QFont font = ItemRow::captionFont(option.font);
    if (line->semibold) {
        font.setWeight(QFont::DemiBold);
    }
    painter.setFont(font);
    painter.setPen(toneColour(line->tone, option.palette));
    const QFontMetricsF metrics(font);
    // Failures wrap with the same function statusHeight used to size the area, so every line fits
    // inside it; other tones stay on one line, elided at the right.
    const QStringList lines =
        line->tone == RowTexts::Tone::Failure
            ? ItemRow::failureLines(line->text, font, layout.status.width())
            : QStringList{metrics.elidedText(line->text, Qt::ElideRight, layout.status.width())};
    QRectF lineRect(layout.status.topLeft(), QSizeF(layout.status.width(), metrics.height()));
    // Lines are stacked one caption height apart, starting at the top of the status area.
    for (const QString& text : lines) {
        painter.drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        lineRect.translate(0, metrics.height());
    }
}

void paintRevealButton(
    QPainter& painter, const QRectF& rect, bool pressed, const QStyleOptionViewItem& option)
{
    // A pressed reveal button shows in the full text colour, otherwise in the secondary colour.
    const QColor colour =
        pressed ? option.palette.color(QPalette::Text) : secondaryTextColor(option.palette);
    QRectF symbol(0, 0, revealSymbolSide, revealSymbolSide);
    symbol.moveCenter(rect.center());
    Symbols::paint(painter, u"folder", symbol, colour);
}

// The bordered button's bezel, drawn here rather than by the style so the indigo title keeps
// 4.5:1 or more on it in both appearances, whatever the style: the list's background with a
// little of the text colour in it.
void paintPreviewBezel(QPainter& painter, const QRectF& rect, qreal shade, const QPalette& palette)
{
    // Mixes each channel separately: with a shade of 0.04, a base of 255 and text of 0 gives 255 −
    // 255 × 0.04 = 244.8, rounded to 245.
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const auto mix = [shade](int from, int to) { return qRound(from + (to - from) * shade); };
    const QColor fill(
        mix(base.red(), text.red()),
        mix(base.green(), text.green()),
        mix(base.blue(), text.blue()));
    QColor border = text;
    // The border is the text colour at 0.25 alpha, and the half-pixel inset lines the 1-pixel pen
    // up with the pixel grid.
    border.setAlphaF(previewBorderOpacity);
    painter.save();
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(
        rect.adjusted(0.5, 0.5, -0.5, -0.5), previewBezelRadius, previewBezelRadius);
    painter.restore();
}

void paintPreviewButton(
    QPainter& painter,
    const QRectF& rect,
    const QString& title,
    ItemRow::Button hovered,
    ItemRow::Button pressed,
    const QStyleOptionViewItem& option)
{
    // Pressed takes precedence over hovered, and hovered over the resting shade.
    const qreal shade = pressed == ItemRow::Button::Preview   ? previewPressedShade
                        : hovered == ItemRow::Button::Preview ? previewHoverShade
                                                              : previewShade;
    paintPreviewBezel(painter, rect, shade, option.palette);

    const QColor tint = Brand::indigo().resolve(option.palette);
    const QFontMetricsF metrics(option.font);
    const qreal symbolSide = metrics.height();
    // Computed the same way as in previewButtonSize, so the symbol and title fit and are centred
    // as one block in the button.
    const qreal labelWidth = previewLabelWidth(metrics, title);
    const QRectF label(rect.center().x() - labelWidth / 2, rect.top(), labelWidth, rect.height());
    QRectF symbol(label.left(), rect.center().y() - symbolSide / 2, symbolSide, symbolSide);
    // The symbol is drawn 1 pixel inside its square on every side.
    Symbols::paint(painter, u"eye", symbol.adjusted(1, 1, -1, -1), tint);
    painter.setFont(option.font);
    painter.setPen(tint);
    const QRectF text = label.adjusted(symbolSide + buttonLabelSpacing, 0, 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
}

} // namespace

ItemRow::ItemRow(QObject* parent)
    : QStyledItemDelegate(parent)
{}

// Mouse tracking delivers moves with no button held, WA_Hover makes the viewport receive hover
// events, and the filter sits on the viewport, where mouse events arrive. m_view is kept so
// progress bars can repaint their rows.
void ItemRow::attachTo(QAbstractItemView& view)
{
    m_view = &view;
    view.setItemDelegate(this);
    view.setMouseTracking(true);
    view.viewport()->setAttribute(Qt::WA_Hover);
    view.viewport()->installEventFilter(this);
}

QString ItemRow::elidedName(const QString& name, const QFont& font, qreal width)
{
    return QFontMetricsF(font).elidedText(name, Qt::ElideMiddle, width);
}

// Newlines become line separators, so QTextLayout breaks there while keeping a single paragraph.
// Lines are laid out until one more than failureLineLimit exists; if that extra line is found, the
// last kept line takes all the remaining text, with separators turned into spaces, elided at the
// right.
QStringList ItemRow::failureLines(const QString& message, const QFont& font, qreal width)
{
    // A zero or negative width is raised to 1, so the layout still receives a positive line width.
    width = std::max<qreal>(width, 1);
    QString text = message;
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrapping);
    QList<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.append(line.textStart());
        // Stopping one line past the limit is enough to tell whether the text overflows without
        // laying out the rest.
        if (starts.size() > RowTexts::failureLineLimit) {
            break;
        }
    }
    layout.endLayout();

    QStringList lines;
    for (int i = 0; i < std::min<int>(int(starts.size()), RowTexts::failureLineLimit); ++i) {
        const bool last = i == RowTexts::failureLineLimit - 1;
        // A line ends where the next one starts, or at the end of the text for the last line.
        const int end = i + 1 < starts.size() ? starts[i + 1] : int(text.size());
        QString piece = last ? text.mid(starts[i]) : text.mid(starts[i], end - starts[i]);
        // Separators left inside a piece become spaces, and trimming removes the whitespace left
        // at each break.
        piece.replace(QChar::LineSeparator, u' ');
        if (last && starts.size() > RowTexts::failureLineLimit) {
            piece = QFontMetricsF(font).elidedText(piece, Qt::ElideRight, width);
        }
        lines.append(piece.trimmed());
    }
    return lines;
}

QFont ItemRow::nameFont(const QFont& body)
{
    QFont font = body;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont ItemRow::captionFont(const QFont& body)
{
    return scaledFont(body, captionScale);
}

// The row excludes the side margins and the divider along the bottom, and the selection reaches
// selectionOutset beyond the row sideways while staying selectionInset inside it vertically. The
// preview button sits at the right, the reveal button to its left when the status has one, and the
// name and status column fills the space between the icon and these buttons, centred vertically as
// one block.
ItemRow::Layout ItemRow::layout(const QStyleOptionViewItem& option, const Item& item)
{
    Layout result;
    const QRectF bounds(option.rect);
    result.divider =
        QRectF(bounds.left(), bounds.bottom() - dividerWidth, bounds.width(), dividerWidth);
    result.row = QRectF(
        bounds.left() + sideMargin,
        bounds.top(),
        std::max<qreal>(0, bounds.width() - 2 * sideMargin),
        std::max<qreal>(0, bounds.height() - dividerWidth));
    result.selection =
        result.row.adjusted(-selectionOutset, selectionInset, selectionOutset, -selectionInset);
    const QRectF content = result.row.adjusted(0, verticalPadding, 0, -verticalPadding);
    const qreal middle = content.center().y();

    // The icon is 0.8 times as wide as it is tall.
    result.icon = QRectF(content.left(), middle - iconSize / 2, iconSize * 0.8, iconSize);
    const QSizeF preview = previewButtonSize(option.font);
    result.preview =
        QRectF(QPointF(content.right() - preview.width(), middle - preview.height() / 2), preview);
    qreal trailing = result.preview.left();
    if (RowTexts::hasRevealButton(item.status)) {
        result.reveal = QRectF(
            trailing - spacing - revealSide, middle - revealSide / 2, revealSide, revealSide);
        trailing = result.reveal.left();
    }

    const qreal textLeft = result.icon.right() + spacing;
    // Keeps two spacings and minimumSpacer clear of the buttons, clamped at 0 for very narrow
    // rows.
    const qreal textWidth = std::max<qreal>(0, trailing - 2 * spacing - minimumSpacer - textLeft);
    const qreal nameHeight = QFontMetricsF(nameFont(option.font)).height();
    // Depends on the width, because a failure message wraps to more lines as the column narrows.
    const qreal status = statusHeight(item, captionFont(option.font), textWidth);
    const qreal top = middle - (nameHeight + nameStatusSpacing + status) / 2;
    result.name = QRectF(textLeft, top, textWidth, nameHeight);
    result.status = QRectF(textLeft, result.name.bottom() + nameStatusSpacing, textWidth, status);
    return result;
}

// Preview is tested first, and the reveal rect only when the layout placed one; everything else
// counts as no button.
ItemRow::Button ItemRow::buttonAt(const QStyleOptionViewItem& option, const Item& item, QPointF pos)
{
    const Layout rects = layout(option, item);
    if (rects.preview.contains(pos)) {
        return Button::Preview;
    }
    if (!rects.reveal.isNull() && rects.reveal.contains(pos)) {
        return Button::Reveal;
    }
    return Button::None;
}

void ItemRow::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Rows without item data are left unpainted.
    const auto item = itemOf(index);
    if (!item) {
        return;
    }
    const Layout rects = layout(option, *item);
    // The recorded hover and press apply only to the row they were recorded on.
    const Button hovered = index == m_hoveredIndex ? m_hoveredButton : Button::None;
    const Button pressed = index == m_pressedIndex ? m_pressedButton : Button::None;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (option.state & QStyle::State_Selected) {
        paintSelection(*painter, rects.selection, option.palette);
    }
    // The row the keys act on, while the list holds the focus.
    if (option.state & QStyle::State_HasFocus) {
        paintFocusRing(*painter, rects.selection, selectionRadius, focusRingColor(option.palette));
    }
    PDFFileIcon::paint(*painter, rects.icon, iconSize, option.palette);

    const QFont name = nameFont(option.font);
    painter->setFont(name);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(
        rects.name,
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        elidedName(RowTexts::fileName(*item), name, rects.name.width()));
    // A compressing row gets its bar, created or updated with the current fraction, and the bar's
    // shown width is painted. Any other state drops the bar, so a finished item frees it on its
    // next paint; when there is no bar the drop does nothing.
    if (const auto* compressing = std::get_if<Item::Compressing>(&item->status)) {
        const BrandProgressBar& bar = barFor(index, item->id, compressing->fraction);
        paintProgress(*painter, rects, bar.shownFillWidth(), option);
    } else {
        dropBar(item->id);
        paintStatusLine(*painter, rects, *item, option);
    }

    if (!rects.reveal.isNull()) {
        paintRevealButton(*painter, rects.reveal, pressed == Button::Reveal, option);
    }
    paintPreviewButton(
        *painter, rects.preview, RowTexts::previewTitle(item->status), hovered, pressed, option);

    QColor divider = option.palette.color(QPalette::Text);
    divider.setAlphaF(dividerOpacity);
    painter->fillRect(rects.divider, divider);
    painter->restore();
}

// Falls back to the base class for rows without an item.
QSize ItemRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto item = itemOf(index);
    if (!item) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    QStyleOptionViewItem sized = option;
    const QAbstractItemView* view = viewOf(option);
    if (view) {
        // Uses the viewport's width, so the height is measured with failure messages wrapped as
        // they will be when painted.
        sized.rect.setWidth(view->viewport()->width());
    }
    const Layout rects = layout(sized, *item);
    const qreal column = rects.name.height() + nameStatusSpacing + rects.status.height();
    // The height is the tallest of the icon, the name and status column, and the preview button,
    // plus padding and the divider.
    const qreal content = std::max({iconSize, column, rects.preview.height()});
    // Always leaves room for a reveal button, even on rows that have none, so the minimum width is
    // the same for every row.
    const qreal minimumWidth = 2 * sideMargin + rects.icon.width() + 3 * spacing + minimumSpacer
                               + rects.preview.width() + revealSide + spacing;
    return QSize(
        std::max(sized.rect.width(), int(std::ceil(minimumWidth))),
        int(std::ceil(content + 2 * verticalPadding + dividerWidth)));
}

// Only the left button can hit a row button; any other button counts as a miss. A press on a
// button is recorded and taken from the view, while a press elsewhere is left to it. A release
// clears the recorded press, repaints that row, and emits only when it lands on the same button of
// the same row it was pressed on.
bool ItemRow::handleMouse(
    QMouseEvent* event, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    const auto item = itemOf(index);
    const Button button = item && event->button() == Qt::LeftButton
                              ? buttonAt(option, *item, event->position())
                              : Button::None;
    QAbstractItemView* view = viewOf(option);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (button == Button::None) {
            return false;
        }
        m_pressedIndex = index;
        m_pressedButton = button;
        repaint(view, index);
        return true;
    case QEvent::MouseButtonDblClick:
        // The first click of the pair has pressed the button already.
        return button != Button::None;
    case QEvent::MouseButtonRelease: {
        // A release over a different row does not count as a release of the pressed button.
        const Button pressed = index == m_pressedIndex ? m_pressedButton : Button::None;
        const QModelIndex pressedIndex = m_pressedIndex;
        const bool wasPressed = m_pressedButton != Button::None;
        m_pressedIndex = QPersistentModelIndex();
        m_pressedButton = Button::None;
        repaint(view, pressedIndex);
        if (item && pressed != Button::None && pressed == button) {
            if (button == Button::Preview) {
                emit previewRequested(item->id);
            } else if (const auto* done = std::get_if<Item::Done>(&item->status)) {
                emit revealRequested(done->output);
            }
        }
        // A release is also consumed whenever a press was recorded, so the view never sees the
        // second half of a click it did not receive.
        return wasPressed || button != Button::None;
    }
    default:
        return false;
    }
}

// Button tooltips come first, then the full name when the row shows it shortened; any other
// position hides the tooltip.
bool ItemRow::helpEvent(
    QHelpEvent* event,
    QAbstractItemView* view,
    const QStyleOptionViewItem& option,
    const QModelIndex& index)
{
    const auto item = itemOf(index);
    if (!item || event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const Layout rects = layout(option, *item);
    switch (buttonAt(option, *item, event->pos())) {
    case Button::Preview:
        QToolTip::showText(
            event->globalPos(), RowTexts::previewHelp(item->status), view, rects.preview.toRect());
        return true;
    case Button::Reveal:
        QToolTip::showText(event->globalPos(), RowTexts::revealHelp(), view, rects.reveal.toRect());
        return true;
    case Button::None:
        break;
    }
    // A name cut short in the row shows in full.
    const QString name = RowTexts::fileName(*item);
    if (elidedName(name, nameFont(option.font), rects.name.width()) != name) {
        QToolTip::showText(event->globalPos(), name, view, rects.row.toRect());
        return true;
    }
    // Hides any tooltip still showing and ignores the event, so no tooltip from an earlier
    // position stays on screen.
    QToolTip::hideText();
    event->ignore();
    return false;
}

bool ItemRow::eventFilter(QObject* watched, QEvent* event)
{
    // Acts only on a viewport whose parent is an item view; any other watched object goes to the
    // base class.
    auto* view = watched ? qobject_cast<QAbstractItemView*>(watched->parent()) : nullptr;
    if (!view || watched != view->viewport()) {
        return QStyledItemDelegate::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove: {
        const QPointF pos = event->type() == QEvent::MouseMove
                                ? static_cast<QMouseEvent*>(event)->position()
                                : static_cast<QHoverEvent*>(event)->position();
        const QModelIndex index = view->indexAt(pos.toPoint());
        const auto item = itemOf(index);
        setHovered(
            view, index, item ? buttonAt(optionFor(*view, index), *item, pos) : Button::None);
        // Returns false, so the view still receives the move for its own handling.
        return false;
    }
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHovered(view, QModelIndex(), Button::None);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        // Taken here, before the view sees them, so a click on a button neither selects the
        // row nor counts as a click or double click on it.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = view->indexAt(mouse->position().toPoint());
        // Presses and double clicks outside every row go to the view, while a release there is
        // routed to the pressed row so its state is cleared.
        if (!index.isValid() && event->type() != QEvent::MouseButtonRelease) {
            return false;
        }
        const QModelIndex target = index.isValid() ? index : QModelIndex(m_pressedIndex);
        if (!target.isValid()) {
            return false;
        }
        return handleMouse(mouse, optionFor(*view, target), target);
    }
    default:
        return QStyledItemDelegate::eventFilter(watched, event);
    }
}

// Nothing happens when neither the row nor the button changes; otherwise both the old and the new
// row are repainted, so the old highlight disappears.
void ItemRow::setHovered(QAbstractItemView* view, const QModelIndex& index, Button button)
{
    if (index == m_hoveredIndex && button == m_hoveredButton) {
        return;
    }
    const QModelIndex previous = m_hoveredIndex;
    m_hoveredIndex = index;
    m_hoveredButton = button;
    repaint(view, previous);
    repaint(view, index);
}

void ItemRow::repaint(QAbstractItemView* view, const QModelIndex& index) const
{
    // A null view or an invalid index, such as an empty previous hover, repaints nothing.
    if (view && index.isValid()) {
        view->viewport()->update(view->visualRect(index));
    }
}

BrandProgressBar* ItemRow::progressBar(const QUuid& id) const
{
    return m_bars.value(id);
}

// Keeps one bar per item id. A new bar starts at the current fraction and is parented to the
// delegate, so it is deleted along with it. The persistent index in the lambda keeps pointing at
// the row as rows move; once the row is removed, the index turns invalid and repaint does nothing.
BrandProgressBar& ItemRow::barFor(const QModelIndex& index, const QUuid& id, double fraction) const
{
    BrandProgressBar* bar = m_bars.value(id);
    if (bar == nullptr) {
        // Parented to the delegate, which is not const here; the bar is only its painting state.
        bar = new BrandProgressBar(fraction, const_cast<ItemRow*>(this));
        m_bars.insert(id, bar);
        const QPersistentModelIndex row(index);
        connect(bar, &BrandProgressBar::shownFillWidthChanged, this, [this, row] {
            repaint(m_view, row);
        });
    }
    bar->setValue(fraction);
    return *bar;
}

void ItemRow::dropBar(const QUuid& id) const
{
    // Removing the bar from the map first means the next barFor for this id creates a fresh bar;
    // deleteLater defers the destruction to the event loop.
    if (BrandProgressBar* bar = m_bars.take(id)) {
        bar->deleteLater();
    }
}

} // namespace skervo
