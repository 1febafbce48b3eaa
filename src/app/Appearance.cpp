/*
 * Maps the stored appearance choice to a look for the whole application and offers it as menu
 * actions. AppearanceMode converts between the three cases and their stored texts, titles and
 * symbol names, and apply() either forces the Fusion style with a chosen palette or gives the
 * platform's own look back. AppearanceSettings reads and writes the choice in QSettings on every
 * call and emits modeChanged only when the stored case really changes. AppearancePicker and
 * AppearanceMenu write through the settings and redraw from that signal, so a change made in any
 * window reaches every picker and menu.
 */
#include "Appearance.h"

#include <QApplication>
#include <QHash>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QVariant>

#include "Symbols.h"
#include "TextStyle.h"

using namespace Qt::StringLiterals;

namespace skervo
{

namespace
{

constexpr auto forcedStyle = "Fusion";
// Where the platform's own style name is kept once a forced appearance replaces it. It lives
// on the application object, so it goes with it.
constexpr auto platformStyleProperty = "skervo.platformStyle";

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2D, 0x2D, 0x30);
    const QColor text(0xEE, 0xEE, 0xF0);
    const QColor dimText(0x80, 0x80, 0x86);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x20));
    palette.setColor(QPalette::AlternateBase, QColor(0x28, 0x28, 0x2B));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, dimText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xFF, 0x6B, 0x6B));
    palette.setColor(QPalette::Light, QColor(0x55, 0x55, 0x5A));
    palette.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x4A));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x34));
    palette.setColor(QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x4A, 0x6F, 0xD8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x8B, 0x8C, 0xFF));
    palette.setColor(QPalette::LinkVisited, QColor(0xB0, 0x8C, 0xFF));
    return palette;
}

// The styles draw unavailable texts in these roles; the forced palettes are ours, so they read
// as well as the texts the window draws itself.
QPalette withReadableDisabledTexts(QPalette palette)
{
    const QColor dimmed = disabledTextColor(palette);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    return palette;
}

void force(AppearanceMode::Case forced)
{
    // Only the first forced appearance records the platform style; a later switch between light
    // and dark leaves it alone, so the record never becomes "Fusion".
    if (!qApp->property(platformStyleProperty).isValid()) {
        qApp->setProperty(platformStyleProperty, QApplication::style()->name());
    }
    // Compared without case, so a style that already is Fusion is not replaced by a new instance
    // of itself.
    if (QApplication::style()->name().compare(QLatin1StringView(forcedStyle), Qt::CaseInsensitive)
        != 0) {
        QApplication::setStyle(QString::fromLatin1(forcedStyle));
    }
    const bool dark = forced == AppearanceMode::Dark;
    QApplication::setPalette(
        withReadableDisabledTexts(dark ? darkPalette() : QApplication::style()->standardPalette()));
}

// An empty palette resolves wholly against the platform's, and Qt then keeps the application
// palette in step with the desktop's later changes, as it does when nothing was ever set.
void restorePlatformLook()
{
    const QVariant platformStyle = qApp->property(platformStyleProperty);
    // No record means nothing was ever forced, so the platform look is still in place and nothing
    // is set.
    if (!platformStyle.isValid()) {
        return;
    }
    if (QApplication::style()->name() != platformStyle.toString()) {
        QApplication::setStyle(platformStyle.toString());
    }
    QApplication::setPalette(QPalette());
}

} // namespace

std::optional<AppearanceMode> AppearanceMode::init(QStringView rawValue)
{
    // Compares against each case's exact text, so "Dark" or " dark" yields no case, and mode()
    // then reads it as system.
    for (const AppearanceMode mode : allCases()) {
        if (mode.rawValue() == rawValue) {
            return mode;
        }
    }
    return std::nullopt;
}

QString AppearanceMode::rawValue() const
{
    switch (m_case) {
    case Light:
        return u"light"_s;
    case Dark:
        return u"dark"_s;
    case System:
        // System breaks out to the shared return, which also answers for any value outside the
        // three cases.
        break;
    }
    return u"system"_s;
}

QString AppearanceMode::title() const
{
    switch (m_case) {
    case Light:
        return u"Light"_s;
    case Dark:
        return u"Dark"_s;
    case System:
        break;
    }
    return u"System"_s;
}

QString AppearanceMode::systemImage() const
{
    switch (m_case) {
    case Light:
        return u"sun.max"_s;
    case Dark:
        return u"moon"_s;
    case System:
        break;
    }
    return u"circle.lefthalf.filled"_s;
}

void AppearanceMode::apply() const
{
    switch (m_case) {
    case Light:
        force(Light);
        return;
    case Dark:
        force(Dark);
        return;
    case System:
        restorePlatformLook();
        return;
    }
}

size_t qHash(AppearanceMode mode, size_t seed) noexcept
{
    // Hashing the stored text keeps the hash in step with operator==, since equal modes always
    // have the same text.
    return qHash(mode.rawValue(), seed);
}

AppearanceSettings::AppearanceSettings(QObject* parent)
    : QObject(parent)
{}

void AppearanceSettings::adoptFrom(const QString& organisation, const QString& application)
{
    QSettings current;
    // A value already stored wins, so adopting at every start never overwrites a choice made
    // since.
    if (current.contains(key)) {
        return;
    }
    const QVariant earlier = QSettings(organisation, application).value(key);
    // An absent earlier value writes nothing, so the current settings keep no key instead of an
    // empty one.
    if (earlier.isValid()) {
        current.setValue(key, earlier);
    }
}

AppearanceMode AppearanceSettings::mode() const
{
    const QString stored = QSettings().value(key).toString();
    return AppearanceMode::init(stored).value_or(AppearanceMode::System);
}

void AppearanceSettings::setMode(AppearanceMode mode)
{
    const AppearanceMode previous = this->mode();
    // The value is written even when unchanged; the signal fires only on a real change, so
    // listeners never redraw for nothing.
    QSettings().setValue(key, mode.rawValue());
    if (mode != previous) {
        emit modeChanged(mode);
    }
}

AppearancePicker::AppearancePicker(AppearanceSettings& settings, QObject* parent)
    : QActionGroup(parent)
    , m_settings(settings)
{
    setExclusive(true);
    // Adds one action for each of the three cases, so actionFor finds an action for every mode and
    // markCurrent always has one to check.
    for (const AppearanceMode mode : AppearanceMode::allCases()) {
        QAction* action = addAction(Symbols::icon(mode.systemImage()), mode.title());
        action->setCheckable(true);
        // The desktop's menus mark an exclusive choice with a check beside a plain title; an
        // icon would take the check's place and show the choice only as a faint frame.
        action->setIconVisibleInMenu(false);
        // The stored text on each action is what actionFor matches, which links an action back to
        // its mode.
        action->setData(mode.rawValue());
        // Each lambda holds its own copy of mode; the check moves only through the exclusive group
        // and modeChanged.
        connect(action, &QAction::triggered, this, [this, mode] { m_settings.setMode(mode); });
    }
    markCurrent(settings.mode());
    // Checking from the signal keeps this group right even when another picker or window changed
    // the choice.
    connect(&settings, &AppearanceSettings::modeChanged, this, &AppearancePicker::markCurrent);
}

QString AppearancePicker::title()
{
    return tr("Appearance");
}

void AppearancePicker::addTo(QMenu& menu) const
{
    menu.addActions(actions());
}

QAction* AppearancePicker::actionFor(AppearanceMode mode) const
{
    const QList<QAction*> all = actions();
    for (QAction* action : all) {
        if (action->data().toString() == mode.rawValue()) {
            return action;
        }
    }
    return nullptr;
}

void AppearancePicker::markCurrent(AppearanceMode mode)
{
    actionFor(mode)->setChecked(true);
}

AppearanceMenu::AppearanceMenu(AppearanceSettings& settings, QWidget* parent)
    : ToolbarButton(parent)
    , m_menu(this)
    , m_picker(settings, this)
{
    setText(tr("Appearance"));
    // With an instant popup, a click anywhere on the button opens the menu, since the button has
    // no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    m_picker.addTo(m_menu);
    setMenu(&m_menu);
    showMode(settings.mode());
    // The icon and tooltip follow every change, wherever it was made.
    connect(&settings, &AppearanceSettings::modeChanged, this, &AppearanceMenu::showMode);
}

void AppearanceMenu::showMode(AppearanceMode mode)
{
    setIcon(Symbols::icon(mode.systemImage()));
    setToolTip(tr("Appearance: %1").arg(mode.title()));
}

} // namespace skervo
