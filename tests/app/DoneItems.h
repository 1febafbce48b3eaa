#pragma once

// Finished queue items for the tests of the row's texts and drawing.

#include "CompressionQueue.h"

namespace done_items
{

inline skervo::CompressionQueue::Item::Done
done(qint64 originalSize, qint64 compressedSize, bool keptOriginal)
{
    skervo::CompressionResult result;
    result.input = "/docs/report.pdf";
    result.output = "/docs/report-compressed.pdf";
    result.originalSize = originalSize;
    result.compressedSize = compressedSize;
    result.keptOriginal = keptOriginal;
    return skervo::CompressionQueue::Item::Done{result};
}

// Kept original exactly when nothing was saved, as the engine reports it.
inline skervo::CompressionQueue::Item::Done done(qint64 originalSize, qint64 compressedSize)
{
    return done(originalSize, compressedSize, originalSize == compressedSize);
}

} // namespace done_items
