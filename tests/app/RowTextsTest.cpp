/*
 * Checks the text helpers that describe one queue row: the status line with its tone, weight and
 * line limit, the text read by assistive technologies, and the titles and help of the preview and
 * reveal buttons. Each case builds an Item for a fixed path with a chosen status and original size
 * and compares the helpers' answers. Sizes and percentages depend on the locale that initTestCase
 * fixes.
 */
#include "RowTexts.h"

#include <QTest>

#include "DoneItems.h"

using namespace Qt::StringLiterals;
using skervo::CompressionQueue;
namespace RowTexts = skervo::RowTexts;
using Item = CompressionQueue::Item;

// Registering Status and Tone lets QTest carry them as data columns and compare them.
Q_DECLARE_METATYPE(Item::Status)
Q_DECLARE_METATYPE(RowTexts::Tone)

using done_items::done;

namespace
{

// Each item gets a fresh id; the default of 4,000,000 bytes shows as 4.0 MB.
Item itemWith(const Item::Status& status, qint64 originalSize = 4'000'000)
{
    return Item{
        QUuid::createUuid(), QUrl::fromLocalFile(u"/docs/report.pdf"_s), originalSize, status};
}

// Holds printf-style and brace placeholders, which shows that a failure message is displayed word
// for word and not formatted.
const QString failure = u"The PDF could not be read. Expected a dictionary at offset 100 but "
                        u"found %d {x} instead."_s;

} // namespace

class RowTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // US English fixes the decimal point and the unit spelling that the expected texts
        // contain.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void statusLine_data()
    {
        QTest::addColumn<Item::Status>("status");
        QTest::addColumn<qint64>("originalSize");
        QTest::addColumn<QString>("text");
        QTest::addColumn<RowTexts::Tone>("tone");
        QTest::addColumn<bool>("semibold");
        QTest::addColumn<int>("maxLines");
        using Tone = RowTexts::Tone;
        // An unknown size of 0 is printed as 0 bytes rather than hidden.
        QTest::newRow("waiting, size unknown")
            << Item::Status(Item::Waiting{}) << qint64(0) << u"0 bytes · Waiting"_s
            << Tone::Secondary << false << 1;
        QTest::newRow("waiting") << Item::Status(Item::Waiting{}) << qint64(4'000'000)
                                 << u"4.0 MB · Waiting"_s << Tone::Secondary << false << 1;
        QTest::newRow("kept original")
            << Item::Status(done(4'000'000, 4'000'000)) << qint64(4'000'000)
            << u"4.0 MB · Already optimized, copied unchanged"_s << Tone::Secondary << false << 1;
        // 4,000,000 to 1,000,000 bytes saves 3,000,000, which is 75% of the original; a saving
        // switches the line to the success tone in semibold.
        QTest::newRow("a quarter of the size")
            << Item::Status(done(4'000'000, 1'000'000)) << qint64(4'000'000)
            << u"4.0 MB → 1.0 MB · 75% smaller"_s << Tone::Success << true << 1;
        // The "before" size is the one read at queueing; the share is the engine's.
        QTest::newRow("result without original size")
            << Item::Status(done(0, 0, false)) << qint64(1500) << u"1.5 kB → 0 bytes · 0% smaller"_s
            << Tone::Success << true << 1;
        // A failure shows the message itself, allowed two lines, in the failure tone.
        QTest::newRow("failed, literal message")
            << Item::Status(Item::Failed{failure}) << qint64(4'000'000) << failure << Tone::Failure
            << false << 2;
    }
    void statusLine()
    {
        QFETCH(Item::Status, status);
        QFETCH(qint64, originalSize);
        const Item item = itemWith(status, originalSize);
        const auto line = RowTexts::statusLine(item);
        QVERIFY(line);
        QTEST(line->text, "text");
        QTEST(line->tone, "tone");
        QTEST(line->semibold, "semibold");
        QTEST(line->maxLines, "maxLines");
        // Assistive technologies read the line as it is shown.
        QCOMPARE(RowTexts::accessibleStatus(item), line->text);
    }

    void compressingShowsNoText()
    {
        const Item item = itemWith(Item::Compressing{0});
        // While compressing, the row shows no status text, so statusLine is empty and only the
        // accessible text reports progress: 0.42 reads as 42%.
        QVERIFY(!RowTexts::statusLine(item));
        QCOMPARE(RowTexts::accessibleStatus(item), u"Progress 0%"_s);
        QCOMPARE(RowTexts::accessibleStatus(itemWith(Item::Compressing{0.42})), u"Progress 42%"_s);
    }

    void buttons_data()
    {
        QTest::addColumn<Item::Status>("status");
        QTest::addColumn<bool>("reveal");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("help");
        const QString preview = u"Preview"_s;
        const QString previewHelp = u"Preview this file (Space)"_s;
        QTest::newRow("waiting") << Item::Status(Item::Waiting{}) << false << preview
                                 << previewHelp;
        QTest::newRow("compressing")
            << Item::Status(Item::Compressing{0.4}) << false << preview << previewHelp;
        // Only a done row can be revealed, and only one made smaller offers a comparison of its
        // output with the input.
        QTest::newRow("done smaller")
            << Item::Status(done(100, 50)) << true << u"Compare"_s
            << u"Preview the compressed file; use ← → to switch to the original"_s;
        QTest::newRow("done kept original")
            << Item::Status(done(100, 100)) << true << preview << previewHelp;
        QTest::newRow("failed") << Item::Status(Item::Failed{u"broken"_s}) << false << preview
                                << previewHelp;
    }
    void buttons()
    {
        QFETCH(Item::Status, status);
        QTEST(RowTexts::hasRevealButton(status), "reveal");
        QTEST(RowTexts::previewTitle(status), "title");
        QTEST(RowTexts::previewHelp(status), "help");
    }

    // On this desktop the file manager has no name of its own to show.
    void revealHelpNamesTheFileManager()
    {
        QCOMPARE(RowTexts::revealHelp(), u"Show in File Manager"_s);
    }
};

QTEST_MAIN(RowTextsTest)
#include "RowTextsTest.moc"
