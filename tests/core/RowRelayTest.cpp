#include "RowRelay.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "RowSinks.h"

namespace
{

using skervo::RasterImage;
using skervo::RowRelay;
using skervo::testing::RecordingSink;

// Rows whose every byte tells where it stands.
std::vector<std::uint8_t> numberedRows(std::int64_t width, std::int64_t rows)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * rows * 3));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    return bytes;
}

// Feeds `rows` rows in bands of `band` rows; false as soon as the relay refuses one.
bool feed(
    RowRelay& relay,
    const std::vector<std::uint8_t>& bytes,
    std::int64_t width,
    std::int64_t rows,
    std::int64_t band)
{
    for (std::int64_t first = 0; first < rows; first += band) {
        const std::int64_t count = std::min(band, rows - first);
        if (!relay.takeRows(bytes.data() + first * width * 3, count)) {
            return false;
        }
    }
    return true;
}

class RowRelayBands : public testing::TestWithParam<std::int64_t>
{};

// Whatever bands the producer hands over, the other sink takes every row once, in order, after
// one begin with the image's size.
TEST_P(RowRelayBands, HandsOnEveryRowInOrder)
{
    constexpr std::int64_t width = 1001; // a band of the relay's holds 87 of these rows
    constexpr std::int64_t rows = 997;
    const auto bytes = numberedRows(width, rows);
    RecordingSink sink;
    {
        RowRelay relay(sink);
        ASSERT_TRUE(relay.begin(width, rows, RasterImage::Space::rgb));
        ASSERT_TRUE(feed(relay, bytes, width, rows, GetParam()));
        ASSERT_TRUE(relay.finish());
    }
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.width, width);
    EXPECT_EQ(sink.height, rows);
    EXPECT_FALSE(sink.misused);
    EXPECT_EQ(sink.rowCount(), rows);
    EXPECT_TRUE(std::equal(sink.rows.begin(), sink.rows.end(), bytes.begin(), bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(BandRows, RowRelayBands, testing::Values(1, 16, 87, 500, 997));

// A sink that refuses or throws partway stops the producer and fails the relay; one that
// refuses to begin fails the begin; a relay left before it finishes ends its thread.
TEST(RowRelay, ARefusalReachesTheProducer)
{
    constexpr std::int64_t width = 2000;
    constexpr std::int64_t rows = 3000;
    const auto bytes = numberedRows(width, rows);
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "refuses");
        RecordingSink sink;
        (throws ? sink.throwAfterBands : sink.refuseAfterBands) = 2;
        RowRelay relay(sink);
        ASSERT_TRUE(relay.begin(width, rows, RasterImage::Space::rgb));
        feed(relay, bytes, width, rows, 16);
        EXPECT_FALSE(relay.finish());
        EXPECT_LE(sink.bands.size(), 3u);
    }
    RecordingSink refusing;
    refusing.refuseBegin = true;
    RowRelay relay(refusing);
    EXPECT_FALSE(relay.begin(width, rows, RasterImage::Space::gray));
    EXPECT_FALSE(relay.takeRows(bytes.data(), 1));

    RecordingSink unfinished;
    RowRelay abandoned(unfinished);
    ASSERT_TRUE(abandoned.begin(width, rows, RasterImage::Space::rgb));
    EXPECT_TRUE(feed(abandoned, bytes, width, rows / 2, 16));
}

} // namespace
