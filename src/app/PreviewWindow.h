#pragma once

// A window of its own that previews one PDF file at a time within a small collection of files:
// ← and → move through the collection keeping the page, the scroll position and the zoom, so
// the same spot of a compressed file and its input can be compared; Page Up, Page Down, Home
// and End scroll; Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl with the wheel zoom; Esc or Space close
// it. A label under the pages tells the page shown. A file that cannot be rendered shows a plain
// message in place of its pages. Main thread only.

#include <QList>
#include <QRect>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedWidget;

class QKeyEvent;
class QWheelEvent;

namespace skervo
{

class PreviewWindow : public QWidget
{
    Q_OBJECT

public:
    // Room kept free between the window and the edges of the screen's available area, enough
    // for the window manager's frame.
    static constexpr int screenMargin = 48;
    // A page-shaped size for screens with room to spare.
    static constexpr QSize preferredSize{800, 1000};
    // Each Ctrl+plus or Ctrl+minus multiplies or divides the zoom by this step.
    static constexpr qreal zoomStep = 1.25;
    static constexpr qreal minimumZoom = 0.25;
    static constexpr qreal maximumZoom = 8;
    // The wheel's angle for one notch, in eighths of a degree.
    static constexpr int wheelNotch = 120;

    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Shows `current` as a member of `collection` and raises the window. A URL that is not a
    // member counts as none: the window closes. Another file than the one shown opens at its
    // top, fitted to the width; a window that was closed opens over its parent window.
    void showFile(const QList<QUrl>& collection, const QUrl& current);
    // Replaces the collection of an open window and leaves the file shown and its view as
    // they are; a collection without the shown file closes the window.
    void setCollection(const QList<QUrl>& collection);

    // The window's frame for the screen area `available` and the parent frame `over`:
    // preferredSize, shrunk to fit the area less screenMargin with the page shape kept,
    // centred over `over` and moved back into that area where it would leave it.
    static QRect placement(const QRect& available, const QRect& over);

    QList<QUrl> collection() const
    {
        return m_collection;
    }
    // The file shown; empty while the window is closed.
    QUrl currentURL() const
    {
        return m_current;
    }
    // Whether the shown file failed to load, so its message stands in for the pages.
    bool showsMessage() const;
    QString message() const;
    // The text of the page label, such as "Page 2 of 5"; empty while a message is shown.
    QString pageText() const;

signals:
    // The user moved to another member of the collection.
    void currentURLChanged(const QUrl& url);
    // The user closed the window.
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the pages are scrolled to, in the view's pixels.
    struct ScrollPosition
    {
        int x = 0;
        int y = 0;
    };

    bool handleKey(const QKeyEvent& event);
    bool handleZoomKey(const QKeyEvent& event);
    bool handleScrollKey(const QKeyEvent& event);
    bool handleZoomWheel(const QWheelEvent& event);
    void switchFile(int step);
    void load(const QUrl& url);
    void replaceDocument();
    void resetView();
    void placeOverParent();
    qreal shownZoom() const;
    QSize shownPageSize(int page) const;
    int pageInView() const;
    static qreal pixelsPerPoint();
    void zoomTo(qreal factor);
    void fitToWidth();
    void updateTitle();
    void updatePageLabel();

    QList<QUrl> m_collection;
    QUrl m_current;
    // Kept while a message stands in for the pages, so moving back to a file that renders
    // returns to the same spot.
    ScrollPosition m_position;
    // The wheel's turn with Ctrl held that has not made a whole zoom step yet.
    int m_wheelAngle = 0;
    QPdfDocument* m_document;
    QPdfView* m_view;
    QLabel* m_message;
    QLabel* m_pageLabel;
    QWidget* m_pagesFace;
    QStackedWidget* m_pages;
};

} // namespace skervo
