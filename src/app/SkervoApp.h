#pragma once

// The application: its one kind of window, the menus every window carries, the single stored
// appearance that all of them share, and the delegate that brings the first window to the
// front and ends the program when the last window closes. Main thread only; the QApplication
// must exist first, with its organisation and application names set for QSettings.

#include <memory>

#include <QIcon>
#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include "Appearance.h"

class QAction;
class QMenu;

namespace skervo
{

class CompressionQueue;
class ContentView;
class OutputNameRegistry;

// One window: "Tarvik Skervo" around a ContentView of its own (and with it a queue of its
// own), the content's toolbar, File ▸ New Window / Close Window / Quit and View ▸ Appearance.
// It is deleted when it closes; a run of its queue still going is handed over by the content.
class SkervoWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit SkervoWindow(AppearanceSettings& appearance, QWidget* parent = nullptr);

    // Sizes and places the window within `available`, a screen's area free of panels: its
    // usual size where that fits, and a minimum size no larger than the area.
    void fitInto(const QRect& available);

    ContentView* contentView() const
    {
        return m_content;
    }
    // The toolbar's "Add Files…" and the action bar's compress command, in the File menu.
    QAction* addFilesAction() const;
    QAction* compressAction() const;
    QAction* newWindowAction() const
    {
        return m_newWindow;
    }
    QAction* closeWindowAction() const
    {
        return m_closeWindow;
    }
    QAction* quitAction() const
    {
        return m_quit;
    }
    // The View menu's "Appearance" submenu and the picker whose rows it holds.
    QMenu* appearanceMenu() const
    {
        return m_appearanceMenu;
    }
    AppearancePicker* appearancePicker() const
    {
        return m_appearancePicker;
    }

signals:
    void newWindowRequested();

protected:
    // The stored appearance is in force before the window is first painted.
    void showEvent(QShowEvent* event) override;

private:
    void addFileMenu();
    void addViewMenu();

    AppearanceSettings& m_appearance;
    ContentView* m_content;
    QAction* m_newWindow = nullptr;
    QAction* m_closeWindow = nullptr;
    QAction* m_quit = nullptr;
    QMenu* m_appearanceMenu = nullptr;
    AppearancePicker* m_appearancePicker = nullptr;
    bool m_wasShown = false;
};

class AppDelegate
{
public:
    // Brings the first window to the front, ahead of other programs' windows, with the focus.
    void applicationDidFinishLaunching(QWidget& firstWindow) const;
    bool applicationShouldTerminateAfterLastWindowClosed() const
    {
        return true;
    }
};

class SkervoApp : public QObject
{
    Q_OBJECT

public:
    static QString title();
    // The reverse-DNS id that names the desktop entry, the installed icons and the metainfo.
    static QString desktopFileName();
    // The document icon on a transparent square of side × side pixels: the application's icon.
    static QImage iconImage(int side);
    static QIcon icon();

    // Gives the application its icon and its desktop entry's name.
    explicit SkervoApp(QObject* parent = nullptr);
    // Deletes the windows still open.
    ~SkervoApp() override;

    AppearanceSettings& appearance()
    {
        return m_appearance;
    }

    // Opens the first window and brings it to the front.
    void start();
    // Starts, then runs the event loop until the last window closes, and returns the loop's
    // status. When a run is still going the process ends right there: the file being
    // compressed is abandoned rather than waited for.
    int run();

    // Opens and shows another window with an empty queue of its own.
    SkervoWindow* newWindow();
    // The open windows, in the order they were opened.
    QList<SkervoWindow*> windows() const;
    // Whether a queue is running, the queue of a closed window included.
    bool isCompressing() const;

private:
    AppearanceSettings m_appearance;
    AppDelegate m_delegate;
    QList<QPointer<SkervoWindow>> m_windows;
    QList<QPointer<CompressionQueue>> m_queues;
    // Shared by the queues of all windows, so that no two of them choose one output name.
    std::shared_ptr<OutputNameRegistry> m_outputNames;
};

} // namespace skervo
