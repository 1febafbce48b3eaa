// The streaming bound on what a filter chain decodes to. Exact counts are checked against what
// qpdf itself decodes the same stream to.

#include "DecodeLimit.h"

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include "FilterEncoders.h"
#include "PdfBuilder.h"

namespace skervo
{
namespace
{

using testing::ascii85Encode;
using testing::flateFile;
using testing::hexEncode;
using testing::jpegFile;
using testing::lzwEncode;
using testing::runLengthEncode;
using Chain = std::vector<DecodeFilter>;

std::span<const std::uint8_t> bytes(const std::string& data)
{
    // Views the string's bytes as unsigned without copying; the span lasts only as long as the
    // string, so each use stays within the statement or loop pass that owns it.
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

std::string noise(std::size_t length)
{
    // A fixed seed, so every run makes the same bytes and the same compressed sizes.
    std::mt19937 random(7);
    std::string data(length, '\0');
    for (auto& byte : data) {
        byte = static_cast<char>(random() % 16); // few symbols, so LZW codes grow to 12 bits
    }
    return data;
}

// The reference count: builds a stream in an empty qpdf document with the chain as its filter
// array and a parallel parameter array, lets qpdf decode every level, and returns the decoded
// size.
std::uint64_t qpdfDecodedLength(const std::string& stored, const Chain& chain)
{
    QPDF pdf;
    pdf.emptyPDF();
    auto filters = QPDFObjectHandle::newArray();
    auto parms = QPDFObjectHandle::newArray();
    for (const auto& filter : chain) {
        filters.appendItem(QPDFObjectHandle::newName(filter.name));
        auto own = QPDFObjectHandle::newNull();
        // Only LZW takes a parameter here; every other filter gets a null entry, so the two arrays
        // stay aligned by position.
        if (filter.name == "/LZWDecode") {
            own = QPDFObjectHandle::newDictionary();
            own.replaceKey("/EarlyChange", QPDFObjectHandle::newInteger(filter.earlyChange));
        }
        parms.appendItem(own);
    }
    auto stream = QPDFObjectHandle::newStream(&pdf);
    stream.replaceStreamData(stored, filters, parms);
    // qpdf_dl_all asks qpdf to apply every filter in the chain, lossy ones included.
    return stream.getStreamData(qpdf_dl_all)->getSize();
}

const DecodeFilter flate{"/FlateDecode"};
const DecodeFilter asciiHex{"/ASCIIHexDecode"};
const DecodeFilter ascii85Filter{"/ASCII85Decode"};
const DecodeFilter runLengthFilter{"/RunLengthDecode"};
// EarlyChange 1 and 0 switch code widths at different points, so the two encodings of the same
// data are not interchangeable.
const DecodeFilter lzwEarly{"/LZWDecode", 1};
const DecodeFilter lzwLate{"/LZWDecode", 0};
const DecodeFilter dct{"/DCTDecode"};

// A stored stream, its chain, and the exact number of bytes the chain decodes it to; in the
// corrupt-data table a length of 0 means no exact count is checked.
struct CountCase
{
    std::string name;
    std::string stored;
    Chain chain;
    std::uint64_t length;
};

TEST(DecodeLimitTest, CountsExactlyWhatEachChainDecodesTo)
{
    const std::string data = noise(300'000);
    // Short cases counted by hand: "4 8\n6>" skips whitespace and pads the odd final digit, 2
    // bytes; "z@:E^~>" is four zero bytes for the z plus three from a four-character final group;
    // the run-length case copies the three bytes after 0x02, repeats x 257 − 253 = 4 times for
    // 0xFD and stops at 0x80, 7 in all.
    const std::vector<CountCase> cases{
        {"Nothing", "abc", {}, 3},
        {"Flate", flateFile({}, 100'000), {flate}, 100'000},
        {"FlateTwice", flateFile(flateFile(data)), {flate, flate}, data.size()},
        {"Hex", hexEncode(data), {asciiHex}, data.size()},
        {"HexOddLastDigit", "4 8\n6>", {asciiHex}, 2},
        {"HexWithoutEnd", "414243", {asciiHex}, 3},
        {"Ascii85", "87cURD_*#TDfTZ)+T~>", {ascii85Filter}, 13},
        {"Ascii85ZerosAndShortGroup", "z@:E^~>", {ascii85Filter}, 7},
        {"Ascii85Long",
         ascii85Encode(data + std::string(9, '\0')),
         {ascii85Filter},
         data.size() + 9},
        {"RunLength",
         std::string(
             "\x02"
             "abc"
             "\xFDx\x80",
             7),
         {runLengthFilter},
         7},
        {"RunLengthLong", runLengthEncode(data), {runLengthFilter}, data.size()},
        {"LzwEarlyChange", lzwEncode(data, 1), {lzwEarly}, data.size()},
        {"LzwWithoutEarlyChange", lzwEncode(data, 0), {lzwLate}, data.size()},
        {"Ascii85ThenFlate", ascii85Encode(flateFile(data)), {ascii85Filter, flate}, data.size()},
        {"HexThenFlate", hexEncode(flateFile(data)), {asciiHex, flate}, data.size()},
        {"FlateThenHex", flateFile(hexEncode(data)), {flate, asciiHex}, data.size()},
    };
    // Each case is counted three ways: the bound gives the exact length, qpdf agrees, and a limit
    // one byte lower is refused, so the limit is inclusive and the count exact.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodedLengthWithin(bytes(c.stored), c.chain, c.length);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->length, c.length);
        EXPECT_EQ(qpdfDecodedLength(c.stored, c.chain), c.length);
        EXPECT_FALSE(decodedLengthWithin(bytes(c.stored), c.chain, c.length - 1));
    }
}

TEST(DecodeLimitTest, KeepsTheFirstBytesOfTheOutput)
{
    const std::string data = noise(400'000);
    // 400,000 noise bytes, more than the head keeps, so the head must be exactly the first
    // decodedHeadLength bytes.
    const auto decoded = decodedLengthWithin(bytes(flateFile(data)), {flate}, data.size());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->head.size(), decodedHeadLength);
    EXPECT_EQ(
        std::string(decoded->head.begin(), decoded->head.end()), data.substr(0, decodedHeadLength));
    // Output shorter than the head is kept whole: hex of "abc" gives a three-byte head.
    const auto small = decodedLengthWithin(bytes(hexEncode("abc")), {asciiHex}, 10);
    ASSERT_TRUE(small);
    EXPECT_EQ(std::string(small->head.begin(), small->head.end()), "abc");
}

TEST(DecodeLimitTest, BombsStopAtTheLimit)
{
    // Each 0x81, 0x00 pair decodes to 257 − 129 = 128 zero bytes, so 2,000,000 stored bytes expand
    // to 128,000,000.
    std::string runs;
    for (int i = 0; i < 1'000'000; ++i) {
        runs += "\x81";
        runs += '\0';
    }
    // Every case expands far past the 1,000,000-byte limit, e.g. a million z characters are
    // 4,000,000 zero bytes. InBetween inflates to 100,000,000 spaces that the hex filter then
    // skips as whitespace, so its final output is empty: it is refused because a stage between
    // filters passes the limit.
    const std::vector<CountCase> cases{
        {"Flate", flateFile({}, 200'000'000), {flate}, 0},
        {"FlateTwice", flateFile(flateFile({}, 200'000'000)), {flate, flate}, 0},
        {"HexThenFlate", hexEncode(flateFile({}, 200'000'000)), {asciiHex, flate}, 0},
        {"RunLength", runs, {runLengthFilter}, 0},
        {"Lzw", lzwEncode(std::string(50'000'000, 'a'), 1), {lzwEarly}, 0},
        {"Ascii85Zeros", std::string(1'000'000, 'z'), {ascii85Filter}, 0},
        {"InBetween", flateFile(std::string(100'000'000, ' ')), {flate, asciiHex}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodedLengthWithin(bytes(c.stored), c.chain, 1'000'000));
    }
}

// These chains are refused outright even though the data is a small valid flate stream.
TEST(DecodeLimitTest, ChainsItCannotFollowAreRefused)
{
    const std::string stored = flateFile("abc");
    // Deeper than maxDecodeFilters, a filter it does not decode, any filter after DCT, and an
    // EarlyChange other than 0 or 1.
    const std::vector<std::pair<std::string, Chain>> cases{
        {"ThousandLevels", Chain(1000, flate)},
        {"OneMoreThanTheCap", Chain(maxDecodeFilters + 1, flate)},
        {"Unknown", {{"/JPXDecode"}}},
        {"AfterJpeg", {dct, flate}},
        {"LzwOddEarlyChange", {{"/LZWDecode", 2}}},
    };
    for (const auto& [name, chain] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decodedLengthWithin(bytes(stored), chain, 1'000'000));
    }
    // The data wrapped in exactly maxDecodeFilters flate layers: a chain at the cap is followed to
    // the end and gives back the three bytes.
    std::string nested = "abc";
    for (std::size_t i = 0; i < maxDecodeFilters; ++i) {
        nested = flateFile(nested);
    }
    const auto atCap =
        decodedLengthWithin(bytes(nested), Chain(maxDecodeFilters, flate), 1'000'000);
    ASSERT_TRUE(atCap);
    EXPECT_EQ(atCap->length, 3u);
}

// Corrupt data ends the count where the decoder gives up; it never hangs and never refuses.
TEST(DecodeLimitTest, CorruptDataEndsTheCount)
{
    std::string garbage = noise(100'000);
    for (auto& byte : garbage) {
        // Multiplying by 17 and adding 3 moves the 16 noise symbols to 16 other byte values spaced
        // 17 apart.
        byte = static_cast<char>(byte * 17 + 3);
    }
    std::string truncatedFlate = flateFile(noise(100'000));
    // Cut in half, so the flate stream ends before its end.
    truncatedFlate.resize(truncatedFlate.size() / 2);
    // A nonzero length is where the count stops: "41g42>" stops at the g after one byte, one full
    // five-character ASCII85 group gives four bytes before the brace, and 0x05 promises six
    // literal bytes of which two arrive.
    const std::vector<CountCase> cases{
        {"FlateGarbage", garbage, {flate}, 0},
        {"FlateTruncated", truncatedFlate, {flate}, 0},
        {"HexBadDigit", "41g42>", {asciiHex}, 1},
        {"Ascii85BadCharacter", "87cUR{D_*#~>", {ascii85Filter}, 4},
        {"Ascii85ZInAGroup", "87z~>", {ascii85Filter}, 0},
        {"RunLengthCut",
         "\x05"
         "ab",
         {runLengthFilter},
         2},
        {"LzwGarbage", garbage, {lzwEarly}, 0},
        {"LzwCodeBeyondTable", std::string("\x80\x3F\xFF\xFF", 4), {lzwEarly}, 0},
        {"Empty", "", {flate, asciiHex, lzwEarly}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodedLengthWithin(bytes(c.stored), c.chain, 10'000'000);
        // A result must be present: corrupt data gives a shorter count, not a refusal.
        ASSERT_TRUE(decoded);
        if (c.length > 0) {
            EXPECT_EQ(decoded->length, c.length);
        }
    }
}

// `jpeg` with `count` metadata segments of the largest size before its frame header.
std::string withLargeSegmentsFirst(const std::string& jpeg, int count)
{
    // An APP1 marker with the largest length, 0xFFFF; the length counts its own two bytes, so
    // 0xFFFD payload bytes follow and each segment is 65,537 bytes long.
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(0xFF);
    segment += static_cast<char>(0xFF);
    segment += std::string(0xFFFD, 'x');
    // The segments go right after the two-byte start marker, ahead of the frame header.
    std::string result = jpeg.substr(0, 2);
    for (int i = 0; i < count; ++i) {
        result += segment;
    }
    return result + jpeg.substr(2);
}

TEST(DecodeLimitTest, ImageDecodesNearItsExpectedLengthOnly)
{
    // A 40 × 30 one-component JPEG, whose frame declares 1200 samples, the expected length every
    // case below is judged against.
    const std::string jpeg = jpegFile(40, 30, 1, 90);
    const std::string samples = noise(1200);
    struct Case
    {
        std::string name;
        std::string stored;
        Chain chain;
        bool near;
    };
    // Flate output up to 2 × 1200 + 1 MiB passes and one byte more fails; a DCT frame must declare
    // 1200 samples, so 41 × 30, or three components at 40 × 30, fail. Three large segments before
    // the frame header still pass, four do not, and a JPEG cut before any header passes.
    const std::vector<Case> cases{
        {"Samples", samples, {}, true},
        {"FlateWithPredictorRoom", flateFile({}, 2 * 1200 + (1 << 20)), {flate}, true},
        {"FlateBeyondRoom", flateFile({}, 2 * 1200 + (1 << 20) + 1), {flate}, false},
        {"Jpeg", jpeg, {dct}, true},
        {"JpegOfOtherSize", jpegFile(41, 30, 1, 90), {dct}, false},
        {"JpegInHex", hexEncode(jpeg), {asciiHex, dct}, true},
        {"JpegOfOtherSizeInFlate", flateFile(jpegFile(40, 30, 3, 90)), {flate, dct}, false},
        {"JpegHeaderWithinTheHead", flateFile(withLargeSegmentsFirst(jpeg, 3)), {flate, dct}, true},
        {"JpegHeaderPastTheHead", flateFile(withLargeSegmentsFirst(jpeg, 4)), {flate, dct}, false},
        {"CutJpegWithoutHeader", flateFile(jpeg.substr(0, 4)), {flate, dct}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodingStaysNear(bytes(c.stored), c.chain, 1200), c.near);
    }
}

} // namespace
} // namespace skervo
