/*
 * Tests the appearance modes and the stored preference. For the modes it checks raw text, title,
 * symbol, exact parsing, hashing and order. For the preference it checks the one-time takeover
 * from settings under earlier names, and the menus and pickers that share one AppearanceSettings
 * and follow each change. It also tests apply(): a forced mode sets the Fusion style with a
 * matching palette, and System gives the platform's back. initTestCase points QSettings at a
 * temporary directory in test mode and sets the Windows style, so the restored style can be told
 * apart from the forced one. init clears the settings and cleanup returns to System, so each test
 * starts with nothing stored and the platform look.
 */
#include "Appearance.h"

#include <QApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "Brand.h"

using namespace Qt::StringLiterals;
using skervo::AppearanceMenu;
using skervo::AppearanceMode;
using skervo::AppearancePicker;
using skervo::AppearanceSettings;

namespace
{

// Reads the raw stored text, bypassing AppearanceSettings, so a test sees what was written even
// when it does not parse. An absent key gives a null string.
QString storedText()
{
    return QSettings().value(AppearanceSettings::key).toString();
}

} // namespace

class AppearanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The directory is removed when the test object is destroyed, taking every written setting
        // with it.
        QVERIFY(m_settingsDir.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(u"SkervoTests"_s);
        QCoreApplication::setApplicationName(u"AppearanceTest"_s);
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // The default QSettings() used by the tests writes under the temporary directory, so no
        // real user settings are read or changed.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
        // A platform style other than the forced one shows that system really restores it.
        QApplication::setStyle(u"Windows"_s);
        // Recorded before any mode is forced, as the baseline that System must restore.
        m_platformStyle = QApplication::style()->name();
        QCOMPARE(m_platformStyle.toLower(), u"windows"_s);
        m_platformPalette = QApplication::palette();
    }

    void init()
    {
        // Every test starts with no stored appearance, so AppearanceSettings reads System.
        QSettings().clear();
    }

    void cleanup()
    {
        // Returns the application to the platform look, so a forced appearance does not leak into
        // the next test.
        AppearanceMode(AppearanceMode::System).apply();
    }

    // The appearance stored under the earlier names is taken over once, only while the
    // current settings hold none.
    void theEarlierStoredAppearanceIsTakenOver_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("adopted");
        // A null string stands for an absent key. The rows check that the earlier value is adopted
        // only when the current one is absent, that the current value wins when both exist, and
        // that nothing is written when neither exists.
        QTest::newRow("only earlier") << u"dark"_s << QString() << u"dark"_s;
        QTest::newRow("both") << u"dark"_s << u"light"_s << u"light"_s;
        QTest::newRow("neither") << QString() << QString() << QString();
        QTest::newRow("only current") << QString() << u"system"_s << u"system"_s;
    }

    void theEarlierStoredAppearanceIsTakenOver()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, current);
        QFETCH(QString, adopted);
        const QString organisation = u"Skervo Tests Earlier"_s;
        const QString application = u"Appearance Test Earlier"_s;
        // A separate store under other names plays the part of the earlier settings.
        QSettings before(organisation, application);
        before.clear();
        if (!earlier.isNull()) {
            before.setValue(AppearanceSettings::key, earlier);
        }
        // Writes the earlier values to disk before adoptFrom reads them.
        before.sync();
        if (!current.isNull()) {
            QSettings().setValue(AppearanceSettings::key, current);
        }

        AppearanceSettings::adoptFrom(organisation, application);
        // The key exists afterwards only when a value was adopted or was already present.
        QCOMPARE(QSettings().contains(AppearanceSettings::key), !adopted.isNull());
        QCOMPARE(storedText(), adopted.isNull() ? QString() : adopted);
        // Adopting copies the value: the earlier store still holds what it held.
        QCOMPARE(
            QSettings(organisation, application).value(AppearanceSettings::key).toString(),
            earlier.isNull() ? QString() : earlier);
        // Clears the earlier store so the next row starts without it.
        before.clear();
    }

    void modeTexts_data()
    {
        QTest::addColumn<AppearanceMode>("mode");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::newRow("system") << AppearanceMode(AppearanceMode::System) << u"system"_s
                                << u"System"_s << u"circle.lefthalf.filled"_s;
        QTest::newRow("light") << AppearanceMode(AppearanceMode::Light) << u"light"_s << u"Light"_s
                               << u"sun.max"_s;
        QTest::newRow("dark") << AppearanceMode(AppearanceMode::Dark) << u"dark"_s << u"Dark"_s
                              << u"moon"_s;
    }

    void modeTexts()
    {
        QFETCH(AppearanceMode, mode);
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QCOMPARE(mode.rawValue(), raw);
        QCOMPARE(mode.id(), raw);
        QCOMPARE(mode.title(), title);
        QCOMPARE(mode.systemImage(), symbol);
        // init is the inverse of rawValue for every mode.
        QCOMPARE(AppearanceMode::init(raw), std::optional(mode));
        // A mode hashes like its raw text under the same seed.
        QCOMPARE(qHash(mode, 7), qHash(raw, 7));
    }

    void allCasesInOrder()
    {
        const auto all = AppearanceMode::allCases();
        // This order also sets the order of the picker's rows (see pickerRowsInOrder).
        QCOMPARE(all[0], AppearanceMode(AppearanceMode::System));
        QCOMPARE(all[1], AppearanceMode(AppearanceMode::Light));
        QCOMPARE(all[2], AppearanceMode(AppearanceMode::Dark));
    }

    void initTakesOnlyExactTexts_data()
    {
        QTest::addColumn<QString>("text");
        // init accepts only the exact lower-case texts; case, blanks, empty and unknown words all
        // give none.
        QTest::newRow("capital") << u"Dark"_s;
        QTest::newRow("upper case") << u"LIGHT"_s;
        QTest::newRow("trailing blank") << u"dark "_s;
        QTest::newRow("leading blank") << u" system"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("other word") << u"auto"_s;
    }

    void initTakesOnlyExactTexts()
    {
        QFETCH(QString, text);
        QCOMPARE(AppearanceMode::init(text), std::nullopt);
    }

    void preferenceRoundTrips()
    {
        AppearanceSettings settings;
        // With nothing stored, the mode reads as System, and reading it writes nothing.
        QCOMPARE(settings.mode(), AppearanceMode(AppearanceMode::System));
        QVERIFY(!QSettings().contains(AppearanceSettings::key));

        for (const AppearanceMode mode : AppearanceMode::allCases()) {
            settings.setMode(mode);
            QCOMPARE(storedText(), mode.rawValue());
            // A new settings object reads the stored text back as the same mode.
            QCOMPARE(AppearanceSettings().mode(), mode);
        }
    }

    void unknownStoredTextReadsAsSystemAndStays()
    {
        // The capitalised text is not a valid raw value.
        QSettings().setValue(AppearanceSettings::key, u"Dark"_s);
        AppearanceSettings settings;
        AppearancePicker picker(settings);
        QCOMPARE(settings.mode(), AppearanceMode(AppearanceMode::System));
        QCOMPARE(picker.checkedAction(), picker.actionFor(AppearanceMode::System));
        // Reading an unknown value falls back to System without overwriting what is stored.
        QCOMPARE(storedText(), u"Dark"_s);

        picker.actionFor(AppearanceMode::System)->trigger();
        // Only an explicit choice writes, even when it picks the mode already shown.
        QCOMPARE(storedText(), u"system"_s);
    }

    void changeIsAnnouncedOnce()
    {
        AppearanceSettings settings;
        QSignalSpy spy(&settings, &AppearanceSettings::modeChanged);
        settings.setMode(AppearanceMode::Dark);
        settings.setMode(AppearanceMode::Dark);
        // Setting the same mode again does not announce it a second time.
        QCOMPARE(spy.count(), 1);
        // The signal carries the new mode.
        QCOMPARE(spy.at(0).at(0).value<AppearanceMode>(), AppearanceMode(AppearanceMode::Dark));
    }

    void menuStartsAtSystem()
    {
        AppearanceSettings settings;
        AppearanceMenu menu(settings);
        QCOMPARE(menu.text(), u"Appearance"_s);
        QCOMPARE(menu.icon().name(), u"circle.lefthalf.filled"_s);
        QCOMPARE(menu.toolTip(), u"Appearance: System"_s);
        QCOMPARE(menu.popupMode(), QToolButton::InstantPopup);
        // A new menu reflects System in its icon, tooltip and checked row.
        QCOMPARE(menu.picker().checkedAction(), menu.picker().actionFor(AppearanceMode::System));
    }

    void pickerRowsInOrder()
    {
        AppearanceSettings settings;
        AppearancePicker picker(settings);
        QMenu submenu(AppearancePicker::title());
        picker.addTo(submenu);
        QCOMPARE(submenu.title(), u"Appearance"_s);
        const QList<QAction*> rows = submenu.actions();
        // addTo adds one checkable row for each mode, in allCases order, with the mode's title and
        // icon.
        QCOMPARE(rows.size(), 3);
        const QStringList expected{u"System"_s, u"Light"_s, u"Dark"_s};
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->text(), expected[i]);
            QCOMPARE(rows[i]->icon().name(), AppearanceMode::allCases()[i].systemImage());
            QVERIFY(rows[i]->isCheckable());
        }
    }

    void choosingARowUpdatesEveryOpenMenu()
    {
        // Three views share one settings object, and two of them are open as popups when the
        // choice is made.
        AppearanceSettings settings;
        AppearanceMenu firstWindow(settings);
        AppearanceMenu secondWindow(settings);
        AppearancePicker viewMenuPicker(settings);
        QMenu viewSubmenu(AppearancePicker::title());
        viewMenuPicker.addTo(viewSubmenu);
        viewSubmenu.popup(QPoint(0, 0));
        firstWindow.menu()->popup(QPoint(0, 0));

        // A choice in one window's menu must update the other window's menu and the View submenu.
        firstWindow.picker().actionFor(AppearanceMode::Dark)->trigger();

        QCOMPARE(storedText(), u"dark"_s);
        for (AppearanceMenu* menu : {&firstWindow, &secondWindow}) {
            QCOMPARE(menu->icon().name(), u"moon"_s);
            QCOMPARE(menu->toolTip(), u"Appearance: Dark"_s);
            QCOMPARE(
                menu->picker().checkedAction(), menu->picker().actionFor(AppearanceMode::Dark));
        }
        QCOMPARE(viewMenuPicker.checkedAction(), viewMenuPicker.actionFor(AppearanceMode::Dark));

        // A choice in the View submenu must update the windows' menus as well.
        viewMenuPicker.actionFor(AppearanceMode::Light)->trigger();
        QCOMPARE(secondWindow.icon().name(), u"sun.max"_s);
        QCOMPARE(
            firstWindow.picker().checkedAction(),
            firstWindow.picker().actionFor(AppearanceMode::Light));
    }

    void forcedAppearanceColoursTheWholeApplication()
    {
        QWidget window;
        QWidget child(&window);
        // Forcing Dark changes the application palette and the palette its widgets inherit, and
        // switches to Fusion.
        AppearanceMode(AppearanceMode::Dark).apply();
        QCoreApplication::processEvents();
        QVERIFY(skervo::isDarkAppearance(QApplication::palette()));
        QVERIFY(skervo::isDarkAppearance(child.palette()));
        QCOMPARE(QApplication::style()->name().toLower(), u"fusion"_s);

        AppearanceMode(AppearanceMode::Light).apply();
        QCoreApplication::processEvents();
        QVERIFY(!skervo::isDarkAppearance(child.palette()));
        // With Light forced, the brand colour resolves to its light variant in a child's palette.
        QCOMPARE(Brand::indigo().resolve(child.palette()), Brand::indigo().light());
    }

    void systemGivesThePlatformLookBack()
    {
        // Forcing Dark first gives System something to undo.
        AppearanceMode(AppearanceMode::Dark).apply();
        AppearanceMode(AppearanceMode::System).apply();
        QCOMPARE(QApplication::style()->name(), m_platformStyle);
        QCOMPARE(QApplication::palette(), m_platformPalette);
        // Without a palette of its own set, Qt keeps following the desktop's palette changes.
        QVERIFY(!QCoreApplication::testAttribute(Qt::AA_SetPalette));
    }

private:
    using Brand = skervo::Brand;

    QTemporaryDir m_settingsDir;
    // The platform style and palette recorded in initTestCase, compared after System is restored.
    QString m_platformStyle;
    QPalette m_platformPalette;
};

QTEST_MAIN(AppearanceTest)
#include "AppearanceTest.moc"
