/*
 * Drives a PreviewWindow through its public calls and simulated keys, wheel events and scroll-bar
 * values to check how it steps through a collection of PDF files, closes, reports unreadable
 * files, places itself, scrolls, zooms, names the visible page and releases its file handles. Each
 * test builds a window and calls showFile with a collection and the file to show first. It then
 * reads back the title, currentURL, pageText and the state of the QPdfView child that pagesOf
 * finds. initTestCase writes the PDFs once into a temporary folder. The last tests go through a
 * ContentView and its CompressionQueue, so queue updates can be seen reaching an open preview.
 */
#include "PreviewWindow.h"

#include <filesystem>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfView>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include "Appearance.h"
#include "ContentView.h"
#include "QueueFixtures.h"

using namespace Qt::StringLiterals;
using namespace skervo;
using Item = CompressionQueue::Item;

namespace
{

QPdfView& pagesOf(PreviewWindow& window)
{
    // Dereferences the first QPdfView child without a check, so every test that uses this relies
    // on the window holding its page view.
    return *window.findChild<QPdfView*>();
}

// The height of all pages as the view lays them out, which grows with the zoom.
int documentHeight(const QPdfView& view)
{
    const QScrollBar& bar = *view.verticalScrollBar();
    // Adds one page step to the largest scroll value to get the laid-out height: a maximum of 2200
    // with a step of 800 gives 3000.
    return bar.maximum() + bar.pageStep();
}

// The share of the document's height at the middle of what is visible.
double centreShare(const QPdfView& view)
{
    const QScrollBar& bar = *view.verticalScrollBar();
    // Gives the middle of the visible part as a fraction of that height, so it can be compared
    // across zoom factors: a value of 1100 and a step of 800 in a 3000-pixel document give 1500 /
    // 3000 = 0.5.
    return (bar.value() + bar.pageStep() / 2.0) / documentHeight(view);
}

// Whether this process holds the file open, as a file manager asked to unmount its disk sees.
bool isHeldOpen(const QUrl& file)
{
    // Reads the Linux per-process descriptor table, so this only works where /proc is mounted;
    // canonicalFilePath resolves links in the path so it matches the paths the descriptor links
    // show.
    const QString target = QFileInfo(file.toLocalFile()).canonicalFilePath();
    const QDir descriptors(u"/proc/self/fd"_s);
    // Each entry is a symbolic link named after a descriptor number; System widens the filter
    // beyond regular files.
    for (const QFileInfo& entry : descriptors.entryInfoList(QDir::Files | QDir::System)) {
        if (entry.symLinkTarget() == target) {
            return true;
        }
    }
    return false;
}

// Builds a finished result for a row: 1000 bytes shrunk to 400 when made smaller, or left at 1000
// with keptOriginal set when the input was copied unchanged.
CompressionResult smallerResult(const QUrl& input, const QUrl& output, bool keptOriginal)
{
    CompressionResult result;
    // Going through UTF-16 keeps non-ASCII characters of the path intact in std::filesystem::path.
    result.input = std::filesystem::path(input.toLocalFile().toStdU16String());
    result.output = std::filesystem::path(output.toLocalFile().toStdU16String());
    result.originalSize = 1000;
    result.compressedSize = keptOriginal ? 1000 : 400;
    result.keptOriginal = keptOriginal;
    return result;
}

} // namespace

class PreviewWindowTest : public QObject
{
    Q_OBJECT

    QUrl writePDF(const QString& name, int pages = 1)
    {
        // Writes a text PDF with the given page count into the test's temporary folder and returns
        // it as a file URL.
        const QString path = m_dir.filePath(name);
        queue_fixtures::writeTextPDF(std::filesystem::path(path.toStdU16String()), pages);
        return QUrl::fromLocalFile(path);
    }

    // Removed with its contents when the test object is destroyed, after all tests have run.
    QTemporaryDir m_dir;
    QUrl m_compressed;
    QUrl m_original;
    // Two files of the same five pages, as a compressed file and its input are.
    QUrl m_longCompressed;
    QUrl m_longOriginal;

private slots:
    void initTestCase()
    {
        // Settings go to an INI store under this test's own organization and application names and
        // are emptied first, so values stored by an earlier run cannot change what these tests
        // see.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QCoreApplication::setOrganizationName(u"SkervoTests"_s);
        QCoreApplication::setApplicationName(u"PreviewWindowTest"_s);
        QSettings().clear();
        // The PDFs below live in this folder, so it must exist before any is written; m_original
        // has three pages and the two long files five each.
        QVERIFY(m_dir.isValid());
        m_compressed = writePDF(u"report-compressed.pdf"_s);
        m_original = writePDF(u"report.pdf"_s, 3);
        m_longCompressed = writePDF(u"long-compressed.pdf"_s, 5);
        m_longOriginal = writePDF(u"long.pdf"_s, 5);
    }

    void arrowsMoveThroughTheCollection()
    {
        PreviewWindow window;
        // Records each change of the shown file, which shows that a step past either end emits
        // nothing.
        QSignalSpy moved(&window, &PreviewWindow::currentURLChanged);
        window.showFile({m_compressed, m_original}, m_compressed);
        QVERIFY(window.isVisible());
        QVERIFY(!window.showsMessage());
        // With more than one file the title adds the 1-based position and the count.
        QCOMPARE(window.windowTitle(), u"report-compressed.pdf (1 of 2)"_s);

        QTest::keyClick(&window, Qt::Key_Right);
        QCOMPARE(window.currentURL(), m_original);
        QCOMPARE(window.windowTitle(), u"report.pdf (2 of 2)"_s);
        QCOMPARE(moved.count(), 1);
        QCOMPARE(moved.at(0).at(0).toUrl(), m_original);

        // The ends of the collection stay where they are.
        QTest::keyClick(&window, Qt::Key_Right);
        QCOMPARE(window.currentURL(), m_original);
        QCOMPARE(moved.count(), 1);

        // Keys reach the window also while the page view holds the focus.
        auto* view = window.findChild<QPdfView*>();
        QVERIFY(view != nullptr);
        // Left from the second file returns to the first and emits a second change.
        QTest::keyClick(view, Qt::Key_Left);
        QCOMPARE(window.currentURL(), m_compressed);
        QCOMPARE(moved.count(), 2);
    }

    void aSingleFileHasItsNameAsTitle()
    {
        PreviewWindow window;
        window.showFile({m_original}, m_original);
        // A single file gets no position suffix, and the arrows have nowhere to go.
        QCOMPARE(window.windowTitle(), u"report.pdf"_s);
        QTest::keyClick(&window, Qt::Key_Left);
        QCOMPARE(window.currentURL(), m_original);
    }

    void closingKeysClearTheShownFile_data()
    {
        QTest::addColumn<int>("key");
        // Each row sends its key to the page view rather than to the window, so closing also works
        // from there.
        QTest::newRow("Esc") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void closingKeysClearTheShownFile()
    {
        QFETCH(int, key);
        PreviewWindow window;
        QSignalSpy closed(&window, &PreviewWindow::closed);
        window.showFile({m_compressed, m_original}, m_compressed);
        QTest::keyClick(window.findChild<QPdfView*>(), Qt::Key(key));
        // Closing hides the window, forgets the current file and emits closed once.
        QVERIFY(!window.isVisible());
        QVERIFY(window.currentURL().isEmpty());
        QCOMPARE(closed.count(), 1);

        // Showing again after a close works as the first time.
        window.showFile({m_original}, m_original);
        QVERIFY(window.isVisible());
        QCOMPARE(window.currentURL(), m_original);
    }

    void aFileOutsideTheCollectionShowsNothing()
    {
        PreviewWindow window;
        window.showFile({m_original}, m_original);
        // The second call names a current file that the collection does not hold: the window hides
        // and clears its current file instead of showing either one.
        window.showFile({m_original}, m_compressed);
        QVERIFY(!window.isVisible());
        QVERIFY(window.currentURL().isEmpty());
    }

    void anUnreadableFileShowsAMessage_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        // Three failures: a header with no document behind it, a zero-byte file, and no file at
        // all; the "-" contents mark the row for which nothing is written.
        QTest::newRow("not a PDF") << u"damaged.pdf"_s << QByteArray("%PDF-1.7 nothing else");
        QTest::newRow("empty") << u"empty.pdf"_s << QByteArray();
        QTest::newRow("missing") << u"missing.pdf"_s << QByteArray("-");
    }

    void anUnreadableFileShowsAMessage()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        const QString path = m_dir.filePath(name);
        if (contents != "-") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        const QUrl broken = QUrl::fromLocalFile(path);

        PreviewWindow window;
        window.showFile({broken, m_original}, broken);
        // The window still opens and shows a message naming the file in place of pages, so
        // pageText is empty.
        QVERIFY(window.isVisible());
        QVERIFY(window.showsMessage());
        QVERIFY(window.message().contains(name));
        QVERIFY(window.pageText().isEmpty());

        // The next member still renders, and the keys still work on the message.
        QTest::keyClick(&window, Qt::Key_Right);
        QVERIFY(!window.showsMessage());
        QTest::keyClick(&window, Qt::Key_Left);
        // Left returns to the unreadable file and brings the message back.
        QVERIFY(window.showsMessage());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }
    void thePlacementFitsTheScreenOverTheWindow_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("over");
        QTest::addColumn<QRect>("expected");
        // The expected rectangles keep 48 pixels from each edge of the available area they reach
        // and a width-to-height shape of 4 to 5: the window's centre x of 1000 + 360 = 1360 puts
        // an 800-wide preview at 960, and the height stops at 1000 although the screen has room
        // for more.
        QTest::newRow("roomy screen, centred over the window")
            << QRect(0, 0, 2560, 1440) << QRect(1000, 300, 720, 480) << QRect(960, 48, 800, 1000);
        // 770 - 2 × 48 = 674 pixels high and 674 × 0.8 ≈ 539 wide, centred on x 640 as 640 - 269.5
        // ≈ 370, starting 48 below the area's top of 30.
        QTest::newRow("800 pixels high, page shape kept")
            << QRect(0, 30, 1280, 770) << QRect(280, 200, 720, 480) << QRect(370, 78, 539, 674);
        // Centring over a window that is partly off screen would put the preview left of the area,
        // so it is moved to 48 from the area's left edge.
        QTest::newRow("window in the corner: pulled back into the area")
            << QRect(0, 30, 1280, 770) << QRect(-100, 20, 300, 200) << QRect(48, 78, 539, 674);
        // On a screen starting at x 1920 the right edge is held at 3840 - 48 = 3792, which gives x
        // 3005 for a width of 787, that is 984 × 0.8 rounded down.
        QTest::newRow("window past the far edge of a second screen")
            << QRect(1920, 0, 1920, 1080) << QRect(3700, 900, 720, 480)
            << QRect(3005, 48, 787, 984);
    }

    void thePlacementFitsTheScreenOverTheWindow()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, over);
        QFETCH(QRect, expected);
        // placement is static, so the arithmetic is checked without showing any window.
        QCOMPARE(PreviewWindow::placement(available, over), expected);
    }

    void theWindowOpensOverItsParent()
    {
        QWidget parent;
        parent.resize(500, 300);
        parent.move(40, 60);
        parent.show();
        PreviewWindow window(&parent);
        window.showFile({m_original}, m_original);
        const QRect available = parent.screen()->availableGeometry();
        // The parent's frame, title bar included, is the rectangle the preview is placed over.
        QCOMPARE(
            QRect(window.pos(), window.size()),
            PreviewWindow::placement(available, parent.frameGeometry()));
        // The preview's whole frame, not only its client area, must lie within the screen's
        // available area.
        QVERIFY(available.contains(window.frameGeometry()));
    }

    void switchingFilesKeepsPageScrollAndZoom()
    {
        PreviewWindow window;
        window.showFile({m_longCompressed, m_longOriginal}, m_longCompressed);
        QPdfView& view = pagesOf(window);
        QCOMPARE(window.pageText(), u"Page 1 of 5"_s);

        // One zoom step and four pages down leave the view with a scroll position, zoom mode and
        // visible page that all differ from a freshly opened file.
        QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(&view, Qt::Key_PageDown);
        }
        const int scrolled = view.verticalScrollBar()->value();
        const QString page = window.pageText();
        const double zoom = view.zoomFactor();
        QVERIFY(scrolled > 0);
        QVERIFY(page != u"Page 1 of 5"_s);

        // Going to the other file and back must carry over the scroll value, the custom zoom
        // factor and the page label each time.
        for (const auto key : {Qt::Key_Right, Qt::Key_Left}) {
            QTest::keyClick(&view, key);
            QCOMPARE(view.verticalScrollBar()->value(), scrolled);
            QCOMPARE(view.zoomMode(), QPdfView::ZoomMode::Custom);
            QCOMPARE(view.zoomFactor(), zoom);
            QCOMPARE(window.pageText(), page);
        }
        QCOMPARE(window.currentURL(), m_longCompressed);

        // Another file to preview opens at its top, fitted to the width.
        window.showFile({m_original}, m_original);
        // A new collection resets the scroll to 0 and the zoom to fit-to-width, and the label
        // counts the new file's three pages.
        QCOMPARE(view.verticalScrollBar()->value(), 0);
        QCOMPARE(view.zoomMode(), QPdfView::ZoomMode::FitToWidth);
        QCOMPARE(window.pageText(), u"Page 1 of 3"_s);
    }

    void theSpotSurvivesAFileThatCannotBeShown()
    {
        // The unreadable file is placed first in the collection, so Left from the readable file
        // reaches it.
        const QString path = m_dir.filePath(u"broken-compressed.pdf"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.7 nothing else");
        file.close();

        PreviewWindow window;
        window.showFile({QUrl::fromLocalFile(path), m_longOriginal}, m_longOriginal);
        QPdfView& view = pagesOf(window);
        QTest::keyClick(&view, Qt::Key_End);
        const int scrolled = view.verticalScrollBar()->value();
        // The unreadable file shows a message; coming back must restore the end position reached
        // before, with the label on the last page.
        QTest::keyClick(&window, Qt::Key_Left);
        QVERIFY(window.showsMessage());
        QTest::keyClick(&window, Qt::Key_Right);
        QCOMPARE(view.verticalScrollBar()->value(), scrolled);
        QCOMPARE(window.pageText(), u"Page 5 of 5"_s);
    }

    void pageKeysScroll()
    {
        PreviewWindow window;
        window.showFile({m_longOriginal}, m_longOriginal);
        QPdfView& view = pagesOf(window);
        const QScrollBar& bar = *view.verticalScrollBar();
        // More than two viewports of content keep PageDown and PageUp from being clamped, so each
        // moves by exactly one page step.
        QVERIFY(bar.maximum() > 2 * bar.pageStep());

        QTest::keyClick(&view, Qt::Key_PageDown);
        QCOMPARE(bar.value(), bar.pageStep());
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(bar.value(), bar.maximum());
        QCOMPARE(window.pageText(), u"Page 5 of 5"_s);
        QTest::keyClick(&view, Qt::Key_PageUp);
        QCOMPARE(bar.value(), bar.maximum() - bar.pageStep());
        QTest::keyClick(&view, Qt::Key_Home);
        QCOMPARE(bar.value(), 0);
        QCOMPARE(window.pageText(), u"Page 1 of 5"_s);
        // Page keys scroll; they do not move to the other file.
        QCOMPARE(window.currentURL(), m_longOriginal);
    }

    void zoomKeysStepFromTheShownSize_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Ctrl+=") << int(Qt::Key_Equal) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+plus")
            << int(Qt::Key_Plus) << int(Qt::ControlModifier | Qt::ShiftModifier);
        QTest::newRow("Ctrl+plus on the keypad")
            << int(Qt::Key_Plus) << int(Qt::ControlModifier | Qt::KeypadModifier);
    }

    void zoomKeysStepFromTheShownSize()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        PreviewWindow window;
        window.showFile({m_longOriginal}, m_longOriginal);
        QPdfView& view = pagesOf(window);
        const int fittedHeight = documentHeight(view);
        // Starts from the middle of the document, so keeping the centre is a real check and not an
        // effect of being pinned at the top.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
        const double centre = centreShare(view);

        // One step in is a quarter larger than the pages fitted to the width, whatever factor
        // the view held before, and the middle of the view stays where it was.
        QTest::keyClick(&view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(view.zoomMode(), QPdfView::ZoomMode::Custom);
        // Compares laid-out heights rather than zoom factors, allowing 0.02 either side of
        // zoomStep.
        const double grown = double(documentHeight(view)) / fittedHeight;
        QVERIFY2(qAbs(grown - PreviewWindow::zoomStep) < 0.02, qPrintable(QString::number(grown)));
        QVERIFY(qAbs(centreShare(view) - centre) < 0.01);

        const double zoomedIn = view.zoomFactor();
        QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
        // From a custom zoom, Ctrl+- divides the factor by zoomStep exactly, with no fitted size
        // involved.
        QCOMPARE(view.zoomFactor(), zoomedIn / PreviewWindow::zoomStep);
        // Ctrl+0 returns to fit-to-width: the height matches the first measurement and the centre
        // is kept again.
        QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(view.zoomMode(), QPdfView::ZoomMode::FitToWidth);
        QCOMPARE(documentHeight(view), fittedHeight);
        QVERIFY(qAbs(centreShare(view) - centre) < 0.01);
    }

    // The label names the page that fills most of the view, and the last one at the end,
    // also when several pages are in view.
    void thePageLabelNamesThePageInView()
    {
        const QUrl six = writePDF(u"six.pdf"_s, 6);
        PreviewWindow window;
        window.showFile({six}, six);
        QPdfView& view = pagesOf(window);
        // Four steps out make the pages small enough that several share the view, while the
        // document still scrolls.
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
        }
        QVERIFY(view.verticalScrollBar()->maximum() > 0);
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(window.pageText(), u"Page 6 of 6"_s);
        QTest::keyClick(&view, Qt::Key_Home);
        QCOMPARE(window.pageText(), u"Page 1 of 6"_s);

        // Fitted to the width a page is taller than the view: the one filling it is named.
        QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
        // Estimates one page's height as the laid-out height less the top margin, divided by the
        // six pages.
        const int pageHeight = (documentHeight(view) - view.documentMargins().top()) / 6;
        // Scrolling to two and a quarter pages, for example 2250 for pages 1000 high, hides the
        // top quarter of page 3 and lets it fill most of the view.
        view.verticalScrollBar()->setValue(pageHeight * 2 + pageHeight / 4);
        QCOMPARE(window.pageText(), u"Page 3 of 6"_s);
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(window.pageText(), u"Page 6 of 6"_s);
    }

    // Ctrl and the wheel zoom by the keys' steps; the wheel alone scrolls.
    void ctrlWheelZooms()
    {
        PreviewWindow window;
        window.showFile({m_longOriginal}, m_longOriginal);
        QPdfView& view = pagesOf(window);
        const int fittedHeight = documentHeight(view);
        // Sends one wheel event to the viewport's centre with a vertical angle delta; 120 is one
        // notch of a classic wheel, and negative values roll toward the user.
        const auto wheel = [&view](int delta, Qt::KeyboardModifiers modifiers) {
            const QPointF at = view.viewport()->rect().center();
            QWheelEvent event(
                at,
                view.viewport()->mapToGlobal(at),
                QPoint(),
                QPoint(0, delta),
                Qt::NoButton,
                modifiers,
                Qt::NoScrollPhase,
                false);
            QApplication::sendEvent(view.viewport(), &event);
        };
        // One notch with Ctrl zooms in by one step, measured the same way as in the key test.
        wheel(120, Qt::ControlModifier);
        QCOMPARE(view.zoomMode(), QPdfView::ZoomMode::Custom);
        const double grown = double(documentHeight(view)) / fittedHeight;
        QVERIFY2(qAbs(grown - PreviewWindow::zoomStep) < 0.02, qPrintable(QString::number(grown)));
        const double zoomedIn = view.zoomFactor();
        // A touchpad's small steps add up to one.
        wheel(-60, Qt::ControlModifier);
        // Half a notch is held back rather than applied as part of a step.
        QCOMPARE(view.zoomFactor(), zoomedIn);
        wheel(-60, Qt::ControlModifier);
        QCOMPARE(view.zoomFactor(), zoomedIn / PreviewWindow::zoomStep);

        const double zoom = view.zoomFactor();
        // Without Ctrl the same wheel scrolls the pages and leaves the factor alone.
        wheel(-120, Qt::NoModifier);
        QCOMPARE(view.zoomFactor(), zoom);
        QVERIFY(view.verticalScrollBar()->value() > 0);
    }

    // Closed, the preview holds none of its files open, so their disk can be unmounted; a file
    // that could not be shown is not held either.
    void aClosedPreviewLetsGoOfItsFiles()
    {
        const QString brokenPath = m_dir.filePath(u"held-broken.pdf"_s);
        QFile broken(brokenPath);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("%PDF-1.7 nothing else");
        broken.close();
        const QUrl unreadable = QUrl::fromLocalFile(brokenPath);

        PreviewWindow window;
        window.showFile({m_longCompressed, m_longOriginal}, m_longCompressed);
        // While the file is shown, this process has a descriptor open on it.
        QVERIFY(isHeldOpen(m_longCompressed));
        QTest::keyClick(&window, Qt::Key_Right);
        // Switching files releases the one left behind.
        QVERIFY(!isHeldOpen(m_longCompressed));
        QTest::keyClick(&window, Qt::Key_Escape);
        // Esc closes the window and releases the file that was shown.
        QVERIFY(!isHeldOpen(m_longOriginal));

        window.showFile({unreadable}, unreadable);
        QVERIFY(window.showsMessage());
        // A file that failed to load leaves no descriptor behind while its message is shown.
        QVERIFY(!isHeldOpen(unreadable));
        window.close();
    }

    // The same through the window: the last previewed file is let go of once the preview
    // closes, and stays so when its row is cleared.
    void theWindowsPreviewLetsGoOfTheLastFile()
    {
        AppearanceSettings appearance;
        ContentView view(appearance);
        view.show();
        CompressionQueue& queue = view.queue();
        queue.add({m_original});
        // Marking the row failed gives a preview collection holding the input alone, as the
        // "failed" data row of the last test also expects.
        queue.update(queue.items().at(0).id, Item::Failed{u"broken"_s});
        view.preview(queue.items().at(0));
        QVERIFY(isHeldOpen(m_original));
        // Keys go to the preview window owned by the content view, reached through previewWindow.
        QTest::keyClick(view.previewWindow(), Qt::Key_Escape);
        QVERIFY(!isHeldOpen(m_original));
        // Clearing finished rows after the close must not open the file again.
        queue.removeFinished();
        QVERIFY(!isHeldOpen(m_original));
    }

    void zoomStopsAtItsBounds()
    {
        PreviewWindow window;
        window.showFile({m_original}, m_original);
        QPdfView& view = pagesOf(window);
        // These counts are expected to pass each bound; the factor must then sit exactly on
        // minimumZoom and on maximumZoom.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
        }
        QCOMPARE(view.zoomFactor(), PreviewWindow::minimumZoom);
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
        }
        QCOMPARE(view.zoomFactor(), PreviewWindow::maximumZoom);
        // Without Ctrl the same keys do nothing to the zoom.
        QTest::keyClick(&view, Qt::Key_0);
        QCOMPARE(view.zoomMode(), QPdfView::ZoomMode::Custom);
    }

    // A row previewed before it was done gains its compressed file in the open preview; the
    // file shown stays, and ← brings up the compressed one first in the collection.
    void aRowThatBecomesDoneJoinsTheOpenPreview_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("closedFirst");
        QTest::addColumn<bool>("gainsOutput");
        // Columns: how the run ends, whether the preview was closed before it ended, and whether
        // the compressed file should join. Only a smaller output joins, and only a preview that is
        // still open.
        QTest::newRow("made smaller") << u"smaller"_s << false << true;
        QTest::newRow("copied unchanged") << u"kept"_s << false << false;
        QTest::newRow("failed") << u"failed"_s << false << false;
        QTest::newRow("preview closed before") << u"smaller"_s << true << false;
    }

    void aRowThatBecomesDoneJoinsTheOpenPreview()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, closedFirst);
        QFETCH(bool, gainsOutput);
        AppearanceSettings appearance;
        ContentView view(appearance);
        view.show();
        CompressionQueue& queue = view.queue();
        queue.add({m_longOriginal});
        const QUuid id = queue.items().at(0).id;
        // Half-way through compressing, the row has no output yet, so the preview opens with the
        // input alone.
        queue.update(id, Item::Compressing{0.5});
        view.preview(queue.items().at(0));
        PreviewWindow& preview = *view.previewWindow();
        // Scrolls to the end so the position can be checked after the collection grows.
        QTest::keyClick(&pagesOf(preview), Qt::Key_End);
        const int scrolled = pagesOf(preview).verticalScrollBar()->value();
        if (closedFirst) {
            QTest::keyClick(&preview, Qt::Key_Escape);
        }

        if (outcome == u"failed") {
            queue.update(id, Item::Failed{u"broken"_s});
        } else {
            // "kept" selects a result with equal sizes and keptOriginal set; otherwise the output
            // is smaller.
            queue.update(
                id,
                Item::Done{smallerResult(m_longOriginal, m_longCompressed, outcome == u"kept")});
        }

        const QList<QUrl> expected = gainsOutput ? QList<QUrl>{m_longCompressed, m_longOriginal}
                                                 : QList<QUrl>{m_longOriginal};
        // The content view's list is checked even when the preview was closed; in that row it
        // keeps only the input.
        QCOMPARE(view.previewURLs(), expected);
        QCOMPARE(preview.isVisible(), !closedFirst);
        if (closedFirst) {
            // Once the preview is closed there is no current preview file, and the update does not
            // reopen the window.
            QCOMPARE(view.previewURL(), std::nullopt);
            return;
        }
        // The compressed file is placed before the input, yet the input stays shown and scrolled
        // where it was.
        QCOMPARE(preview.collection(), expected);
        QCOMPARE(preview.currentURL(), m_longOriginal);
        QCOMPARE(view.previewURL(), m_longOriginal);
        QCOMPARE(pagesOf(preview).verticalScrollBar()->value(), scrolled);
        if (gainsOutput) {
            QCOMPARE(preview.windowTitle(), u"long.pdf (2 of 2)"_s);
            // Left now reaches the new first member, still at the same scroll position.
            QTest::keyClick(&preview, Qt::Key_Left);
            QCOMPARE(view.previewURL(), m_longCompressed);
            QCOMPARE(pagesOf(preview).verticalScrollBar()->value(), scrolled);
        }
    }
};

QTEST_MAIN(PreviewWindowTest)
#include "PreviewWindowTest.moc"
