#include "ContentView.h"

#include <algorithm>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QKeyEvent>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ActionBar.h"
#include "ActionViews.h"
#include "Brand.h"
#include "DropZone.h"
#include "ItemRow.h"
#include "PreviewWindow.h"
#include "QueueListModel.h"
#include "Reveal.h"
#include "RowTexts.h"
#include "Toolbar.h"

using namespace Qt::StringLiterals;

namespace skervo
{

// A solid indigo outline drawn over the list while files are dragged over the window. It lets
// every click and drag through to the list beneath.
class ListDropOutline : public QWidget
{
public:
    static constexpr int inset = 4;
    static constexpr qreal radius = 10;
    static constexpr qreal lineWidth = 2;

    explicit ListDropOutline(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Brand::indigo().resolve(palette()), lineWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal edge = inset + lineWidth / 2;
        painter.drawRoundedRect(
            QRectF(rect()).adjusted(edge, edge, -edge, -edge),
            radius - lineWidth / 2,
            radius - lineWidth / 2);
    }
};

// The file list. Up, Down, Home, End, Page Up and Page Down move the window's selection and
// bring the newly selected row into view; the view's own selection stays off (see makeListFace).
// Return previews the selected row, and the menu key, Shift+F10 and a right click open a row's
// menu of its own commands.
class FileList : public QListView
{
public:
    struct Handlers
    {
        std::function<void(const QModelIndex&)> moved;
        std::function<void()> previewSelected;
        // The row the menu is for and where it opens, in global coordinates.
        std::function<void(const QModelIndex&, const QPoint&)> openMenu;
    };

    FileList(QWidget* parent, Handlers handlers)
        : QListView(parent)
        , m_handlers(std::move(handlers))
    {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (opensMenu(*event)) {
            event->accept();
            openMenuForCurrentRow();
            return;
        }
        if (previews(*event)) {
            event->accept();
            m_handlers.previewSelected();
            return;
        }
        const auto action = cursorAction(*event);
        if (!action) {
            QListView::keyPressEvent(event);
            return;
        }
        event->accept();
        // With no row selected the first step selects the first row, whatever row the view
        // keeps as its current one.
        const bool firstStep =
            !selectionModel()->hasSelection() && (*action == MoveUp || *action == MoveDown);
        const QModelIndex target =
            firstStep ? model()->index(0, 0) : moveCursor(*action, event->modifiers());
        if (target.isValid()) {
            m_handlers.moved(target);
        }
    }

    // The desktop sends one for the menu key as well, after the key press that opened the
    // menu already.
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        event->accept();
        if (event->reason() != QContextMenuEvent::Mouse) {
            if (QApplication::activePopupWidget() == nullptr) {
                openMenuForCurrentRow();
            }
            return;
        }
        const QModelIndex index = indexAt(event->pos());
        if (index.isValid()) {
            m_handlers.openMenu(index, event->globalPos());
        }
    }

private:
    static bool opensMenu(const QKeyEvent& event)
    {
        return event.key() == Qt::Key_Menu
               || (event.key() == Qt::Key_F10 && event.modifiers() == Qt::ShiftModifier);
    }

    static bool previews(const QKeyEvent& event)
    {
        const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
        return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
               && modifiers == Qt::NoModifier;
    }

    // The selected row, else the one the keys start from; the menu opens over its name.
    void openMenuForCurrentRow()
    {
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        const QModelIndex index = selected.isEmpty() ? currentIndex() : selected.constFirst();
        if (!index.isValid()) {
            return;
        }
        scrollTo(index);
        const QRect row = visualRect(index);
        const QPoint at(row.left() + row.height(), row.center().y());
        m_handlers.openMenu(index, viewport()->mapToGlobal(at));
    }

    static std::optional<CursorAction> cursorAction(const QKeyEvent& event)
    {
        if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            return std::nullopt;
        }
        switch (event.key()) {
        case Qt::Key_Up:
            return MoveUp;
        case Qt::Key_Down:
            return MoveDown;
        case Qt::Key_Home:
            return MoveHome;
        case Qt::Key_End:
            return MoveEnd;
        case Qt::Key_PageUp:
            return MovePageUp;
        case Qt::Key_PageDown:
            return MovePageDown;
        default:
            return std::nullopt;
        }
    }

    Handlers m_handlers;
};

namespace
{

bool carriesFileURLs(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

void showPDFOpenPanel(QWidget* window, const std::function<void(const QList<QUrl>&)>& chosen)
{
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // By type rather than by a name pattern, so that "Scan.PDF" is offered too.
    dialog->setMimeTypeFilters({u"application/pdf"_s});
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int result) {
        chosen(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>());
    });
    dialog->open();
}

// Always a copy: a source that proposed a move must never take the input away.
void acceptAsCopy(QDropEvent* event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// A file that was made smaller together with its input, compressed first; any other item's
// input alone.
QList<QUrl> previewCollection(const CompressionQueue::Item& item)
{
    const auto* done = std::get_if<CompressionQueue::Item::Done>(&item.status);
    if (done == nullptr || done->result.keptOriginal) {
        return {item.url};
    }
    return {done->output, item.url};
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

ContentView::ContentView(AppearanceSettings& appearance, QWidget* parent)
    : QWidget(parent)
    , m_queue(new CompressionQueue(this))
    , m_toolbar(new Toolbar(*m_queue, appearance, this))
    , m_dropZone(new DropZone(this))
    , m_listFace(makeListFace())
    , m_faces(new QStackedLayout(this))
    , m_openPanel(showPDFOpenPanel)
    , m_revealer(revealInFileManager)
{
    setMinimumSize(minimumContentSize);
    setAcceptDrops(true);
    // Until a window takes it, the toolbar would lie over the content.
    m_toolbar->hide();
    m_faces->addWidget(m_dropZone);
    m_faces->addWidget(m_listFace);

    connect(m_toolbar, &Toolbar::addFilesRequested, this, &ContentView::chooseFiles);
    connect(m_dropZone, &DropZone::chooseFilesRequested, this, &ContentView::chooseFiles);
    connect(m_queue, &CompressionQueue::itemsChanged, this, &ContentView::showFace);
    showFace();
}

ContentView::~ContentView()
{
    m_queue->deleteWhenIdle();
}

void ContentView::installToolbar(QMainWindow& window)
{
    window.addToolBar(m_toolbar);
    m_toolbar->show();
}

void ContentView::setOpenPanel(OpenPanel panel)
{
    m_openPanel = std::move(panel);
}

void ContentView::setRevealer(Revealer revealer)
{
    m_revealer = std::move(revealer);
}

void ContentView::chooseFiles()
{
    if (m_isImporting) {
        return;
    }
    m_isImporting = true;
    QPointer<ContentView> self(this);
    m_openPanel(window(), [self](const QList<QUrl>& urls) {
        if (self.isNull()) {
            return;
        }
        self->m_isImporting = false;
        if (!urls.isEmpty()) {
            self->m_queue->add(urls);
        }
    });
}

std::optional<CompressionQueue::Item> ContentView::selectedItem() const
{
    if (!m_selectedID) {
        return std::nullopt;
    }
    for (const CompressionQueue::Item& item : m_queue->items()) {
        if (item.id == *m_selectedID) {
            return item;
        }
    }
    return std::nullopt;
}

void ContentView::select(const QUuid& id)
{
    m_selectedID = id;
    showSelection();
}

void ContentView::preview(const CompressionQueue::Item& item)
{
    select(item.id);
    m_previewedID = item.id;
    // The collection first, so the file to show is always one of its members.
    m_previewURLs = previewCollection(item);
    m_previewURL = m_previewURLs.first();
    showPreview();
}

void ContentView::previewSelected()
{
    if (const auto item = selectedItem()) {
        preview(*item);
    }
}

bool ContentView::showsListOutline() const
{
    return m_listOutline != nullptr && !m_listOutline->isHidden();
}

void ContentView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!carriesFileURLs(event->mimeData())) {
        event->ignore();
        return;
    }
    acceptAsCopy(event);
    setDropTargeted(true);
}

void ContentView::dragMoveEvent(QDragMoveEvent* event)
{
    acceptAsCopy(event);
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setDropTargeted(false);
    event->accept();
}

void ContentView::dropEvent(QDropEvent* event)
{
    setDropTargeted(false);
    const QList<QUrl> urls =
        event->mimeData() != nullptr ? event->mimeData()->urls() : QList<QUrl>();
    for (const QUrl& url : urls) {
        // Each dropped file reaches the queue in its own later call, as a file handed over
        // by the platform would, so the drop itself is answered at once.
        QMetaObject::invokeMethod(
            this, [this, url] { m_queue->add({url}); }, Qt::QueuedConnection);
    }
    acceptAsCopy(event);
}

QWidget* ContentView::makeListFace()
{
    auto* face = new QWidget(this);
    m_list = new FileList(
        face,
        {[this](const QModelIndex& index) {
             select(m_model->item(index.row()).id);
             m_list->scrollTo(index);
         },
         [this] { previewSelected(); },
         [this](const QModelIndex& index, const QPoint& at) { openRowMenu(index, at); }});
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Rows are as wide as the list: lay them out again whenever its width changes.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    // The view's own selection handling would clear the selection on a click beside the rows;
    // the selection is this view's, mirrored into the selection model for painting.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_model = new QueueListModel(*m_queue, m_list);
    m_list->setModel(m_model);
    auto* row = new ItemRow(m_list);
    row->attachTo(*m_list);
    new SpaceToPreview(*m_list, [this] { previewSelected(); });

    // Files added to a long list come into view, wherever it was scrolled to.
    connect(
        m_model,
        &QAbstractItemModel::rowsInserted,
        this,
        [this](const QModelIndex&, int, int last) { m_list->scrollTo(m_model->index(last, 0)); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        select(m_model->item(index.row()).id);
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
        preview(m_model->item(index.row()));
    });
    connect(row, &ItemRow::previewRequested, this, [this](const QUuid& id) {
        const QModelIndex index = m_model->indexOf(id);
        if (index.isValid()) {
            preview(m_model->item(index.row()));
        }
    });
    connect(
        row, &ItemRow::revealRequested, this, [this](const QUrl& output) { m_revealer(output); });
    m_actionBar = new ActionBar(*m_queue, face);

    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_list, 1);
    column->addWidget(divider(face));
    column->addWidget(m_actionBar);

    m_listOutline = new ListDropOutline(m_list);
    return face;
}

void ContentView::openRowMenu(const QModelIndex& index, const QPoint& at)
{
    const CompressionQueue::Item item = m_model->item(index.row());
    select(item.id);
    if (m_rowMenu == nullptr) {
        m_rowMenu = new QMenu(this);
    }
    m_rowMenu->clear();
    const QUuid id = item.id;
    m_rowMenu->addAction(RowTexts::previewHelp(item.status), this, [this, id] {
        const QModelIndex row = m_model->indexOf(id);
        if (row.isValid()) {
            preview(m_model->item(row.row()));
        }
    });
    if (const auto* done = std::get_if<CompressionQueue::Item::Done>(&item.status)) {
        const QUrl output = done->output;
        m_rowMenu->addAction(RowTexts::revealHelp(), this, [this, output] { m_revealer(output); });
    }
    m_rowMenu->popup(at);
}

void ContentView::showFace()
{
    const bool showsList = !m_queue->items().isEmpty();
    if (showsList == (m_faces->currentWidget() == m_listFace)) {
        return;
    }
    // The focus would otherwise stay behind on the hidden face, and Qt would hand it on to the
    // next control, where Space would press a button.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    m_faces->setCurrentWidget(showsList ? m_listFace : static_cast<QWidget*>(m_dropZone));
    if (hadFocus || QApplication::focusWidget() == nullptr) {
        focusContent();
    }
}

void ContentView::focusContent()
{
    if (m_faces->currentWidget() == m_listFace) {
        m_list->setFocus(Qt::OtherFocusReason);
    } else {
        // The content itself, where Space does nothing: no button of the window's.
        setFocus(Qt::OtherFocusReason);
    }
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Without a focus of its own the window would give it to its first control, a profile
    // segment, when it is first activated.
    if (window()->focusWidget() == nullptr) {
        focusContent();
    }
}

void ContentView::showSelection()
{
    const QModelIndex index = m_selectedID ? m_model->indexOf(*m_selectedID) : QModelIndex();
    if (index.isValid()) {
        m_list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
        // The keys move on from the selected row.
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    } else {
        m_list->selectionModel()->clearSelection();
    }
}

void ContentView::setDropTargeted(bool targeted)
{
    m_isDropTargeted = targeted;
    m_dropZone->setTargeted(targeted);
    m_listOutline->setGeometry(m_list->rect());
    m_listOutline->setVisible(targeted);
    m_listOutline->raise();
}

void ContentView::showPreview()
{
    if (m_previewWindow == nullptr) {
        m_previewWindow = new PreviewWindow(this);
        connect(m_previewWindow, &PreviewWindow::currentURLChanged, this, [this](const QUrl& url) {
            m_previewURL = url;
        });
        connect(m_previewWindow, &PreviewWindow::closed, this, [this] { m_previewURL.reset(); });
        connect(m_queue, &CompressionQueue::itemsChanged, this, &ContentView::followPreviewedItem);
    }
    m_previewWindow->showFile(m_previewURLs, m_previewURL.value_or(QUrl()));
}

// A row previewed while it was on its way gains its compressed file in the open preview once
// it is done; the file shown stays, and ← brings up the compressed one.
void ContentView::followPreviewedItem()
{
    if (!m_previewURL || !m_previewedID) {
        return;
    }
    for (const CompressionQueue::Item& item : m_queue->items()) {
        if (item.id != *m_previewedID) {
            continue;
        }
        const QList<QUrl> collection = previewCollection(item);
        if (collection != m_previewURLs) {
            m_previewURLs = collection;
            m_previewWindow->setCollection(m_previewURLs);
        }
        return;
    }
}

} // namespace skervo
