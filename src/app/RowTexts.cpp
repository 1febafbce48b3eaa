/*
 * Builds each text of a queue row from the item's status variant. statusLine chooses a line for
 * Waiting, Done and Failed and returns nothing for any other state; accessibleStatus reads such a
 * Compressing item out as its progress instead. isCompared separates a Done result that shrank the
 * file from one that kept the original, and the preview button's title and help follow that
 * distinction.
 */
#include "RowTexts.h"

#include "Brand.h"
#include "Formatting.h"

using namespace Qt::StringLiterals;

namespace skervo::RowTexts
{

namespace
{

// A file that was made smaller is previewed together with its input.
bool isCompared(const Item::Status& status)
{
    const auto* done = std::get_if<Item::Done>(&status);
    return done != nullptr && !done->result.keptOriginal;
}

} // namespace

QString fileName(const Item& item)
{
    return item.url.fileName();
}

std::optional<StatusLine> statusLine(const Item& item, const QLocale& locale)
{
    // Every line, including a waiting one, opens with the size before compression.
    const QString before = formatByteCount(item.originalSize, locale);
    if (std::holds_alternative<Item::Waiting>(item.status)) {
        return StatusLine{before + u" · Waiting"_s};
    }
    if (const auto* done = std::get_if<Item::Done>(&item.status)) {
        const CompressionResult& result = done->result;
        if (result.keptOriginal) {
            return StatusLine{before + u" · Already optimized, copied unchanged"_s};
        }
        const QString after = formatByteCount(result.compressedSize, locale);
        // The saved share uses the result's own two sizes, not item.originalSize.
        const QString share =
            formatPercent(savedShare(result.originalSize, result.compressedSize), locale);
        return StatusLine{
            before + u" → "_s + after + u" · "_s + share + u" smaller"_s, Tone::Success, true};
    }
    if (const auto* failed = std::get_if<Item::Failed>(&item.status)) {
        // A failure shows only its message, with no size prefix, in the failure tone over up to
        // failureLineLimit (2) lines.
        return StatusLine{failed->message, Tone::Failure, false, failureLineLimit};
    }
    return std::nullopt;
}

QString accessibleStatus(const Item& item, const QLocale& locale)
{
    if (const auto* compressing = std::get_if<Item::Compressing>(&item.status)) {
        return u"Progress "_s + BrandProgressBar::accessibleValue(compressing->fraction, locale);
    }
    // Any state without a status line and without progress reads as an empty string, through the
    // default StatusLine.
    return statusLine(item, locale).value_or(StatusLine{}).text;
}

bool hasRevealButton(const Item::Status& status)
{
    return std::holds_alternative<Item::Done>(status);
}

QString revealHelp()
{
#if defined(Q_OS_MACOS)
    return u"Show in Finder"_s;
#elif defined(Q_OS_WIN)
    return u"Show in Explorer"_s;
#else
    return u"Show in File Manager"_s;
#endif
}

QString previewTitle(const Item::Status& status)
{
    return isCompared(status) ? u"Compare"_s : u"Preview"_s;
}

QStringList previewTitles()
{
    // The same two strings that previewTitle chooses between.
    return {u"Preview"_s, u"Compare"_s};
}

QString previewHelp(const Item::Status& status)
{
    return isCompared(status) ? u"Preview the compressed file; use ← → to switch to the original"_s
                              : u"Preview this file (Space)"_s;
}

} // namespace skervo::RowTexts
