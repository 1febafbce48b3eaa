#include "CompressionQueue.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace skervo
{

namespace fs = std::filesystem;

// The main-thread object that background tasks report to. Each task holds a share of it, so
// it outlives every report in flight even when its queue is gone; reports that arrive after
// the queue has been deleted find `queue` null and are dropped.
class CompressionQueue::Relay : public QObject
{
public:
    QPointer<CompressionQueue> queue;
};

namespace
{

using Item = CompressionQueue::Item;

fs::path toPath(const QUrl& url)
{
    return fs::path(url.toLocalFile().toStdU16String());
}

QUrl toURL(const fs::path& path)
{
    return QUrl::fromLocalFile(QString::fromStdU16String(path.u16string()));
}

bool hasPDFExtension(const QUrl& url)
{
    const auto extension = QString::fromStdU16String(toPath(url).extension().u16string());
    return extension.toLower() == u".pdf";
}

qint64 fileSizeOrZero(const QUrl& url)
{
    std::error_code error;
    const auto size = fs::file_size(toPath(url), error);
    return error ? 0 : static_cast<qint64>(size);
}

bool existsAnything(const fs::path& path)
{
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// The path as the file system will resolve it: "." and ".." segments and doubled separators
// taken out. Links are not followed, and letter case is kept.
QString standardizedPath(const QUrl& url)
{
    return QDir::cleanPath(url.toLocalFile());
}

bool isFinished(const Item::Status& status)
{
    return std::holds_alternative<Item::Done>(status)
           || std::holds_alternative<Item::Failed>(status);
}

// Not waited for when the program quits, unlike the global pool, so quitting abandons the
// file being compressed instead of holding the program open until it is done. The engine
// moves only complete files into place, so the abandoned file leaves no half-written output.
QThreadPool& compressionPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        // Each queue runs one task at a time; runs of different windows must not wait for
        // each other on a machine with few cores.
        created->setMaxThreadCount(std::max(QThread::idealThreadCount(), 4));
        return created;
    }();
    return *pool;
}

bool samePath(const fs::path& a, const fs::path& b)
{
    return !a.empty() && a.lexically_normal() == b.lexically_normal();
}

// Runs on a background thread. Every outcome, thrown or returned, becomes a status.
Item::Status compressFile(
    const skervo::CompressionProfile& profile,
    const QUrl& input,
    const QUrl& output,
    const std::function<void(double)>& progress)
{
    try {
        return Item::Done{skervo::Skervo(profile).compress(
            toPath(input), toPath(output), std::nullopt, progress)};
    } catch (const skervo::SkervoError& error) {
        return Item::Failed{QString::fromStdString(error.errorDescription())};
    } catch (const fs::filesystem_error& error) {
        return Item::Failed{CompressionQueue::fileErrorDescription(error, input, output)};
    } catch (const std::exception& error) {
        return Item::Failed{QString::fromLocal8Bit(error.what())};
    } catch (...) {
        return Item::Failed{QStringLiteral("The PDF could not be compressed.")};
    }
}

} // namespace

bool OutputNameRegistry::isReserved(const QUrl& output) const
{
    return reserved_.contains(standardizedPath(output));
}

void OutputNameRegistry::reserve(const QUrl& output)
{
    reserved_.insert(standardizedPath(output));
}

void OutputNameRegistry::release(const QUrl& output)
{
    reserved_.remove(standardizedPath(output));
}

CompressionQueue::Item::Done::Done(skervo::CompressionResult result)
    : result(std::move(result))
    , output(this->result.output.empty() ? QUrl() : toURL(this->result.output))
{}

CompressionQueue::CompressionQueue(QObject* parent)
    : QObject(parent)
    , profileID_(QString::fromStdString(skervo::CompressionProfile::medium.id))
    , outputNames_(std::make_shared<OutputNameRegistry>())
    , relay_(new Relay, [](Relay* relay) { relay->deleteLater(); })
{
    relay_->queue = this;
}

CompressionQueue::~CompressionQueue() = default;

void CompressionQueue::shareOutputNames(std::shared_ptr<OutputNameRegistry> names)
{
    outputNames_ = std::move(names);
}

const QList<CompressionQueue::Item>& CompressionQueue::items() const
{
    return items_;
}

bool CompressionQueue::isRunning() const
{
    return isRunning_;
}

QString CompressionQueue::profileID() const
{
    return profileID_;
}

void CompressionQueue::setProfileID(const QString& profileID)
{
    if (profileID == profileID_) {
        return;
    }
    profileID_ = profileID;
    emit profileIDChanged();
}

qsizetype CompressionQueue::waitingCount() const
{
    return std::count_if(items_.cbegin(), items_.cend(), [](const Item& item) {
        return std::holds_alternative<Item::Waiting>(item.status);
    });
}

bool CompressionQueue::hasFinishedItems() const
{
    return std::any_of(
        items_.cbegin(), items_.cend(), [](const Item& item) { return isFinished(item.status); });
}

qint64 CompressionQueue::totalSaved() const
{
    qint64 saved = 0;
    for (const Item& item : items_) {
        if (const auto* done = std::get_if<Item::Done>(&item.status)) {
            saved += done->result.originalSize - done->result.compressedSize;
        }
    }
    return saved;
}

void CompressionQueue::add(const QList<QUrl>& urls)
{
    QSet<QUrl> listed;
    listed.reserve(items_.size());
    for (const Item& item : items_) {
        listed.insert(item.url);
    }
    const auto countBefore = items_.size();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile() || !hasPDFExtension(url) || listed.contains(url)) {
            continue;
        }
        items_.append(Item{QUuid::createUuid(), url, fileSizeOrZero(url), Item::Waiting{}});
    }
    if (items_.size() != countBefore) {
        emit itemsChanged();
    }
}

void CompressionQueue::compressAll()
{
    if (isRunning_) {
        return;
    }
    setRunning(true);
    runProfile_ = skervo::CompressionProfile::builtIn(profileID_.toStdString())
                      .value_or(skervo::CompressionProfile::medium);
    startNextItem();
}

void CompressionQueue::removeFinished()
{
    const auto removed = items_.removeIf([](const Item& item) { return isFinished(item.status); });
    if (removed > 0) {
        emit itemsChanged();
    }
}

void CompressionQueue::update(const QUuid& id, const Item::Status& status)
{
    const auto item = std::find_if(
        items_.begin(), items_.end(), [&id](const Item& candidate) { return candidate.id == id; });
    if (item == items_.end()) {
        return;
    }
    if (std::holds_alternative<Item::Compressing>(status) && isFinished(item->status)) {
        return;
    }
    item->status = status;
    emit itemsChanged();
}

QUrl CompressionQueue::outputURL(const QUrl& input)
{
    return outputURL(input, OutputNameRegistry());
}

QUrl CompressionQueue::outputURL(const QUrl& input, const OutputNameRegistry& reserved)
{
    const fs::path path = toPath(input);
    const fs::path folder = path.parent_path();
    const std::u16string base = path.stem().u16string() + u"-compressed";
    const auto isTaken = [&reserved](const fs::path& candidate) {
        return existsAnything(candidate) || reserved.isReserved(toURL(candidate));
    };
    fs::path candidate = folder / (base + u".pdf");
    for (int counter = 2; isTaken(candidate); ++counter) {
        candidate = folder / (base + u" " + QString::number(counter).toStdU16String() + u".pdf");
    }
    return toURL(candidate);
}

QString CompressionQueue::fileErrorDescription(
    const fs::filesystem_error& error, const QUrl& input, const QUrl& output)
{
    const fs::path outputPath = toPath(output);
    QString name = input.fileName();
    QString failed = QStringLiteral("compressed");
    // A path that names the output, alone or as a copy's destination, means writing failed.
    if (samePath(error.path1(), outputPath) || samePath(error.path2(), outputPath)) {
        name = output.fileName();
        failed = QStringLiteral("written");
    } else if (samePath(error.path1(), toPath(input))) {
        failed = QStringLiteral("read");
    }
    const QString reason = QString::fromLocal8Bit(error.code().message());
    return u"The file \u201C"_s + name + u"\u201D could not be "_s + failed + u": "_s + reason
           + u"."_s;
}

void CompressionQueue::deleteWhenIdle()
{
    setParent(nullptr);
    if (!isRunning_) {
        deleteLater();
        return;
    }
    connect(this, &CompressionQueue::runFinished, this, &QObject::deleteLater);
}

void CompressionQueue::setRunning(bool running)
{
    isRunning_ = running;
    emit isRunningChanged();
}

void CompressionQueue::startNextItem()
{
    const auto next = std::find_if(items_.cbegin(), items_.cend(), [](const Item& item) {
        return std::holds_alternative<Item::Waiting>(item.status);
    });
    if (next == items_.cend()) {
        runProfile_.reset();
        setRunning(false);
        emit runFinished();
        return;
    }
    const QUuid id = next->id;
    const QUrl input = next->url;
    const QUrl output = outputURL(input, *outputNames_);
    // Until the engine has written it, nothing exists under the name for others to see.
    outputNames_->reserve(output);
    update(id, Item::Compressing{0});
    startCompression(id, input, output);
}

void CompressionQueue::startCompression(const QUuid& id, const QUrl& input, const QUrl& output)
{
    // The task works on its own copies and touches the queue only through the relay.
    auto task = [relay = relay_, names = outputNames_, profile = *runProfile_, id, input, output] {
        // Queued: the engine reports on this background thread, and the queue may be read
        // and changed on the main thread only. Each report is a main-thread call of its own.
        const auto report = [&relay, &id](double fraction) {
            QMetaObject::invokeMethod(
                relay.get(),
                [relay, id, fraction] {
                    if (relay->queue) {
                        relay->queue->update(id, Item::Compressing{fraction});
                    }
                },
                Qt::QueuedConnection);
        };
        Item::Status outcome = compressFile(profile, input, output, report);
        // Queued for the same reason as the reports. The name is released even when the queue
        // is gone: the file is written by now, or never will be.
        QMetaObject::invokeMethod(
            relay.get(),
            [relay, names, output, id, outcome = std::move(outcome)] {
                names->release(output);
                if (relay->queue) {
                    relay->queue->finishItem(id, outcome);
                }
            },
            Qt::QueuedConnection);
    };
    compressionPool().start(std::move(task));
}

void CompressionQueue::finishItem(const QUuid& id, const Item::Status& outcome)
{
    update(id, outcome);
    startNextItem();
}

} // namespace skervo
