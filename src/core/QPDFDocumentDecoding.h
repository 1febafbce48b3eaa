#pragma once

// What the adapter's two decoding sources share: QPDFDocumentDecode (the bounded whole-stream
// reading and decoding) and QPDFDocumentRows (the decoding a band of rows at a time) refuse the
// same streams before any data is read, and inflate a lone Flate filter themselves in the same
// layout. Only the QPDFDocument sources include it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace skervo::decoding
{

// What decodeInto, jpegInto, inflateInto and decodeRows refuse before any data is read: data
// qpdf cannot decode fully, too long a chain, and predictor rows longer than the whole image.
bool decodable(QPDFObjectHandle stream, const std::vector<std::string>& names, std::size_t length);

// How a stream whose only filter is Flate inflates when the engine can undo its predictor
// itself: to `inflated` bytes, in `rows` PNG rows of `rowBytes` samples when predicted.
struct FlateLayout
{
    std::size_t inflated = 0;
    std::size_t rows = 0; // none: no predictor
    std::size_t rowBytes = 0;
    std::size_t pixelBytes = 0;
};

// The layout of a lone Flate filter with no predictor, or with PNG rows of the image's own
// width and components at 8 bits that decode to exactly `length` bytes; none for any other
// filter, predictor or parameter, which qpdf's decoding takes.
std::optional<FlateLayout>
flateLayout(QPDFObjectHandle stream, const std::vector<std::string>& names, std::size_t length);

} // namespace skervo::decoding
