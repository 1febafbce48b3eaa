#pragma once

// The content of one window: it owns the window's batch queue and shows either the drop zone
// (no file listed) or the file list above the action bar. The whole content takes dropped PDF
// files, and the toolbar's "Add Files…" and the drop zone's "Choose Files…" open the PDF open
// panel. A row is selected by a click and previewed by a double click, by its preview button
// or by Space. Main thread only.
//
// The window that hosts a ContentView installs its toolbar:
//     window.setCentralWidget(view);
//     view->installToolbar(window);

#include <functional>
#include <optional>

#include <QList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include "CompressionQueue.h"

class QListView;
class QMenu;
class QModelIndex;
class QPoint;
class QMainWindow;
class QStackedLayout;

namespace skervo
{

class ActionBar;
class AppearanceSettings;
class DropZone;
class ListDropOutline;
class PreviewWindow;
class QueueListModel;
class Toolbar;

class ContentView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize minimumContentSize{520, 360};

    // Shows the open panel over `window` and calls `chosen` once with the URLs the user chose,
    // or with none when the panel was cancelled. It must not block.
    using OpenPanel =
        std::function<void(QWidget* window, const std::function<void(const QList<QUrl>&)>& chosen)>;
    // Shows a file in the file manager.
    using Revealer = std::function<void(const QUrl& file)>;

    explicit ContentView(AppearanceSettings& appearance, QWidget* parent = nullptr);
    // A run still going carries on until its files are written (see CompressionQueue).
    ~ContentView() override;

    CompressionQueue& queue() const
    {
        return *m_queue;
    }
    // Created with the view and hidden until installed in the hosting window, which then
    // owns it.
    Toolbar* toolbar() const
    {
        return m_toolbar;
    }
    void installToolbar(QMainWindow& window);

    // The system's PDF open panel unless a test puts its own in place.
    void setOpenPanel(OpenPanel panel);
    // Opens the panel; all chosen files reach the queue in one call. While the panel is shown
    // a second request is ignored.
    void chooseFiles();
    bool isImporting() const
    {
        return m_isImporting;
    }
    // The desktop's file manager unless a test puts its own in place.
    void setRevealer(Revealer revealer);

    bool isDropTargeted() const
    {
        return m_isDropTargeted;
    }
    std::optional<QUuid> selectedID() const
    {
        return m_selectedID;
    }
    // The listed item with the selected id; none once that item has left the queue.
    std::optional<CompressionQueue::Item> selectedItem() const;
    void select(const QUuid& id);
    // Selects the item and shows it in the preview window: a file that was made smaller
    // together with its input, compressed first; any other item's input alone.
    void preview(const CompressionQueue::Item& item);
    void previewSelected();
    std::optional<QUrl> previewURL() const
    {
        return m_previewURL;
    }
    QList<QUrl> previewURLs() const
    {
        return m_previewURLs;
    }

    DropZone* dropZone() const
    {
        return m_dropZone;
    }
    QListView* list() const
    {
        return m_list;
    }
    ActionBar* actionBar() const
    {
        return m_actionBar;
    }
    // The menu of a row's own commands, opened by the menu key, Shift+F10 or a right click;
    // null until first opened.
    QMenu* rowMenu() const
    {
        return m_rowMenu;
    }
    // Null until the first preview.
    PreviewWindow* previewWindow() const
    {
        return m_previewWindow;
    }
    // Whether the outline over the list is shown.
    bool showsListOutline() const;

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makeListFace();
    void showFace();
    void focusContent();
    void openRowMenu(const QModelIndex& index, const QPoint& at);
    void showSelection();
    void setDropTargeted(bool targeted);
    void showPreview();
    void followPreviewedItem();

    CompressionQueue* m_queue;
    Toolbar* m_toolbar;
    DropZone* m_dropZone;
    QListView* m_list = nullptr;
    QueueListModel* m_model = nullptr;
    ListDropOutline* m_listOutline = nullptr;
    ActionBar* m_actionBar = nullptr;
    QWidget* m_listFace;
    QStackedLayout* m_faces;
    PreviewWindow* m_previewWindow = nullptr;
    QMenu* m_rowMenu = nullptr;
    OpenPanel m_openPanel;
    Revealer m_revealer;

    bool m_isImporting = false;
    bool m_isDropTargeted = false;
    std::optional<QUuid> m_selectedID;
    std::optional<QUrl> m_previewURL;
    // The item the open preview was asked for, whose collection it follows.
    std::optional<QUuid> m_previewedID;
    QList<QUrl> m_previewURLs;
};

} // namespace skervo
