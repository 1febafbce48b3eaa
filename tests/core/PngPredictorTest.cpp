#include "PngPredictor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FilterEncoders.h"

namespace skervo
{
namespace
{

using testing::PngFilter;

std::string randomBytes(std::size_t length, std::uint32_t seed)
{
    std::string data(length, '\0');
    for (auto& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 23);
    }
    return data;
}

// Rows filtered with the five filters in turn from `first` on, so that every filter follows
// every other.
std::string
filteredRows(const std::string& data, std::size_t rowBytes, std::size_t pixelBytes, int first)
{
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t at = 0, k = 0; at < data.size(); at += rowBytes, ++k) {
        const auto filter = static_cast<PngFilter>((first + k) % 5);
        testing::appendPngRow(
            out,
            bytes + at,
            at > 0 ? bytes + at - rowBytes : nullptr,
            rowBytes,
            pixelBytes,
            filter);
    }
    return out;
}

// The unfiltering undoes what the encoder filtered, for every filter after every other and for
// widths on either side of the 16 bytes a vector holds, and leaves the samples packed at the
// front of the buffer; a row at a time it gives the same samples.
TEST(PngPredictorTest, UndoesEveryFilterForEveryPixelSizeAndWidth)
{
    for (const std::size_t pixelBytes : {1, 2, 3, 4, 6}) {
        for (const std::size_t width : {1, 2, 3, 5, 15, 16, 17, 33, 100}) {
            for (int first = 0; first < 5; ++first) {
                SCOPED_TRACE(
                    std::to_string(pixelBytes) + " bytes a pixel, " + std::to_string(width)
                    + " pixels, first filter " + std::to_string(first));
                const std::size_t rowBytes = width * pixelBytes;
                const std::size_t rows = 11;
                const std::string data = randomBytes(rowBytes * rows, 97 * width + first);
                const std::string filtered = filteredRows(data, rowBytes, pixelBytes, first);
                std::vector<std::uint8_t> buffer(filtered.begin(), filtered.end());
                ASSERT_TRUE(unfilterPngRows(buffer.data(), rows, rowBytes, pixelBytes));
                EXPECT_TRUE(std::string(buffer.begin(), buffer.begin() + data.size()) == data);
                // A row at a time, out of the filtered bytes into a buffer of its own.
                std::vector<std::uint8_t> samples(data.size());
                const auto* in = reinterpret_cast<const std::uint8_t*>(filtered.data());
                for (std::size_t k = 0; k < rows; ++k) {
                    ASSERT_TRUE(unfilterPngRow(
                        in + k * (rowBytes + 1),
                        k > 0 ? samples.data() + (k - 1) * rowBytes : nullptr,
                        samples.data() + k * rowBytes,
                        rowBytes,
                        pixelBytes));
                }
                EXPECT_TRUE(std::string(samples.begin(), samples.end()) == data);
            }
        }
    }
}

// Every Paeth choice, each of its ties included, shows in rows of few distinct values.
TEST(PngPredictorTest, UndoesPaethThroughItsTies)
{
    for (const std::size_t pixelBytes : {1, 3, 4}) {
        SCOPED_TRACE(pixelBytes);
        std::string data = randomBytes(64 * pixelBytes * 16, 5);
        for (auto& byte : data) {
            byte = static_cast<char>((static_cast<std::uint8_t>(byte) % 3) * 127);
        }
        const auto filtered =
            testing::pngRowsEncode(data, 64 * pixelBytes, pixelBytes, PngFilter::paeth);
        std::vector<std::uint8_t> buffer(filtered.begin(), filtered.end());
        ASSERT_TRUE(unfilterPngRows(buffer.data(), 16, 64 * pixelBytes, pixelBytes));
        EXPECT_TRUE(std::string(buffer.begin(), buffer.begin() + data.size()) == data);
    }
}

TEST(PngPredictorTest, RefusesAFilterTypePngDoesNotHave)
{
    std::vector<std::uint8_t> rows{0, 1, 2, 3, 5, 1, 2, 3};
    EXPECT_FALSE(unfilterPngRows(rows.data(), 2, 3, 1));
    std::uint8_t out[3];
    EXPECT_FALSE(unfilterPngRow(rows.data() + 4, rows.data() + 1, out, 3, 1));
    std::vector<std::uint8_t> single{4, 9};
    EXPECT_TRUE(unfilterPngRows(single.data(), 1, 1, 1));
    EXPECT_EQ(single[0], 9);
}

} // namespace
} // namespace skervo
