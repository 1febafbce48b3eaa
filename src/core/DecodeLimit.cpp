/*
 * Measures the decoded length of a stream under a chain of PDF-named filters without holding the
 * whole result. Data is pushed piece by piece through fixed buffers, and the run gives up as soon
 * as any stage passes its limit. Only the first decodedHeadLength bytes are kept.
 * decodedLengthWithin builds one Decoder per filter, each wrapped in a Stage, and advance moves
 * data down the chain until the last stage ends or nothing moves. A JPEG filter is never run: the
 * chain stops before it, and jpegSampleLength reads the image's frame header instead.
 * decodingStaysNear combines the two to check a stream against an expected sample length.
 */
#include "DecodeLimit.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>

#include <zlib.h>

namespace skervo
{

namespace
{

// What one call of a decoder did. `ended` says it will give nothing more: its data ended or
// turned out corrupt.
struct Step
{
    // Counts refer only to the spans given to the one call that returned this step.
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool ended = false;
};

// One filter, decoding a piece at a time. Given any input or any room for output, a decoder that
// has not ended consumes or produces something, so a chain of them always comes to an end.
class Decoder
{
public:
    virtual ~Decoder() = default;
    // `inputEnds` says no more input follows `input`.
    virtual Step
    decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool inputEnds) = 0;
};

// Bytes a decoder has decoded but had no room to give yet.
template <std::size_t capacity>
class Pending
{
public:
    bool empty() const noexcept
    {
        return begin_ == end_;
    }
    void push(std::uint8_t byte) noexcept
    {
        bytes_[end_++] = byte;
    }
    // Room for a new string of `length` bytes; only called when nothing is pending.
    std::uint8_t* reserve(std::size_t length) noexcept
    {
        begin_ = 0;
        end_ = length;
        return bytes_.data();
    }
    // Copies as much as fits, and rewinds to index 0 once drained, so later pushes and reserves
    // start at the front.
    std::size_t give(std::span<std::uint8_t> output) noexcept
    {
        const std::size_t count = std::min(output.size(), end_ - begin_);
        std::copy_n(bytes_.data() + begin_, count, output.data());
        begin_ += count;
        if (begin_ == end_) {
            begin_ = end_ = 0;
        }
        return count;
    }

private:
    // The capacity must hold the most a decoder stores at once: four bytes for Ascii85, and one
    // table string plus one byte for LZW.
    std::array<std::uint8_t, capacity> bytes_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// The text decoders skip these bytes between digits: space, LF, CR, tab, form feed and NUL.
bool isWhitespace(std::uint8_t byte)
{
    return byte == ' ' || byte == '\n' || byte == '\r' || byte == '\t' || byte == '\f'
           || byte == '\0';
}

class FlateDecoder final : public Decoder
{
public:
    // A failed init is reported as bad_alloc, which decodedLengthWithin turns into no result.
    FlateDecoder()
    {
        if (inflateInit(&stream_) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~FlateDecoder() override
    {
        inflateEnd(&stream_);
    }
    FlateDecoder(const FlateDecoder&) = delete;
    FlateDecoder& operator=(const FlateDecoder&) = delete;

    Step decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool) override
    {
        // zlib counts in unsigned ints; what is left over comes in the next call.
        constexpr std::size_t most = UINT_MAX;
        // zlib's next_in is not const, but inflate only reads through it.
        stream_.next_in = const_cast<Bytef*>(input.data());
        stream_.avail_in = static_cast<uInt>(std::min(input.size(), most));
        stream_.next_out = output.data();
        stream_.avail_out = static_cast<uInt>(std::min(output.size(), most));
        const uInt inputBefore = stream_.avail_in;
        const uInt outputBefore = stream_.avail_out;
        // Z_OK and Z_BUF_ERROR mean inflate can go on with more input or room; any other code,
        // whether the stream's end or an error, ends this decoder.
        const int code = inflate(&stream_, Z_NO_FLUSH);
        return {
            inputBefore - stream_.avail_in,
            outputBefore - stream_.avail_out,
            code != Z_OK && code != Z_BUF_ERROR};
    }

private:
    z_stream stream_{};
};

class HexDecoder final : public Decoder
{
public:
    // Pairs digits into bytes while skipping whitespace; '>' ends the data, and any other byte
    // ends it as corrupt. For example, "4 1 6>" gives 0x41, then 0x60 from the lone 6.
    Step decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool inputEnds)
        override
    {
        Step step;
        // The loop stops when output is full and leaves the rest for the next call; high_ carries
        // a half byte across calls.
        while (step.consumed < input.size() && step.produced < output.size()) {
            const std::uint8_t byte = input[step.consumed++];
            if (byte == '>') {
                step.produced += flush(output.subspan(step.produced));
                step.ended = true;
                return step;
            }
            const int digit = digitOf(byte);
            if (digit >= 0) {
                if (high_ >= 0) {
                    output[step.produced++] = static_cast<std::uint8_t>(high_ << 4 | digit);
                    high_ = -1;
                } else {
                    high_ = digit;
                }
            } else if (!isWhitespace(byte)) {
                step.ended = true;
                return step;
            }
        }
        // An end without '>' finishes only once all input is read and one output byte is free, so
        // a lone final digit is never dropped for lack of room.
        if (inputEnds && step.consumed == input.size() && step.produced < output.size()) {
            step.produced += flush(output.subspan(step.produced));
            step.ended = true;
        }
        return step;
    }

private:
    static int digitOf(std::uint8_t byte)
    {
        if (byte >= '0' && byte <= '9') {
            return byte - '0';
        }
        if (byte >= 'a' && byte <= 'f') {
            return byte - 'a' + 10;
        }
        if (byte >= 'A' && byte <= 'F') {
            return byte - 'A' + 10;
        }
        return -1;
    }

    // A last lone digit stands for its byte's high half.
    std::size_t flush(std::span<std::uint8_t> output)
    {
        if (high_ < 0 || output.empty()) {
            return 0;
        }
        output[0] = static_cast<std::uint8_t>(high_ << 4);
        high_ = -1;
        return 1;
    }

    int high_ = -1;
};

class Ascii85Decoder final : public Decoder
{
public:
    Step decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool inputEnds)
        override
    {
        Step step;
        step.produced = pending_.give(output);
        // One character is read only while nothing is pending, so a group's four bytes always fit
        // the four-byte Pending and bytes left from the last call go out first.
        while (pending_.empty() && !ending_ && step.consumed < input.size()) {
            take(input[step.consumed++]);
            step.produced += pending_.give(output.subspan(step.produced));
        }
        // Input that runs out with no '~' finishes its partial group just as the marker would.
        if (!ending_ && inputEnds && step.consumed == input.size() && pending_.empty()) {
            finishGroup();
            ending_ = true;
            step.produced += pending_.give(output.subspan(step.produced));
        }
        // The decoder reports its end only after every pending byte is given, so a short output
        // never loses the last group.
        step.ended = ending_ && pending_.empty();
        return step;
    }

private:
    void take(std::uint8_t byte)
    {
        // Once ending_ is set the loop stops, so nothing after '~' is read.
        if (byte == '~') {
            finishGroup();
            ending_ = true;
        } else if (byte == 'z' && digits_ == 0) {
            for (int i = 0; i < 4; ++i) {
                pending_.push(0);
            }
        } else if (byte >= '!' && byte <= 'u') {
            // Digits run from '!' (0) to 'u' (84); for example, "!!!!#" makes value 2 and gives
            // the bytes 00 00 00 02.
            value_ = value_ * 85 + (byte - '!');
            if (++digits_ == 5) {
                giveGroup(4);
            }
        } else if (!isWhitespace(byte)) {
            ending_ = true; // corrupt
        }
    }

    // A group cut short by the end stands for one byte fewer than its digits, the rest taken as
    // the highest digit.
    void finishGroup()
    {
        // A single leftover digit gives nothing; for example, "!!" at the end is padded with three
        // 84s and gives one byte, 0x00.
        const int digits = digits_;
        if (digits < 2) {
            digits_ = 0;
            value_ = 0;
            return;
        }
        for (int i = digits; i < 5; ++i) {
            value_ = value_ * 85 + 84;
        }
        giveGroup(digits - 1);
    }

    // Bytes come out most significant first, from bits 31–24 downward.
    void giveGroup(int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            pending_.push(static_cast<std::uint8_t>(value_ >> (24 - 8 * i)));
        }
        digits_ = 0;
        value_ = 0;
    }

    Pending<4> pending_;
    std::uint64_t value_ = 0;
    int digits_ = 0;
    bool ending_ = false;
};

class RunLengthDecoder final : public Decoder
{
public:
    // A length byte of 0–127 copies the next length+1 bytes; 129–255 repeats the next byte
    // 257−length times; 128 ends the data. For example, 0xFE then 'A' gives "AAA".
    Step decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool) override
    {
        Step step;
        while (step.produced < output.size()) {
            // startRun sets repeats_ before the byte to repeat is read; haveRepeated_ tells
            // whether that byte has arrived, across calls too.
            if (repeats_ > 0 && haveRepeated_) {
                const std::size_t count =
                    std::min<std::size_t>(repeats_, output.size() - step.produced);
                std::fill_n(output.data() + step.produced, count, repeated_);
                step.produced += count;
                repeats_ -= count;
                continue;
            }
            // When input runs out with room left, the decoder returns without ending, so advance
            // marks the end once the input has ended and a call moves nothing.
            if (step.consumed == input.size()) {
                break;
            }
            const std::uint8_t byte = input[step.consumed++];
            if (literals_ > 0) {
                output[step.produced++] = byte;
                --literals_;
            } else if (repeats_ > 0) {
                repeated_ = byte;
                haveRepeated_ = true;
            } else if (byte == 128) {
                step.ended = true;
                break;
            } else {
                startRun(byte);
            }
        }
        return step;
    }

private:
    void startRun(std::uint8_t length)
    {
        haveRepeated_ = false;
        if (length < 128) {
            literals_ = std::size_t{length} + 1;
        } else {
            repeats_ = 257 - std::size_t{length};
        }
    }

    std::size_t literals_ = 0;
    std::size_t repeats_ = 0;
    std::uint8_t repeated_ = 0;
    bool haveRepeated_ = false;
};

class LzwDecoder final : public Decoder
{
public:
    // Codes 0–255 stand for single bytes; the clear and end codes are never looked up, and reset
    // makes 258 the first free code, at a width of 9.
    explicit LzwDecoder(bool earlyChange)
        : earlyChange_(earlyChange ? 1 : 0)
    {
        for (unsigned code = 0; code < 256; ++code) {
            prefix_[code] = 0;
            suffix_[code] = static_cast<std::uint8_t>(code);
            first_[code] = static_cast<std::uint8_t>(code);
            length_[code] = 1;
        }
        reset();
    }

    Step decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, bool inputEnds)
        override
    {
        Step step;
        step.produced = pending_.give(output);
        while (pending_.empty() && !step.ended) {
            // Bytes enter bits_ from the low end until one code's width is there, so bitCount_
            // stays below width_+8, at most 19 bits; the mask drops older bits.
            while (bitCount_ < width_ && step.consumed < input.size()) {
                bits_ = bits_ << 8 | input[step.consumed++];
                bitCount_ += 8;
            }
            // Too few bits end the decoder only when the input truly ends; any leftover bits count
            // as padding.
            if (bitCount_ < width_) {
                step.ended = inputEnds && step.consumed == input.size();
                break;
            }
            bitCount_ -= width_;
            const unsigned code = (bits_ >> bitCount_) & ((1u << width_) - 1);
            step.ended = !take(code);
            step.produced += pending_.give(output.subspan(step.produced));
        }
        // A decoder still holding bytes reports that it has not ended, so advance calls it again
        // to give them.
        if (step.ended && !pending_.empty()) {
            step.ended = false;
        }
        return step;
    }

private:
    static constexpr unsigned clearCode = 256;
    static constexpr unsigned endCode = 257;
    static constexpr unsigned tableSize = 4096;

    void reset()
    {
        next_ = 258;
        width_ = 9;
        previous_ = -1;
    }

    // False when `code` ends the data, by the end code or by being one no encoder could write.
    bool take(unsigned code)
    {
        if (code == clearCode) {
            reset();
            return true;
        }
        // A code above next_, or a first code that is not a byte, cannot have been written by an
        // encoder. Code == next_ is the one code allowed past the table: it stands for the
        // previous string plus that string's first byte.
        if (code == endCode || code > next_ || (previous_ < 0 && code > 255)) {
            return false;
        }
        std::uint8_t firstByte = code < next_ ? first_[code] : first_[previous_];
        if (code == next_) {
            // For example, if the previous string is "ab" and the code equals next_, this writes
            // "ab" with room for one more byte and sets it to 'a', giving "aba".
            write(static_cast<unsigned>(previous_), 1)[length_[previous_]] = firstByte;
        } else {
            write(code, 0);
        }
        // The first code after a reset adds no entry, because there is no previous string to
        // extend.
        if (previous_ >= 0) {
            add(static_cast<unsigned>(previous_), firstByte);
        }
        previous_ = static_cast<int>(code);
        return true;
    }

    // Spells out the string of `code` into pending, with room for `extra` bytes after it.
    std::uint8_t* write(unsigned code, std::size_t extra)
    {
        const std::size_t length = length_[code];
        std::uint8_t* bytes = pending_.reserve(length + extra);
        // The prefix chain is walked from the last byte backward, filling from the end, which is
        // why each entry's length is stored.
        for (std::size_t at = length; at-- > 0;) {
            bytes[at] = suffix_[code];
            code = prefix_[code];
        }
        return bytes;
    }

    void add(unsigned previous, std::uint8_t firstByte)
    {
        // Once 4096 entries exist the table stops growing, and the width stays 12 until a clear
        // code.
        if (next_ >= tableSize) {
            return;
        }
        prefix_[next_] = static_cast<std::uint16_t>(previous);
        suffix_[next_] = firstByte;
        first_[next_] = first_[previous];
        length_[next_] = static_cast<std::uint16_t>(length_[previous] + 1);
        ++next_;
        // EarlyChange widens codes one entry sooner: with 1 the width becomes 10 when next_
        // reaches 511, with 0 when it reaches 512.
        const unsigned reach = next_ + earlyChange_;
        width_ = reach >= 2048 ? 12 : reach >= 1024 ? 11 : reach >= 512 ? 10 : 9;
    }

    unsigned earlyChange_;
    std::array<std::uint16_t, tableSize> prefix_{};
    std::array<std::uint8_t, tableSize> suffix_{};
    std::array<std::uint8_t, tableSize> first_{};
    std::array<std::uint16_t, tableSize> length_{};
    Pending<tableSize + 1> pending_;
    unsigned next_ = 258;
    unsigned width_ = 9;
    int previous_ = -1;
    std::uint32_t bits_ = 0;
    unsigned bitCount_ = 0;
};

// Full and abbreviated names are both accepted, and LZW only with EarlyChange 0 or 1; any other
// filter gives null, which fails the whole chain.
std::unique_ptr<Decoder> makeDecoder(const DecodeFilter& filter)
{
    const std::string& name = filter.name;
    if (name == "/FlateDecode" || name == "/Fl") {
        return std::make_unique<FlateDecoder>();
    }
    if (name == "/ASCIIHexDecode" || name == "/AHx") {
        return std::make_unique<HexDecoder>();
    }
    if (name == "/ASCII85Decode" || name == "/A85") {
        return std::make_unique<Ascii85Decoder>();
    }
    if (name == "/RunLengthDecode" || name == "/RL") {
        return std::make_unique<RunLengthDecoder>();
    }
    if ((name == "/LZWDecode" || name == "/LZW")
        && (filter.earlyChange == 0 || filter.earlyChange == 1)) {
        return std::make_unique<LzwDecoder>(filter.earlyChange == 1);
    }
    return nullptr;
}

bool isJpeg(const DecodeFilter& filter)
{
    return filter.name == "/DCTDecode" || filter.name == "/DCT";
}

// One decoder and the output it has given that the next one has not taken yet.
struct Stage
{
    std::unique_ptr<Decoder> decoder;
    // Each stage owns 16384 bytes; begin..end is the part the next stage has not read yet.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(16384);
    std::size_t begin = 0;
    std::size_t end = 0;
    // produced counts every byte the stage has ever given and is compared with limit after each
    // pass.
    std::uint64_t produced = 0;
    std::uint64_t limit = 0;
    bool ended = false;

    std::span<const std::uint8_t> unread() const
    {
        return {buffer.data() + begin, end - begin};
    }
};

// Runs each stage once on what the stage before it gave; false when nothing moved.
bool advance(std::vector<Stage>& stages, std::span<const std::uint8_t>& stored)
{
    // Stages run in order within one pass, so output from stage i is offered to stage i+1 in the
    // same pass.
    bool moved = false;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        Stage& stage = stages[i];
        if (stage.ended) {
            continue;
        }
        // A buffer that has been fully read rewinds so its whole room is free again.
        if (stage.begin == stage.end) {
            stage.begin = stage.end = 0;
        }
        const auto input = i == 0 ? stored : stages[i - 1].unread();
        // The first stage sees all stored bytes at once, so its input always counts as ended.
        const bool inputEnds = i == 0 || stages[i - 1].ended;
        const std::span<std::uint8_t> room(
            stage.buffer.data() + stage.end, stage.buffer.size() - stage.end);
        // A full buffer skips the stage until the next stage reads from it.
        if (room.empty()) {
            continue;
        }
        const Step step = stage.decoder->decode(input, room, inputEnds);
        if (i == 0) {
            stored = stored.subspan(step.consumed);
        } else {
            stages[i - 1].begin += step.consumed;
        }
        stage.end += step.produced;
        stage.produced += step.produced;
        // A stage also ends when its input has ended and a call took and gave nothing, which
        // covers decoders that never report an end on truncated data.
        stage.ended =
            step.ended || (inputEnds && step.consumed == input.size() && step.produced == 0);
        moved = moved || step.consumed > 0 || step.produced > 0 || stage.ended;
    }
    return moved;
}

bool anyBeyondLimit(const std::vector<Stage>& stages)
{
    return std::any_of(stages.begin(), stages.end(), [](const Stage& stage) {
        return stage.produced > stage.limit;
    });
}

// Copies what still fits under decodedHeadLength, then marks all the output read, so the last
// stage's buffer never fills and never holds the chain back.
void keepHead(DecodedHead& result, Stage& last)
{
    const auto output = last.unread();
    const std::size_t room = decodedHeadLength - std::min(decodedHeadLength, result.head.size());
    const std::size_t kept = std::min(room, output.size());
    result.head.insert(result.head.end(), output.begin(), output.begin() + kept);
    last.begin = last.end;
}

std::optional<DecodedHead> runChain(
    std::span<const std::uint8_t> stored,
    const std::vector<DecodeFilter>& filters,
    std::uint64_t limit)
{
    std::vector<Stage> stages;
    for (const auto& filter : filters) {
        auto decoder = makeDecoder(filter);
        if (!decoder) {
            return std::nullopt;
        }
        // Text encodings outside a compression make the data in between larger than the result.
        const std::uint64_t inBetween = limit > UINT64_MAX / 4 ? UINT64_MAX : 4 * limit;
        stages.push_back({std::move(decoder)});
        stages.back().limit = inBetween;
    }
    DecodedHead result;
    // With no filters the stored bytes are the result, and a length over the limit gives none.
    if (stages.empty()) {
        result.length = stored.size();
        result.head.assign(
            stored.begin(), stored.begin() + std::min(decodedHeadLength, stored.size()));
        return result.length > limit ? std::nullopt : std::optional(std::move(result));
    }
    // Only the last stage is held to the caller's limit; the stages before it keep four times
    // that.
    stages.back().limit = limit;
    // The loop stops when the last stage ends or nothing moves; a chain that stalls without ending
    // still returns the length it reached.
    while (advance(stages, stored)) {
        if (anyBeyondLimit(stages)) {
            return std::nullopt;
        }
        keepHead(result, stages.back());
        if (stages.back().ended) {
            break;
        }
    }
    // The length counts every byte the last stage gave, including those beyond the kept head.
    result.length = stages.back().produced;
    return result;
}

} // namespace

std::optional<DecodedHead> decodedLengthWithin(
    std::span<const std::uint8_t> stored,
    const std::vector<DecodeFilter>& filters,
    std::uint64_t limit)
{
    // A chain of too many filters, or one with a JPEG filter anywhere but last, gives none;
    // otherwise only the filters before the JPEG run, so the result is the JPEG's own bytes.
    if (filters.size() > maxDecodeFilters) {
        return std::nullopt;
    }
    const auto jpeg = std::find_if(filters.begin(), filters.end(), isJpeg);
    if (jpeg != filters.end() && jpeg + 1 != filters.end()) {
        return std::nullopt;
    }
    // Only bad_alloc is turned into no result; any other exception reaches the caller.
    try {
        return runChain(stored, {filters.begin(), jpeg}, limit);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

namespace
{

std::uint16_t bigEndian16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

} // namespace

std::optional<std::int64_t> jpegSampleLength(std::span<const std::uint8_t> jpeg)
{
    // The image must open with bytes FF D8, and at least four bytes are needed before any marker
    // is read.
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    // The walk needs each marker and its two-byte length in range, and ends with none at the first
    // byte that is not 0xFF.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // A scan or the image's end reached before any frame header means no size is known.
        if (marker == 0xDA || marker == 0xD9) { // start of scan, end of image
            return std::nullopt;
        }
        // A segment's length counts its own two length bytes, so the next marker lies 2+length
        // bytes on.
        const std::size_t length = bigEndian16(jpeg, at + 2);
        const bool isFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame) {
            // A length of at least 8 inside the data guarantees the bytes up to at+9 exist.
            if (length < 8 || at + 2 + length > jpeg.size()) {
                return std::nullopt;
            }
            // The frame header holds height at +5, width at +7 and the component count at +9; for
            // example, 100 × 200 × 3 gives 60,000.
            return std::int64_t{bigEndian16(jpeg, at + 5)} * bigEndian16(jpeg, at + 7)
                   * jpeg[at + 9];
        }
        at += 2 + length;
    }
    return std::nullopt;
}

bool decodingStaysNear(
    std::span<const std::uint8_t> stored,
    const std::vector<DecodeFilter>& filters,
    std::int64_t expectedLength)
{
    if (filters.empty()) {
        return true; // the stored bytes are the samples
    }
    const bool endsInJpeg = isJpeg(filters.back());
    if (filters.size() == 1 && endsInJpeg) {
        // The stored bytes are the JPEG: nothing to decode before reading its header.
        const auto declared = jpegSampleLength(stored);
        // A lone JPEG filter with no readable frame header is accepted.
        return !declared || *declared == expectedLength;
    }
    // For example, an expected length of 1,000,000 allows 3,048,576 decoded bytes before the
    // decoding is refused.
    const auto limit = 2 * static_cast<std::uint64_t>(expectedLength) + (std::uint64_t{1} << 20);
    const auto decoded = decodedLengthWithin(stored, filters, limit);
    if (!decoded) {
        return false;
    }
    // A chain with no JPEG only has to end within the limit; its exact length is not compared with
    // the expected one.
    if (!endsInJpeg) {
        return true;
    }
    // A JPEG decodes to the size its frame header declares, however its dictionary reads.
    const auto declared = jpegSampleLength(decoded->head);
    if (!declared) {
        // The decoding is accepted without a declared size only when the whole decoded data fit in
        // the kept head.
        return decoded->head.size() == decoded->length; // a header past the kept head is unknown
    }
    return *declared == expectedLength;
}

} // namespace skervo
