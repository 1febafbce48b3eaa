#pragma once

// The row of one queued file in the window's list: document icon, file name, a status line that
// follows the item's status, a reveal button once the file is done and a preview button. The
// delegate paints each row from its index's data alone (QueueListModel::ItemRole), so only the
// rows in view cost anything; its texts come from RowTexts. Its two buttons are painted too and
// answer clicks through a filter on the list's viewport; it reports them as signals and changes
// nothing itself. A compressing row's bar glides to each new fraction. Main thread only.
//
// Each row spans the list's width: 16 points of margin at both sides, the row, and a divider
// along its bottom edge.

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QUuid>

#include "CompressionQueue.h"

class QAbstractItemView;
class QMouseEvent;

namespace skervo
{

class BrandProgressBar;

class ItemRow : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using Item = CompressionQueue::Item;

    static constexpr qreal sideMargin = 16;
    static constexpr qreal verticalPadding = 10;
    static constexpr qreal spacing = 12;
    static constexpr qreal iconSize = 32;
    static constexpr qreal minimumSpacer = 8;
    static constexpr qreal nameStatusSpacing = 4;
    static constexpr qreal progressPadding = 3;
    static constexpr qreal dividerWidth = 1;

    enum class Button
    {
        None,
        Reveal,
        Preview
    };

    // Where each piece of a row goes within the list item's rectangle.
    struct Layout
    {
        QRectF row;       // between the side margins, above the divider
        QRectF selection; // the tinted field behind a selected row
        QRectF icon;
        QRectF name;
        QRectF status; // the status text, or the progress bar with its padding
        QRectF reveal; // null when the row has no reveal button
        QRectF preview;
        QRectF divider;
    };

    explicit ItemRow(QObject* parent = nullptr);

    // Sets this delegate on the view and lets it follow the pointer for the buttons' hover.
    void attachTo(QAbstractItemView& view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index)
        const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(
        QHelpEvent* event,
        QAbstractItemView* view,
        const QStyleOptionViewItem& option,
        const QModelIndex& index) override;

    // The name on one line, its middle replaced by an ellipsis when it is wider than `width`.
    static QString elidedName(const QString& name, const QFont& font, qreal width);
    // A failure message broken into at most two lines of `width`, the last cut at its end.
    static QStringList failureLines(const QString& message, const QFont& font, qreal width);

    static QFont nameFont(const QFont& body);
    static QFont captionFont(const QFont& body);

    static Layout layout(const QStyleOptionViewItem& option, const Item& item);
    static Button buttonAt(const QStyleOptionViewItem& option, const Item& item, QPointF pos);

    // The bar of a compressing row once painted, for a caller that drives its glide.
    BrandProgressBar* progressBar(const QUuid& id) const;

signals:
    void previewRequested(const QUuid& id);
    void revealRequested(const QUrl& output);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setHovered(QAbstractItemView* view, const QModelIndex& index, Button button);
    void repaint(QAbstractItemView* view, const QModelIndex& index) const;
    bool
    handleMouse(QMouseEvent* event, const QStyleOptionViewItem& option, const QModelIndex& index);
    // The bar of a compressing row, made at its first paint and moved to each new fraction.
    BrandProgressBar& barFor(const QModelIndex& index, const QUuid& id, double fraction) const;
    void dropBar(const QUuid& id) const;

    QPersistentModelIndex m_hoveredIndex;
    Button m_hoveredButton = Button::None;
    QPersistentModelIndex m_pressedIndex;
    Button m_pressedButton = Button::None;
    QPointer<QAbstractItemView> m_view;
    mutable QHash<QUuid, BrandProgressBar*> m_bars;
};

} // namespace skervo
