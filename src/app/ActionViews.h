#pragma once

// The window's main command and the list's Space key. Main thread only.

#include <functional>

#include <QAction>
#include <QKeySequence>
#include <QObject>
#include <QPushButton>
#include <QVariantAnimation>

namespace skervo
{

// Starts the queue's run. Its owner passes the queue's waiting count and running flag again
// whenever either changes; the title, the spinner and whether it can be pressed follow from
// those two alone. Ctrl+Return (Command-Return on macOS) presses it while it is available, through
// its command, an action that a menu can show as well. It is reached by Tab but takes no focus
// from a click.
class CompressButton : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int minimumLabelWidth = 190;
    static constexpr int labelSpacing = 8;
    static constexpr int labelVerticalPadding = 2;

    CompressButton(
        qint64 waitingCount,
        bool isRunning,
        std::function<void()> action,
        QWidget* parent = nullptr);

    void setState(qint64 waitingCount, bool isRunning);
    qint64 waitingCount() const
    {
        return m_waitingCount;
    }
    bool isRunning() const
    {
        return m_isRunning;
    }

    static QString title(qint64 waitingCount, bool isRunning);
    static bool isAvailable(qint64 waitingCount, bool isRunning);
    static QString helpText();
    static QKeySequence shortcutKeys();
    // Presses the button; available exactly when the button is.
    QAction* command() const
    {
        return m_command;
    }

    // The label's width: the symbol, the gap and the title, but never less than the minimum.
    int labelWidth() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QFont titleFont() const;
    int symbolSide() const;
    void paintSpinner(QPainter& painter, const QRectF& rect, const QColor& ink) const;
    void updateSpinner();

    qint64 m_waitingCount = 0;
    bool m_isRunning = false;
    std::function<void()> m_action;
    QAction* m_command;
    QVariantAnimation m_spin;
};

// Lets a view hold the keyboard focus without showing a focus ring, and answers Space while it
// has the focus by calling the action; the key goes no further. The filter lives as long as the
// view, its parent.
class SpaceToPreview : public QObject
{
    Q_OBJECT

public:
    SpaceToPreview(QWidget& target, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_action;
};

} // namespace skervo
