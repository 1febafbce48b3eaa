#pragma once

// What a queue row says: the file name, the status line under it, the titles and help texts
// of its buttons, and what assistive technologies read for it. The list model and the row
// delegate both take their texts from here, as pure functions of the item.

#include <optional>

#include <QLocale>
#include <QString>
#include <QStringList>

#include "CompressionQueue.h"

namespace skervo
{

namespace RowTexts
{

using Item = CompressionQueue::Item;

inline constexpr int failureLineLimit = 2;

enum class Tone
{
    Secondary,
    Success,
    Failure
};

// The text under the file name. A compressing item shows a progress bar instead.
struct StatusLine
{
    QString text;
    Tone tone = Tone::Secondary;
    bool semibold = false;
    int maxLines = 1;
};

QString fileName(const Item& item);
std::optional<StatusLine> statusLine(const Item& item, const QLocale& locale = QLocale());
// The status line, or the progress while the file is being compressed.
QString accessibleStatus(const Item& item, const QLocale& locale = QLocale());

bool hasRevealButton(const Item::Status& status);
// Names the file manager the way this platform does.
QString revealHelp();
QString previewTitle(const Item::Status& status);
// Every title the preview button can have.
QStringList previewTitles();
QString previewHelp(const Item::Status& status);

} // namespace RowTexts

} // namespace skervo
