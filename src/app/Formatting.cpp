#include "Formatting.h"

#include <cmath>

namespace skervo
{

QString formatByteCount(qint64 bytes, const QLocale& locale)
{
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString formatPercent(double share, const QLocale& locale)
{
    // Rounding to tenths first decides whether a fraction digit is left to show at all.
    const double tenths = std::round(share * 1000);
    const int precision = std::fmod(tenths, 10) == 0 ? 0 : 1;
    return locale.toString(tenths / 10, 'f', precision) + locale.percent();
}

double savedShare(qint64 originalSize, qint64 compressedSize)
{
    if (originalSize <= 0) {
        return 0;
    }
    const qint64 saved = originalSize - compressedSize;
    return static_cast<double>(saved) / static_cast<double>(originalSize);
}

} // namespace skervo
