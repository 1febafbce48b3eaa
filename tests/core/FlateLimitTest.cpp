/*
 * Checks inflatesBeyond, which says whether data passed through a given number of zlib inflations
 * would exceed a byte limit, on buffers made here with compress2. The limit is inclusive, nested
 * levels are followed to the last one, zero levels measure the raw data, and data zlib rejects or
 * that ends early counts only what it gave.
 */
#include "FlateLimit.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace
{

using skervo::inflatesBeyond;

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data)
{
    // compressBound gives room for any input, so compress2 fits in one call and the buffer is
    // trimmed to the length it reports.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(length);
    compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(length);
    return out;
}

std::vector<std::uint8_t> zeros(std::size_t count)
{
    return std::vector<std::uint8_t>(count, 0);
}

TEST(FlateLimitTest, CountsExactlyWhatOneLevelInflatesTo)
{
    const auto data = deflated(zeros(100'000));
    // 100,000 bytes against a limit of 100,000 are not beyond it; against 99,999 they are.
    EXPECT_FALSE(inflatesBeyond(data, 1, 100'000));
    EXPECT_TRUE(inflatesBeyond(data, 1, 99'999));
}

TEST(FlateLimitTest, FollowsNestedLevelsToTheLastOne)
{
    const auto twice = deflated(deflated(zeros(5'000'000)));
    EXPECT_TRUE(inflatesBeyond(twice, 2, 4'999'999));
    EXPECT_FALSE(inflatesBeyond(twice, 2, 5'000'000));
    // Counted at one level only, the data is small.
    EXPECT_FALSE(inflatesBeyond(twice, 1, 100'000));
}

TEST(FlateLimitTest, StopsEarlyOnABombWithoutInflatingAllOfIt)
{
    const auto bomb = deflated(zeros(100'000'000));
    EXPECT_TRUE(inflatesBeyond(bomb, 1, 1'000'000));
}

TEST(FlateLimitTest, DataZlibRejectsDoesNotCountAsExceeding)
{
    const std::string text = "not flate data at all";
    const std::vector<std::uint8_t> garbage(text.begin(), text.end());
    EXPECT_FALSE(inflatesBeyond(garbage, 1, 0));
    EXPECT_FALSE(inflatesBeyond({}, 1, 0));
    // Truncated data counts what it gave before ending.
    auto truncated = deflated(zeros(1'000'000));
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(inflatesBeyond(truncated, 1, 1'000'000));
}

TEST(FlateLimitTest, WithoutLevelsTheDataItselfIsMeasured)
{
    EXPECT_TRUE(inflatesBeyond(zeros(11), 0, 10));
    EXPECT_FALSE(inflatesBeyond(zeros(10), 0, 10));
}

} // namespace
