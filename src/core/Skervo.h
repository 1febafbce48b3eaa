#pragma once

// The engine's one entry point. `Skervo::compress` turns one input PDF into one new output
// file and returns what it did. It runs synchronously on the calling thread, calls `progress`
// on that thread, and shares no state with other calls, so calls on different threads may run
// at the same time. It throws `SkervoError` for a document that cannot be read or written and
// for identical paths, and std::filesystem::filesystem_error for a failed size lookup,
// removal or copy. A problem with one image never fails the call.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CompressionProfile.h"
#include "ImageCodec.h"

namespace skervo
{

class QPDFDocument;

class SkervoError : public std::exception
{
public:
    enum class Kind
    {
        unreadable,
        writeFailed,
        sameInputAndOutput
    };

    static SkervoError unreadable(std::string message);
    static SkervoError writeFailed(std::string message);
    static SkervoError sameInputAndOutput();

    Kind kind() const noexcept
    {
        return kind_;
    }
    // qpdf's text or the engine's fixed text; empty for sameInputAndOutput.
    const std::string& message() const noexcept
    {
        return message_;
    }
    // The user-facing description, the only text the error offers.
    const std::string& errorDescription() const noexcept
    {
        return description_;
    }
    const char* what() const noexcept override
    {
        return description_.c_str();
    }

    friend bool operator==(const SkervoError& a, const SkervoError& b) noexcept
    {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    SkervoError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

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

private:
    enum class ImageOutcome
    {
        unchanged,
        recompressed,
        downsampled
    };

    struct PixelSize
    {
        std::int64_t width = 0;
        std::int64_t height = 0;

        friend bool operator==(const PixelSize&, const PixelSize&) = default;
    };

    // `image` and `dictionary` are qpdf object handles of `document`.
    void optimizeImages(
        QPDFDocument& document,
        const std::function<void(double)>& progress,
        CompressionResult& result) const;
    ImageOutcome optimizeImage(
        std::uint32_t image,
        QPDFDocument& document,
        std::optional<double> displaySizePoints,
        bool isSoftMask) const;
    // False, with nothing changed, when qpdf could not take the new data.
    static bool writeImage(
        std::uint32_t image,
        std::uint32_t dictionary,
        QPDFDocument& document,
        const std::vector<std::uint8_t>& bytes,
        const std::optional<std::string>& filter,
        PixelSize size);
    static std::optional<RasterImage::Space>
    colorSpace(std::uint32_t dictionary, QPDFDocument& document, bool isSoftMask);
    // The size the image is resampled to, its own when it needs no resampling; none when a
    // target does not fit in 64 bits.
    std::optional<PixelSize>
    targetSize(PixelSize size, std::optional<double> displaySizePoints) const;
    void stripExtras(QPDFDocument& document) const;
};

} // namespace skervo
