/*
 * Counts what a stack of zlib inflaters would produce without keeping it. inflatesBeyond builds
 * one inflater per level and hands them to an InflateChain. The chain pushes input into level 0
 * through a 16 KiB buffer, passes each level's output into the next, and only adds the last
 * level's bytes to a running total. Counting stops once the total passes the limit, or once any
 * level ends its stream or reports an error.
 */
#include "FlateLimit.h"

#include <algorithm>
#include <array>
#include <memory>
#include <zlib.h>

namespace skervo
{

namespace
{

struct InflateEnd
{
    void operator()(z_stream* stream) const noexcept
    {
        inflateEnd(stream);
        delete stream;
    }
};
using Inflater = std::unique_ptr<z_stream, InflateEnd>;

Inflater makeInflater()
{
    auto* stream = new z_stream{};
    // On failure the raw stream is deleted directly, since InflateEnd would call inflateEnd on a
    // stream never initialised.
    if (inflateInit(stream) != Z_OK) {
        delete stream;
        return nullptr;
    }
    return Inflater(stream);
}

// Feeds each level's output into the next one and counts what the last level produces.
class InflateChain
{
public:
    InflateChain(std::vector<Inflater> levels, std::uint64_t limit)
        : levels_(std::move(levels))
        , limit_(limit)
    {}

    bool exceeded() const noexcept
    {
        return exceeded_;
    }

    // False once counting can stop: the limit is passed, a level ended or failed.
    bool push(std::size_t level, const std::uint8_t* input, std::size_t length)
    {
        z_stream& stream = *levels_[level];
        stream.next_in = const_cast<Bytef*>(input);
        stream.avail_in = static_cast<uInt>(length);
        std::array<std::uint8_t, 16384> output;
        // Loops while input remains or the buffer came back full, since a full buffer may leave
        // output pending inside zlib.
        do {
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(output.size());
            const int code = inflate(&stream, Z_NO_FLUSH);
            const std::size_t produced = output.size() - stream.avail_out;
            if (!deliver(level, output.data(), produced)) {
                return false;
            }
            // Z_BUF_ERROR only means no progress this call; Z_STREAM_END stops counting, so bytes
            // after a stream's end are never counted.
            if (code == Z_STREAM_END || (code != Z_OK && code != Z_BUF_ERROR)) {
                return false;
            }
            if (produced == 0 && stream.avail_in == 0) {
                break;
            }
        } while (stream.avail_in > 0 || stream.avail_out == 0);
        return true;
    }

private:
    bool deliver(std::size_t level, const std::uint8_t* bytes, std::size_t length)
    {
        if (level + 1 < levels_.size()) {
            // Recursion goes one level deeper per filter; empty output is not passed on.
            return length == 0 || push(level + 1, bytes, length);
        }
        total_ += length;
        // With limit 100, a total going from 96 to 112 sets exceeded and stops the chain.
        exceeded_ = total_ > limit_;
        return !exceeded_;
    }

    std::vector<Inflater> levels_;
    std::uint64_t limit_;
    std::uint64_t total_ = 0;
    bool exceeded_ = false;
};

} // namespace

bool inflatesBeyond(const std::vector<std::uint8_t>& data, std::size_t levels, std::uint64_t limit)
{
    if (levels == 0) {
        // With no levels, the stored bytes themselves are the decoded length.
        return data.size() > limit;
    }
    std::vector<Inflater> inflaters;
    for (std::size_t i = 0; i < levels; ++i) {
        auto inflater = makeInflater();
        if (!inflater) {
            // An inflater that cannot be set up counts as not exceeding.
            return false;
        }
        inflaters.push_back(std::move(inflater));
    }
    InflateChain chain(std::move(inflaters), limit);
    // zlib takes at most 4 GiB per call; feed in slices so any length works.
    constexpr std::size_t slice = std::size_t{1} << 30;
    for (std::size_t at = 0; at < data.size(); at += slice) {
        const std::size_t length = std::min(slice, data.size() - at);
        if (!chain.push(0, data.data() + at, length)) {
            break;
        }
    }
    return chain.exceeded();
}

} // namespace skervo
