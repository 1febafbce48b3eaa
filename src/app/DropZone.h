#pragma once

// The face of a window whose queue is empty: two arrows pointing at a document icon, an
// invitation to drop PDF files and a "Choose Files…" button, over a dashed rounded outline
// that fills with the brand's soft tint while files are dragged over the window. Main thread
// only.

#include <QPushButton>
#include <QWidget>

class QLabel;

namespace skervo
{

class DropZone : public QWidget
{
    Q_OBJECT

public:
    static constexpr int outlineInset = 16;
    static constexpr qreal cornerRadius = 14;
    static constexpr qreal lineWidth = 2;
    static constexpr qreal dash = 8;
    static constexpr qreal gap = 6;
    static constexpr qreal targetedFillOpacity = 0.6;

    explicit DropZone(QWidget* parent = nullptr);

    bool isTargeted() const
    {
        return m_targeted;
    }
    void setTargeted(bool targeted);

    QPushButton* chooseFilesButton() const
    {
        return m_chooseFiles;
    }

    // The outline's fill and line colour in the given state.
    static QColor fillColor(bool targeted, const QPalette& palette);
    static QColor lineColor(bool targeted, const QPalette& palette);

signals:
    void chooseFilesRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void colourSubtitle();

    bool m_targeted = false;
    QPushButton* m_chooseFiles;
    QLabel* m_subtitle = nullptr;
};

// A push button filled with the brand's button colour and labelled in white: the look of the
// window's prominent commands.
class ProminentButton : public QPushButton
{
    Q_OBJECT

public:
    explicit ProminentButton(const QString& text, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace skervo
