#include "PreviewWindow.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace skervo
{

namespace
{

// The share of the scrolled length at the middle of the visible part.
qreal centreShare(const QScrollBar& bar)
{
    const int length = bar.maximum() - bar.minimum() + bar.pageStep();
    if (length <= 0) {
        return 0.5;
    }
    return (bar.value() - bar.minimum() + bar.pageStep() / 2.0) / length;
}

void scrollToCentreShare(QScrollBar& bar, qreal share)
{
    const int length = bar.maximum() - bar.minimum() + bar.pageStep();
    bar.setValue(bar.minimum() + qRound(share * length - bar.pageStep() / 2.0));
}

// Runs a change of the zoom so that the spot in the middle of the view stays there.
template <typename Change>
void keepingCentre(QPdfView& view, Change change)
{
    const qreal across = centreShare(*view.horizontalScrollBar());
    const qreal down = centreShare(*view.verticalScrollBar());
    change();
    scrollToCentreShare(*view.horizontalScrollBar(), across);
    scrollToCentreShare(*view.verticalScrollBar(), down);
}

int clampedStart(int start, int length, int areaStart, int areaLength)
{
    return std::max(areaStart, std::min(start, areaStart + areaLength - length));
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_document(new QPdfDocument(this))
    , m_view(new QPdfView(this))
    , m_message(new QLabel(this))
    , m_pageLabel(new QLabel(this))
    , m_pagesFace(new QWidget(this))
    , m_pages(new QStackedWidget(this))
{
    m_view->setDocument(m_document);
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // The view would take the arrow keys and Space for scrolling; they belong to the window.
    m_view->installEventFilter(this);
    // And Ctrl with the wheel, which zooms here.
    m_view->viewport()->installEventFilter(this);
    setFocusProxy(m_view);
    // Every scroll, zoom and resize moves or resizes the scrolled range.
    QScrollBar* bar = m_view->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &PreviewWindow::updatePageLabel);
    connect(bar, &QScrollBar::rangeChanged, this, &PreviewWindow::updatePageLabel);

    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMargin(24);

    m_pageLabel->setAlignment(Qt::AlignCenter);
    m_pageLabel->setMargin(4);

    // The label belongs to the pages, so a message in their place leaves the view's size, and
    // with it the scroll position to come back to, as it is.
    auto* face = new QVBoxLayout(m_pagesFace);
    face->setContentsMargins(0, 0, 0, 0);
    face->setSpacing(0);
    face->addWidget(m_view, 1);
    face->addWidget(m_pageLabel);

    m_pages->addWidget(m_pagesFace);
    m_pages->addWidget(m_message);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    resize(preferredSize);
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::showFile(const QList<QUrl>& collection, const QUrl& current)
{
    if (!collection.contains(current)) {
        close();
        return;
    }
    if (!isVisible()) {
        placeOverParent();
    }
    m_collection = collection;
    if (current != m_current) {
        m_current = current;
        resetView();
        load(current);
    }
    updateTitle();
    show();
    raise();
    activateWindow();
    m_view->setFocus();
}

void PreviewWindow::setCollection(const QList<QUrl>& collection)
{
    if (m_current.isEmpty()) {
        return;
    }
    if (!collection.contains(m_current)) {
        close();
        return;
    }
    m_collection = collection;
    updateTitle();
}

QRect PreviewWindow::placement(const QRect& available, const QRect& over)
{
    const QRect area =
        available.marginsRemoved(QMargins(screenMargin, screenMargin, screenMargin, screenMargin));
    QSize size = preferredSize;
    if (size.width() > area.width() || size.height() > area.height()) {
        size = size.scaled(area.size().expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    }
    QRect frame(QPoint(), size);
    frame.moveCenter(over.center());
    frame.moveTopLeft(QPoint(
        clampedStart(frame.left(), frame.width(), area.left(), area.width()),
        clampedStart(frame.top(), frame.height(), area.top(), area.height())));
    return frame;
}

bool PreviewWindow::showsMessage() const
{
    return m_pages->currentWidget() == m_message;
}

QString PreviewWindow::message() const
{
    return showsMessage() ? m_message->text() : QString();
}

QString PreviewWindow::pageText() const
{
    return showsMessage() ? QString() : m_pageLabel->text();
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
    // Closing a document leaves its file open until the document goes, which would keep its
    // disk from being unmounted.
    replaceDocument();
    emit closed();
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        return handleKey(*static_cast<QKeyEvent*>(event));
    }
    if (watched == m_view->viewport() && event->type() == QEvent::Wheel) {
        return handleZoomWheel(*static_cast<QWheelEvent*>(event));
    }
    return QWidget::eventFilter(watched, event);
}

bool PreviewWindow::handleKey(const QKeyEvent& event)
{
    if (handleZoomKey(event) || handleScrollKey(event)) {
        return true;
    }
    switch (event.key()) {
    case Qt::Key_Left:
        switchFile(-1);
        return true;
    case Qt::Key_Right:
        switchFile(1);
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

bool PreviewWindow::handleZoomKey(const QKeyEvent& event)
{
    if (!event.modifiers().testFlag(Qt::ControlModifier)) {
        return false;
    }
    switch (event.key()) {
    // Plus needs Shift on many layouts, so the key it shares with "=" zooms in as well.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomTo(shownZoom() * zoomStep);
        return true;
    case Qt::Key_Minus:
        zoomTo(shownZoom() / zoomStep);
        return true;
    case Qt::Key_0:
        fitToWidth();
        return true;
    default:
        return false;
    }
}

// Each notch of the wheel is one of the keys' steps; a touchpad's finer steps add up to one.
bool PreviewWindow::handleZoomWheel(const QWheelEvent& event)
{
    if (!event.modifiers().testFlag(Qt::ControlModifier)) {
        m_wheelAngle = 0;
        return false;
    }
    m_wheelAngle += event.angleDelta().y();
    const int steps = m_wheelAngle / wheelNotch;
    if (steps != 0) {
        m_wheelAngle -= steps * wheelNotch;
        zoomTo(shownZoom() * std::pow(zoomStep, steps));
    }
    return true;
}

bool PreviewWindow::handleScrollKey(const QKeyEvent& event)
{
    QScrollBar& bar = *m_view->verticalScrollBar();
    switch (event.key()) {
    case Qt::Key_PageUp:
        bar.triggerAction(QAbstractSlider::SliderPageStepSub);
        return true;
    case Qt::Key_PageDown:
        bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
        return true;
    case Qt::Key_Home:
        bar.triggerAction(QAbstractSlider::SliderToMinimum);
        return true;
    case Qt::Key_End:
        bar.triggerAction(QAbstractSlider::SliderToMaximum);
        return true;
    default:
        return false;
    }
}

void PreviewWindow::switchFile(int step)
{
    const qsizetype target = m_collection.indexOf(m_current) + step;
    if (target < 0 || target >= m_collection.size()) {
        return;
    }
    if (!showsMessage()) {
        m_position = {m_view->horizontalScrollBar()->value(), m_view->verticalScrollBar()->value()};
    }
    m_current = m_collection.at(target);
    load(m_current);
    updateTitle();
    emit currentURLChanged(m_current);
}

// Loads the file into the one document the view shows. The view keeps its zoom, and the
// scroll position is put back, so both files of a comparison show the same spot: their
// pages have the same sizes, as compression leaves them.
void PreviewWindow::load(const QUrl& url)
{
    m_document->close();
    if (m_document->load(url.toLocalFile()) == QPdfDocument::Error::None) {
        m_pages->setCurrentWidget(m_pagesFace);
        m_view->horizontalScrollBar()->setValue(m_position.x);
        m_view->verticalScrollBar()->setValue(m_position.y);
    } else {
        // A file that failed may still be open in the document.
        replaceDocument();
        m_message->setText(tr("%1 cannot be previewed.").arg(url.fileName()));
        m_pages->setCurrentWidget(m_message);
    }
    updatePageLabel();
}

void PreviewWindow::replaceDocument()
{
    auto* fresh = new QPdfDocument(this);
    m_view->setDocument(fresh);
    delete m_document;
    m_document = fresh;
}

void PreviewWindow::resetView()
{
    m_position = {};
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
}

void PreviewWindow::placeOverParent()
{
    QWidget* anchor = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    QScreen* screen = anchor != nullptr ? anchor->screen() : this->screen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    const QRect frame =
        placement(available, anchor != nullptr ? anchor->frameGeometry() : available);
    resize(frame.size());
    QWidget::move(frame.topLeft());
}

// The zoom the pages are drawn at: while they fit the width, the view's own factor is not the
// one in force, so it is worked out from the page in view as the view lays it out.
qreal PreviewWindow::shownZoom() const
{
    if (m_view->zoomMode() == QPdfView::ZoomMode::Custom) {
        return m_view->zoomFactor();
    }
    const QSizeF points = m_document->pagePointSize(pageInView());
    if (points.width() <= 0) {
        return m_view->zoomFactor();
    }
    return shownPageSize(pageInView()).width() / (points.width() * pixelsPerPoint());
}

// As the view lays a page out: its size in points at the screen's resolution, times the zoom,
// or widened to the viewport less the margins.
QSize PreviewWindow::shownPageSize(int page) const
{
    const QSizeF points = m_document->pagePointSize(page);
    if (m_view->zoomMode() == QPdfView::ZoomMode::Custom) {
        return (points * pixelsPerPoint() * m_view->zoomFactor()).toSize();
    }
    const QSize natural = (points * pixelsPerPoint()).toSize();
    if (natural.width() <= 0) {
        return natural;
    }
    const QMargins margins = m_view->documentMargins();
    const int width = m_view->viewport()->width() - margins.left() - margins.right();
    return natural * (qreal(width) / natural.width());
}

// The page that fills most of the view; the last one once the view is scrolled to its end,
// where that page may be short of the others.
int PreviewWindow::pageInView() const
{
    const int count = m_document->pageCount();
    const QScrollBar& bar = *m_view->verticalScrollBar();
    if (count <= 0) {
        return 0;
    }
    if (bar.maximum() > bar.minimum() && bar.value() >= bar.maximum()) {
        return count - 1;
    }
    const int top = bar.value();
    const int bottom = top + m_view->viewport()->height();
    int best = 0;
    int mostShown = -1;
    int pageTop = m_view->documentMargins().top();
    for (int page = 0; page < count && pageTop < bottom; ++page) {
        const int height = shownPageSize(page).height();
        const int shown = std::min(bottom, pageTop + height) - std::max(top, pageTop);
        if (shown > mostShown) {
            mostShown = shown;
            best = page;
        }
        pageTop += height + m_view->pageSpacing();
    }
    return best;
}

// The view scales points by the primary screen's resolution, wherever it is shown.
qreal PreviewWindow::pixelsPerPoint()
{
    return QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
}

void PreviewWindow::zoomTo(qreal factor)
{
    const qreal zoom = std::clamp(factor, minimumZoom, maximumZoom);
    keepingCentre(*m_view, [this, zoom] {
        m_view->setZoomFactor(zoom);
        m_view->setZoomMode(QPdfView::ZoomMode::Custom);
    });
}

// Ctrl+0 returns to the zoom the preview opens with, the page fitted to the window's width.
void PreviewWindow::fitToWidth()
{
    keepingCentre(*m_view, [this] { m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth); });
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

void PreviewWindow::updatePageLabel()
{
    const int count = m_document->pageCount();
    if (count <= 0) {
        m_pageLabel->clear();
        return;
    }
    m_pageLabel->setText(tr("Page %L1 of %L2").arg(pageInView() + 1).arg(count));
}

} // namespace skervo
