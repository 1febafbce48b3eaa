#include "PreviewWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace skervo
{

namespace
{

constexpr QSize initialSize(640, 800);

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_document(new QPdfDocument(this))
    , m_view(new QPdfView(this))
    , m_message(new QLabel(this))
    , m_pages(new QStackedWidget(this))
{
    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // The view would take the arrow keys and Space for scrolling; they belong to the window.
    m_view->installEventFilter(this);

    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMargin(24);

    m_pages->addWidget(m_view);
    m_pages->addWidget(m_message);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    resize(initialSize);
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::showFile(const QList<QUrl>& collection, const QUrl& current)
{
    if (!collection.contains(current)) {
        close();
        return;
    }
    m_collection = collection;
    if (current != m_current) {
        m_current = current;
        load(current);
    }
    updateTitle();
    show();
    raise();
    activateWindow();
}

bool PreviewWindow::showsMessage() const
{
    return m_pages->currentWidget() == m_message;
}

QString PreviewWindow::message() const
{
    return showsMessage() ? m_message->text() : QString();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (handleKey(*event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PreviewWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (m_current.isEmpty()) {
        return;
    }
    m_current = QUrl();
    m_document->close();
    emit closed();
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        return handleKey(*static_cast<QKeyEvent*>(event));
    }
    return QWidget::eventFilter(watched, event);
}

bool PreviewWindow::handleKey(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Left:
        move(-1);
        return true;
    case Qt::Key_Right:
        move(1);
        return true;
    case Qt::Key_Space:
        // The repeats of the Space that opened the preview must not close it again.
        if (event.isAutoRepeat()) {
            return true;
        }
        close();
        return true;
    case Qt::Key_Escape:
        close();
        return true;
    default:
        return false;
    }
}

void PreviewWindow::move(int step)
{
    const qsizetype target = m_collection.indexOf(m_current) + step;
    if (target < 0 || target >= m_collection.size()) {
        return;
    }
    m_current = m_collection.at(target);
    load(m_current);
    updateTitle();
    emit currentURLChanged(m_current);
}

void PreviewWindow::load(const QUrl& url)
{
    m_document->close();
    if (m_document->load(url.toLocalFile()) == QPdfDocument::Error::None) {
        m_pages->setCurrentWidget(m_view);
        return;
    }
    m_message->setText(tr("%1 cannot be previewed.").arg(url.fileName()));
    m_pages->setCurrentWidget(m_message);
}

void PreviewWindow::updateTitle()
{
    const QString name = m_current.fileName();
    if (m_collection.size() < 2) {
        setWindowTitle(name);
        return;
    }
    setWindowTitle(tr("%1 (%2 of %3)")
                       .arg(name)
                       .arg(m_collection.indexOf(m_current) + 1)
                       .arg(m_collection.size()));
}

} // namespace skervo
