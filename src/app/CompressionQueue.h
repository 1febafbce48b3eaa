#pragma once

// The batch of PDF files of one window and the application's only caller of the engine.
// A CompressionQueue lives on the main thread and is read and changed there only. A run
// (`compressAll`) compresses one waiting item at a time on a background thread and keeps the
// main thread free: the engine's progress and outcome come back as queued main-thread calls.
//
// A run outlives the window that started it when the window hands the queue over with
// `deleteWhenIdle`. A queue deleted outright during a run is safe too: the background task
// finishes its current file, and what it reports afterwards is dropped.

#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include "Skervo.h"

namespace skervo
{

// The output names that running items have chosen and the engine has not written yet. One
// registry is shared by every queue of the program, so that two windows compressing one file
// never choose one output: a name reserved here counts as taken until its item ends. Names are
// compared as standardised paths. Main thread only, like the queues.
class OutputNameRegistry
{
public:
    bool isReserved(const QUrl& output) const;
    void reserve(const QUrl& output);
    void release(const QUrl& output);

private:
    QSet<QString> reserved_;
};

class CompressionQueue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString profileID READ profileID WRITE setProfileID NOTIFY profileIDChanged)

public:
    struct Item
    {
        struct Waiting
        {};
        struct Compressing
        {
            double fraction = 0;
        };
        struct Done
        {
            explicit Done(skervo::CompressionResult result = {});

            skervo::CompressionResult result;
            // The result's output as the views use it, converted once here.
            QUrl output;
        };
        struct Failed
        {
            QString message;
        };
        using Status = std::variant<Waiting, Compressing, Done, Failed>;

        QUuid id;
        QUrl url;
        qint64 originalSize = 0;
        Status status;
    };

    // With a registry of output names of its own until `shareOutputNames`.
    explicit CompressionQueue(QObject* parent = nullptr);
    ~CompressionQueue() override;

    // Chooses output names against `names`, shared with the program's other queues. An item
    // already running keeps its name reserved in the registry it was chosen against.
    void shareOutputNames(std::shared_ptr<OutputNameRegistry> names);

    // In the order of addition. Changed only on the main thread, each change signalled.
    const QList<Item>& items() const;
    bool isRunning() const;
    QString profileID() const;
    void setProfileID(const QString& profileID);

    // Items still to be started; the one being compressed is not among them.
    qsizetype waitingCount() const;
    // Whether some item is done or failed.
    bool hasFinishedItems() const;
    // Bytes saved by the done items, as the engine measured them.
    qint64 totalSaved() const;

    // Appends a waiting item for each local file URL whose name ends in ".pdf" (any case) and
    // that is not listed yet, whatever its status. A URL given twice in one call is queued
    // twice. A size that cannot be read is taken as 0.
    void add(const QList<QUrl>& urls);
    // Starts a run unless one is going. Returns at once; `runFinished` follows when no item is
    // waiting, before this returns when nothing is waiting at all.
    void compressAll();
    // Removes every done and failed item; the others keep their order.
    void removeFinished();
    // Sets one item's status. A compressing status never replaces a done or failed one, so a
    // late progress report cannot undo an outcome. An id that is not listed is ignored.
    void update(const QUuid& id, const Item::Status& status);

    // The output beside `input`: its stem + "-compressed.pdf", or with " 2", " 3", … before
    // the extension while a file or folder of that name exists or `reserved` holds the name.
    // Reads the file system.
    static QUrl outputURL(const QUrl& input);
    static QUrl outputURL(const QUrl& input, const OutputNameRegistry& reserved);

    // The failure text for a file-system error met while compressing `input` into `output`:
    // what could not be done, to which file by name, and the system's reason, as in
    // "The file “Report.pdf” could not be read: No such file or directory."
    static QString fileErrorDescription(
        const std::filesystem::filesystem_error& error, const QUrl& input, const QUrl& output);

    // For the owner that goes away: detaches the queue from its parent and deletes it once no
    // run is going, so a running batch still writes all of its files.
    void deleteWhenIdle();

signals:
    void itemsChanged();
    void isRunningChanged();
    void profileIDChanged();
    void runFinished();

private:
    class Relay;

    void setRunning(bool running);
    void startNextItem();
    void startCompression(const QUuid& id, const QUrl& input, const QUrl& output);
    void finishItem(const QUuid& id, const Item::Status& outcome);

    QList<Item> items_;
    bool isRunning_ = false;
    QString profileID_;
    std::optional<skervo::CompressionProfile> runProfile_;
    std::shared_ptr<OutputNameRegistry> outputNames_;
    std::shared_ptr<Relay> relay_;
};

} // namespace skervo
