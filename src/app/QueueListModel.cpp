/*
 * Keeps its own copy of the queue's items and, on each itemsChanged, brings that copy in line with
 * the queue. followQueue first checks whether the change is only removals plus appends at the end.
 * If so, it removes the missing rows, appends the new ones, then emits dataChanged for rows whose
 * content differs; otherwise it resets the whole model. That order matters: after removal and
 * appending, the copy lists the same ids in the same order as the queue, so the last step can
 * compare the two lists row by row.
 */
#include "QueueListModel.h"

#include <algorithm>
#include <variant>

#include <QSet>

#include "RowTexts.h"

namespace skervo
{

namespace
{

using Item = CompressionQueue::Item;

// Two statuses are equal only when they hold the same alternative with equal fields; any two
// different alternatives fall through to the template and compare unequal.
struct StatusesEqual
{
    bool operator()(Item::Waiting, Item::Waiting) const
    {
        return true;
    }
    bool operator()(const Item::Compressing& a, const Item::Compressing& b) const
    {
        return a.fraction == b.fraction;
    }
    bool operator()(const Item::Done& a, const Item::Done& b) const
    {
        return a.result == b.result;
    }
    bool operator()(const Item::Failed& a, const Item::Failed& b) const
    {
        return a.message == b.message;
    }
    template <typename A, typename B>
    bool operator()(const A&, const B&) const
    {
        return false;
    }
};

// Rows whose items match here get no dataChanged, so unchanged rows are not repainted.
bool sameContent(const Item& a, const Item& b)
{
    return a.id == b.id && a.url == b.url && a.originalSize == b.originalSize
           && std::visit(StatusesEqual{}, a.status, b.status);
}

QSet<QUuid> idsOf(const QList<Item>& items)
{
    QSet<QUuid> ids;
    for (const Item& item : items) {
        ids.insert(item.id);
    }
    return ids;
}

// Whether `current` is `previous` with some items taken out and others appended at the end:
// the only changes the queue makes. Anything else is answered with a reset.
bool isRemovalAndAppend(const QList<Item>& previous, const QList<Item>& current)
{
    // For example, previous A B C and current A C D: B is skipped, A and C match current[0] and
    // current[1], and D is new, so the result is true. Previous A B with current B A fails at A,
    // because current[0] is B.
    const QSet<QUuid> currentIds = idsOf(current);
    qsizetype next = 0;
    for (const Item& item : previous) {
        if (!currentIds.contains(item.id)) {
            continue;
        }
        if (next >= current.size() || current[next].id != item.id) {
            return false;
        }
        ++next;
    }
    const QSet<QUuid> previousIds = idsOf(previous);
    return std::none_of(current.begin() + next, current.end(), [&](const Item& item) {
        return previousIds.contains(item.id);
    });
}

} // namespace

QueueListModel::QueueListModel(const CompressionQueue& queue, QObject* parent)
    : QAbstractListModel(parent)
    , m_queue(queue)
    , m_items(queue.items())
{
    connect(&queue, &CompressionQueue::itemsChanged, this, &QueueListModel::followQueue);
}

int QueueListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant QueueListModel::data(const QModelIndex& index, int role) const
{
    // Rejects indexes of other models, rows out of range and indexes with a valid parent before
    // m_items is read.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Item& item = m_items[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return RowTexts::fileName(item);
    case Qt::AccessibleDescriptionRole:
        return RowTexts::accessibleStatus(item);
    case ItemRole:
        return QVariant::fromValue(item);
    default:
        return {};
    }
}

QHash<int, QByteArray> QueueListModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(ItemRole, "item");
    return names;
}

const CompressionQueue::Item& QueueListModel::item(int row) const
{
    return m_items.at(row);
}

QModelIndex QueueListModel::indexOf(const QUuid& id) const
{
    const auto found = std::find_if(
        m_items.begin(), m_items.end(), [&id](const Item& item) { return item.id == id; });
    return found == m_items.end() ? QModelIndex() : index(int(found - m_items.begin()));
}

void QueueListModel::followQueue()
{
    const QList<Item>& current = m_queue.items();
    // A reorder or an insertion in the middle cannot be expressed with the steps below.
    if (!isRemovalAndAppend(m_items, current)) {
        beginResetModel();
        m_items = current;
        endResetModel();
        return;
    }
    removeMissingRows(current);
    appendNewRows(current);
    refreshChangedRows(current);
}

void QueueListModel::removeMissingRows(const QList<Item>& current)
{
    const QSet<QUuid> currentIds = idsOf(current);
    // From the end, one contiguous run at a time, so the rows before a run keep their numbers.
    for (int last = int(m_items.size()) - 1; last >= 0; --last) {
        if (currentIds.contains(m_items[last].id)) {
            continue;
        }
        int first = last;
        while (first > 0 && !currentIds.contains(m_items[first - 1].id)) {
            --first;
        }
        beginRemoveRows(QModelIndex(), first, last);
        m_items.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }
}

void QueueListModel::appendNewRows(const QList<Item>& current)
{
    // After the removals, the kept items are a prefix of current, so everything past that prefix
    // is new.
    const int first = int(m_items.size());
    const int last = int(current.size()) - 1;
    if (last < first) {
        return;
    }
    beginInsertRows(QModelIndex(), first, last);
    m_items.append(current.mid(first));
    endInsertRows();
}

void QueueListModel::refreshChangedRows(const QList<Item>& current)
{
    for (int row = 0; row < int(m_items.size()); ++row) {
        // Rows line up with current by id here, so only status, URL and size changes are left to
        // detect.
        if (sameContent(m_items[row], current[row])) {
            continue;
        }
        m_items[row] = current[row];
        const QModelIndex changed = index(row);
        emit dataChanged(changed, changed);
    }
}

} // namespace skervo
