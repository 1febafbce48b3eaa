#pragma once

// Showing a file in the desktop's file manager. Main thread only.

#include <QDBusMessage>
#include <QUrl>

namespace skervo
{

// Asks the file manager to show the file's folder with the file selected, through the
// freedesktop.org FileManager1 service; where no such service answers, the folder is opened
// without a selection. Returns at once and reports nothing: a file that has gone is the file
// manager's to handle.
void revealInFileManager(const QUrl& file);

// The D-Bus call that revealInFileManager makes.
QDBusMessage showItemsMessage(const QUrl& file);
// The folder that holds the file, opened when the service is missing.
QUrl containingFolder(const QUrl& file);

} // namespace skervo
