/*
 * Reveals a file by sending the file manager's ShowItems call asynchronously on the session bus.
 * If there is no bus connection, or the call comes back with an error, it falls back to opening
 * the containing folder through QDesktopServices. showItemsMessage builds the call and
 * containingFolder derives the fallback URL.
 */
#include "Reveal.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace skervo
{

QDBusMessage showItemsMessage(const QUrl& file)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        u"org.freedesktop.FileManager1"_s,
        u"/org/freedesktop/FileManager1"_s,
        u"org.freedesktop.FileManager1"_s,
        u"ShowItems"_s);
    // No startup notification id: the file manager raises itself as it sees fit.
    message << QStringList{file.toString(QUrl::FullyEncoded)} << QString();
    return message;
}

QUrl containingFolder(const QUrl& file)
{
    return QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
}

void revealInFileManager(const QUrl& file)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(containingFolder(file));
        return;
    }
    // The lambda holds its own copy of the URL, so the fallback still has it after this function
    // returns.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(showItemsMessage(file)));
    QObject::connect(
        watcher,
        &QDBusPendingCallWatcher::finished,
        watcher,
        [file](QDBusPendingCallWatcher* call) {
            if (call->isError()) {
                QDesktopServices::openUrl(containingFolder(file));
            }
            // The watcher has no parent, so it is freed here once the reply is handled, on success
            // or error.
            call->deleteLater();
        });
}

} // namespace skervo
