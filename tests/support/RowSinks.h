#pragma once

// A row sink for the tests of the codec's and the document's producers of rows: it keeps what
// it is handed and can refuse at a chosen point. Header only, over the engine's private
// ImageCodec.h, which the engine's own tests reach.

#include <cstdint>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ImageCodec.h"

namespace skervo::testing
{

class RecordingSink final : public RowSink
{
public:
    // What the sink does at the call of its own choosing.
    bool refuseBegin = false;
    std::optional<std::size_t> refuseAfterBands; // refuses the band after that many
    std::optional<std::size_t> throwAfterBands;  // throws at the band after that many

    bool begin(std::int64_t w, std::int64_t h, RasterImage::Space s) override
    {
        ++begins;
        width = w;
        height = h;
        space = s;
        return !refuseBegin;
    }

    bool takeRows(const std::uint8_t* data, std::int64_t count) override
    {
        if (throwAfterBands && bands.size() == *throwAfterBands) {
            throw std::runtime_error("the sink gave up");
        }
        if (begins != 1 || count <= 0 || rowCount() + count > height) {
            misused = true;
        }
        bands.push_back(count);
        const auto bytes = static_cast<std::size_t>(count * width * componentCount());
        if (!misused) {
            rows.insert(rows.end(), data, data + bytes);
        }
        return !(refuseAfterBands && bands.size() > *refuseAfterBands);
    }

    std::int64_t rowCount() const
    {
        return std::accumulate(bands.begin(), bands.end(), std::int64_t{0});
    }
    std::int64_t componentCount() const
    {
        return space == RasterImage::Space::rgb ? 3 : 1;
    }

    int begins = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    RasterImage::Space space = RasterImage::Space::gray;
    std::vector<std::int64_t> bands; // the row count of each call
    SampleBytes rows;  // every row taken, in order
    // Rows before or without begin, an empty band, or rows beyond the image's height.
    bool misused = false;
};

} // namespace skervo::testing
