#pragma once

// The bottom strip of a window with listed files: how many files there are, how much the
// finished ones saved, "Clear Finished" and the compress button. Everything it shows is read
// from the window's queue whenever the queue changes. Main thread only.

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace skervo
{

class CompressionQueue;
class CompressButton;

class ActionBar : public QWidget
{
    Q_OBJECT

public:
    explicit ActionBar(CompressionQueue& queue, QWidget* parent = nullptr);

    // "1 file" or "N files", counting items of every status.
    static QString countText(qsizetype count);
    // "Saved …" for a positive total; empty otherwise, and then not shown.
    static QString savedText(qint64 totalSaved);

    // The summary line as shown: the count, and " · " with the saved text when there is one.
    QString summary() const;
    QPushButton* clearFinishedButton() const
    {
        return m_clearFinished;
    }
    CompressButton* compressButton() const
    {
        return m_compress;
    }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showQueue();
    void colourTexts();

    CompressionQueue& m_queue;
    QLabel* m_count;
    QLabel* m_separator;
    QLabel* m_saved;
    QPushButton* m_clearFinished;
    CompressButton* m_compress;
};

} // namespace skervo
