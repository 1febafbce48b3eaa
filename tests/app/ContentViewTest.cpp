/*
 * Tests ContentView inside a main window built the way the application builds it. Each test makes
 * a TestWindow and drives it in one of two ways: by sending drag, drop, mouse, key and
 * context-menu events, or by calling the queue directly. It then checks what the view, its queue,
 * list, action bar, toolbar and preview window report. initTestCase fills a temporary folder once
 * with three PDFs and a text file, and some tests write more PDFs there. Every window shares one
 * AppearanceSettings object and an INI settings store cleared at the start. Each data-driven test
 * takes its rows from the `_data` slot of the same name.
 */
#include "ContentView.h"

#include <filesystem>
#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QHash>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "ActionBar.h"
#include "ActionViews.h"
#include "Appearance.h"
#include "Contrast.h"
#include "DropZone.h"
#include "ItemRow.h"
#include "PreviewWindow.h"
#include "QueueFixtures.h"
#include "QueueListModel.h"
#include "RowTexts.h"
#include "Toolbar.h"

using namespace Qt::StringLiterals;
using namespace skervo;
using Item = CompressionQueue::Item;

namespace
{

// Milliseconds to wait for a whole compression run, here two minutes. It is passed to
// QSignalSpy::wait and QTRY_VERIFY_WITH_TIMEOUT.
constexpr int runTimeout = 120'000;

// A window as the application makes it: the content in the middle, its toolbar on top.
class TestWindow
{
public:
    // The view is made without a parent and handed to the window by setCentralWidget, which takes
    // ownership, so `view` stays valid as long as `window`. installToolbar is given the window to
    // put the toolbar in; theWindowKeepsItsMinimumSize checks that the toolbar's parent is this
    // window. The window is shown so that the isVisible checks on child widgets can be true at
    // all.
    explicit TestWindow(AppearanceSettings& appearance)
        : view(new ContentView(appearance))
    {
        window.setCentralWidget(view);
        view->installToolbar(window);
        window.resize(720, 480);
        window.show();
    }

    // The queue is reached only through the view, so every test's queue belongs to its own window.
    CompressionQueue& queue() const
    {
        return view->queue();
    }

    // Declared before `view`, so it exists when the constructor body calls setCentralWidget. On
    // destruction `view` goes first as a plain pointer, then the window deletes the view as its
    // child.
    QMainWindow window;
    ContentView* view;
};

// The events below keep only a raw pointer to the mime data, so the caller must hold this result
// until every event that uses it has been sent.
std::unique_ptr<QMimeData> fileURLs(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Sends a drag that enters `target` and drops there, offering `actions`; answers the action the
// drop was accepted with, or none.
std::optional<Qt::DropAction>
dropWithActions(QWidget* target, const QList<QUrl>& urls, Qt::DropActions actions)
{
    // The mime data lives until the function returns, which covers both events.
    const auto data = fileURLs(urls);
    const QPoint centre = target->rect().center();
    // The enter comes first, as in a real drag, so the view has seen the drag before the drop
    // arrives.
    QDragEnterEvent enter(centre, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(centre, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // A drop the view did not accept gives nullopt. Otherwise the answer is the action the view
    // set, which can differ from those offered, as aDropIsAlwaysACopy checks.
    if (!drop.isAccepted()) {
        return std::nullopt;
    }
    return drop.dropAction();
}

// Offers only a copy and reports only whether the drop was accepted.
bool dropOn(QWidget* target, const QList<QUrl>& urls)
{
    return dropWithActions(target, urls, Qt::CopyAction).has_value();
}

// A point of the row's band that lies on none of its buttons: its document icon.
QPoint plainPartOfRow(const QListView& list, int row)
{
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    // For a row whose rectangle starts at x = 0, the point is sideMargin + 8 pixels in, at the
    // row's vertical centre.
    return QPoint(rect.left() + int(ItemRow::sideMargin) + 8, rect.center().y());
}

// Builds the style option from the viewport, the row's rectangle and the list font, then asks
// ItemRow::layout where that item's preview button lies. The result is in viewport coordinates, as
// visualRect is, so it can be passed straight to mouse events on the viewport.
QPoint previewButtonOfRow(const QListView& list, int row)
{
    const QModelIndex index = list.model()->index(row, 0);
    QStyleOptionViewItem option;
    option.initFrom(list.viewport());
    option.rect = list.visualRect(index);
    option.font = list.font();
    const auto item = index.data(QueueListModel::ItemRole).value<Item>();
    return ItemRow::layout(option, item).preview.center().toPoint();
}

// Reads the list's own selection model rather than the view's selected ID, so tests can check that
// the two agree.
bool isShownSelected(const QListView& list, int row)
{
    return list.selectionModel()->isSelected(list.model()->index(row, 0));
}

// Makes a finished result with 1000 bytes in. A kept original stays at 1000 bytes; otherwise the
// output is 400 bytes, 60 % smaller. Both paths are built from UTF-16 strings.
CompressionResult resultFor(const QUrl& input, const QString& output, bool keptOriginal)
{
    CompressionResult result;
    result.input = std::filesystem::path(input.toLocalFile().toStdU16String());
    result.output = std::filesystem::path(output.toStdU16String());
    result.originalSize = 1000;
    // The `kept` status in the data tables maps to true here, and `smaller` to false.
    result.compressedSize = keptOriginal ? 1000 : 400;
    result.keptOriginal = keptOriginal;
    return result;
}

} // namespace

// Slots under `private slots` run in declaration order after initTestCase. The helper and members
// above are shared by all of them.
class ContentViewTest : public QObject
{
    Q_OBJECT

    QUrl writePDF(const QString& name, int pages = 1)
    {
        // Writes a text PDF with the given number of pages under `name` in the temporary folder
        // and answers its file URL. Tests call it again with new names to get larger or extra
        // inputs.
        const QString path = m_dir.filePath(name);
        queue_fixtures::writeTextPDF(std::filesystem::path(path.toStdU16String()), pages);
        return QUrl::fromLocalFile(path);
    }

    // QTemporaryDir removes the folder, with every input and output written in it, when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    // One settings object for every window. It is created only after the settings store has been
    // cleared, and tests reapply the system appearance after switching modes.
    std::unique_ptr<AppearanceSettings> m_appearance;
    // File URLs of a.pdf, b.pdf and c.PDF, in that order; tests pick them by index.
    QList<QUrl> m_pdfs;
    // A file that is not a PDF, for the cases where a file must be refused.
    QUrl m_text;

private slots:
    void initTestCase()
    {
        // INI format with a test-only organisation and application name keeps these settings apart
        // from the application's own. Clearing comes before AppearanceSettings is made, so it
        // reads an empty store.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QCoreApplication::setOrganizationName(u"SkervoTests"_s);
        QCoreApplication::setApplicationName(u"ContentViewTest"_s);
        QSettings().clear();
        m_appearance = std::make_unique<AppearanceSettings>();
        QVERIFY(m_dir.isValid());
        // c.PDF has an upper-case extension. The "three PDFs" row expects it to be added like the
        // other two.
        for (const QString& name : {u"a.pdf"_s, u"b.pdf"_s, u"c.PDF"_s}) {
            m_pdfs.append(writePDF(name));
        }
        // Plain text, so the drop tests can see it refused.
        QFile text(m_dir.filePath(u"notes.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("plain text");
        m_text = QUrl::fromLocalFile(text.fileName());
    }

    // With no items only the drop zone shows; the first item swaps it for the list and the action
    // bar.
    void theFaceFollowsTheItems()
    {
        TestWindow w(*m_appearance);
        ContentView* view = w.view;
        QVERIFY(view->dropZone()->isVisible());
        QVERIFY(!view->list()->isVisible());
        QVERIFY(!view->actionBar()->isVisible());

        w.queue().add({m_pdfs.at(0)});
        QVERIFY(!view->dropZone()->isVisible());
        QVERIFY(view->list()->isVisible());
        QVERIFY(view->actionBar()->isVisible());

        // Clearing every item brings the drop zone back.
        w.queue().update(w.queue().items().at(0).id, Item::Failed{u"broken"_s});
        // The item was marked Failed first, so removeFinished counts it as finished and takes it
        // out, leaving the queue empty.
        w.queue().removeFinished();
        QVERIFY(view->dropZone()->isVisible());
        QVERIFY(!view->list()->isVisible());
    }

    // Each row lists files to drop together and the number of rows expected. A duplicate adds one
    // row, the text file adds none, and in a mix only the PDF counts.
    void dropsAddEachFileInItsOwnCall_data()
    {
        QTest::addColumn<QList<int>>("files"); // indexes into the PDFs, -1 for the text file
        QTest::addColumn<int>("rows");
        QTest::newRow("three PDFs") << QList<int>{0, 1, 2} << 3;
        QTest::newRow("the same file twice") << QList<int>{1, 1} << 1;
        QTest::newRow("a text file") << QList<int>{-1} << 0;
        QTest::newRow("a PDF and a text file") << QList<int>{-1, 2} << 1;
    }

    // Checks that the view adds dropped files one call at a time. So itemsChanged fires once per
    // added row, for example three times for three PDFs, and never for a refused or repeated file.
    void dropsAddEachFileInItsOwnCall()
    {
        QFETCH(QList<int>, files);
        QFETCH(int, rows);
        QList<QUrl> urls;
        for (int file : files) {
            urls.append(file < 0 ? m_text : m_pdfs.at(file));
        }
        TestWindow w(*m_appearance);
        // The spy is attached before the drop, so it counts every change the drop causes.
        QSignalSpy added(&w.queue(), &CompressionQueue::itemsChanged);

        QVERIFY(dropOn(w.view, urls));
        // The files arrive after the drop has been answered.
        QCOMPARE(w.queue().items().size(), 0);
        // Waits for the deferred additions. The next processEvents and second compare show that no
        // further rows arrive late.
        QTRY_COMPARE(w.queue().items().size(), rows);
        QCoreApplication::processEvents();
        QCOMPARE(w.queue().items().size(), rows);
        // One signal per row that was added; the duplicate and the text file emit nothing.
        QCOMPARE(added.count(), rows);
        // Once the drop is over, the view no longer shows itself as a drop target.
        QVERIFY(!w.view->isDropTargeted());
    }

    // A drop anywhere on the content counts, whichever face it shows.
    void theWholeContentTakesDrops()
    {
        TestWindow w(*m_appearance);
        // The first drop lands on the empty face's button. After that the list face shows, and its
        // viewport and the action bar each take a further drop.
        QVERIFY(dropOn(w.view->dropZone()->chooseFilesButton(), {m_pdfs.at(0)}));
        QTRY_COMPARE(w.queue().items().size(), 1);
        QVERIFY(dropOn(w.view->list()->viewport(), {m_pdfs.at(1)}));
        QTRY_COMPARE(w.queue().items().size(), 2);
        QVERIFY(dropOn(w.view->actionBar(), {m_pdfs.at(2)}));
        QTRY_COMPARE(w.queue().items().size(), 3);
    }

    // The input is never changed: a source that would rather move its file gets a copy.
    void aDropIsAlwaysACopy()
    {
        TestWindow w(*m_appearance);
        // Offers move, copy and link together; the view must answer with copy alone.
        const auto action = dropWithActions(
            w.view, {m_pdfs.at(0)}, Qt::MoveAction | Qt::CopyAction | Qt::LinkAction);
        QCOMPARE(action, std::optional(Qt::CopyAction));
        QTRY_COMPARE(w.queue().items().size(), 1);
    }

    // Rows are as wide as the list, also after the window has grown or shrunk.
    void rowsFollowTheListsWidth()
    {
        TestWindow w(*m_appearance);
        w.queue().add({m_pdfs.at(0)});
        QListView* list = w.view->list();
        // The window must be exposed before rows get real geometry; the next line waits until the
        // first row has a width.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QTRY_VERIFY(list->visualRect(list->model()->index(0, 0)).width() > 0);
        // Widens, narrows, then returns to the starting width of 720. At each width the row must
        // span the viewport and its preview button must stay inside it.
        for (const int width : {1000, 560, 720}) {
            w.window.resize(width, 480);
            QTRY_COMPARE(
                list->visualRect(list->model()->index(0, 0)).width(), list->viewport()->width());
            const QPoint button = previewButtonOfRow(*list, 0);
            QVERIFY(list->viewport()->rect().contains(button));
        }
    }

    void aDragOverTheContentShowsItsTarget()
    {
        TestWindow w(*m_appearance);
        ContentView* view = w.view;
        const auto data = fileURLs({m_pdfs.at(0)});
        // A drag that offers only copy enters at (10, 10) with file URLs.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(view->isDropTargeted());
        QVERIFY(view->dropZone()->isTargeted());
        // Leaving clears both the view's own flag and the drop zone's highlight.
        QDragLeaveEvent leave;
        QApplication::sendEvent(view, &leave);
        QVERIFY(!view->isDropTargeted());
        QVERIFY(!view->dropZone()->isTargeted());

        // With rows the list shows its outline instead.
        w.queue().add({m_pdfs.at(0)});
        // The same enter event is sent again. With rows showing, the list's outline marks the
        // target instead of the drop zone.
        QApplication::sendEvent(view, &enter);
        QVERIFY(view->showsListOutline());
        QApplication::sendEvent(view, &leave);
        QVERIFY(!view->showsListOutline());

        // A drag without file URLs is no target.
        QMimeData text;
        text.setText(u"words"_s);
        QDragEnterEvent words(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, {});
        QApplication::sendEvent(view, &words);
        QVERIFY(!words.isAccepted());
        QVERIFY(!view->isDropTargeted());
    }

    void theOpenPanelAddsAllChosenFilesInOneCall()
    {
        TestWindow w(*m_appearance);
        // The real panel is replaced by a function that records the window it would be shown over
        // and the callback that completes it. The test then calls that callback itself to stand
        // for the user's choice.
        QList<std::function<void(const QList<QUrl>&)>> shown;
        QList<QWidget*> windows;
        w.view->setOpenPanel([&](QWidget* window, const auto& chosen) {
            windows.append(window);
            shown.append(chosen);
        });
        QSignalSpy added(&w.queue(), &CompressionQueue::itemsChanged);

        // The Choose Files button shows the panel once, over the main window, and the view stays
        // importing until the callback is called.
        QTest::mouseClick(w.view->dropZone()->chooseFilesButton(), Qt::LeftButton);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(windows.at(0), &w.window);
        QVERIFY(w.view->isImporting());
        // While it is open a second request shows no second panel.
        w.view->toolbar()->addFilesAction()->trigger();
        QCOMPARE(shown.size(), 1);

        // Both chosen files come in one add call, so itemsChanged fires once for two rows.
        shown.at(0)({m_pdfs.at(0), m_pdfs.at(1)});
        QVERIFY(!w.view->isImporting());
        QCOMPARE(added.count(), 1);
        QCOMPARE(w.queue().items().size(), 2);

        // The toolbar's button opens the same panel; a cancel adds nothing.
        w.view->toolbar()->addFilesAction()->trigger();
        QCOMPARE(shown.size(), 2);
        // An empty list is how a cancel reaches the view: importing ends, nothing is added and no
        // signal fires.
        shown.at(1)({});
        QVERIFY(!w.view->isImporting());
        QCOMPARE(added.count(), 1);
        QCOMPARE(w.queue().items().size(), 2);
    }

    // Only a finished item that got smaller has a separate output to show; every other status,
    // including a copy kept unchanged, shows the input alone.
    void previewCollectionsFollowTheStatus_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("withOutput");
        QTest::newRow("waiting") << u"waiting"_s << false;
        QTest::newRow("compressing") << u"compressing"_s << false;
        QTest::newRow("failed") << u"failed"_s << false;
        QTest::newRow("done, copied unchanged") << u"kept"_s << false;
        QTest::newRow("done, smaller") << u"smaller"_s << true;
    }

    // Sets the second of two items to the row's status, then previews it and checks the view and
    // the preview window.
    void previewCollectionsFollowTheStatus()
    {
        QFETCH(QString, status);
        QFETCH(bool, withOutput);
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0), m_pdfs.at(1)});
        // The id and URL are copied out before the queue is updated.
        const Item& listed = queue.items().at(1);
        const QUuid id = listed.id;
        const QUrl input = listed.url;
        const QString output = m_dir.filePath(u"b-compressed.pdf"_s);
        // `waiting` leaves the item as added. `kept` and `smaller` both become Done and differ
        // only in keptOriginal.
        if (status == u"compressing") {
            queue.update(id, Item::Compressing{0.3});
        } else if (status == u"failed") {
            queue.update(id, Item::Failed{u"broken"_s});
        } else if (status != u"waiting") {
            queue.update(id, Item::Done{resultFor(input, output, status == u"kept")});
        }

        w.view->preview(queue.items().at(1));
        // For `smaller` the collection is [output, input], so the preview opens on the output;
        // otherwise it is [input].
        const QList<QUrl> expected =
            withOutput ? QList<QUrl>{QUrl::fromLocalFile(output), input} : QList<QUrl>{input};
        QCOMPARE(w.view->previewURLs(), expected);
        QCOMPARE(w.view->previewURL(), expected.first());
        // Previewing an item also selects it.
        QCOMPARE(w.view->selectedID(), id);
        PreviewWindow* preview = w.view->previewWindow();
        QVERIFY(preview != nullptr && preview->isVisible());
        QCOMPARE(preview->collection(), expected);
        QCOMPARE(preview->currentURL(), expected.first());
    }

    void thePreviewReportsMovesAndClosing()
    {
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0)});
        const Item item = queue.items().at(0);
        const QString output = m_dir.filePath(u"a-compressed.pdf"_s);
        // A smaller output, so the collection holds two entries with the output first.
        queue.update(item.id, Item::Done{resultFor(item.url, output, false)});
        w.view->preview(queue.items().at(0));

        PreviewWindow* preview = w.view->previewWindow();
        // Right moves the window from the output to the original, and the view's previewURL
        // follows.
        QTest::keyClick(preview, Qt::Key_Right);
        QCOMPARE(w.view->previewURL(), item.url);
        // Escape closes the preview, and previewURL becomes nullopt.
        QTest::keyClick(preview, Qt::Key_Escape);
        QCOMPARE(w.view->previewURL(), std::nullopt);
        // The collection stays until the next preview replaces it.
        QCOMPARE(w.view->previewURLs().size(), 2);

        // Clearing the item changes neither the collection nor the selection.
        queue.removeFinished();
        QCOMPARE(w.view->previewURLs().size(), 2);
        QCOMPARE(w.view->selectedID(), item.id);
    }

    // A single click only selects. A double click, the row's preview button, or a click followed
    // by Space also previews.
    void rowsAreSelectedAndPreviewedByGestures_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("previews");
        QTest::newRow("click") << u"click"_s << false;
        QTest::newRow("double click") << u"double click"_s << true;
        QTest::newRow("preview button") << u"preview button"_s << true;
        QTest::newRow("click, then Space") << u"Space"_s << true;
    }

    void rowsAreSelectedAndPreviewedByGestures()
    {
        QFETCH(QString, gesture);
        QFETCH(bool, previews);
        TestWindow w(*m_appearance);
        w.queue().add({m_pdfs.at(0), m_pdfs.at(1)});
        QListView& list = *w.view->list();
        QWidget* viewport = list.viewport();
        // Every gesture is aimed at the second row; the first must end up unselected.
        const QUuid second = w.queue().items().at(1).id;

        if (gesture == u"double click") {
            // A real double click is a click followed by the second press.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, plainPartOfRow(list, 1));
            QTest::mouseDClick(viewport, Qt::LeftButton, {}, plainPartOfRow(list, 1));
        } else if (gesture == u"preview button") {
            // The button's centre comes from ItemRow::layout, so the click hits that button and
            // not the plain part of the row.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, previewButtonOfRow(list, 1));
        } else {
            QTest::mouseClick(viewport, Qt::LeftButton, {}, plainPartOfRow(list, 1));
        }
        // Space follows the plain click from the else branch. Focus is set on the list first so
        // the key reaches it.
        if (gesture == u"Space") {
            list.setFocus();
            QTest::keyClick(&list, Qt::Key_Space);
        }

        QCOMPARE(w.view->selectedID(), second);
        QVERIFY(isShownSelected(list, 1));
        QVERIFY(!isShownSelected(list, 0));
        QCOMPARE(w.view->previewURL().has_value(), previews);
        if (previews) {
            // The items are waiting and have no output, so the preview opens on the input.
            QCOMPARE(w.view->previewURL(), m_pdfs.at(1));
        }
    }

    // Each row's own commands, by the row's status: its preview, and its reveal once done.
    void aRowsMenuHoldsItsCommands_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("commands");
        // The first command's text depends on whether a smaller output exists; the reveal command
        // takes its text from RowTexts.
        const QString preview = u"Preview this file (Space)"_s;
        const QString compare = u"Preview the compressed file; use ← → to switch to the original"_s;
        const QString reveal = RowTexts::revealHelp();
        QTest::newRow("waiting") << u"waiting"_s << QStringList{preview};
        QTest::newRow("compressing") << u"compressing"_s << QStringList{preview};
        QTest::newRow("failed") << u"failed"_s << QStringList{preview};
        // A finished copy that was kept unchanged still gets a reveal command, but its preview is
        // of the input alone.
        QTest::newRow("done, copied unchanged") << u"kept"_s << QStringList{preview, reveal};
        QTest::newRow("done, smaller") << u"smaller"_s << QStringList{compare, reveal};
    }

    void aRowsMenuHoldsItsCommands()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, commands);
        TestWindow w(*m_appearance);
        QList<QUrl> revealed;
        // The revealer is replaced by a function that records each URL it is asked to show.
        w.view->setRevealer([&revealed](const QUrl& file) { revealed.append(file); });
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0), m_pdfs.at(1)});
        const Item listed = queue.items().at(1);
        const QString output = m_dir.filePath(u"b-compressed.pdf"_s);
        if (status == u"compressing") {
            queue.update(listed.id, Item::Compressing{0.3});
        } else if (status == u"failed") {
            queue.update(listed.id, Item::Failed{u"broken"_s});
        } else if (status != u"waiting") {
            queue.update(listed.id, Item::Done{resultFor(listed.url, output, status == u"kept")});
        }
        QListView& list = *w.view->list();
        // The row is selected through the view and the list takes focus, so the Menu key reaches
        // the list and opens that row's menu.
        w.view->select(listed.id);
        list.setFocus();

        QTest::keyClick(&list, Qt::Key_Menu);
        QMenu* menu = w.view->rowMenu();
        QVERIFY(menu != nullptr && menu->isVisible());
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts.append(action->text());
        }
        QCOMPARE(texts, commands);

        // The first action previews. The view then shows the first URL of the collection, which
        // includes the item's input.
        menu->actions().constFirst()->trigger();
        menu->close();
        QCOMPARE(w.view->previewURL(), w.view->previewURLs().constFirst());
        QCOMPARE(w.view->previewURLs().contains(listed.url), true);
        // With a reveal command, the preview is closed and the menu reopened before the second
        // action is triggered. For both `kept` and `smaller` it must reveal the path passed as the
        // result's output.
        if (commands.size() > 1) {
            w.view->previewWindow()->close();
            QTest::keyClick(&list, Qt::Key_Menu);
            w.view->rowMenu()->actions().at(1)->trigger();
            w.view->rowMenu()->close();
            QCOMPARE(revealed, QList<QUrl>{QUrl::fromLocalFile(output)});
        }
    }

    // The menu key, Shift+F10 and a right click open the menu of the row they are meant for; a
    // right click selects its row first.
    void aRowsMenuOpensFromKeysAndRightClick_data()
    {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("menu key") << u"menu key"_s;
        QTest::newRow("Shift+F10") << u"Shift+F10"_s;
        QTest::newRow("right click") << u"right click"_s;
    }

    void aRowsMenuOpensFromKeysAndRightClick()
    {
        QFETCH(QString, gesture);
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0), m_pdfs.at(1)});
        QListView& list = *w.view->list();
        // Exposure gives the rows real positions, which the right click's point depends on.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QUuid second = queue.items().at(1).id;
        // The first row starts selected, so each gesture must be seen moving the selection to the
        // second.
        w.view->select(queue.items().at(0).id);
        list.setFocus();

        if (gesture == u"menu key") {
            // For the keys the test selects the second row itself; the menu keys open the menu of
            // the selected row.
            w.view->select(second);
            QTest::keyClick(&list, Qt::Key_Menu);
        } else if (gesture == u"Shift+F10") {
            w.view->select(second);
            QTest::keyClick(&list, Qt::Key_F10, Qt::ShiftModifier);
        } else {
            // The right click is a context-menu event at the row's plain part, in viewport
            // coordinates, with its global position, sent to the viewport. It must select that row
            // before the menu opens.
            const QPoint at = plainPartOfRow(list, 1);
            QContextMenuEvent click(
                QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at), {});
            QApplication::sendEvent(list.viewport(), &click);
        }
        QMenu* menu = w.view->rowMenu();
        QVERIFY(menu != nullptr && menu->isVisible());
        QCOMPARE(w.view->selectedID(), second);
        menu->actions().constFirst()->trigger();
        menu->close();
        // Whatever the gesture, the first action previews the second item's input.
        QCOMPARE(w.view->previewURL(), m_pdfs.at(1));
    }

    // Return previews the selected row as Space does; with no row selected it does nothing.
    void returnPreviewsTheSelectedRow()
    {
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0), m_pdfs.at(1)});
        QListView& list = *w.view->list();
        list.setFocus();
        // With no row selected, Return leaves previewURL empty.
        QTest::keyClick(&list, Qt::Key_Return);
        QVERIFY(!w.view->previewURL());

        w.view->select(queue.items().at(1).id);
        QTest::keyClick(&list, Qt::Key_Return);
        QCOMPARE(w.view->previewURL(), m_pdfs.at(1));
        // Closing the preview clears previewURL, so the check after keypad Enter shows that Enter
        // opened it anew.
        w.view->previewWindow()->close();
        QTest::keyClick(&list, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(w.view->previewURL(), m_pdfs.at(1));
    }

    // A click on a button leaves the focus on the list, so the next Space previews the
    // selected row: it neither starts a run nor opens the appearance menu.
    void spaceAfterAButtonClickPreviewsTheSelectedRow_data()
    {
        // Both buttons are clicked with a row selected; afterwards Space must still go to the
        // list.
        QTest::addColumn<QString>("button");
        QTest::newRow("Clear Finished") << u"Clear Finished"_s;
        QTest::newRow("compress") << u"compress"_s;
    }

    void spaceAfterAButtonClickPreviewsTheSelectedRow()
    {
        QFETCH(QString, button);
        TestWindow w(*m_appearance);
        // The window must be active so that focusWidget and key clicks follow real focus.
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0), m_pdfs.at(1)});
        // The first item is failed, which gives Clear Finished a finished row to remove. The
        // second item stays waiting for the compress case.
        queue.update(queue.items().at(0).id, Item::Failed{u"broken"_s});
        QListView& list = *w.view->list();
        // Clicking the second row selects it and gives the list focus.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, plainPartOfRow(list, 1));
        QVERIFY(list.hasFocus());
        // The spy is attached before any run can start.
        QSignalSpy finished(&queue, &CompressionQueue::runFinished);

        ActionBar* bar = w.view->actionBar();
        QTest::mouseClick(
            button == u"compress" ? static_cast<QWidget*>(bar->compressButton())
                                  : static_cast<QWidget*>(bar->clearFinishedButton()),
            Qt::LeftButton);
        // Only the compress button starts a run.
        QCOMPARE(queue.isRunning(), button == u"compress");
        // A menu opened by mistake would hold the test in its own event loop.
        QTimer::singleShot(2000, &w.window, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
        });
        // Space goes to whatever holds focus. The next check requires that to be the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);

        QCOMPARE(QApplication::focusWidget(), &list);
        QCOMPARE(w.view->previewURL(), m_pdfs.at(1));
        QVERIFY(QApplication::activePopupWidget() == nullptr);
        // After a compress click the test waits for runFinished before the window is destroyed;
        // after Clear Finished no run has started.
        if (button == u"compress") {
            QVERIFY(finished.wait(runTimeout));
        } else {
            QVERIFY(!queue.isRunning());
            QCOMPARE(finished.count(), 0);
        }
    }

    // The platform's keys move the selection and bring it into view; Space then previews it.
    void theListAnswersTheNavigationKeys_data()
    {
        // Twenty rows, 0 to 19. Up at row 0 and Down at row 19 leave the selection where it is.
        // Down without a selection picks row 0, and the page keys are checked only for moving more
        // than one row.
        QTest::addColumn<int>("from"); // the selected row, -1 for none
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("to"); // the row then selected; -1 for "a page further down",
                                     // -2 for "a page further up"
        QTest::newRow("Down without a selection") << -1 << Qt::Key_Down << 0;
        QTest::newRow("Down") << 3 << Qt::Key_Down << 4;
        QTest::newRow("Up") << 3 << Qt::Key_Up << 2;
        QTest::newRow("Up at the top") << 0 << Qt::Key_Up << 0;
        QTest::newRow("Down at the bottom") << 19 << Qt::Key_Down << 19;
        QTest::newRow("Home") << 12 << Qt::Key_Home << 0;
        QTest::newRow("End") << 2 << Qt::Key_End << 19;
        QTest::newRow("Page Down") << 0 << Qt::Key_PageDown << -1;
        QTest::newRow("Page Up") << 19 << Qt::Key_PageUp << -2;
    }

    void theListAnswersTheNavigationKeys()
    {
        QFETCH(int, from);
        QFETCH(Qt::Key, key);
        QFETCH(int, to);
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        QList<QUrl> urls;
        // The twenty files are named but never written. The test relies on add listing all twenty,
        // as End expects row 19.
        for (int i = 0; i < 20; ++i) {
            urls.append(QUrl::fromLocalFile(m_dir.filePath(u"listed %1.pdf"_s.arg(i))));
        }
        queue.add(urls);
        QListView& list = *w.view->list();
        // Exposure gives the viewport its height, which Page Up, Page Down and the in-view check
        // rely on.
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        if (from >= 0) {
            w.view->select(queue.items().at(from).id);
        }
        list.setFocus();

        QTest::keyClick(&list, key);
        const auto selected = w.view->selectedItem();
        QVERIFY(selected.has_value());
        // Finds the selected item's row by id. The loop ends because the selected id is in the
        // queue, which the previous check makes sure has a value.
        int row = 0;
        while (queue.items().at(row).id != selected->id) {
            ++row;
        }
        // A page down from row 0 must land on row 2 or later; a page up from 19 must land on row
        // 17 or earlier. The row number is printed on failure.
        if (to == -1) {
            QVERIFY2(row > from + 1, qPrintable(QString::number(row)));
        } else if (to == -2) {
            QVERIFY2(row < from - 1, qPrintable(QString::number(row)));
        } else {
            QCOMPARE(row, to);
        }
        QVERIFY(isShownSelected(list, row));
        // The whole row rectangle must lie inside the viewport, so the key scrolled the row into
        // view.
        const QRect shown = list.visualRect(list.model()->index(row, 0));
        QVERIFY(list.viewport()->rect().contains(shown));

        // The rows are waiting, so Space previews the input of the newly selected row.
        QTest::keyClick(&list, Qt::Key_Space);
        QCOMPARE(w.view->previewURL(), urls.at(row));
    }

    // Tab goes from the list to the toolbar's controls, "Add Files…" and the appearance menu
    // among them.
    void tabReachesTheToolbar()
    {
        TestWindow w(*m_appearance);
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // One item makes the list the visible face.
        w.queue().add({m_pdfs.at(0)});
        w.view->list()->setFocus();
        QVERIFY(w.view->list()->hasFocus());
        Toolbar* toolbar = w.view->toolbar();
        QSet<QWidget*> reached;
        // Twenty Tab presses, each sent to the current focus widget, collecting every widget
        // reached. The set must include the Add Files button, the appearance menu, and the list
        // again after wrapping around.
        for (int press = 0; press < 20; ++press) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached.insert(QApplication::focusWidget());
        }
        QVERIFY(reached.contains(toolbar->addFilesButton()));
        QVERIFY(reached.contains(toolbar->appearanceMenu()));
        QVERIFY(reached.contains(w.view->list()));
    }

    // Every control that takes the focus shows it with a ring whose pixels stand at least 3:1
    // apart from what they cover, in both appearances; the list outlines its current row.
    void everyFocusIndicationStandsOut_data()
    {
        QTest::addColumn<AppearanceMode>("mode");
        QTest::addColumn<QString>("control");
        // Seven controls in each of two modes give fourteen rows, named by mode and control.
        for (const AppearanceMode mode : {AppearanceMode::Light, AppearanceMode::Dark}) {
            for (const QString& control :
                 {u"Choose Files"_s,
                  u"Add Files"_s,
                  u"appearance menu"_s,
                  u"profile segment"_s,
                  u"compress"_s,
                  u"Clear Finished"_s,
                  u"list"_s}) {
                QTest::addRow("%s, %s", qPrintable(mode.rawValue()), qPrintable(control))
                    << mode << control;
            }
        }
    }

    void everyFocusIndicationStandsOut()
    {
        QFETCH(AppearanceMode, mode);
        QFETCH(QString, control);
        // The mode is applied before the window is built, so the window is drawn in it from the
        // start.
        mode.apply();
        TestWindow w(*m_appearance);
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // As after a Tab: styles show the focus only once the keyboard has moved it.
        w.window.setAttribute(Qt::WA_KeyboardFocusChange);
        Toolbar* toolbar = w.view->toolbar();
        QWidget* addFiles = toolbar->addFilesButton();
        // Every control but Choose Files sits on the list face. That needs rows: the first is
        // failed and the second is selected, so the list has a current row to outline.
        if (control != u"Choose Files") {
            w.queue().add({m_pdfs.at(0), m_pdfs.at(1)});
            w.queue().update(w.queue().items().at(0).id, Item::Failed{u"broken"_s});
            w.view->select(w.queue().items().at(1).id);
        }
        const QHash<QString, QWidget*> controls{
            {u"Choose Files"_s, w.view->dropZone()->chooseFilesButton()},
            {u"Add Files"_s, addFiles},
            {u"appearance menu"_s, toolbar->appearanceMenu()},
            {u"profile segment"_s, toolbar->profilePicker()->segment(u"light")},
            {u"compress"_s, w.view->actionBar()->compressButton()},
            {u"Clear Finished"_s, w.view->actionBar()->clearFinishedButton()},
            {u"list"_s, w.view->list()},
        };
        QWidget* target = controls.value(control);
        // The list paints its rows in its viewport, so for the list the viewport is grabbed.
        QWidget* grabbed = control == u"list" ? w.view->list()->viewport() : target;
        // Focus first goes elsewhere: to Add Files when the list is tested, to the view otherwise.
        // This makes the `before` grab show the control without focus.
        QWidget* elsewhere = control == u"list" ? addFiles : w.view;

        elsewhere->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage before = grabbed->grab().toImage();
        target->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        QVERIFY(target->hasFocus());
        const QImage after = grabbed->grab().toImage();
        // The system mode is restored before the assertion, because a failing QVERIFY returns from
        // the test at once.
        AppearanceMode(AppearanceMode::System).apply();

        // Compares the grabs without and with focus at a ratio of 3.0.
        const int apart = contrast::pixelsApart(before, after, 3.0);
        // The count needed is the grabbed widget's width plus height; for a 100 × 30 button that
        // is 130 pixels.
        QVERIFY2(
            apart >= grabbed->width() + grabbed->height(),
            qPrintable(u"%1 pixels at 3:1"_s.arg(apart)));
    }

    // Files added to a long list scroll into view.
    void newRowsComeIntoView()
    {
        TestWindow w(*m_appearance);
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        QList<QUrl> urls;
        for (int i = 0; i < 20; ++i) {
            urls.append(QUrl::fromLocalFile(m_dir.filePath(u"many %1.pdf"_s.arg(i))));
        }
        // Adds nineteen rows and scrolls to the top, then adds the twentieth on its own. That row,
        // at index 19, must then scroll fully into view.
        w.queue().add(urls.mid(0, 19));
        QListView& list = *w.view->list();
        list.scrollToTop();
        w.queue().add({urls.at(19)});
        QTRY_VERIFY(list.viewport()->rect().contains(list.visualRect(list.model()->index(19, 0))));
    }

    void aClickBesideTheRowsKeepsTheSelection()
    {
        TestWindow w(*m_appearance);
        w.queue().add({m_pdfs.at(0)});
        QListView& list = *w.view->list();
        // Selects the only row, then clicks 5 pixels above the viewport's bottom edge, below that
        // row. The selection must survive.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, plainPartOfRow(list, 0));
        QTest::mouseClick(
            list.viewport(), Qt::LeftButton, {}, QPoint(20, list.viewport()->height() - 5));
        QCOMPARE(w.view->selectedID(), w.queue().items().at(0).id);
        QVERIFY(isShownSelected(list, 0));
    }

    void aClearedSelectionPreviewsNothing()
    {
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        queue.add({m_pdfs.at(0), m_pdfs.at(1)});
        const QUuid first = queue.items().at(0).id;
        // Nothing is selected yet, so previewSelected must open no window.
        QVERIFY(!w.view->selectedItem());
        w.view->previewSelected();
        QVERIFY(w.view->previewWindow() == nullptr);

        w.view->select(first);
        QCOMPARE(w.view->selectedItem()->id, first);
        queue.update(first, Item::Failed{u"broken"_s});
        // After the selected item is removed, selectedID still holds its id. selectedItem is empty
        // because no item has that id any more.
        queue.removeFinished();
        QCOMPARE(w.view->selectedID(), first);
        QVERIFY(!w.view->selectedItem());
        w.view->list()->setFocus();
        // Space with that stale id previews nothing. Row 0, now the former second item, must not
        // be shown selected.
        QTest::keyClick(w.view->list(), Qt::Key_Space);
        QVERIFY(w.view->previewWindow() == nullptr);
        QVERIFY(!isShownSelected(*w.view->list(), 0));
    }

    void theWindowKeepsItsMinimumSize()
    {
        TestWindow w(*m_appearance);
        QVERIFY(w.view->toolbar()->isVisible());
        QCOMPARE(w.view->toolbar()->parentWidget(), &w.window);
        // The view asks for at least 520 × 360; shrinking the window to 200 × 100 must not push it
        // below that.
        QCOMPARE(w.view->minimumSize(), QSize(520, 360));
        w.window.resize(200, 100);
        QVERIFY(w.view->width() >= 520);
        QVERIFY(w.view->height() >= 360);
    }

    void aWholeRunInOneWindow()
    {
        // A four-page and a two-page PDF, dropped together, become two rows once the deferred adds
        // have run.
        const QUrl first = writePDF(u"run one.pdf"_s, 4);
        const QUrl second = writePDF(u"run two.pdf"_s, 2);
        TestWindow w(*m_appearance);
        CompressionQueue& queue = w.queue();
        QVERIFY(dropOn(w.view, {first, second}));
        QTRY_COMPARE(queue.items().size(), 2);

        // Clicking the `strong` segment switches the queue's profile before the run.
        QTest::mouseClick(w.view->toolbar()->profilePicker()->segment(u"strong"), Qt::LeftButton);
        QCOMPARE(queue.profileID(), u"strong"_s);
        QSignalSpy finished(&queue, &CompressionQueue::runFinished);
        CompressButton* compress = w.view->actionBar()->compressButton();
        // The button's text counts the files waiting to be compressed.
        QCOMPARE(compress->text(), u"Compress 2 Files"_s);
        QTest::mouseClick(compress, Qt::LeftButton);
        // While the run lasts, the profile picker is disabled and the button reads "Compressing…".
        QVERIFY(!w.view->toolbar()->profilePicker()->isEnabled());
        QCOMPARE(compress->text(), u"Compressing\u2026"_s);
        QVERIFY(finished.wait(runTimeout));
        QCOMPARE(compress->text(), u"All Done"_s);

        // Every item must be Done, not kept, with an output on disk. Its status line must have the
        // success tone, contain an arrow, and end in " smaller".
        for (const Item& item : queue.items()) {
            const auto* done = std::get_if<Item::Done>(&item.status);
            QVERIFY2(done != nullptr, qPrintable(item.url.fileName()));
            QVERIFY(!done->result.keptOriginal);
            QVERIFY(std::filesystem::exists(done->result.output));
            const auto line = RowTexts::statusLine(item);
            QVERIFY(line.has_value());
            QCOMPARE(line->tone, RowTexts::Tone::Success);
            QVERIFY2(line->text.contains(u" \u2192 "), qPrintable(line->text));
            QVERIFY2(line->text.endsWith(u" smaller"), qPrintable(line->text));
        }
        // Each output sits beside its input, named with "-compressed" before the extension.
        QVERIFY(QFile::exists(m_dir.filePath(u"run one-compressed.pdf"_s)));
        QVERIFY(QFile::exists(m_dir.filePath(u"run two-compressed.pdf"_s)));
        QVERIFY(w.view->actionBar()->summary().startsWith(u"2 files \u00B7 Saved "));
        QVERIFY(w.view->actionBar()->clearFinishedButton()->isEnabled());
    }

    // Closing a window that is not the last one stops nothing: its run still writes its files.
    void aClosedWindowFinishesItsRun()
    {
        const QUrl first = writePDF(u"closed one.pdf"_s, 3);
        const QUrl second = writePDF(u"closed two.pdf"_s, 3);
        // The window is held on the heap so it can be destroyed while its run goes on.
        auto w = std::make_unique<TestWindow>(*m_appearance);
        w->queue().add({first, second});
        // The QPointer becomes null once the queue object is deleted, which is how the end of the
        // run is seen after the window has gone.
        QPointer<CompressionQueue> queue(&w->queue());
        queue->compressAll();
        // The queue must outlive its window right after the reset. It must then be deleted within
        // the run timeout, with both outputs written.
        w.reset();
        QVERIFY(!queue.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(queue.isNull(), runTimeout);
        QVERIFY(QFile::exists(m_dir.filePath(u"closed one-compressed.pdf"_s)));
        QVERIFY(QFile::exists(m_dir.filePath(u"closed two-compressed.pdf"_s)));
    }

    // Writes pictures of the window and the preview in both appearances for a person to look
    // at, when SKERVO_GRAB_DIR names a folder.
    void writeGrabs()
    {
        const QString folder = qEnvironmentVariable("SKERVO_GRAB_DIR");
        // Without the variable the test is skipped and writes nothing.
        if (folder.isEmpty()) {
            QSKIP("set SKERVO_GRAB_DIR to write the grabs");
        }
        const QUrl original = writePDF(u"grab report.pdf"_s, 3);
        // A three-page original and a one-page file named as its output; the fourth row's result
        // points at the latter.
        const QUrl compressed = writePDF(u"grab report-compressed.pdf"_s, 1);
        for (const AppearanceMode mode : {AppearanceMode::Light, AppearanceMode::Dark}) {
            mode.apply();
            QCoreApplication::processEvents();
            // Each picture file is named by a prefix, the mode's raw value, and ".png".
            const QString suffix = mode.rawValue() + u".png"_s;

            TestWindow w(*m_appearance);
            // Gives the event loop 50 ms before the first grab of the new window.
            QTest::qWait(50);
            QVERIFY(w.window.grab().save(folder + u"/empty-"_s + suffix));
            const auto drag = fileURLs({m_pdfs.at(0)});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, drag.get(), Qt::LeftButton, {});
            QDragLeaveEvent leave;
            QApplication::sendEvent(w.view, &enter);
            QVERIFY(w.window.grab().save(folder + u"/empty-targeted-"_s + suffix));
            QApplication::sendEvent(w.view, &leave);

            CompressionQueue& queue = w.queue();
            // Rows are a, b and c.PDF from m_pdfs, then the original, then the long name; the text
            // file is offered alongside the original. items.at(3) is the original.
            queue.add(m_pdfs);
            queue.add({original, m_text});
            queue.add({writePDF(
                u"a file with a very long name that cannot fit in the row at all.pdf"_s)});
            const QList<Item> items = queue.items();
            // One row of each look: compressing at 40 %, failed with a long message, kept
            // unchanged, and done smaller with the file written above as its output.
            queue.update(items.at(0).id, Item::Compressing{0.4});
            queue.update(
                items.at(1).id,
                Item::Failed{
                    u"The PDF could not be read. qpdf: file is damaged and could not be opened at all, whatever was tried"_s});
            queue.update(
                items.at(2).id,
                Item::Done{
                    resultFor(items.at(2).url, m_dir.filePath(u"c-compressed.pdf"_s), true)});
            queue.update(
                items.at(3).id, Item::Done{resultFor(original, compressed.toLocalFile(), false)});
            w.view->select(items.at(3).id);
            QTest::qWait(50);
            QVERIFY(w.window.grab().save(folder + u"/rows-"_s + suffix));
            QApplication::sendEvent(w.view, &enter);
            QVERIFY(w.window.grab().save(folder + u"/rows-targeted-"_s + suffix));
            QApplication::sendEvent(w.view, &leave);

            // Previewing the smaller row opens on its output; Right then switches to the original.
            // Each picture follows a 400 ms wait.
            w.view->preview(queue.items().at(3));
            PreviewWindow* preview = w.view->previewWindow();
            QTest::qWait(400);
            QVERIFY(preview->grab().save(folder + u"/preview-first-"_s + suffix));
            QTest::keyClick(preview, Qt::Key_Right);
            QTest::qWait(400);
            QVERIFY(preview->grab().save(folder + u"/preview-second-"_s + suffix));
        }
        // Puts back the system appearance after both modes have been grabbed.
        AppearanceMode(AppearanceMode::System).apply();
    }
};

// QTEST_MAIN creates the application object and runs the slots. The moc include is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ContentViewTest)
#include "ContentViewTest.moc"
