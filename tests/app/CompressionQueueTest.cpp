/*
 * Exercises CompressionQueue end to end: adding file URLs, status updates, derived counts, output
 * naming, error sentences and real compression runs in a fresh temporary folder per test. Most
 * tests build PDFs on disk with the fixtures, start a run with compressAll and wait for
 * runFinished, then inspect each item's status variant and the files left beside the inputs. The
 * anonymous-namespace helpers translate between status variants and short names so data-driven
 * rows can state statuses as strings. Runs happen off the main thread, and the tests rely on
 * reports arriving as main-thread calls handled while the event loop spins in QSignalSpy::wait.
 */
#include "CompressionQueue.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "PdfBuilder.h"
#include "QueueFixtures.h"

namespace fs = std::filesystem;
using skervo::CompressionQueue;

using Item = CompressionQueue::Item;

namespace
{

// Upper bound in milliseconds for any single wait on a run or on a file appearing; it only limits
// a hung test, and passing runs end sooner.
constexpr int runTimeout = 120'000;

// Names are tied to the variant's alternative index, so reordering the alternatives in
// Item::Status would relabel every case; any index past 2 reads as failed.
QString caseName(const Item::Status& status)
{
    switch (status.index()) {
    case 0:
        return QStringLiteral("waiting");
    case 1:
        return QStringLiteral("compressing");
    case 2:
        return QStringLiteral("done");
    default:
        return QStringLiteral("failed");
    }
}

// Builds a Done status whose keptOriginal flag is set exactly when the sizes match, e.g. (500,
// 500) marks the original kept while (1000, 600) records 400 bytes saved.
Item::Done doneWithSizes(qint64 originalSize, qint64 compressedSize)
{
    skervo::CompressionResult result;
    result.originalSize = originalSize;
    result.compressedSize = compressedSize;
    result.keptOriginal = originalSize == compressedSize;
    return Item::Done{result};
}

// Inverse of caseName for data rows; any unrecognised name, including "waiting", yields Waiting,
// and the other cases carry fixed placeholder payloads.
Item::Status statusNamed(const QString& name)
{
    if (name == u"compressing") {
        return Item::Compressing{0.5};
    }
    if (name == u"done") {
        return doneWithSizes(10, 5);
    }
    if (name == u"failed") {
        return Item::Failed{QStringLiteral("broken")};
    }
    return Item::Waiting{};
}

// Converts through UTF-16 so accented names such as Résumé.pdf reach std::filesystem without
// depending on the system's narrow encoding.
fs::path toPath(const QString& path)
{
    return fs::path(path.toStdU16String());
}

// Yields an empty array when the file can't be opened, so a file missing both before and after a
// run compares equal to itself.
QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList fileNames(const QList<Item>& items)
{
    QStringList names;
    for (const Item& item : items) {
        names.append(item.url.fileName());
    }
    return names;
}

// Starts a run and returns once it has ended.
bool runToEnd(CompressionQueue& queue)
{
    // The spy is attached before compressAll because a run with nothing waiting emits runFinished
    // before compressAll returns; the count check then skips a wait that would otherwise time out.
    QSignalSpy finished(&queue, &CompressionQueue::runFinished);
    queue.compressAll();
    return finished.count() == 1 || finished.wait(runTimeout);
}

} // namespace

// Data-driven rows come from the matching _data slots, and init gives each test, and each row, its
// own empty folder.
class CompressionQueueTest : public QObject
{
    Q_OBJECT

private slots:
    // Replaces the previous temporary folder, which removes it and everything the last test wrote.
    void init();

    void startsEmptyIdleWithMedium();
    void addKeepsPDFNames_data();
    void addKeepsPDFNames();
    void addIgnoresOtherThanFileURLs();
    void addTakesSizeOrZero_data();
    void addTakesSizeOrZero();
    void listedURLRefusedUntilRemoved_data();
    void listedURLRefusedUntilRemoved();
    void derivedValuesAndRemoveFinished();
    void updateIgnoresUnknownID();
    void outputURLAvoidsTakenNames_data();
    void outputURLAvoidsTakenNames();
    void outputURLOutsideExistingFolder();

    void compressAllWithNothingWaitingEnds();
    void compressesBesideInput();
    void outputNameIsChosenWhenTheFileStarts();
    void runUsesTheChosenProfile_data();
    void runUsesTheChosenProfile();
    void profileChangedDuringARunWaitsForTheNextRun();
    void failingFileFailsWithTextAndRunGoesOn_data();
    void failingFileFailsWithTextAndRunGoesOn();
    void fileErrorsReadAsSentences_data();
    void fileErrorsReadAsSentences();
    void secondCompressAllDuringRunReturnsAtOnce();
    void itemAddedDuringRunJoinsIt();
    void progressNeverOverwritesFinalStatus();
    void mainThreadStaysResponsive();
    void twoQueuesRunSideBySide();
    void queuesSharingNamesNeverChooseOneOutput();
    void mixedRunEndsIdleAndLeavesInputsUntouched();
    void deleteWhenIdleFinishesRunFirst();
    void queueDeletedMidRunDropsLateReports();

private:
    QString pathIn(const QString& name) const
    {
        return dir_->filePath(name);
    }
    QUrl urlIn(const QString& name) const
    {
        return QUrl::fromLocalFile(pathIn(name));
    }
    // Writes a text-only PDF with the given page count into the test folder and returns its file
    // URL; page counts let later checks confirm that outputs keep every page.
    QUrl textPDF(const QString& name, int pages = 2)
    {
        queue_fixtures::writeTextPDF(toPath(pathIn(name)), pages);
        return urlIn(name);
    }

    // A page with one noisy 1800 × 2400 image: every profile that optimises images treats it
    // differently, and lossless leaves it alone.
    QUrl photoPDF(const QString& name)
    {
        skervo::testing::PdfBuilder pdf;
        pdf.addXObject(pdf.addPage(), "/Im0", pdf.makeImage({.width = 1800, .height = 2400}));
        pdf.save(toPath(pathIn(name)));
        return urlIn(name);
    }

    // Owned through a pointer so init can swap in a new folder per test; all path helpers assume
    // init has run.
    std::unique_ptr<QTemporaryDir> dir_;
};

void CompressionQueueTest::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// A fresh queue has no items, is idle, selects the "medium" profile and reports nothing saved or
// finished.
void CompressionQueueTest::startsEmptyIdleWithMedium()
{
    CompressionQueue queue;
    QVERIFY(queue.items().isEmpty());
    QVERIFY(!queue.isRunning());
    QCOMPARE(queue.profileID(), QStringLiteral("medium"));
    QCOMPARE(queue.totalSaved(), 0);
    QVERIFY(!queue.hasFinishedItems());
}

// Only names whose last extension is pdf in any letter case are kept; a bare ".pdf" counts as a
// hidden name with no extension, and a URL repeated within one call is kept twice.
void CompressionQueueTest::addKeepsPDFNames_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("empty list") << QStringList() << QStringList();
    QTest::newRow("any letter case") << QStringList{u"Scan.PDF"_qs, u"b.Pdf"_qs, u"c.pdf"_qs}
                                     << QStringList{u"Scan.PDF"_qs, u"b.Pdf"_qs, u"c.pdf"_qs};
    QTest::newRow("other names") << QStringList{u"a.txt"_qs, u"pdf"_qs, u"a.pdf.txt"_qs, u"b"_qs}
                                 << QStringList();
    QTest::newRow("hidden name only") << QStringList{u".pdf"_qs} << QStringList();
    QTest::newRow("last extension counts") << QStringList{u"a.txt.pdf"_qs, u"a.b.pdf"_qs}
                                           << QStringList{u"a.txt.pdf"_qs, u"a.b.pdf"_qs};
    QTest::newRow("twice in one call")
        << QStringList{u"a.pdf"_qs, u"a.pdf"_qs} << QStringList{u"a.pdf"_qs, u"a.pdf"_qs};
}

void CompressionQueueTest::addKeepsPDFNames()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, kept);
    CompressionQueue queue;
    // One itemsChanged per add call that keeps anything, however many items it adds; a call that
    // keeps nothing stays silent.
    QSignalSpy changed(&queue, &CompressionQueue::itemsChanged);
    QList<QUrl> urls;
    for (const QString& name : given) {
        urls.append(urlIn(name));
    }

    queue.add(urls);

    const auto items = queue.items();
    QCOMPARE(fileNames(items), kept);
    QCOMPARE(changed.count(), kept.isEmpty() ? 0 : 1);
    // Every kept item starts waiting with its own non-null id, even when two items share a URL.
    QSet<QUuid> ids;
    for (const Item& item : items) {
        QCOMPARE(caseName(item.status), QStringLiteral("waiting"));
        QVERIFY(!item.id.isNull());
        ids.insert(item.id);
    }
    QCOMPARE(ids.size(), items.size());
}

void CompressionQueueTest::addIgnoresOtherThanFileURLs()
{
    CompressionQueue queue;

    // A remote https URL and an empty URL are both dropped, leaving the list empty.
    queue.add({QUrl(u"https://example.org/a.pdf"_qs), QUrl()});

    QVERIFY(queue.items().isEmpty());
}

// The item is listed in every case; only a regular file gets its size, while a missing path or a
// folder gets zero.
void CompressionQueueTest::addTakesSizeOrZero_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("sized");

    QTest::newRow("file") << QStringLiteral("file") << true;
    QTest::newRow("missing file") << QStringLiteral("missing") << false;
    QTest::newRow("folder") << QStringLiteral("folder") << false;
}

void CompressionQueueTest::addTakesSizeOrZero()
{
    QFETCH(QString, kind);
    QFETCH(bool, sized);
    const QString path = pathIn(QStringLiteral("x.pdf"));
    if (kind == u"file") {
        queue_fixtures::writeTextPDF(toPath(path));
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(path));
    }
    CompressionQueue queue;

    queue.add({QUrl::fromLocalFile(path)});

    QCOMPARE(queue.items().size(), 1);
    // For the file row the size is read back from disk and must be positive, so zero can't pass by
    // accident.
    QCOMPARE(queue.items().front().originalSize, sized ? QFileInfo(path).size() : 0);
    QVERIFY(!sized || queue.items().front().originalSize > 0);
}

// Only done and failed items are cleared by removeFinished; waiting and compressing ones keep
// blocking a second add of their URL.
void CompressionQueueTest::listedURLRefusedUntilRemoved_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("removable");

    QTest::newRow("waiting") << QStringLiteral("waiting") << false;
    QTest::newRow("compressing") << QStringLiteral("compressing") << false;
    QTest::newRow("done") << QStringLiteral("done") << true;
    QTest::newRow("failed") << QStringLiteral("failed") << true;
}

void CompressionQueueTest::listedURLRefusedUntilRemoved()
{
    QFETCH(QString, status);
    QFETCH(bool, removable);
    CompressionQueue queue;
    const QUrl url = urlIn(QStringLiteral("a.pdf"));
    queue.add({url});
    // Forces the status directly through update, without running any compression.
    queue.update(queue.items().front().id, statusNamed(status));

    // Re-adding a URL already listed is refused whatever its status, unlike the duplicate within
    // one call that add accepts.
    queue.add({url});
    QCOMPARE(queue.items().size(), 1);

    queue.removeFinished();
    queue.add({url});
    QCOMPARE(queue.items().size(), 1);
    // When the old item was removed the re-added one starts waiting; otherwise the original item
    // stays with its forced status.
    QCOMPARE(caseName(queue.items().front().status), removable ? u"waiting"_qs : status);
}

void CompressionQueueTest::derivedValuesAndRemoveFinished()
{
    CompressionQueue queue;
    queue.add(
        {urlIn(u"A.pdf"_qs),
         urlIn(u"B.pdf"_qs),
         urlIn(u"C.pdf"_qs),
         urlIn(u"D.pdf"_qs),
         urlIn(u"E.pdf"_qs)});
    // Statuses after the updates: A waiting, B done saving 400, C compressing, D failed, E done
    // keeping its 500-byte original.
    const auto items = queue.items();
    queue.update(items[1].id, doneWithSizes(1000, 600));
    queue.update(items[2].id, Item::Compressing{0.25});
    queue.update(items[3].id, Item::Failed{u"broken"_qs});
    queue.update(items[4].id, doneWithSizes(500, 500));

    // Only A counts as waiting; C's compressing status is not included.
    QCOMPARE(queue.waitingCount(), 1);
    QVERIFY(queue.hasFinishedItems());
    // Saved bytes sum over done items: (1000 - 600) + (500 - 500) = 400.
    QCOMPARE(queue.totalSaved(), 400);

    QSignalSpy changed(&queue, &CompressionQueue::itemsChanged);
    queue.removeFinished();
    QCOMPARE(changed.count(), 1);
    // removeFinished drops B, D and E in one change and keeps the rest in their original order
    // with their ids.
    QCOMPARE(fileNames(queue.items()), (QStringList{u"A.pdf"_qs, u"C.pdf"_qs}));
    QCOMPARE(queue.items()[1].id, items[2].id);
    QVERIFY(!queue.hasFinishedItems());
    QCOMPARE(queue.totalSaved(), 0);

    // With nothing finished left, a second removeFinished emits no change.
    queue.removeFinished();
    QCOMPARE(changed.count(), 1);
}

void CompressionQueueTest::updateIgnoresUnknownID()
{
    CompressionQueue queue;
    queue.add({urlIn(u"a.pdf"_qs)});
    QSignalSpy changed(&queue, &CompressionQueue::itemsChanged);

    // An id that matches no item changes nothing and emits nothing.
    queue.update(QUuid::createUuid(), Item::Failed{u"broken"_qs});

    QCOMPARE(changed.count(), 0);
    QCOMPARE(caseName(queue.items().front().status), u"waiting"_qs);
}

// Output names add "-compressed" before a lowercase .pdf, then " 2", " 3" and so on; existing
// files, folders and reserved names all count as taken, and the first free candidate wins even if
// later ones are taken.
void CompressionQueueTest::outputURLAvoidsTakenNames_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("reserved");
    QTest::addColumn<QString>("expected");

    const QStringList none;
    QTest::newRow("free") << u"a.b.pdf"_qs << none << none << none << u"a.b-compressed.pdf"_qs;
    QTest::newRow("upper-case extension")
        << u"Scan.PDF"_qs << none << none << none << u"Scan-compressed.pdf"_qs;
    QTest::newRow("two taken") << u"a.b.pdf"_qs
                               << QStringList{u"a.b-compressed.pdf"_qs, u"a.b-compressed 2.pdf"_qs}
                               << none << none << u"a.b-compressed 3.pdf"_qs;
    QTest::newRow("folder in the way")
        << u"a.b.pdf"_qs << QStringList{u"a.b-compressed.pdf"_qs}
        << QStringList{u"a.b-compressed 2.pdf"_qs} << none << u"a.b-compressed 3.pdf"_qs;
    QTest::newRow("only the first free") << u"a.pdf"_qs << QStringList{u"a-compressed 2.pdf"_qs}
                                         << none << none << u"a-compressed.pdf"_qs;
    QTest::newRow("reserved") << u"a.pdf"_qs << QStringList{u"a-compressed 2.pdf"_qs} << none
                              << QStringList{u"a-compressed.pdf"_qs} << u"a-compressed 3.pdf"_qs;
    // The reservation spelled through ./x/.. still blocks a-compressed.pdf, so reserved paths are
    // compared after normalisation; the differently-cased reservation does not block it, so that
    // comparison keeps letter case.
    QTest::newRow("reserved by another spelling")
        << u"a.pdf"_qs << none << none << QStringList{u"./x/../a-compressed.pdf"_qs}
        << u"a-compressed 2.pdf"_qs;
    QTest::newRow("reserved in another letter case")
        << u"a.pdf"_qs << none << none << QStringList{u"A-compressed.pdf"_qs}
        << u"a-compressed.pdf"_qs;
}

void CompressionQueueTest::outputURLAvoidsTakenNames()
{
    QFETCH(QString, input);
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, reserved);
    QFETCH(QString, expected);
    // Empty files are enough to occupy a name; only existence matters.
    for (const QString& name : files) {
        QFile file(pathIn(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const QString& name : folders) {
        QVERIFY(QDir().mkdir(pathIn(name)));
    }
    skervo::OutputNameRegistry names;
    for (const QString& name : reserved) {
        // Reservations are built from the folder path joined by hand so the odd spellings in the
        // rows reach the registry unnormalised.
        names.reserve(QUrl::fromLocalFile(dir_->path() + u'/' + name));
    }

    QCOMPARE(CompressionQueue::outputURL(urlIn(input), names), urlIn(expected));
    // The overload without a registry sees only the disk, so it can match the expected name only
    // when nothing is reserved.
    if (reserved.isEmpty()) {
        QCOMPARE(CompressionQueue::outputURL(urlIn(input)), urlIn(expected));
    }
}

// Naming needs no existing folder: with /x absent the first candidate is returned, since nothing
// in a missing folder can be taken.
void CompressionQueueTest::outputURLOutsideExistingFolder()
{
    QVERIFY(!QFileInfo::exists(u"/x"_qs));
    QCOMPARE(
        CompressionQueue::outputURL(QUrl::fromLocalFile(u"/x/a.b.pdf"_qs)),
        QUrl::fromLocalFile(u"/x/a.b-compressed.pdf"_qs));
}

// A failed item is not retried, so the run has nothing to do and ends inside compressAll.
void CompressionQueueTest::compressAllWithNothingWaitingEnds()
{
    CompressionQueue queue;
    queue.add({urlIn(u"a.pdf"_qs)});
    queue.update(queue.items().front().id, Item::Failed{u"broken"_qs});
    QSignalSpy running(&queue, &CompressionQueue::isRunningChanged);
    QSignalSpy finished(&queue, &CompressionQueue::runFinished);

    queue.compressAll();

    // isRunningChanged fires twice, on and off, and runFinished once, all before compressAll
    // returns.
    QCOMPARE(running.count(), 2);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!queue.isRunning());
    QCOMPARE(caseName(queue.items().front().status), u"failed"_qs);
}

void CompressionQueueTest::compressesBesideInput()
{
    // The upper-case extension checks that the output still ends in lowercase .pdf; three pages
    // let the page count of the output be checked.
    const QUrl input = textPDF(u"Scan.PDF"_qs, 3);
    const QByteArray before = contentsOf(input.toLocalFile());
    CompressionQueue queue;
    // An unknown profile id does not stop the run; the engine falls back as the profile test below
    // shows.
    queue.setProfileID(u"no such profile"_qs);
    queue.add({input});

    QVERIFY(runToEnd(queue));

    const auto* done = std::get_if<Item::Done>(&queue.items().front().status);
    QVERIFY(done);
    const QString output = pathIn(u"Scan-compressed.pdf"_qs);
    QCOMPARE(done->result.output, toPath(output));
    QCOMPARE(done->result.originalSize, queue.items().front().originalSize);
    // The text fixture must actually shrink, and the reported size must match the file written.
    QVERIFY(done->result.compressedSize < done->result.originalSize);
    QCOMPARE(QFileInfo(output).size(), done->result.compressedSize);
    QCOMPARE(queue_fixtures::pageCount(toPath(output)), 3);
    QCOMPARE(queue.totalSaved(), done->result.originalSize - done->result.compressedSize);
    // The input's bytes are compared before and after, so compression never writes over its input.
    QCOMPARE(contentsOf(input.toLocalFile()), before);
}

void CompressionQueueTest::outputNameIsChosenWhenTheFileStarts()
{
    // Both items share one input: the second must not overwrite the first one's output.
    const QUrl input = textPDF(u"Twice.pdf"_qs, 1);
    CompressionQueue queue;
    queue.add({input, input});

    QVERIFY(runToEnd(queue));

    QStringList outputs;
    for (const Item& item : queue.items()) {
        const auto* done = std::get_if<Item::Done>(&item.status);
        QVERIFY(done);
        outputs.append(QString::fromStdU16String(done->result.output.filename().u16string()));
    }
    // The second item finds the first item's name taken when it starts and receives the next
    // numbered name.
    QCOMPARE(outputs, QStringList({u"Twice-compressed.pdf"_qs, u"Twice-compressed 2.pdf"_qs}));
    QVERIFY(QFileInfo::exists(pathIn(u"Twice-compressed 2.pdf"_qs)));
}

void CompressionQueueTest::runUsesTheChosenProfile_data()
{
    QTest::addColumn<QString>("profileID");
    QTest::addColumn<QString>("engineProfile");
    QTest::newRow("strong") << u"strong"_qs << u"strong"_qs;
    QTest::newRow("lossless") << u"lossless"_qs << u"lossless"_qs;
    // Profile ids are matched with letter case, so "Strong" is unknown and the run uses medium.
    QTest::newRow("unknown falls back to medium") << u"Strong"_qs << u"medium"_qs;
}

void CompressionQueueTest::runUsesTheChosenProfile()
{
    QFETCH(QString, profileID);
    QFETCH(QString, engineProfile);
    const QUrl input = photoPDF(u"photo.pdf"_qs);
    // The expected result comes from running the engine directly with the same built-in profile on
    // the same photo page.
    const auto profile = skervo::CompressionProfile::builtIn(engineProfile.toStdString());
    QVERIFY(profile);
    const auto expected = skervo::Skervo(*profile).compress(
        toPath(input.toLocalFile()), toPath(pathIn(u"expected.pdf"_qs)));

    CompressionQueue queue;
    queue.setProfileID(profileID);
    queue.add({input});
    QVERIFY(runToEnd(queue));

    const auto* done = std::get_if<Item::Done>(&queue.items().front().status);
    QVERIFY(done);
    // Image counts and output size together distinguish the profiles for this page.
    QCOMPARE(done->result.imagesFound, expected.imagesFound);
    QCOMPARE(done->result.imagesDownsampled, expected.imagesDownsampled);
    QCOMPARE(done->result.compressedSize, expected.compressedSize);
}

void CompressionQueueTest::profileChangedDuringARunWaitsForTheNextRun()
{
    CompressionQueue queue;
    queue.setProfileID(u"strong"_qs);
    queue.add({photoPDF(u"one.pdf"_qs), photoPDF(u"two.pdf"_qs)});
    QSignalSpy finished(&queue, &CompressionQueue::runFinished);
    // The profile is changed right after the run starts; both files must still use the one in
    // force when compressAll was called.
    queue.compressAll();
    queue.setProfileID(u"lossless"_qs);
    QVERIFY(finished.wait(runTimeout));

    for (const Item& item : queue.items()) {
        const auto* done = std::get_if<Item::Done>(&item.status);
        QVERIFY(done);
        QCOMPARE(done->result.imagesDownsampled, 1); // strong, not lossless
    }
}

// One row fails inside the PDF reader, the other fails opening a file that was never created.
void CompressionQueueTest::failingFileFailsWithTextAndRunGoesOn_data()
{
    QTest::addColumn<bool>("damaged");

    QTest::newRow("damaged document") << true;
    QTest::newRow("missing file") << false;
}

void CompressionQueueTest::failingFileFailsWithTextAndRunGoesOn()
{
    QFETCH(bool, damaged);
    const QString badPath = pathIn(u"bad.pdf"_qs);
    QString expected;
    if (damaged) {
        queue_fixtures::writeDamagedPDF(toPath(badPath));
        // A damaged document's message starts with this fixed sentence and goes on with detail
        // from the reader, so only the prefix is compared.
        expected = u"The PDF could not be read. "_qs;
    } else {
        // The missing-file reason is the system's own wording for the error code, so the sentence
        // is built from it rather than fixed.
        const auto reason = std::make_error_code(std::errc::no_such_file_or_directory).message();
        expected = u"The file \u201Cbad.pdf\u201D could not be read: "_qs
                   + QString::fromLocal8Bit(reason) + u"."_qs;
    }
    CompressionQueue queue;
    queue.add({QUrl::fromLocalFile(badPath), textPDF(u"good.pdf"_qs)});

    QVERIFY(runToEnd(queue));

    const auto items = queue.items();
    const auto* failed = std::get_if<Item::Failed>(&items[0].status);
    QVERIFY(failed);
    if (damaged) {
        QVERIFY2(failed->message.startsWith(expected), qPrintable(failed->message));
        QVERIFY(failed->message.size() > expected.size());
    } else {
        QCOMPARE(failed->message, expected);
    }
    // The failure of the first item does not stop the run: the second item still completes.
    QCOMPARE(caseName(items[1].status), u"done"_qs);
    // A failed file leaves no output behind.
    QVERIFY(!QFileInfo::exists(pathIn(u"bad-compressed.pdf"_qs)));
}

// What failed decides the verb and the file named; the reason is the error code's own text.
void CompressionQueueTest::fileErrorsReadAsSentences_data()
{
    QTest::addColumn<QString>("path1");
    QTest::addColumn<QString>("path2");
    QTest::addColumn<QString>("sentence");
    // Rows pair the paths stored in the error with the sentence expected; which of input, output
    // or another path appears decides both the verb and the file named.
    const QString input = u"/docs/Résumé.pdf"_qs;
    const QString output = u"/docs/Résumé-compressed.pdf"_qs;
    QTest::newRow("reading the input")
        << input << QString() << u"The file “Résumé.pdf” could not be read: Permission denied."_qs;
    // Here the first path is some other file and the second the output, so the output is named as
    // written.
    QTest::newRow("moving the new file into place")
        << u"/tmp/0A1B.pdf"_qs << output
        << u"The file “Résumé-compressed.pdf” could not be written: Permission denied."_qs;
    QTest::newRow("copying the input unchanged")
        << input << output
        << u"The file “Résumé-compressed.pdf” could not be written: Permission denied."_qs;
    QTest::newRow("removing an old output")
        << output << QString()
        << u"The file “Résumé-compressed.pdf” could not be written: Permission denied."_qs;
    // A path that is neither input nor output, or no path at all, falls back to naming the input
    // with "could not be compressed".
    QTest::newRow("somewhere else")
        << u"/tmp"_qs << QString()
        << u"The file “Résumé.pdf” could not be compressed: Permission denied."_qs;
    QTest::newRow("no path")
        << QString() << QString()
        << u"The file “Résumé.pdf” could not be compressed: Permission denied."_qs;
}

void CompressionQueueTest::fileErrorsReadAsSentences()
{
    QFETCH(QString, path1);
    QFETCH(QString, path2);
    QFETCH(QString, sentence);
    const auto denied = std::make_error_code(std::errc::permission_denied);
    // The expected sentences hold the English reason text, so the test is skipped when the system
    // words error messages otherwise.
    if (denied.message() != "Permission denied") {
        QSKIP("the system words its reasons in another language");
    }
    // The error's own "cannot do it" text never appears in the sentence; only the paths and the
    // error code are used.
    const fs::filesystem_error error("cannot do it", toPath(path1), toPath(path2), denied);
    QCOMPARE(
        CompressionQueue::fileErrorDescription(
            error,
            QUrl::fromLocalFile(u"/docs/Résumé.pdf"_qs),
            QUrl::fromLocalFile(u"/docs/Résumé-compressed.pdf"_qs)),
        sentence);
}

void CompressionQueueTest::secondCompressAllDuringRunReturnsAtOnce()
{
    CompressionQueue queue;
    queue.add({textPDF(u"a.pdf"_qs), textPDF(u"b.pdf"_qs)});
    QSignalSpy running(&queue, &CompressionQueue::isRunningChanged);
    QSignalSpy finished(&queue, &CompressionQueue::runFinished);
    // Starting the run marks the first item compressing before compressAll returns, while the
    // second stays waiting.
    queue.compressAll();
    QSignalSpy changed(&queue, &CompressionQueue::itemsChanged);

    // A second compressAll during a run changes no item and emits no running change.
    queue.compressAll();

    QCOMPARE(changed.count(), 0);
    QCOMPARE(running.count(), 1);
    QCOMPARE(caseName(queue.items()[0].status), u"compressing"_qs);
    QCOMPARE(caseName(queue.items()[1].status), u"waiting"_qs);
    QVERIFY(finished.wait(runTimeout));
    // The run ends once, emitting the second running change, after both items.
    QCOMPARE(running.count(), 2);
    QCOMPARE(finished.count(), 1);
}

void CompressionQueueTest::itemAddedDuringRunJoinsIt()
{
    CompressionQueue queue;
    queue.add({textPDF(u"first.pdf"_qs)});
    QSignalSpy finished(&queue, &CompressionQueue::runFinished);
    queue.compressAll();
    // With one item and that one already compressing, nothing is waiting right after compressAll.
    QCOMPARE(queue.waitingCount(), 0);

    // An item added while the run is going is picked up by the same run: a single runFinished
    // covers both, and the late file gets its output.
    queue.add({textPDF(u"late.pdf"_qs)});
    QCOMPARE(queue.waitingCount(), 1);

    QVERIFY(finished.wait(runTimeout));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(caseName(queue.items()[0].status), u"done"_qs);
    QCOMPARE(caseName(queue.items()[1].status), u"done"_qs);
    QVERIFY(QFileInfo::exists(pathIn(u"late-compressed.pdf"_qs)));
}

void CompressionQueueTest::progressNeverOverwritesFinalStatus()
{
    CompressionQueue queue;
    queue.add({textPDF(u"a.pdf"_qs)});
    const QUuid id = queue.items().front().id;
    QList<double> fractions;
    // Records the fraction each time the first item is compressing when the list changes,
    // collecting both the engine's reports and the manual updates below.
    connect(&queue, &CompressionQueue::itemsChanged, this, [&] {
        if (const auto* compressing = std::get_if<Item::Compressing>(&queue.items()[0].status)) {
            fractions.append(compressing->fraction);
        }
    });
    QSignalSpy finished(&queue, &CompressionQueue::runFinished);
    queue.compressAll();

    // Handled before the outcome: each report replaces the fraction, a smaller one too.
    queue.update(id, Item::Compressing{0.7});
    queue.update(id, Item::Compressing{0.3});
    QCOMPARE(std::get<Item::Compressing>(queue.items()[0].status).fraction, 0.3);

    QVERIFY(finished.wait(runTimeout));
    QCOMPARE(caseName(queue.items()[0].status), u"done"_qs);
    // The engine's own reports arrived as main-thread calls before the outcome.
    QVERIFY(fractions.size() > 3);
    // The engine reports start at 0.0 and end at 1.0, with more than three reports in between and
    // at the ends combined.
    QCOMPARE(fractions.front(), 0.0);
    QCOMPARE(fractions.back(), 1.0);

    // Handled after the outcome: dropped.
    QSignalSpy changed(&queue, &CompressionQueue::itemsChanged);
    queue.update(id, Item::Compressing{0.5});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(caseName(queue.items()[0].status), u"done"_qs);
    // A final status may still replace another final one: Failed overwrites Done, and afterwards
    // progress is ignored on Failed too.
    queue.update(id, Item::Failed{u"later"_qs});
    QCOMPARE(caseName(queue.items()[0].status), u"failed"_qs);
    queue.update(id, Item::Compressing{0.5});
    QCOMPARE(caseName(queue.items()[0].status), u"failed"_qs);
}

void CompressionQueueTest::mainThreadStaysResponsive()
{
    // Builds a large 300-page document so compression lasts long enough for the timer to fire
    // repeatedly.
    queue_fixtures::writeTextPDF(toPath(pathIn(u"large.pdf"_qs)), 300, 100'000);
    CompressionQueue queue;
    queue.add({urlIn(u"large.pdf"_qs)});
    int ticks = 0;
    bool running = true;
    QTimer timer;
    // Counts 5 ms timer ticks only while the run is going; ticks happen only if the main event
    // loop is free during compression.
    connect(&timer, &QTimer::timeout, this, [&] { ticks += running ? 1 : 0; });
    connect(&queue, &CompressionQueue::runFinished, this, [&] { running = false; });
    timer.start(5);

    QVERIFY(runToEnd(queue));

    // More than three ticks during the run show the work runs off the main thread; the count is
    // printed if the check fails.
    QVERIFY2(ticks > 3, qPrintable(QString::number(ticks)));
    QCOMPARE(caseName(queue.items().front().status), u"done"_qs);
}

void CompressionQueueTest::twoQueuesRunSideBySide()
{
    // Each queue writes into its own subfolder so the two runs never compete for an output name.
    QVERIFY(QDir().mkdir(pathIn(u"one"_qs)));
    QVERIFY(QDir().mkdir(pathIn(u"two"_qs)));
    CompressionQueue first;
    CompressionQueue second;
    first.add({textPDF(u"one/a.pdf"_qs, 40), textPDF(u"one/b.pdf"_qs, 1)});
    second.add({textPDF(u"two/a.pdf"_qs, 5), textPDF(u"two/b.pdf"_qs, 30)});
    qsizetype mostAtOnce = 0;
    for (CompressionQueue* queue : {&first, &second}) {
        // Each connection counts compressing items within its own queue only, so the maximum shows
        // whether a queue ever compresses two files at once.
        connect(queue, &CompressionQueue::itemsChanged, this, [queue, &mostAtOnce] {
            const auto items = queue->items();
            mostAtOnce = std::max(
                mostAtOnce, std::count_if(items.cbegin(), items.cend(), [](const Item& item) {
                    return std::holds_alternative<Item::Compressing>(item.status);
                }));
        });
    }
    QSignalSpy firstFinished(&first, &CompressionQueue::runFinished);
    QSignalSpy secondFinished(&second, &CompressionQueue::runFinished);

    first.compressAll();
    second.compressAll();
    // Both queues are running at the same time; neither waits for the other to start.
    QVERIFY(first.isRunning() && second.isRunning());

    QVERIFY(firstFinished.count() == 1 || firstFinished.wait(runTimeout));
    QVERIFY(secondFinished.count() == 1 || secondFinished.wait(runTimeout));
    // Neither queue ever had more than one item compressing simultaneously.
    QCOMPARE(mostAtOnce, 1);
    const QList<std::pair<QString, int>> outputs{
        {u"one/a-compressed.pdf"_qs, 40},
        {u"one/b-compressed.pdf"_qs, 1},
        {u"two/a-compressed.pdf"_qs, 5},
        {u"two/b-compressed.pdf"_qs, 30}};
    for (const auto& [name, pages] : outputs) {
        QCOMPARE(queue_fixtures::pageCount(toPath(pathIn(name))), pages);
    }
}

// Two windows compressing one file: the first output appears only when its engine is done, so
// the second queue must see the name as taken while the first item runs.
void CompressionQueueTest::queuesSharingNamesNeverChooseOneOutput()
{
    const QUrl input = textPDF(u"same.pdf"_qs, 20);
    // Both queues hold the same registry, so a name reserved by one is seen as taken by the other.
    const auto names = std::make_shared<skervo::OutputNameRegistry>();
    CompressionQueue first;
    CompressionQueue second;
    first.shareOutputNames(names);
    second.shareOutputNames(names);
    first.add({input});
    second.add({input});
    QSignalSpy firstFinished(&first, &CompressionQueue::runFinished);
    QSignalSpy secondFinished(&second, &CompressionQueue::runFinished);

    first.compressAll();
    second.compressAll();

    QVERIFY(firstFinished.count() == 1 || firstFinished.wait(runTimeout));
    QVERIFY(secondFinished.count() == 1 || secondFinished.wait(runTimeout));
    QSet<QString> outputs;
    for (const CompressionQueue* queue : {&first, &second}) {
        const auto* done = std::get_if<Item::Done>(&queue->items().front().status);
        QVERIFY(done);
        const auto output = QString::fromStdU16String(done->result.output.u16string());
        QCOMPARE(queue_fixtures::pageCount(toPath(output)), 20);
        outputs.insert(output);
    }
    // The two queues end up with the base name and the numbered name, in either order, each
    // holding all 20 pages.
    QCOMPARE(
        outputs,
        (QSet<QString>{pathIn(u"same-compressed.pdf"_qs), pathIn(u"same-compressed 2.pdf"_qs)}));

    // Both items have ended, so both names are free again once their files are gone.
    for (const QString& output : outputs) {
        QVERIFY(QFile::remove(output));
    }
    // The ended items no longer reserve their names, so once the files are removed the base name
    // is offered again.
    QCOMPARE(CompressionQueue::outputURL(input, *names), urlIn(u"same-compressed.pdf"_qs));
}

void CompressionQueueTest::mixedRunEndsIdleAndLeavesInputsUntouched()
{
    // One readable file, one damaged file, one never created and one with an upper-case extension,
    // so every outcome appears in one run.
    const QStringList names{u"good.pdf"_qs, u"damaged.pdf"_qs, u"missing.pdf"_qs, u"other.PDF"_qs};
    textPDF(names[0]);
    queue_fixtures::writeDamagedPDF(toPath(pathIn(names[1])));
    textPDF(names[3], 4);
    QList<QByteArray> before;
    QList<QUrl> urls;
    for (const QString& name : names) {
        before.append(contentsOf(pathIn(name)));
        urls.append(urlIn(name));
    }
    CompressionQueue queue;
    queue.add(urls);

    QVERIFY(runToEnd(queue));

    QVERIFY(!queue.isRunning());
    QCOMPARE(queue.waitingCount(), 0);
    QStringList outcomes;
    for (const Item& item : queue.items()) {
        outcomes.append(caseName(item.status));
    }
    // Items keep their order and end done or failed, with none left waiting.
    QCOMPARE(outcomes, (QStringList{u"done"_qs, u"failed"_qs, u"failed"_qs, u"done"_qs}));
    // Every input, including the missing one compared as empty bytes, is left exactly as before.
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCOMPARE(contentsOf(pathIn(names[i])), before[i]);
    }
    // The run does not create the missing input.
    QVERIFY(!QFileInfo::exists(pathIn(names[2])));
}

void CompressionQueueTest::deleteWhenIdleFinishesRunFirst()
{
    QObject owner;
    // QPointer tracks the queue so it can be used while owner still parents it and after it
    // detaches.
    QPointer<CompressionQueue> queue = new CompressionQueue(&owner);
    queue->add({textPDF(u"a.pdf"_qs), textPDF(u"b.pdf"_qs)});
    QSignalSpy destroyed(queue.data(), &QObject::destroyed);
    queue->compressAll();

    // deleteWhenIdle detaches the queue from owner at once, so destroying owner cannot end the
    // run, and leaves the run going.
    queue->deleteWhenIdle();
    QVERIFY(queue->parent() == nullptr);
    QVERIFY(queue->isRunning());

    // The queue destroys itself only after the run ends, with both outputs written.
    QVERIFY(destroyed.wait(runTimeout));
    QVERIFY(QFileInfo::exists(pathIn(u"a-compressed.pdf"_qs)));
    QVERIFY(QFileInfo::exists(pathIn(u"b-compressed.pdf"_qs)));
}

void CompressionQueueTest::queueDeletedMidRunDropsLateReports()
{
    auto queue = std::make_unique<CompressionQueue>();
    // The first document is long so it is still being compressed when the queue is destroyed.
    queue->add({textPDF(u"a.pdf"_qs, 50), textPDF(u"b.pdf"_qs)});
    queue->compressAll();

    queue.reset();

    // The file in hand is still written; its reports find no queue and nothing else starts.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pathIn(u"a-compressed.pdf"_qs)), runTimeout);
    CompressionQueue other;
    other.add({textPDF(u"c.pdf"_qs)});
    // A complete run of another queue passes before checking b.pdf, so the check isn't made before
    // the engine could have reached it.
    QVERIFY(runToEnd(other));
    QVERIFY(!QFileInfo::exists(pathIn(u"b-compressed.pdf"_qs)));
}

// Runs the tests under a QCoreApplication without a GUI; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(CompressionQueueTest)
#include "CompressionQueueTest.moc"
