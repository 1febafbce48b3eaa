/*
 * Checks how a queue row looks and behaves: the percent and saved-share texts, the hit areas of
 * the preview and reveal buttons, tooltips, elision of names and failure messages, row geometry,
 * the progress glide, the model's signals and roles, and the colours in grabs. Most tests build a
 * ListFixture, which fills a real CompressionQueue, shows it through QueueListModel in a QListView
 * with an ItemRow attached, and asks ItemRow::layout for the rects to click or probe. initTestCase
 * sets US English as the default locale so texts compare as written. cleanupTestCase puts the
 * appearance back to System after grab has switched it.
 */
#include "ItemRow.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "Appearance.h"
#include "Brand.h"
#include "DoneItems.h"
#include "Formatting.h"
#include "QueueListModel.h"
#include "RowTexts.h"
#include "TextStyle.h"

using namespace Qt::StringLiterals;
using skervo::CompressionQueue;
using skervo::ItemRow;
using skervo::QueueListModel;
namespace RowTexts = skervo::RowTexts;
using Item = CompressionQueue::Item;

// Registers the status variant so that it can serve as a QTest data column and go through QFETCH.
Q_DECLARE_METATYPE(Item::Status)

using done_items::done;

namespace
{

// Long enough to need more than two lines at caption width 260, and it holds %d and {x} so the
// tests see that they come through as written.
const QString longFailure = u"The PDF could not be read. Expected a dictionary at offset 100 but "
                            u"found %d {x} instead; the cross-reference table is damaged beyond "
                            u"repair, and no object stream could be found to recover from it. "
                            u"Try to open and save the file in another program first."_s;

// A window-sized list over a real queue whose items are set directly.
struct ListFixture
{
    // Members are built in declaration order, and the model takes the queue, so queue must stay
    // declared first.
    CompressionQueue queue;
    QueueListModel model{queue};
    ItemRow row;
    QListView view;

    // Adds one local URL per status in a single call, then sets each item's status by its id, so
    // item i carries statuses[i].
    explicit ListFixture(const QList<Item::Status>& statuses, int width = 640)
    {
        QList<QUrl> urls;
        for (int i = 0; i < statuses.size(); ++i) {
            urls.append(QUrl::fromLocalFile(u"/nowhere/file %1.pdf"_s.arg(i + 1)));
        }
        queue.add(urls);
        for (int i = 0; i < statuses.size(); ++i) {
            queue.update(queue.items()[i].id, statuses[i]);
        }
        view.setModel(&model);
        row.attachTo(view);
        // No frame, so no frame margin sits between the view and its viewport.
        view.setFrameShape(QFrame::NoFrame);
        view.resize(width, 420);
        view.show();
    }

    // Builds the option that the view would hand over for that row, so layout gets the same rect
    // and font that painting uses.
    QStyleOptionViewItem option(int row) const
    {
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.rect = view.visualRect(model.index(row));
        option.font = view.font();
        option.widget = &view;
        return option;
    }

    // Rects in viewport coordinates, as visualRect gives them, so their centres can be clicked or
    // sent as tooltip positions directly.
    ItemRow::Layout layout(int row) const
    {
        return ItemRow::layout(option(row), model.item(row));
    }

    void click(QPointF pos)
    {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pos.toPoint());
    }
};

} // namespace

class ItemRowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The default locale makes formatted numbers and sizes compare as the tests write them.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void percent_data()
    {
        QTest::addColumn<double>("share");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        const QLocale us(QLocale::English, QLocale::UnitedStates);
        const QLocale german(QLocale::German, QLocale::Germany);
        QTest::newRow("one digit") << 0.4567 << us << u"45.7%"_s;
        QTest::newRow("zero fraction dropped") << 0.45 << us << u"45%"_s;
        // 0.74999 is 74.999%, which rounds to 75.0 at one digit; the zero fraction is then dropped
        // to give 75%.
        QTest::newRow("rounds up to whole") << 0.74999 << us << u"75%"_s;
        QTest::newRow("nothing") << 0.0 << us << u"0%"_s;
        QTest::newRow("all") << 1.0 << us << u"100%"_s;
        QTest::newRow("decimal comma") << 0.4567 << german << u"45,7%"_s;
    }
    void percent()
    {
        QFETCH(double, share);
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QCOMPARE(skervo::formatPercent(share, locale), text);
    }

    // An original of zero or less gives 0 rather than a division. 4,000,000 down to 1,000,000
    // saves 3,000,000 of 4,000,000, that is 0.75.
    void savedShareIsZeroWithoutOriginal()
    {
        QCOMPARE(skervo::savedShare(0, 0), 0.0);
        QCOMPARE(skervo::savedShare(-5, 0), 0.0);
        QCOMPARE(skervo::savedShare(4'000'000, 1'000'000), 0.75);
    }

    // Every status gets a working preview button; only a done row a reveal button, which asks
    // for the output. Neither click selects the row.
    void buttonClicks_data()
    {
        QTest::addColumn<Item::Status>("status");
        QTest::addColumn<bool>("reveal");
        QTest::newRow("waiting") << Item::Status(Item::Waiting{}) << false;
        QTest::newRow("compressing") << Item::Status(Item::Compressing{0.4}) << false;
        QTest::newRow("done smaller") << Item::Status(done(100, 50)) << true;
        QTest::newRow("done kept original") << Item::Status(done(100, 100)) << true;
        QTest::newRow("failed") << Item::Status(Item::Failed{u"broken"_s}) << false;
    }
    void buttonClicks()
    {
        QFETCH(Item::Status, status);
        QFETCH(bool, reveal);
        ListFixture list({status});
        QSignalSpy previews(&list.row, &ItemRow::previewRequested);
        QSignalSpy reveals(&list.row, &ItemRow::revealRequested);
        const ItemRow::Layout rects = list.layout(0);
        // The reveal rect is null exactly for the statuses that show no reveal button.
        QCOMPARE(rects.reveal.isNull(), !reveal);

        list.click(rects.preview.center());
        QCOMPARE(previews.count(), 1);
        QCOMPARE(previews[0][0].value<QUuid>(), list.queue.items()[0].id);

        // Without a reveal button, the click lands 23 px left of preview, where reveal would
        // stand, and must then select the row instead.
        const QPointF revealSpot =
            reveal ? rects.reveal.center()
                   : QPointF(rects.preview.left() - 23, rects.preview.center().y());
        list.click(revealSpot);
        QCOMPARE(reveals.count(), reveal ? 1 : 0);
        if (reveal) {
            QCOMPARE(reveals[0][0].toUrl(), QUrl::fromLocalFile(u"/docs/report-compressed.pdf"_s));
        }
        // A preview click never selects, so the row ends selected only when the second click
        // missed every button.
        QCOMPARE(list.view.selectionModel()->isSelected(list.model.index(0)), !reveal);
    }

    void clickOutsideButtonsSelects()
    {
        ListFixture list({Item::Waiting{}, done(100, 50)});
        QSignalSpy previews(&list.row, &ItemRow::previewRequested);
        list.click(list.layout(1).name.center());
        QVERIFY(list.view.selectionModel()->isSelected(list.model.index(1)));
        QCOMPARE(previews.count(), 0);
    }

    void pressOnButtonReleasedElsewhereDoesNothing()
    {
        ListFixture list({Item::Waiting{}, Item::Waiting{}});
        QSignalSpy previews(&list.row, &ItemRow::previewRequested);
        // A press on row 0's preview released over row 1's name emits nothing. A full click on row
        // 1's preview still works afterwards, so the press left no stuck state.
        QTest::mousePress(
            list.view.viewport(), Qt::LeftButton, {}, list.layout(0).preview.center().toPoint());
        QTest::mouseRelease(
            list.view.viewport(), Qt::LeftButton, {}, list.layout(1).name.center().toPoint());
        QCOMPARE(previews.count(), 0);
        list.click(list.layout(1).preview.center());
        QCOMPARE(previews.count(), 1);
    }

    void tooltips()
    {
        ListFixture list({done(100, 50)});
        const ItemRow::Layout rects = list.layout(0);
        // Sends a ToolTip help event straight to the viewport and returns the tip shown, or an
        // empty string when none shows.
        const auto tipAt = [&](QPointF pos) {
            QHelpEvent help(
                QEvent::ToolTip, pos.toPoint(), list.view.viewport()->mapToGlobal(pos.toPoint()));
            QApplication::sendEvent(list.view.viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tipAt(rects.name.center()), QString());
        QCOMPARE(tipAt(rects.preview.center()), RowTexts::previewHelp(done(100, 50)));
        QCOMPARE(tipAt(rects.reveal.center()), RowTexts::revealHelp());
    }

    // A name the row cuts short shows in full in the row's tooltip.
    void aShortenedNameShowsInFullInTheTooltip()
    {
        // Width 250 is narrow enough that "file 1.pdf" is cut; the first check proves that before
        // the tooltip is asked for.
        ListFixture list({Item::Waiting{}}, 250);
        const ItemRow::Layout rects = list.layout(0);
        QVERIFY(
            ItemRow::elidedName(
                u"file 1.pdf"_s, ItemRow::nameFont(list.view.font()), rects.name.width())
            != u"file 1.pdf"_s);
        const QPoint at = rects.icon.center().toPoint();
        QHelpEvent help(QEvent::ToolTip, at, list.view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(list.view.viewport(), &help);
        // QTRY_VERIFY keeps processing events until the tip shows or the wait runs out.
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), u"file 1.pdf"_s);
        // Hidden so that later tests do not read this tip.
        QToolTip::hideText();
    }

    // "Compare" and "Preview" buttons are as wide, so the reveal button stands at one place.
    void theRevealButtonStandsAtOnePlace()
    {
        // One row saved something and one kept the original, so each shows a different button
        // text; both buttons must still be as wide.
        ListFixture list({done(100, 50), done(100, 100)});
        QCOMPARE(list.layout(0).reveal.left(), list.layout(1).reveal.left());
        QCOMPARE(list.layout(0).preview.width(), list.layout(1).preview.width());
    }

    void longNameKeepsBeginningAndExtension()
    {
        const QString name = u"Quarterly financial statements of the northern region "_s
                             + QString(200, u'x') + u" final version.pdf"_s;
        const QFont font = ItemRow::nameFont(QApplication::font());
        const QString shown = ItemRow::elidedName(name, font, 300);
        QVERIFY(QFontMetricsF(font).horizontalAdvance(shown) <= 300);
        QVERIFY(shown.startsWith(u"Quarterly"));
        QVERIFY(shown.endsWith(u".pdf"));
        QVERIFY(shown.contains(u'…'));
    }

    void failureCutAfterTwoLines()
    {
        const QFont caption = ItemRow::captionFont(QApplication::font());
        const QStringList lines = ItemRow::failureLines(longFailure, caption, 260);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(u"The PDF could not be read."));
        QVERIFY(lines[1].endsWith(u'…'));
        for (const QString& line : lines) {
            QVERIFY(QFontMetricsF(caption).horizontalAdvance(line) <= 260);
        }

        const QString shortMessage = u"Bad %d {x} 100%"_s;
        // A message that fits on one line comes back unchanged as a single line.
        QCOMPARE(ItemRow::failureLines(shortMessage, caption, 260), QStringList{shortMessage});
    }

    void failedRowIsTallerOnlyWhenItWraps()
    {
        ListFixture list({Item::Waiting{}, Item::Failed{u"Short."_s}, Item::Failed{longFailure}});
        const int waiting = list.view.visualRect(list.model.index(0)).height();
        QCOMPARE(list.view.visualRect(list.model.index(1)).height(), waiting);
        QVERIFY(list.view.visualRect(list.model.index(2)).height() > waiting);
    }

    void rowGeometry()
    {
        ListFixture list({done(100, 50)});
        const QRect item = list.view.visualRect(list.model.index(0));
        QCOMPARE(item.width(), list.view.viewport()->width());
        const ItemRow::Layout rects = list.layout(0);
        QCOMPARE(rects.row.left() - item.left(), ItemRow::sideMargin);
        // The selection field reaches 8 px past the row on each side and is 6 px shorter than the
        // row.
        QCOMPARE(rects.selection.left(), rects.row.left() - 8);
        QCOMPARE(rects.selection.right(), rects.row.right() + 8);
        QCOMPARE(rects.selection.height(), rects.row.height() - 6);
        // The icon is 25.6 by 32, a page in the ratio 4:5.
        QCOMPARE(rects.icon.size(), QSizeF(25.6, 32));
        QVERIFY(rects.icon.top() >= rects.row.top() + ItemRow::verticalPadding);
        QCOMPARE(rects.preview.right(), rects.row.right());
        QCOMPARE(rects.preview.left() - rects.reveal.right(), ItemRow::spacing);
        QVERIFY(rects.reveal.left() - rects.name.right() >= 2 * ItemRow::spacing + 8);
    }

    // A new fraction glides to its fill width over 0.2 s, easing out: part-way through, the
    // painted fill lies between the old and the new width, past the middle.
    void progressGlidesToEachNewFraction()
    {
        ListFixture list({Item::Compressing{0.1}});
        const QUuid id = list.queue.items()[0].id;
        const auto paintedFill = [&] {
            const QImage image = list.view.viewport()->grab().toImage();
            const QRectF status = list.layout(0).status;
            const int y = int(status.top() + ItemRow::progressPadding + 3);
            const QColor fill = skervo::Brand::indigo().resolve(list.view.palette());
            int width = 0;
            for (int x = int(status.left()); x < int(status.right()); ++x) {
                const QColor seen = image.pixelColor(x, y);
                width += std::abs(seen.red() - fill.red()) < 24
                         && std::abs(seen.green() - fill.green()) < 24
                         && std::abs(seen.blue() - fill.blue()) < 24;
            }
            return width;
        };
        // Fraction 0.1 fills about 16 px, so the whole bar is about 160 px wide and 0.6 comes to
        // about 96.
        QVERIFY(std::abs(paintedFill() - 16) <= 2);
        skervo::BrandProgressBar* bar = list.row.progressBar(id);
        QVERIFY(bar != nullptr);

        list.queue.update(id, Item::Compressing{0.6});
        paintedFill(); // the paint that sees the new fraction starts the glide
        QCOMPARE(bar->animation().state(), QAbstractAnimation::Running);
        QCOMPARE(bar->animation().duration(), 200);
        // Pausing and then setting the time freezes the glide at a chosen moment for the grab.
        bar->animation().pause();
        bar->animation().setCurrentTime(100);
        const int halfway = paintedFill();
        // Easing out covers more than half of the 80 px travel by half time, so the fill is above
        // 56, and below 94 because it has not yet finished.
        QVERIFY2(halfway > 16 + 40 && halfway < 96 - 2, qPrintable(QString::number(halfway)));
        bar->animation().setCurrentTime(200);
        QVERIFY(std::abs(paintedFill() - 96) <= 2);

        // A finished row keeps no bar.
        list.queue.update(id, done(100, 50));
        paintedFill();
        QVERIFY(list.row.progressBar(id) == nullptr);
    }

    void modelFollowsQueue()
    {
        CompressionQueue queue;
        QueueListModel model(queue);
        // The tester checks the model's consistency on each change and reports through QtTest.
        QAbstractItemModelTester tester(
            &model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        queue.add(
            {QUrl::fromLocalFile(u"/nowhere/a.pdf"_s),
             QUrl::fromLocalFile(u"/nowhere/b.pdf"_s),
             QUrl::fromLocalFile(u"/nowhere/c.pdf"_s)});
        // Three items added in one call arrive as one rowsInserted.
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(), 3);
        const QUuid a = queue.items()[0].id;
        const QUuid c = queue.items()[2].id;

        queue.update(c, Item::Compressing{0.5});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 2);
        const auto changedItem = model.index(2).data(QueueListModel::ItemRole).value<Item>();
        QCOMPARE(std::get<Item::Compressing>(changedItem.status).fraction, 0.5);

        queue.update(a, done(100, 50));
        queue.update(c, Item::Failed{u"broken"_s});
        queue.removeFinished();
        // Rows 0 and 2 are not next to each other, so their removal comes as two signals, and it
        // never comes as a reset.
        QCOMPARE(removed.count(), 2);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data().toString(), u"b.pdf"_s);
        // An id that is no longer in the queue maps to an invalid index.
        QCOMPARE(model.indexOf(c), QModelIndex());
        QCOMPARE(model.indexOf(queue.items()[0].id), model.index(0));
        QCOMPARE(reset.count(), 0);
    }

    void modelRoles()
    {
        ListFixture list({done(4'000'000, 1'000'000), Item::Failed{u"Bad %d {x}"_s}});
        const QModelIndex doneRow = list.model.index(0);
        const QModelIndex failedRow = list.model.index(1);
        QCOMPARE(doneRow.data(Qt::AccessibleTextRole).toString(), u"file 1.pdf"_s);
        QCOMPARE(
            doneRow.data(Qt::AccessibleDescriptionRole).toString(),
            u"0 bytes → 1.0 MB · 75% smaller"_s);
        QCOMPARE(doneRow.data(QueueListModel::ItemRole).value<Item>().id, list.queue.items()[0].id);
        QCOMPARE(failedRow.data(Qt::AccessibleDescriptionRole).toString(), u"Bad %d {x}"_s);
    }

    // One row of each status, light and dark: the selected row carries the tint, the saved row
    // the success colour, the failed row red. SKERVO_GRAB_DIR keeps the images for a look.
    void grab_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("light") << int(skervo::AppearanceMode::Light);
        QTest::newRow("dark") << int(skervo::AppearanceMode::Dark);
    }
    void grab()
    {
        QFETCH(int, mode);
        // Switches the appearance, and processEvents lets the palette change reach the widgets
        // before the fixture is built.
        skervo::AppearanceMode(skervo::AppearanceMode::Case(mode)).apply();
        QCoreApplication::processEvents();
        ListFixture list(
            {Item::Waiting{},
             Item::Compressing{0.4},
             done(4'200'000, 1'050'000),
             done(880'000, 880'000),
             Item::Failed{longFailure}},
            560);
        list.view.selectionModel()->select(list.model.index(2), QItemSelectionModel::Select);
        QCoreApplication::processEvents();
        const QImage image = list.view.grab().toImage();
        // Saves the grab under the data tag only when the variable names a directory.
        if (const QString dir = qEnvironmentVariable("SKERVO_GRAB_DIR"); !dir.isEmpty()) {
            image.save(QDir(dir).filePath(
                u"rows-%1.png"_s.arg(QLatin1StringView(QTest::currentDataTag()))));
        }

        const QPalette palette = list.view.palette();
        // True when any pixel within the row's visual rect has exactly the wanted colour, ignoring
        // alpha.
        const auto rowHas = [&](int row, const QColor& wanted) {
            const QRect rect = list.view.visualRect(list.model.index(row));
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                for (int x = rect.left(); x <= rect.right(); ++x) {
                    if (image.pixelColor(x, y).rgb() == wanted.rgb()) {
                        return true;
                    }
                }
            }
            return false;
        };
        QColor tint = skervo::Brand::indigoSoft().resolve(palette);
        const QColor base = palette.color(QPalette::Base);
        // The expected tint mixes 70% indigoSoft with 30% base per channel: a channel of 200 over
        // a base of 255 gives 0.7·200 + 0.3·255 = 216.5.
        tint = QColor::fromRgbF(
            0.7f * tint.redF() + 0.3f * base.redF(),
            0.7f * tint.greenF() + 0.3f * base.greenF(),
            0.7f * tint.blueF() + 0.3f * base.blueF());
        const auto nearTint = [&](int row) {
            const QRectF field = list.layout(row).selection;
            const QColor seen = image.pixelColor(field.left() + 2, field.center().y());
            // Only red and blue are checked, each within 4, at a point 2 px inside the selection
            // field's left edge.
            return std::abs(seen.red() - tint.red()) < 4 && std::abs(seen.blue() - tint.blue()) < 4;
        };
        QVERIFY(nearTint(2));
        QVERIFY(!nearTint(0));
        QVERIFY(rowHas(2, skervo::Brand::success().resolve(palette)));
        // A row that kept its original must show no success colour.
        QVERIFY(!rowHas(3, skervo::Brand::success().resolve(palette)));
        QVERIFY(rowHas(4, skervo::failureTextColor(palette)));
        QVERIFY(rowHas(1, skervo::Brand::indigo().resolve(palette)));
    }

    void cleanupTestCase()
    {
        // Puts the appearance back to System after grab applied Light or Dark.
        skervo::AppearanceMode(skervo::AppearanceMode::System).apply();
    }
};

QTEST_MAIN(ItemRowTest)
#include "ItemRowTest.moc"
