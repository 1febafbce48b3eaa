#pragma once

// The engine's one entry point. `Skervo::compress` turns one input PDF into one new output
// file and returns what it did. It runs synchronously on the calling thread, calls `progress`
// on that thread, and shares no state with other calls, so calls on different threads may run
// at the same time. Large images are decoded and encoded by a few threads of the call's own,
// each reading the input file again; they end before the call returns. It throws `SkervoError`
// for a document that cannot be read or written and for identical paths, and
// std::filesystem::filesystem_error for a failed size lookup, removal or copy. A problem with
// one image never fails the call.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "CompressionProfile.h"
#include "SkervoError.h"

namespace skervo
{

struct CompressionResult
{
    std::filesystem::path input;
    std::filesystem::path output;
    std::int64_t originalSize = 0;
    std::int64_t compressedSize = 0;
    std::int64_t imagesFound = 0;
    std::int64_t imagesRecompressed = 0;
    std::int64_t imagesDownsampled = 0;
    bool keptOriginal = false;

    std::int64_t savedBytes() const noexcept
    {
        return originalSize - compressedSize;
    }
    double savedFraction() const noexcept
    {
        if (originalSize <= 0) {
            return 0;
        }
        return static_cast<double>(originalSize - compressedSize)
               / static_cast<double>(originalSize);
    }

    friend bool operator==(const CompressionResult&, const CompressionResult&) = default;
};

class Skervo
{
public:
    explicit Skervo(CompressionProfile profile);

    CompressionResult compress(
        const std::filesystem::path& input,
        const std::filesystem::path& output,
        std::optional<std::string> password = std::nullopt,
        std::function<void(double)> progress = {}) const;

    CompressionProfile profile;
};

} // namespace skervo
