#pragma once

// A window of its own that previews one PDF file at a time within a small collection of files:
// ← and → move through the collection, Esc or Space close it. A file that cannot be rendered
// shows a plain message in place of its pages. Main thread only.

#include <QList>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPdfDocument;
class QPdfView;
class QStackedWidget;

class QKeyEvent;

namespace skervo
{

class PreviewWindow : public QWidget
{
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Shows `current` as a member of `collection` and raises the window. A URL that is not a
    // member counts as none: the window closes.
    void showFile(const QList<QUrl>& collection, const QUrl& current);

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
    bool handleKey(const QKeyEvent& event);
    void move(int step);
    void load(const QUrl& url);
    void updateTitle();

    QList<QUrl> m_collection;
    QUrl m_current;
    QPdfDocument* m_document;
    QPdfView* m_view;
    QLabel* m_message;
    QStackedWidget* m_pages;
};

} // namespace skervo
