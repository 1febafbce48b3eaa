/*
 * Tests the toolbar and action bar widgets against a CompressionQueue: the profile picker's
 * two-way binding and help text, the toolbar's layout and Add Files action, which controls are
 * enabled in each queue state, the count and saved texts, and optional screenshots. Most tests
 * build a QueueOfFiles of real PDFs in a temporary folder and then set item statuses directly with
 * queue.update, so summaries and availability are checked without compressing anything. Only the
 * tests that call compressAll or click the compress button run the engine, and they wait on
 * runFinished for at most runTimeout. initTestCase points QSettings at an INI store under a test
 * organization and clears it first.
 */
#include <filesystem>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "ActionBar.h"
#include "ActionViews.h"
#include "Appearance.h"
#include "Brand.h"
#include "CompressionQueue.h"
#include "Formatting.h"
#include "QueueFixtures.h"
#include "Toolbar.h"

using namespace Qt::StringLiterals;
using namespace skervo;
using Item = CompressionQueue::Item;

namespace
{

// Milliseconds that QSignalSpy::wait allows a real compression run to emit runFinished; 120'000 is
// two minutes.
constexpr int runTimeout = 120'000;

// Builds a Done status whose keptOriginal is true exactly when both sizes match. So
// doneWithSizes(1000, 1000) stands for a file left as it was, and doneWithSizes(1000, 400) for one
// that got 600 bytes smaller.
Item::Done doneWithSizes(qint64 originalSize, qint64 compressedSize)
{
    CompressionResult result;
    result.originalSize = originalSize;
    result.compressedSize = compressedSize;
    result.keptOriginal = originalSize == compressedSize;
    return Item::Done{result};
}

// A queue of real files in a temporary folder; statuses are then set directly.
class QueueOfFiles
{
public:
    // Writes count PDFs named file0.pdf, file1.pdf and so on into the temporary folder, then adds
    // them all in one call. Tests then reach each item by row through id().
    explicit QueueOfFiles(int count)
    {
        for (int i = 0; i < count; ++i) {
            const QString path = m_dir.filePath(u"file%1.pdf"_s.arg(i));
            // Going through the UTF-16 string keeps any non-ASCII characters of the temporary
            // folder path intact in the std::filesystem::path.
            queue_fixtures::writeTextPDF(std::filesystem::path(path.toStdU16String()));
            urls.append(QUrl::fromLocalFile(path));
        }
        queue.add(urls);
    }

    // Valid only for rows that still exist; after clearing finished items the rows shift.
    QUuid id(int row) const
    {
        return queue.items().at(row).id;
    }

    // Declared first, so it is destroyed last: the queue goes away before QTemporaryDir removes
    // the folder holding its files.
    QTemporaryDir m_dir;
    QList<QUrl> urls;
    CompressionQueue queue;
};

// Finds the action bar's saved-amount label by its text prefix; returns nullptr when no child
// label currently starts with "Saved ".
QLabel* savedLabel(const ActionBar& bar)
{
    for (QLabel* label : bar.findChildren<QLabel*>()) {
        if (label->text().startsWith(u"Saved ")) {
            return label;
        }
    }
    return nullptr;
}

} // namespace

class ToolbarActionBarTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QCoreApplication::setOrganizationName(u"SkervoTests"_s);
        QCoreApplication::setApplicationName(u"ToolbarActionBarTest"_s);
        // Clearing the store means values saved by earlier runs cannot leak into these tests.
        QSettings().clear();
    }

    void presetHelpFollowsTheProfileID_data()
    {
        QTest::addColumn<QString>("profileID");
        QTest::addColumn<QString>("help");
        QTest::newRow("light") << u"light"_s << u"Print quality, images up to 300 dpi"_s;
        QTest::newRow("medium") << u"medium"_s << u"Screen quality, images up to 150 dpi"_s;
        QTest::newRow("strong") << u"strong"_s << u"Smallest files, images up to 110 dpi"_s;
        QTest::newRow("lossless") << u"lossless"_s
                                  << u"Images untouched, only file structure is optimized"_s;
        // These last three rows show that any id other than one of the four lowercase built-ins
        // falls back to the medium text. That includes an unknown id, a different letter case and
        // a null string.
        QTest::newRow("unknown") << u"extreme"_s << u"Screen quality, images up to 150 dpi"_s;
        QTest::newRow("other case") << u"Strong"_s << u"Screen quality, images up to 150 dpi"_s;
        QTest::newRow("empty") << QString() << u"Screen quality, images up to 150 dpi"_s;
    }

    void presetHelpFollowsTheProfileID()
    {
        QFETCH(QString, profileID);
        QFETCH(QString, help);
        QCOMPARE(presetHelp(profileID), help);

        // The picker's tooltip is the same text, whoever set the id.
        CompressionQueue queue;
        ProfilePicker picker(queue);
        // The picker exists before the id is set, so its tooltip must follow later changes and not
        // only the id it saw at construction.
        queue.setProfileID(profileID);
        QCOMPARE(picker.toolTip(), help);
    }

    void pickerShowsTheBuiltInsInOrder()
    {
        CompressionQueue queue;
        ProfilePicker picker(queue);
        QStringList texts;
        for (QAbstractButton* segment : picker.segments()) {
            texts.append(segment->text());
        }
        QCOMPARE(texts, (QStringList{u"Light"_s, u"Medium"_s, u"Strong"_s, u"Lossless"_s}));
        QCOMPARE(picker.accessibleName(), u"Compression"_s);
        // A fresh queue's profile is medium, so that segment starts checked.
        QVERIFY(picker.segment(u"medium")->isChecked());
    }

    void pickerIsBoundBothWays()
    {
        CompressionQueue queue;
        ProfilePicker picker(queue);
        picker.show();

        // The two clicks check the direction from picker to queue; the setProfileID calls below
        // check the direction from queue to picker.
        QTest::mouseClick(picker.segment(u"strong"), Qt::LeftButton);
        QCOMPARE(queue.profileID(), u"strong"_s);
        QCOMPARE(picker.toolTip(), u"Smallest files, images up to 110 dpi"_s);

        QTest::mouseClick(picker.segment(u"medium"), Qt::LeftButton);
        QCOMPARE(queue.profileID(), u"medium"_s);
        QCOMPARE(picker.toolTip(), u"Screen quality, images up to 150 dpi"_s);

        queue.setProfileID(u"lossless"_s);
        QVERIFY(picker.segment(u"lossless")->isChecked());
        QVERIFY(!picker.segment(u"medium")->isChecked());

        // An id that names no built-in checks no segment.
        queue.setProfileID(u"custom"_s);
        for (QAbstractButton* segment : picker.segments()) {
            QVERIFY2(!segment->isChecked(), qPrintable(segment->text()));
        }
        // Even with no segment checked after an unknown id, a click still chooses that segment's
        // profile.
        QTest::mouseClick(picker.segment(u"light"), Qt::LeftButton);
        QCOMPARE(queue.profileID(), u"light"_s);
    }

    // Hovering a segment tells that segment's profile, whichever profile is chosen.
    void eachSegmentTellsItsOwnHelp_data()
    {
        QTest::addColumn<QString>("hovered");
        for (const char* id : {"light", "medium", "strong", "lossless"}) {
            QTest::newRow(id) << QString::fromLatin1(id);
        }
    }

    void eachSegmentTellsItsOwnHelp()
    {
        QFETCH(QString, hovered);
        CompressionQueue queue;
        // Strong is chosen in every row, so rows that hover another segment show the tooltip
        // follows the hovered segment, not the chosen profile.
        queue.setProfileID(u"strong"_s);
        ProfilePicker picker(queue);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QAbstractButton* segment = picker.segment(hovered);
        const QPoint centre = segment->rect().center();
        // A synthetic ToolTip help event at the segment's centre replaces real mouse movement, so
        // the result does not depend on the pointer or the hover delay; QTRY_VERIFY then polls
        // until the tooltip appears.
        QHelpEvent help(QEvent::ToolTip, centre, segment->mapToGlobal(centre));
        QApplication::sendEvent(segment, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), presetHelp(hovered));
        // Hiding the tooltip stops it from carrying over into the next data row.
        QToolTip::hideText();
    }

    void toolbarHoldsItsItemsInOrder()
    {
        CompressionQueue queue;
        AppearanceSettings appearance;
        Toolbar toolbar(queue, appearance);
        QAction* addFiles = toolbar.addFilesAction();
        QCOMPARE(addFiles->text(), u"Add Files\u2026"_s);
        QCOMPARE(addFiles->toolTip(), u"Add PDF files"_s);
        QCOMPARE(addFiles->icon().name(), u"plus"_s);
        QCOMPARE(addFiles->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(toolbar.addFilesButton()->defaultAction(), addFiles);

        toolbar.show();
        // Geometry is read after show() so the layout has placed the widgets; the left edges must
        // run picker, then Add Files, then the appearance menu.
        const int picker = toolbar.profilePicker()->geometry().left();
        const int addButton = toolbar.addFilesButton()->geometry().left();
        const int appearanceMenu = toolbar.appearanceMenu()->geometry().left();
        QVERIFY(picker < addButton);
        QVERIFY(addButton < appearanceMenu);

        QSignalSpy requested(&toolbar, &Toolbar::addFilesRequested);
        addFiles->trigger();
        QCOMPARE(requested.count(), 1);
    }

    // Which controls are available in each state of the queue.
    void availabilityFollowsTheQueue_data()
    {
        QTest::addColumn<int>("finished"); // of three files, the first ones done or failed
        QTest::addColumn<bool>("running");
        QTest::newRow("idle, nothing finished") << 0 << false;
        QTest::newRow("idle, some finished") << 2 << false;
        QTest::newRow("idle, all finished") << 3 << false;
        QTest::newRow("running, some finished") << 2 << true;
        QTest::newRow("running, nothing finished") << 0 << true;
    }

    void availabilityFollowsTheQueue()
    {
        QFETCH(int, finished);
        QFETCH(bool, running);

        QueueOfFiles files(3);
        CompressionQueue& queue = files.queue;
        AppearanceSettings appearance;
        Toolbar toolbar(queue, appearance);
        ActionBar bar(queue);
        // Even rows become done (1000 to 400) and odd rows failed. So finished = 2 gives one done
        // and one failed, and finished = 3 gives done, failed, done.
        for (int row = 0; row < finished; ++row) {
            queue.update(
                files.id(row),
                row % 2 == 0 ? Item::Status(doneWithSizes(1000, 400))
                             : Item::Status(Item::Failed{u"broken"_s}));
        }
        // The spy is attached before compressAll, so a run that ends quickly cannot emit
        // runFinished unseen.
        QSignalSpy runFinished(&queue, &CompressionQueue::runFinished);
        if (running) {
            queue.compressAll();
            QVERIFY(queue.isRunning());
        }

        CompressButton* compress = bar.compressButton();
        QCOMPARE(toolbar.profilePicker()->isEnabled(), !running);
        QVERIFY(toolbar.addFilesAction()->isEnabled());
        QVERIFY(toolbar.appearanceMenu()->isEnabled());
        // Clear Finished needs at least one finished item and no run in progress. Compress needs
        // an idle queue with a waiting file left, which three finished files rule out.
        QCOMPARE(bar.clearFinishedButton()->isEnabled(), finished > 0 && !running);
        QCOMPARE(compress->isEnabled(), !running && finished < 3);
        QCOMPARE(compress->isRunning(), running);
        QCOMPARE(compress->waitingCount(), queue.waitingCount());

        if (running) {
            // The picker still shows the chosen profile, and everything comes back at the end.
            QVERIFY(toolbar.profilePicker()->segment(u"medium")->isChecked());
            // After the run all three files are finished, so Clear Finished turns on and Compress
            // turns off.
            QVERIFY(runFinished.wait(runTimeout));
            QVERIFY(toolbar.profilePicker()->isEnabled());
            QVERIFY(bar.clearFinishedButton()->isEnabled());
            QVERIFY(!compress->isRunning());
            QVERIFY(!compress->isEnabled());
        }
    }

    void theCompressButtonStartsTheRun()
    {
        QueueOfFiles files(1);
        ActionBar bar(files.queue);
        bar.show();
        // The spy is created before the click for the same reason as above: the run may finish
        // fast.
        QSignalSpy runFinished(&files.queue, &CompressionQueue::runFinished);
        QTest::mouseClick(bar.compressButton(), Qt::LeftButton);
        QVERIFY(files.queue.isRunning());
        QVERIFY(runFinished.wait(runTimeout));
        QCOMPARE(files.queue.waitingCount(), 0);
    }

    void countAndSavedTexts_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("summary");
        // 600 is 1000 minus 400, the saving of the one "smaller" row in the last case.
        const QString saved = u"Saved "_s + formatByteCount(600);
        QTest::newRow("one waiting") << QStringList{u"waiting"_s} << u"1 file"_s;
        QTest::newRow("one failed") << QStringList{u"failed"_s} << u"1 file"_s;
        QTest::newRow("two failed") << QStringList{u"failed"_s, u"failed"_s} << u"2 files"_s;
        // A kept file counts toward the total but adds no saved text, because its sizes are equal.
        QTest::newRow("kept unchanged") << QStringList{u"kept"_s, u"waiting"_s} << u"2 files"_s;
        QTest::newRow("one smaller") << QStringList{u"smaller"_s, u"kept"_s, u"compressing"_s}
                                     << (u"3 files \u00B7 "_s + saved);
    }

    void countAndSavedTexts()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, summary);
        // One file per listed status; "waiting" rows are left as they were added.
        QueueOfFiles files(int(statuses.size()));
        ActionBar bar(files.queue);
        for (int row = 0; row < statuses.size(); ++row) {
            const QString& status = statuses.at(row);
            if (status == u"failed") {
                files.queue.update(files.id(row), Item::Failed{u"broken"_s});
            } else if (status == u"kept") {
                files.queue.update(files.id(row), doneWithSizes(1000, 1000));
            } else if (status == u"smaller") {
                files.queue.update(files.id(row), doneWithSizes(1000, 400));
            } else if (status == u"compressing") {
                // A file half way through compression counts in the total but has saved nothing
                // yet.
                files.queue.update(files.id(row), Item::Compressing{0.5});
            }
        }
        QCOMPARE(bar.summary(), summary);
    }

    void clearFinishedDropsTheSavedText()
    {
        QueueOfFiles files(3);
        ActionBar bar(files.queue);
        // Row 1 stays waiting, so clearing the finished rows 0 and 2 leaves one item.
        files.queue.update(files.id(0), doneWithSizes(1000, 400));
        files.queue.update(files.id(2), Item::Failed{u"broken"_s});
        QVERIFY(bar.summary().contains(u"Saved"));
        QLabel* saved = savedLabel(bar);
        QVERIFY(saved != nullptr);
        QCOMPARE(
            saved->palette().color(saved->foregroundRole()),
            Brand::success().resolve(bar.palette()));
        // It follows a change of appearance.
        AppearanceMode(AppearanceMode::Dark).apply();
        QCoreApplication::processEvents();
        QCOMPARE(saved->palette().color(saved->foregroundRole()), Brand::success().dark());
        AppearanceMode(AppearanceMode::System).apply();

        QTest::mouseClick(bar.clearFinishedButton(), Qt::LeftButton);
        QCOMPARE(files.queue.items().size(), 1);
        QCOMPARE(bar.summary(), u"1 file"_s);
        // With no finished items left, Clear Finished turns off again.
        QVERIFY(!bar.clearFinishedButton()->isEnabled());
    }

    void countTextsUsePlainDigits_data()
    {
        QTest::addColumn<qsizetype>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qsizetype(0) << u"0 files"_s;
        QTest::newRow("1") << qsizetype(1) << u"1 file"_s;
        QTest::newRow("2") << qsizetype(2) << u"2 files"_s;
        // 1000 appears without a group separator, whatever the locale would add.
        QTest::newRow("1000") << qsizetype(1000) << u"1000 files"_s;
    }

    void countTextsUsePlainDigits()
    {
        QFETCH(qsizetype, count);
        QFETCH(QString, text);
        QCOMPARE(ActionBar::countText(count), text);
    }

    // Pictures for a person to look at, when SKERVO_GRAB_DIR names a folder: the toolbar with
    // each profile chosen, and while a run makes it unavailable; the action bar during a run
    // and after it.
    void writeGrabs()
    {
        const QString folder = qEnvironmentVariable("SKERVO_GRAB_DIR");
        // Without the variable the test is skipped, so normal runs write no files.
        if (folder.isEmpty()) {
            QSKIP("set SKERVO_GRAB_DIR to write the grabs");
        }
        for (const AppearanceMode mode : {AppearanceMode::Light, AppearanceMode::Dark}) {
            mode.apply();
            QCoreApplication::processEvents();
            // Names end in the mode's raw value, for example toolbar-strong- followed by that
            // value and .png.
            const QString suffix = mode.rawValue() + u".png"_s;
            QueueOfFiles files(2);
            AppearanceSettings appearance;
            Toolbar toolbar(files.queue, appearance);
            ActionBar bar(files.queue);
            toolbar.resize(640, toolbar.sizeHint().height());
            bar.resize(640, bar.sizeHint().height());
            toolbar.show();
            bar.show();
            QVERIFY(QTest::qWaitForWindowExposed(&bar));
            for (QAbstractButton* segment : toolbar.profilePicker()->segments()) {
                QTest::mouseClick(segment, Qt::LeftButton);
                // The file name uses the segment's lowercased label, so "Lossless" becomes
                // "lossless".
                const QString id = segment->text().toLower();
                QVERIFY(toolbar.grab().save(folder + u"/toolbar-"_s + id + u"-"_s + suffix));
            }
            // Choosing medium again means the later grabs show the default profile.
            QTest::mouseClick(toolbar.profilePicker()->segment(u"medium"), Qt::LeftButton);
            QMenu* menu = toolbar.appearanceMenu()->menu();
            // The menu is never shown, so adjustSize gives it its laid-out size before it is
            // grabbed.
            menu->adjustSize();
            QVERIFY(menu->grab().save(folder + u"/appearance-menu-"_s + suffix));
            QVERIFY(bar.grab().save(folder + u"/actionbar-idle-"_s + suffix));
            QSignalSpy finished(&files.queue, &CompressionQueue::runFinished);
            files.queue.compressAll();
            // These grabs are taken right after compressAll, while the run keeps the picker and
            // compress button in their running state.
            QVERIFY(toolbar.grab().save(folder + u"/toolbar-running-"_s + suffix));
            QVERIFY(bar.grab().save(folder + u"/actionbar-running-"_s + suffix));
            QVERIFY(finished.wait(runTimeout));
            QVERIFY(bar.grab().save(folder + u"/actionbar-done-"_s + suffix));
        }
        // Restores system appearance so later tests are not left in dark mode.
        AppearanceMode(AppearanceMode::System).apply();
    }

    void savedTextOnlyForPositiveTotals()
    {
        // Zero and negative totals give no text; even a one-byte saving produces "Saved ".
        QVERIFY(ActionBar::savedText(0).isEmpty());
        QVERIFY(ActionBar::savedText(-5).isEmpty());
        QVERIFY(ActionBar::savedText(1).startsWith(u"Saved "));
    }
};

// QTEST_MAIN creates the application object and runs every private slot above in declaration
// order, with each _data slot feeding its test's rows.
QTEST_MAIN(ToolbarActionBarTest)
#include "ToolbarActionBarTest.moc"
