/*
 * Encoders that turn raw bytes into the streams of the PDF filters ASCIIHex, ASCII85, LZW and
 * RunLength, and into PNG-predicted rows. Each takes the data as a string and returns the encoded
 * bytes, ending with the format's end marker where one exists. The functions share no state.
 * pngRowsEncode feeds appendPngRow one row at a time, and appendPngRow calls paethPredictor for
 * the Paeth filter.
 */
#include "FilterEncoders.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

namespace skervo::testing
{

std::string hexEncode(const std::string& data)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(data[i]);
        // Two lowercase digits per byte, high nibble first; 0xA3 gives "a3".
        text += digits[byte >> 4];
        text += digits[byte & 15];
        // A newline after every 32 input bytes keeps lines at 64 digits; decoders skip whitespace.
        text += i % 32 == 31 ? "\n" : "";
    }
    return text + ">";
}

std::string ascii85Encode(const std::string& data)
{
    std::string text;
    for (std::size_t at = 0; at < data.size(); at += 4) {
        // Only the last group can be short, holding 1 to 3 bytes, and it is padded with zeros to
        // four.
        const std::size_t count = std::min<std::size_t>(4, data.size() - at);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = value << 8 | (i < count ? static_cast<std::uint8_t>(data[at + i]) : 0);
        }
        // Only a full group of zeros becomes 'z': 'z' always decodes to four bytes, so a short
        // group would lose its length.
        if (value == 0 && count == 4) {
            text += 'z';
            continue;
        }
        char group[5];
        // Base-85 digits are written most significant first, each offset from '!'; the value 1
        // gives "!!!!\"".
        for (int i = 4; i >= 0; --i) {
            group[i] = static_cast<char>('!' + value % 85);
            value /= 85;
        }
        // A short group of n bytes keeps n + 1 digits; the decoder pads the rest and drops the
        // extra bytes.
        text.append(group, count + 1);
    }
    return text + "~>";
}

// Codes MSB first, growing one code early when `earlyChange` is 1.
std::string lzwEncode(const std::string& data, int earlyChange)
{
    std::string out;
    std::uint32_t bits = 0;
    int bitCount = 0;
    int width = 9;
    // Bits are packed MSB first, and each full byte leaves at once. At most 7 bits stay pending,
    // so the bits lost off the top of the 32-bit buffer were already written.
    auto emit = [&](int code) {
        bits = bits << width | static_cast<std::uint32_t>(code);
        bitCount += width;
        while (bitCount >= 8) {
            bitCount -= 8;
            out += static_cast<char>(bits >> bitCount);
        }
    };
    // The smallest width that holds codes up to reach: 511 gives 9 bits, 512 gives 10, and 2048 or
    // more gives 12.
    auto widthFor = [](int reach) {
        return reach >= 2048 ? 12 : reach >= 1024 ? 11 : reach >= 512 ? 10 : 9;
    };
    std::map<std::pair<int, std::uint8_t>, int> table;
    // Codes 256 and 257 are clear and end-of-data, so new entries start at 258.
    int next = 258;
    emit(256);
    // -1 marks that no prefix has been read yet.
    int word = -1;
    for (char c : data) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (word < 0) {
            word = byte;
            continue;
        }
        if (const auto found = table.find({word, byte}); found != table.end()) {
            word = found->second;
            continue;
        }
        emit(word);
        table[{word, byte}] = next++;
        // The decoder adds this entry only on the next code, so it is one entry behind.
        width = widthFor(next - 1 + earlyChange);
        // At 4000 entries a clear code resets the table and width, before codes would outgrow 12
        // bits.
        if (next == 4000) {
            emit(256);
            table.clear();
            next = 258;
            width = 9;
        }
        word = byte;
    }
    emit(word);
    // The end code uses the width the decoder reaches after the last word.
    width = widthFor(next + earlyChange);
    emit(257);
    // The last partial byte is padded with zero bits on the right.
    if (bitCount > 0) {
        out += static_cast<char>(bits << (8 - bitCount));
    }
    return out;
}

std::string runLengthEncode(const std::string& data)
{
    std::string out;
    // Every run is literal: a byte of count - 1, then the bytes; 300 bytes give runs of 128, 128
    // and 44.
    for (std::size_t at = 0; at < data.size(); at += 128) {
        const std::size_t count = std::min<std::size_t>(128, data.size() - at);
        out += static_cast<char>(count - 1);
        out += data.substr(at, count);
    }
    // Byte 128 ends the data.
    return out + '\x80';
}

std::uint8_t paethPredictor(int left, int up, int upLeft)
{
    // Returns whichever neighbour is nearest to left + up - upLeft, with ties going to left, then
    // up. With 10, 20 and 15 the estimate is 15 and the distances are 5, 5 and 0, so upLeft wins.
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

void appendPngRow(
    std::string& out,
    const std::uint8_t* row,
    const std::uint8_t* above,
    std::size_t rowBytes,
    std::size_t bytesPerPixel,
    PngFilter filter)
{
    out += static_cast<char>(filter);
    for (std::size_t i = 0; i < rowBytes; ++i) {
        // Neighbours outside the image, left of the first pixel or above the first row, count as
        // 0.
        const int left = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
        const int up = above ? above[i] : 0;
        const int upLeft = above && i >= bytesPerPixel ? above[i - bytesPerPixel] : 0;
        int predicted = 0;
        switch (filter) {
        case PngFilter::none:
            break;
        case PngFilter::sub:
            predicted = left;
            break;
        case PngFilter::up:
            predicted = up;
            break;
        case PngFilter::average:
            predicted = (left + up) / 2;
            break;
        case PngFilter::paeth:
            predicted = paethPredictor(left, up, upLeft);
            break;
        }
        // The difference wraps modulo 256, which the decoder's addition undoes.
        out += static_cast<char>(row[i] - predicted);
    }
}

std::string pngRowsEncode(
    const std::string& data, std::size_t rowBytes, std::size_t bytesPerPixel, PngFilter filter)
{
    std::string out;
    // One extra filter byte per row; the max guards against dividing by zero.
    out.reserve(data.size() + data.size() / std::max<std::size_t>(rowBytes, 1));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Only whole rows are encoded: trailing bytes are dropped, and rowBytes 0 gives empty output.
    for (std::size_t at = 0; at + rowBytes <= data.size() && rowBytes > 0; at += rowBytes) {
        appendPngRow(
            out,
            bytes + at,
            at > 0 ? bytes + at - rowBytes : nullptr,
            rowBytes,
            bytesPerPixel,
            filter);
    }
    return out;
}

} // namespace skervo::testing
