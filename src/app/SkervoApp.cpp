#include "SkervoApp.h"

#include <algorithm>
#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include "ActionBar.h"
#include "ActionViews.h"
#include "Brand.h"
#include "CompressionQueue.h"
#include "ContentView.h"
#include "Toolbar.h"

namespace skervo
{

namespace
{

constexpr QSize initialWindowSize{720, 480};
// Room for the window manager's frame and title bar, which the window's own size leaves out.
constexpr QMargins frameAllowance{4, 32, 4, 4};
constexpr int windowIconSides[] = {16, 32, 48, 64, 128, 256};

// The icon stands apart from any window, so its border does not follow the appearance: it is
// drawn as on a light window.
QPalette iconPalette()
{
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::black);
    return palette;
}

} // namespace

SkervoWindow::SkervoWindow(AppearanceSettings& appearance, QWidget* parent)
    : QMainWindow(parent)
    , m_appearance(appearance)
    , m_content(new ContentView(appearance, this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(SkervoApp::title());
    setUnifiedTitleAndToolBarOnMac(true);
    setCentralWidget(m_content);
    m_content->installToolbar(*this);
    addFileMenu();
    addViewMenu();
    resize(initialWindowSize);
    if (const QScreen* screen = this->screen()) {
        fitInto(screen->availableGeometry());
    }
}

void SkervoWindow::fitInto(const QRect& available)
{
    const QRect area = available.marginsRemoved(frameAllowance);
    const QSize content = ContentView::minimumContentSize;
    m_content->setMinimumSize(content);
    // The menu bar and the toolbar above the content need their height whatever the screen.
    const int chrome = std::max(0, minimumSizeHint().height() - content.height());
    m_content->setMinimumSize(
        content.boundedTo(QSize(std::max(0, area.width()), std::max(0, area.height() - chrome))));
    // The window's own minimum follows at once, not at the next layout pass, so the resize
    // below is not held to the old one.
    layout()->activate();
    const QSize size = initialWindowSize.boundedTo(area.size());
    resize(size);
    // Where the window manager would place it, it would reach past the area's edges.
    if (size != initialWindowSize || !area.contains(QRect(pos(), size))) {
        move(area.topLeft());
    }
}

void SkervoWindow::showEvent(QShowEvent* event)
{
    if (!m_wasShown) {
        m_wasShown = true;
        m_appearance.mode().apply();
    }
    QMainWindow::showEvent(event);
}

QAction* SkervoWindow::addFilesAction() const
{
    return m_content->toolbar()->addFilesAction();
}

QAction* SkervoWindow::compressAction() const
{
    return m_content->actionBar()->compressButton()->command();
}

void SkervoWindow::addFileMenu()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // The toolbar's and the action bar's own actions, so each is available exactly when its
    // button is.
    file->addAction(addFilesAction());
    file->addAction(compressAction());
    file->addSeparator();
    m_newWindow = file->addAction(tr("New Window"));
    m_newWindow->setShortcut(QKeySequence::New);
    connect(m_newWindow, &QAction::triggered, this, &SkervoWindow::newWindowRequested);

    m_closeWindow = file->addAction(tr("Close Window"));
    m_closeWindow->setShortcut(QKeySequence::Close);
    connect(m_closeWindow, &QAction::triggered, this, &QWidget::close);

    file->addSeparator();
    m_quit = file->addAction(tr("Quit"));
    m_quit->setShortcut(QKeySequence::Quit);
    m_quit->setMenuRole(QAction::QuitRole);
    // Closing every window ends the program the same way as closing the last one by hand.
    connect(m_quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);
}

void SkervoWindow::addViewMenu()
{
    QMenu* view = menuBar()->addMenu(tr("&View"));
    m_appearanceMenu = view->addMenu(AppearancePicker::title());
    m_appearancePicker = new AppearancePicker(m_appearance, m_appearanceMenu);
    m_appearancePicker->addTo(*m_appearanceMenu);
}

void AppDelegate::applicationDidFinishLaunching(QWidget& firstWindow) const
{
    firstWindow.raise();
    firstWindow.activateWindow();
}

QString SkervoApp::title()
{
    return tr("Tarvik Skervo");
}

QString SkervoApp::desktopFileName()
{
    return QStringLiteral(SKERVO_APP_ID);
}

QImage SkervoApp::iconImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PDFFileIcon::paint(painter, QRectF(image.rect()), side, iconPalette());
    return image;
}

QIcon SkervoApp::icon()
{
    QIcon icon;
    for (const int side : windowIconSides) {
        icon.addPixmap(QPixmap::fromImage(iconImage(side)));
    }
    return icon;
}

SkervoApp::SkervoApp(QObject* parent)
    : QObject(parent)
    , m_appearance(this)
    , m_outputNames(std::make_shared<OutputNameRegistry>())
{
    QApplication::setWindowIcon(icon());
    // Wayland compositors match the windows to the launcher entry by this name.
    QGuiApplication::setDesktopFileName(desktopFileName());
    QApplication::setQuitOnLastWindowClosed(
        m_delegate.applicationShouldTerminateAfterLastWindowClosed());
    // The appearance is application-wide, so one application of a change serves every window.
    connect(&m_appearance, &AppearanceSettings::modeChanged, this, [](AppearanceMode mode) {
        mode.apply();
    });
}

SkervoApp::~SkervoApp()
{
    const QList<SkervoWindow*> open = windows();
    qDeleteAll(open);
}

void SkervoApp::start()
{
    SkervoWindow* first = newWindow();
    m_delegate.applicationDidFinishLaunching(*first);
}

int SkervoApp::run()
{
    start();
    const int status = QApplication::exec();
    if (isCompressing()) {
        // A normal exit would tear down the process's statics under the engine's thread.
        // Nothing is left to save: the preference is written when it is chosen, and the engine
        // puts only complete files under an output's name.
        std::_Exit(status);
    }
    return status;
}

SkervoWindow* SkervoApp::newWindow()
{
    auto* window = new SkervoWindow(m_appearance);
    connect(window, &SkervoWindow::newWindowRequested, this, &SkervoApp::newWindow);
    m_windows.removeAll(nullptr);
    m_windows.append(window);
    CompressionQueue& queue = window->contentView()->queue();
    queue.shareOutputNames(m_outputNames);
    m_queues.removeAll(nullptr);
    m_queues.append(&queue);
    window->show();
    return window;
}

QList<SkervoWindow*> SkervoApp::windows() const
{
    QList<SkervoWindow*> open;
    for (const QPointer<SkervoWindow>& window : m_windows) {
        if (window) {
            open.append(window);
        }
    }
    return open;
}

bool SkervoApp::isCompressing() const
{
    return std::any_of(m_queues.cbegin(), m_queues.cend(), [](const auto& queue) {
        return queue && queue->isRunning();
    });
}

} // namespace skervo
