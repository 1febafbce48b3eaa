#pragma once

// The appearance choice: follow the desktop, or force light or dark on the whole application.
// The choice is the one stored preference, "appearance" in the default QSettings. Main thread
// only; apply() needs the QApplication to exist.

#include <array>
#include <optional>

#include <QActionGroup>
#include <QMenu>
#include <QObject>
#include <QString>
#include <QToolButton>

#include "FocusRing.h"

namespace skervo
{

class AppearanceMode
{
public:
    enum Case
    {
        System,
        Light,
        Dark
    };

    constexpr AppearanceMode(Case value = System)
        : m_case(value)
    {}

    // Only the exact stored texts "system", "light" and "dark" name a case.
    static std::optional<AppearanceMode> init(QStringView rawValue);
    static constexpr std::array<AppearanceMode, 3> allCases()
    {
        return {System, Light, Dark};
    }

    constexpr Case value() const
    {
        return m_case;
    }
    QString rawValue() const;
    QString id() const
    {
        return rawValue();
    }
    QString title() const;
    QString systemImage() const;

    // Light and dark put the Fusion style with a light or dark palette on the whole
    // application; system gives the platform's own style and palette back, which then follow
    // the desktop's later changes again.
    void apply() const;

    friend constexpr bool operator==(AppearanceMode, AppearanceMode) = default;

private:
    Case m_case;
};

size_t qHash(AppearanceMode mode, size_t seed = 0) noexcept;

// The stored preference and the one place that announces its changes. The application owns a
// single instance and hands it to every window, menu and picker; each read goes to QSettings,
// so every reader sees a written value at once.
class AppearanceSettings : public QObject
{
    Q_OBJECT

public:
    static constexpr QStringView key = u"appearance";

    explicit AppearanceSettings(QObject* parent = nullptr);

    // Takes over the appearance that the settings of `organisation` and `application` hold,
    // the names an earlier version stored it under, while the current settings hold none.
    static void adoptFrom(const QString& organisation, const QString& application);

    // An absent or unknown stored text reads as system; reading never writes.
    AppearanceMode mode() const;
    void setMode(AppearanceMode mode);

signals:
    void modeChanged(skervo::AppearanceMode mode);
};

// The three choices as an exclusive group of checkable actions, the current one checked, for
// placing inline in a menu. Triggering one writes the preference and does nothing else.
class AppearancePicker : public QActionGroup
{
    Q_OBJECT

public:
    explicit AppearancePicker(AppearanceSettings& settings, QObject* parent = nullptr);

    static QString title();
    void addTo(QMenu& menu) const;
    QAction* actionFor(AppearanceMode mode) const;

private:
    void markCurrent(AppearanceMode mode);

    AppearanceSettings& m_settings;
};

// The toolbar pull-down: labelled "Appearance" with the current choice's symbol and holding
// one picker.
class AppearanceMenu : public ToolbarButton
{
    Q_OBJECT

public:
    explicit AppearanceMenu(AppearanceSettings& settings, QWidget* parent = nullptr);

    AppearancePicker& picker()
    {
        return m_picker;
    }

private:
    void showMode(AppearanceMode mode);

    QMenu m_menu;
    AppearancePicker m_picker;
};

} // namespace skervo

Q_DECLARE_METATYPE(skervo::AppearanceMode)
