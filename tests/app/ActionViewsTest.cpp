/*
 * Checks the compress button and the Space-to-preview filter from outside the widgets. One set of
 * tests covers the button's title and enabled state for each waiting count and running flag.
 * Another checks that clicks and the Ctrl+Return shortcuts run the action only while the button is
 * enabled. A third checks that Space on a focused list previews once and is consumed. The Window
 * fixture puts a focused list above the button inside a KeyWitness, so any key the list lets
 * through reaches the witness and is counted. grab paints every state in both appearances and then
 * returns to the system appearance.
 */
#include "ActionViews.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QShortcut>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>
#include <QVBoxLayout>

#include "Appearance.h"

using namespace Qt::StringLiterals;
using skervo::CompressButton;
using skervo::SpaceToPreview;

namespace
{

// Counts the key presses that reach it, so a test can see whether a child let one through.
class KeyWitness : public QWidget
{
public:
    // Key presses that bubbled up from children without being handled.
    int presses = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        ++presses;
        // Accepting ends the event's travel here, so each press is counted once.
        event->accept();
    }
};

// A window holding a list (which has the focus) above the button, as the action bar places it.
struct Window
{
    KeyWitness window;
    // Made with new because the layout below reparents it to window, which then deletes it.
    QListView* list = new QListView;
    CompressButton* button;
    // The model lives as a member so it exists for as long as the list shows it.
    QStringListModel rows{{u"a.pdf"_s, u"b.pdf"_s}};
    int compressions = 0;
    int previews = 0;

    // The action lambdas capture this, so each click or shortcut that runs the action adds to this
    // object's counters.
    Window(qint64 waitingCount, bool isRunning)
        : button(new CompressButton(waitingCount, isRunning, [this] { ++compressions; }))
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        layout->addWidget(button);
        list->setModel(&rows);
        // Space on the list is turned into a preview, counted in previews.
        new SpaceToPreview(*list, [this] { ++previews; });
        window.show();
        window.activateWindow();
        list->setFocus();
    }

    // A window's shortcuts fire only while it is active, and Space previews only while the list
    // has focus (see spaceIgnoredWithoutFocus). Each key test therefore checks both before sending
    // keys.
    bool ready()
    {
        return QTest::qWaitForWindowActive(&window) && list->hasFocus();
    }
};

} // namespace

class ActionViewsTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows cover nothing waiting, singular and plural counts, 1000 written without a group
    // separator, and running, which overrides any count.
    void titleAndAvailability_data()
    {
        QTest::addColumn<qint64>("waitingCount");
        QTest::addColumn<bool>("isRunning");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("available");
        QTest::newRow("nothing waiting") << qint64(0) << false << u"All Done"_s << false;
        QTest::newRow("one") << qint64(1) << false << u"Compress 1 File"_s << true;
        QTest::newRow("two") << qint64(2) << false << u"Compress 2 Files"_s << true;
        QTest::newRow("no grouping") << qint64(1000) << false << u"Compress 1000 Files"_s << true;
        QTest::newRow("running, none left") << qint64(0) << true << u"Compressing…"_s << false;
        QTest::newRow("running, more added") << qint64(3) << true << u"Compressing…"_s << false;
    }
    void titleAndAvailability()
    {
        QFETCH(qint64, waitingCount);
        QFETCH(bool, isRunning);
        // The static title and the built widget's text must agree.
        QTEST(CompressButton::title(waitingCount, isRunning), "title");
        CompressButton button(waitingCount, isRunning, [] {});
        QTEST(button.text(), "title");
        QTEST(button.isEnabled(), "available");
#if defined(Q_OS_MACOS)
        QCOMPARE(button.toolTip(), u"Compress all waiting files (⌘↩)"_s);
#else
        // The shortcut as this platform writes it.
        QCOMPARE(button.toolTip(), u"Compress all waiting files (Ctrl+Return)"_s);
#endif
        // The label never goes below the minimum width, and the whole button is wider than its
        // label.
        QVERIFY(button.labelWidth() >= CompressButton::minimumLabelWidth);
        QVERIFY(button.sizeHint().width() > CompressButton::minimumLabelWidth);
    }

    void titleFollowsState()
    {
        CompressButton button(2, false, [] {});
        button.setState(2, true);
        QCOMPARE(button.text(), u"Compressing…"_s);
        QVERIFY(!button.isEnabled());
        button.setState(0, false);
        QCOMPARE(button.text(), u"All Done"_s);
        // After a longer title, All Done brings the label width back to exactly the minimum, so no
        // earlier width is kept.
        QCOMPARE(button.labelWidth(), CompressButton::minimumLabelWidth);
    }

    void clickRunsAction()
    {
        int runs = 0;
        CompressButton button(1, false, [&runs] { ++runs; });
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
        button.setState(0, false);
        // A click on the disabled All Done button must not run the action.
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    void shortcutOnlyWhileAvailable_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("return") << Qt::Key_Return;
        QTest::newRow("keypad enter") << Qt::Key_Enter;
    }
    void shortcutOnlyWhileAvailable()
    {
        QFETCH(Qt::Key, key);
        // Keypad Enter arrives with KeypadModifier as well as Control.
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::ControlModifier | Qt::KeypadModifier : Qt::ControlModifier;
        Window window(0, false);
        QVERIFY(window.ready());
        // The keys go to the list, not the button, so only a window-wide shortcut can reach the
        // action.
        QTest::keyClick(window.list, key, modifiers);
        QCOMPARE(window.compressions, 0);

        window.button->setState(2, true);
        QTest::keyClick(window.list, key, modifiers);
        QCOMPARE(window.compressions, 0);

        window.button->setState(2, false);
        QTest::keyClick(window.list, key, modifiers);
        // Of the three states (none waiting, running, waiting and idle), only the last runs the
        // action, and it runs it once.
        QCOMPARE(window.compressions, 1);
        // Ctrl with Return or Enter must not be taken as a preview.
        QCOMPARE(window.previews, 0);
    }

    void spaceCallsActionOnceAndStops()
    {
        Window window(1, false);
        QVERIFY(window.ready());
        int shortcutHits = 0;
        // A competing window shortcut on Space shows that the filter takes Space before any
        // shortcut sees it.
        QShortcut spaceElsewhere(Qt::Key_Space, &window.window);
        connect(&spaceElsewhere, &QShortcut::activated, this, [&shortcutHits] { ++shortcutHits; });
        const QModelIndex current = window.list->currentIndex();

        QTest::keyClick(window.list, Qt::Key_Space);
        QCOMPARE(window.previews, 1);
        QCOMPARE(shortcutHits, 0);
        // No press reached the window, and the current index did not move, so neither the parent
        // nor the list acted on Space.
        QCOMPARE(window.window.presses, 0);
        QCOMPARE(window.list->currentIndex(), current);
        QCOMPARE(window.compressions, 0);

        // Other keys pass through without previewing.
        QTest::keyClick(window.list, Qt::Key_A);
        QCOMPARE(window.previews, 1);

        // The repeats of a held Space are taken but do not preview again.
        QTest::keyPress(window.list, Qt::Key_Space);
        // The final true marks the event as an auto-repeat.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_s, true);
        QApplication::sendEvent(window.list, &repeat);
        QVERIFY(repeat.isAccepted());
        // The held press made the second preview; the repeat left the count at 2.
        QCOMPARE(window.previews, 2);
    }

    void spaceIgnoredWithoutFocus()
    {
        Window window(1, false);
        QVERIFY(window.ready());
        window.button->setFocus();
        QTest::keyClick(window.button, Qt::Key_Space);
        // Space on the focused button does not preview, because the filter acts only on its own
        // target.
        QCOMPARE(window.previews, 0);
    }

    void targetBecomesFocusableWithoutRing()
    {
        QWidget plain;
        QCOMPARE(plain.focusPolicy(), Qt::NoFocus);
        new SpaceToPreview(plain, [] {});
        // A widget that took no focus becomes focusable by Tab and click, so it can receive Space,
        // and it shows no macOS focus ring.
        QCOMPARE(plain.focusPolicy(), Qt::StrongFocus);
        QVERIFY(!plain.testAttribute(Qt::WA_MacShowFocusRect));
    }

    // The states side by side in both appearances; SKERVO_GRAB_DIR keeps the image for a look.
    void grab()
    {
        for (const auto mode : {skervo::AppearanceMode::Light, skervo::AppearanceMode::Dark}) {
            skervo::AppearanceMode(mode).apply();
            QWidget strip;
            auto* layout = new QVBoxLayout(&strip);
            // The four states: all done, one file, twelve files, running.
            for (const auto& [count, running] :
                 {std::pair{qint64(0), false}, {1, false}, {12, false}, {3, true}}) {
                layout->addWidget(new CompressButton(count, running, [] {}));
            }
            strip.show();
            // Lets the appearance change reach the new widgets before they are grabbed.
            QCoreApplication::processEvents();
            const QImage image = strip.grab().toImage();
            QVERIFY(!image.isNull());
            if (const QString dir = qEnvironmentVariable("SKERVO_GRAB_DIR"); !dir.isEmpty()) {
                image.save(QDir(dir).filePath(
                    u"compress-%1.png"_s.arg(skervo::AppearanceMode(mode).rawValue())));
            }
        }
        // Leaves the application in the system appearance whichever mode the loop ended on.
        skervo::AppearanceMode(skervo::AppearanceMode::System).apply();
    }
};

QTEST_MAIN(ActionViewsTest)
#include "ActionViewsTest.moc"
