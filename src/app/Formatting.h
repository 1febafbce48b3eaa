#pragma once

// How the application writes byte counts and shares as text. Both follow the locale given,
// by default the application's current one.

#include <QLocale>
#include <QString>

namespace skervo
{

// A file size in decimal units with one fraction digit: "0 bytes", "1.5 MB".
QString formatByteCount(qint64 bytes, const QLocale& locale = QLocale());

// A share (0.25 for a quarter) as a percentage with at most one fraction digit, a zero
// fraction dropped: 0.4567 gives "45.7%", 0.45 gives "45%".
QString formatPercent(double share, const QLocale& locale = QLocale());

// The part of the original that compression saved, (original − compressed) / original, or 0
// when the original size is not positive.
double savedShare(qint64 originalSize, qint64 compressedSize);

} // namespace skervo
