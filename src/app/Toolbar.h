#pragma once

// The window's toolbar: the profile picker of the next run, "Add Files…" and the appearance
// menu. It reads and writes the window's queue and keeps no state of its own. Main thread only.

#include <QString>
#include <QToolBar>

class QAbstractButton;
class QButtonGroup;
class QToolButton;

namespace skervo
{

class CompressionQueue;
class AppearanceMenu;
class AppearanceSettings;

// The help text of the profile picker for a profile id; medium's for any id it does not know.
QString presetHelp(QStringView profileID);

// The built-in profiles as a segmented control, bound both ways to the queue's profile id and
// unavailable while the queue runs. Each segment's help tells its own profile; the picker's
// own help follows the chosen one.
class ProfilePicker : public QWidget
{
    Q_OBJECT

public:
    explicit ProfilePicker(CompressionQueue& queue, QWidget* parent = nullptr);

    // The segment standing for a profile id, or null.
    QAbstractButton* segment(QStringView profileID) const;
    QList<QAbstractButton*> segments() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showProfile();

    CompressionQueue& m_queue;
    QButtonGroup* m_group;
};

class Toolbar : public QToolBar
{
    Q_OBJECT

public:
    Toolbar(CompressionQueue& queue, AppearanceSettings& appearance, QWidget* parent = nullptr);

    ProfilePicker* profilePicker() const
    {
        return m_picker;
    }
    QAction* addFilesAction() const
    {
        return m_addFiles;
    }
    QToolButton* addFilesButton() const
    {
        return m_addFilesButton;
    }
    AppearanceMenu* appearanceMenu() const
    {
        return m_appearanceMenu;
    }

signals:
    // "Add Files…" was pressed: the window's open panel should be shown.
    void addFilesRequested();

private:
    ProfilePicker* m_picker;
    QAction* m_addFiles;
    QToolButton* m_addFilesButton;
    AppearanceMenu* m_appearanceMenu;
};

} // namespace skervo
