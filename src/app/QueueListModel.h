#pragma once

// The items of one window's CompressionQueue as a flat list model for the window's list view.
// The model keeps its own copy of the items and turns each change that the queue announces into
// row insertions, removals and data changes, so views keep their selection and scroll position
// while statuses change. Main thread only; the queue must outlive the model.

#include <QAbstractListModel>
#include <QList>
#include <QMetaType>
#include <QUuid>

#include "CompressionQueue.h"

namespace skervo
{

class QueueListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueListModel)

public:
    enum Role
    {
        ItemRole = Qt::UserRole, // the whole CompressionQueue::Item, which the row paints
    };

    explicit QueueListModel(const CompressionQueue& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Qt::DisplayRole and Qt::AccessibleTextRole give the file name,
    // Qt::AccessibleDescriptionRole the status as the row shows it.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const CompressionQueue::Item& item(int row) const;
    // The row of the item with this id; an invalid index when none is listed.
    QModelIndex indexOf(const QUuid& id) const;

private:
    void followQueue();
    void removeMissingRows(const QList<CompressionQueue::Item>& current);
    void appendNewRows(const QList<CompressionQueue::Item>& current);
    void refreshChangedRows(const QList<CompressionQueue::Item>& current);

    const CompressionQueue& m_queue;
    QList<CompressionQueue::Item> m_items;
};

} // namespace skervo

Q_DECLARE_METATYPE(skervo::CompressionQueue::Item)
