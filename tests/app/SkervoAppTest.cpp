/*
 * Exercises the application object and its windows end to end. It covers the startup appearance
 * read from stored settings, the menus and their shortcuts, fitting to small screens, an
 * appearance choice shared by all windows, and independent new windows. It also covers quitting on
 * the last close, runs that outlive their window, distinct outputs for one input in two windows,
 * and a separate process that quits mid-run. init gives each test a fresh app over cleared
 * settings; cleanup destroys it and restores the System appearance, so styles and palettes set by
 * one test do not carry into the next. initTestCase redirects settings and standard paths into a
 * temporary folder.
 */
#include "SkervoApp.h"

#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ActionBar.h"
#include "ActionViews.h"
#include "AppFixtures.h"
#include "Brand.h"
#include "CompressionQueue.h"
#include "ContentView.h"
#include "QueueFixtures.h"
#include "Toolbar.h"

using namespace Qt::StringLiterals;
using namespace skervo;

namespace
{

bool looksDark(const QWidget& widget)
{
    // Judges darkness from the widget's palette, not from the stored preference.
    return isDarkAppearance(widget.palette());
}

QByteArray digestOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file yields an empty digest, which never equals a real 32-byte SHA-256
        // digest.
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

QAction* menuNamed(const QMenuBar& bar, const QString& title)
{
    const QList<QAction*> menus = bar.actions();
    for (QAction* action : menus) {
        // Menu titles carry & mnemonic markers, so "&File" is compared as "File".
        if (action->text().remove(u'&') == title) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

class SkervoAppTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_platformStyle;
    QColor m_platformWindowColour;
    std::unique_ptr<SkervoApp> m_app;

    void store(const QString& text)
    {
        QSettings settings;
        // A null string removes the key, which keeps "nothing stored" apart from storing an empty
        // text.
        if (text.isNull()) {
            settings.remove(AppearanceSettings::key);
        } else {
            settings.setValue(AppearanceSettings::key, text);
        }
    }

    QUrl writeTextPDF(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        queue_fixtures::writeTextPDF(std::filesystem::path(path.toStdU16String()));
        return QUrl::fromLocalFile(path);
    }

    // The platform's own look: what the system appearance gives back.
    void verifyFollowsSystem(const QWidget& window)
    {
        // Compares against the style and window colour recorded before any app changed them.
        QCOMPARE(QApplication::style()->name(), m_platformStyle);
        QCOMPARE(window.palette().color(QPalette::Window), m_platformWindowColour);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Test mode and the INI path keep these tests' settings and standard locations inside the
        // temporary folder.
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(u"config"_s));
        QCoreApplication::setOrganizationName(u"SkervoTests"_s);
        QCoreApplication::setApplicationName(u"SkervoAppTest"_s);
        // Recorded before any app object exists, this is the platform look that the System choice
        // must bring back.
        m_platformStyle = QApplication::style()->name();
        m_platformWindowColour = QApplication::palette().color(QPalette::Window);
        // The platform look must be light, or a dark result could not be told apart from following
        // the system.
        QVERIFY(m_platformWindowColour.lightness() >= 128);
    }

    void init()
    {
        QSettings().clear();
        // A new app for each test, created after the settings are cleared, so start reads only
        // what the test stores.
        m_app = std::make_unique<SkervoApp>();
    }

    void cleanup()
    {
        m_app.reset();
        // Destroying the app first and then applying System undoes any style and palette a test
        // set on the whole application.
        AppearanceMode(AppearanceMode::System).apply();
    }

    void theFirstWindowComesUpWithTheStoredAppearance_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("dark") << u"dark"_s << u"dark"_s;
        QTest::newRow("light") << u"light"_s << u"light"_s;
        QTest::newRow("system") << u"system"_s << u"system"_s;
        QTest::newRow("nothing stored") << QString() << u"system"_s;
        // Only the exact lowercase words are accepted; a capital, a trailing blank or another word
        // falls back to system.
        QTest::newRow("capital letter") << u"Dark"_s << u"system"_s;
        QTest::newRow("trailing blank") << u"dark "_s << u"system"_s;
        QTest::newRow("other word") << u"sepia"_s << u"system"_s;
    }

    void theFirstWindowComesUpWithTheStoredAppearance()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        store(stored);
        m_app->start();

        QCOMPARE(m_app->windows().size(), 1);
        SkervoWindow* window = m_app->windows().constFirst();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), u"Tarvik Skervo"_s);
        QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(window->toolBarArea(window->contentView()->toolbar()), Qt::TopToolBarArea);
        QVERIFY(window->contentView()->queue().items().isEmpty());
        // Activation arrives through the window system, so this polls until the window becomes
        // active.
        QTRY_COMPARE(QApplication::activeWindow(), window);

        const auto mode = AppearanceMode::init(shown);
        QVERIFY(mode);
        QVERIFY(window->appearancePicker()->actionFor(*mode)->isChecked());
        if (*mode == AppearanceMode::System) {
            verifyFollowsSystem(*window);
        } else {
            QCOMPARE(looksDark(*window), *mode == AppearanceMode::Dark);
        }
        // Reading the preference leaves an unknown text where it was.
        QCOMPARE(QSettings().value(AppearanceSettings::key).toString(), stored);
    }

    void theMenusOfAWindow()
    {
        m_app->start();
        SkervoWindow* window = m_app->windows().constFirst();
        const QMenuBar* bar = window->menuBar();

        QAction* file = menuNamed(*bar, u"File"_s);
        QVERIFY(file && file->menu());
        QVERIFY(file->menu()->actions().contains(window->newWindowAction()));
        QVERIFY(file->menu()->actions().contains(window->closeWindowAction()));
        QCOMPARE(window->newWindowAction()->text(), u"New Window"_s);
        QCOMPARE(window->newWindowAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));

        QAction* view = menuNamed(*bar, u"View"_s);
        QVERIFY(view && view->menu());
        QVERIFY(view->menu()->actions().contains(window->appearanceMenu()->menuAction()));
        QCOMPARE(window->appearanceMenu()->title(), u"Appearance"_s);
        QStringList rows;
        const QList<QAction*> actions = window->appearanceMenu()->actions();
        for (const QAction* action : actions) {
            QVERIFY(action->isCheckable());
            rows.append(action->text());
        }
        // The three appearance choices appear in this order, each one checkable.
        QCOMPARE(rows, (QStringList{u"System"_s, u"Light"_s, u"Dark"_s}));
    }

    // "Add Files…" and the compress command stand in the File menu with the platform's keys,
    // available exactly when the toolbar's and the action bar's buttons are.
    void theFileMenuHoldsTheWindowsCommands()
    {
        m_app->start();
        SkervoWindow* window = m_app->windows().constFirst();
        ContentView* content = window->contentView();
        QAction* file = menuNamed(*window->menuBar(), u"File"_s);
        QVERIFY(file && file->menu());
        QAction* addFiles = window->addFilesAction();
        QAction* compress = window->compressAction();
        QVERIFY(file->menu()->actions().contains(addFiles));
        QVERIFY(file->menu()->actions().contains(compress));
        QCOMPARE(addFiles->text(), u"Add Files\u2026"_s);
        QCOMPARE(addFiles->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(compress->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));

        int panels = 0;
        // Replaces the file dialog with a stub that counts its openings and answers with no files,
        // so triggering the action does not block.
        content->setOpenPanel([&panels](QWidget*, const auto& chosen) {
            ++panels;
            chosen({});
        });
        addFiles->trigger();
        QCOMPARE(panels, 1);

        const QAbstractButton* compressButton = content->actionBar()->compressButton();
        CompressionQueue& queue = content->queue();
        // The menu command must mirror the action bar's button, while Add Files stays available
        // throughout.
        const auto verifyFollows = [&] {
            QCOMPARE(addFiles->isEnabled(), true);
            QCOMPARE(compress->isEnabled(), compressButton->isEnabled());
        };
        verifyFollows();
        QVERIFY(!compress->isEnabled());
        const QString input = m_dir.filePath(u"menu slow.pdf"_s);
        // A slow input keeps the run going long enough to check the state while it runs.
        app_fixtures::writeSlowPDF(std::filesystem::path(input.toStdU16String()));
        queue.add({QUrl::fromLocalFile(input)});
        verifyFollows();
        QVERIFY(compress->isEnabled());

        QSignalSpy finished(&queue, &CompressionQueue::runFinished);
        compress->trigger();
        QVERIFY(queue.isRunning());
        verifyFollows();
        QVERIFY(!compress->isEnabled());
        // Files added during the run join it; the command stays unavailable until it ends.
        queue.add({writeTextPDF(u"menu late.pdf"_s)});
        verifyFollows();
        // Waits up to 120 seconds for the run to finish; afterwards the command still matches the
        // button and stays unavailable.
        QVERIFY(finished.wait(120'000));
        verifyFollows();
        QVERIFY(!compress->isEnabled());
    }

    // On a small screen, such as 1280 × 800 at a scale of 2, the window opens within the area
    // the panels leave, with its controls on screen; its minimum size yields to that area. On
    // a roomy screen it keeps its usual size and minimum.
    void theWindowFitsTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        // Sizes are in logical pixels: a 1280 × 800 screen at scale 2 gives 640 × 400, less a
        // 16-pixel panel at the top. An invalid size skips the size and minimum checks.
        QTest::newRow("1280 × 800 at twice the scale") << QRect(0, 16, 640, 384) << QSize();
        QTest::newRow("1366 × 768 at one and a half") << QRect(0, 0, 910, 480) << QSize();
        QTest::newRow("roomy") << QRect(0, 0, 2560, 1400) << QSize(720, 480);
    }

    void theWindowFitsTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        m_app->start();
        SkervoWindow* window = m_app->windows().constFirst();
        ContentView* content = window->contentView();
        content->queue().add({writeTextPDF(u"fits.pdf"_s)});
        window->fitInto(available);
        // Lets the layout settle before the geometry is read.
        QCoreApplication::processEvents();

        QVERIFY2(
            available.contains(window->geometry()),
            qPrintable(u"%1,%2 %3×%4"_s.arg(window->x())
                           .arg(window->y())
                           .arg(window->width())
                           .arg(window->height())));
        // The minimum size hint must also fit within the area, in both directions.
        QVERIFY(window->minimumSizeHint().height() <= available.height());
        QVERIFY(window->minimumSizeHint().width() <= available.width());
        if (size.isValid()) {
            QCOMPARE(window->size(), size);
            QCOMPARE(content->minimumSize(), ContentView::minimumContentSize);
        }
        const Toolbar* toolbar = content->toolbar();
        for (QWidget* control :
             {static_cast<QWidget*>(toolbar->addFilesButton()),
              static_cast<QWidget*>(toolbar->appearanceMenu()),
              static_cast<QWidget*>(content->actionBar()->compressButton())}) {
            QVERIFY(control->isVisible());
            // Maps each control's origin into window coordinates to check that the control lies
            // fully inside the window.
            const QRect shown(control->mapTo(window, QPoint()), control->size());
            QVERIFY2(window->rect().contains(shown), control->metaObject()->className());
        }
    }

    void aChoiceInOneWindowReachesEveryWindow()
    {
        m_app->start();
        m_app->newWindow();
        const QList<SkervoWindow*> windows = m_app->windows();
        QCOMPARE(windows.size(), 2);

        // The choice is stored once and applied to both pickers of every window, the View menu one
        // and the toolbar one.
        windows.at(0)->appearancePicker()->actionFor(AppearanceMode::Dark)->trigger();
        QCOMPARE(QSettings().value(AppearanceSettings::key).toString(), u"dark"_s);
        for (SkervoWindow* window : windows) {
            // The palette change can take effect only after events are processed, so this polls.
            QTRY_VERIFY(looksDark(*window));
            QVERIFY(window->appearancePicker()->actionFor(AppearanceMode::Dark)->isChecked());
            AppearancePicker& toolbarPicker =
                window->contentView()->toolbar()->appearanceMenu()->picker();
            QVERIFY(toolbarPicker.actionFor(AppearanceMode::Dark)->isChecked());
        }

        // The toolbar menu of the other window writes the same preference.
        windows.at(1)
            ->contentView()
            ->toolbar()
            ->appearanceMenu()
            ->picker()
            .actionFor(AppearanceMode::System)
            ->trigger();
        // Lets the change reach both windows before they are checked.
        QCoreApplication::processEvents();
        for (SkervoWindow* window : windows) {
            verifyFollowsSystem(*window);
            QVERIFY(window->appearancePicker()->actionFor(AppearanceMode::System)->isChecked());
        }
    }

    void aNewWindowStartsEmptyWithTheStoredAppearance()
    {
        store(u"dark"_s);
        m_app->start();
        SkervoWindow* first = m_app->windows().constFirst();
        CompressionQueue& firstQueue = first->contentView()->queue();
        // A non-default profile and a listed file on the first window show that neither carries
        // over to the new one.
        firstQueue.setProfileID(u"strong"_s);
        firstQueue.add({writeTextPDF(u"listed.pdf"_s)});
        QCOMPARE(firstQueue.items().size(), 1);

        first->newWindowAction()->trigger();
        QCOMPARE(m_app->windows().size(), 2);
        SkervoWindow* second = m_app->windows().constLast();
        QVERIFY(second != first);
        QVERIFY(second->isVisible());
        CompressionQueue& secondQueue = second->contentView()->queue();
        QVERIFY(&secondQueue != &firstQueue);
        QVERIFY(secondQueue.items().isEmpty());
        // A new window starts on the medium profile, not on the first window's choice.
        QCOMPARE(secondQueue.profileID(), u"medium"_s);
        QTRY_VERIFY(looksDark(*second));
        QVERIFY(second->appearancePicker()->actionFor(AppearanceMode::Dark)->isChecked());
        QCOMPARE(firstQueue.items().size(), 1);
    }

    // Runs the real event loop: only there does Qt announce the last window's closing and quit.
    void onlyTheLastWindowEndsTheProgram()
    {
        QVERIFY(QApplication::quitOnLastWindowClosed());
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
        qsizetype closedWithOneLeft = -1;
        QList<SkervoWindow*> left;
        // Scheduled to run inside the event loop of m_app->run(): opens a second window, closes
        // the first, and 50 ms later records whether anything announced the end before it closes
        // the second.
        QTimer::singleShot(0, m_app.get(), [&] {
            QPointer<SkervoWindow> first = m_app->windows().constFirst();
            SkervoWindow* second = m_app->newWindow();
            first->closeWindowAction()->trigger();
            QTimer::singleShot(50, second, [&, second] {
                // Zero means that neither lastWindowClosed nor aboutToQuit fired while one window
                // remained.
                closedWithOneLeft = lastClosed.size() + quitting.size();
                left = m_app->windows();
                second->closeWindowAction()->trigger();
            });
        });
        // Should the loop not end by itself, this ends it and the checks below fail.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Exit code 99 makes the run() check fail instead of hanging the suite.
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        watchdog.start(30'000);

        // run returns 0 only after the second close ends the loop, and each of the two signals
        // must have fired exactly once.
        QCOMPARE(m_app->run(), 0);
        QCOMPARE(closedWithOneLeft, 0);
        QCOMPARE(left.size(), 1);
        QCOMPARE(lastClosed.size(), 1);
        QCOMPARE(quitting.size(), 1);
    }

    void aClosedWindowsRunStillCountsAsGoing()
    {
        const QString input = m_dir.filePath(u"slow.pdf"_s);
        app_fixtures::writeSlowPDF(std::filesystem::path(input.toStdU16String()));
        m_app->start();
        // A QPointer turns null once its object is deleted; this is how the deletion of the
        // window, and later of the queue, is observed.
        QPointer<SkervoWindow> window = m_app->windows().constFirst();
        QPointer<CompressionQueue> queue = &window->contentView()->queue();
        queue->add({QUrl::fromLocalFile(input)});
        queue->compressAll();
        QVERIFY(m_app->isCompressing());

        // The window deletes itself on close, but its queue lives on while it is compressing.
        window->close();
        QTRY_VERIFY(window.isNull());
        // The program abandons a handed-over run when it quits as well.
        QVERIFY(m_app->isCompressing());
        // The queue is deleted only once its run ends, which may take up to 120 seconds; then the
        // app reports no compression.
        QTRY_VERIFY_WITH_TIMEOUT(queue.isNull(), 120'000);
        QVERIFY(!m_app->isCompressing());
    }

    // One file in two windows: each run writes an output of its own, none lost to the other.
    void twoWindowsNeverChooseOneOutput()
    {
        const QString input = m_dir.filePath(u"shared.pdf"_s);
        // The same twenty-page input is queued in both windows, and both runs are started
        // together.
        queue_fixtures::writeTextPDF(std::filesystem::path(input.toStdU16String()), 20);
        m_app->start();
        m_app->newWindow();
        QList<QPointer<CompressionQueue>> queues;
        for (SkervoWindow* window : m_app->windows()) {
            queues.append(&window->contentView()->queue());
            queues.back()->add({QUrl::fromLocalFile(input)});
        }
        QCOMPARE(queues.size(), 2);

        for (const auto& queue : queues) {
            queue->compressAll();
        }
        // Waits until the app reports that no window is compressing.
        QTRY_VERIFY_WITH_TIMEOUT(!m_app->isCompressing(), 120'000);

        QSet<QString> outputs;
        for (const auto& queue : queues) {
            // Each queue's single row must have ended Done, and the file name of its output is
            // collected.
            const auto* done =
                std::get_if<CompressionQueue::Item::Done>(&queue->items().front().status);
            QVERIFY(done);
            outputs.insert(QString::fromStdU16String(done->result.output.filename().u16string()));
        }
        // Two distinct names, the second with " 2" before the extension, and both files must exist
        // on disk.
        QCOMPARE(
            outputs, (QSet<QString>{u"shared-compressed.pdf"_s, u"shared-compressed 2.pdf"_s}));
        for (const QString& name : outputs) {
            QVERIFY(QFile::exists(m_dir.filePath(name)));
        }
    }

    // The whole program: the process ends as soon as its last window closes, long before the
    // engine would be done, leaving the input as it was and nothing beside it.
    void theProgramEndsAtOnceWhenTheLastWindowClosesMidRun()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString input = folder.filePath(u"slow.pdf"_s);
        app_fixtures::writeSlowPDF(std::filesystem::path(input.toStdU16String()));
        const QByteArray before = digestOf(input);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Offscreen needs no display. TMPDIR and the config home point into a scratch folder, so
        // any temporary files and settings of the child land there and not beside the input.
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"TMPDIR"_s, scratch.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, scratch.path());
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts the program named by SKERVO_QUIT_DURING_RUN with the input path as its only
        // argument.
        program.start(QStringLiteral(SKERVO_QUIT_DURING_RUN), {input});
        QVERIFY(program.waitForFinished(120'000));

        // A normal exit with code 0, a folder that holds only slow.pdf and an unchanged SHA-256
        // digest show that the input was neither altered nor joined by an output or temporary
        // file.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(
            QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{u"slow.pdf"_s});
        QCOMPARE(digestOf(input), before);
    }
};

QTEST_MAIN(SkervoAppTest)
#include "SkervoAppTest.moc"
