#pragma once

// The settings of one compression. Plain values: copying a profile copies every field.
// The four built-in profiles are constants, safe to read from any thread.
// The keyed form is JSON (to_json / from_json); decoding throws nlohmann's own error
// when a key is missing or holds a value of the wrong type, and encoding throws
// nlohmann::json::out_of_range, naming the field, when a number is a NaN or infinite,
// which JSON cannot carry.
//
// Equality compares texts as Unicode texts: canonically equivalent texts are equal (a
// precomposed letter equals its base letter followed by the combining mark); a text that is
// not valid UTF-8 equals only the very same bytes. Numbers compare numerically (0 equals -0,
// a NaN equals nothing), and equal profiles hash alike.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace skervo
{

struct CompressionProfile
{
    std::string id;
    std::string name;
    bool optimizeImages = false;
    double maxImageDPI = 0;         // pixels per inch; 0 or less: no ceiling
    double downsampleThreshold = 0; // factor on maxImageDPI that triggers resampling
    double jpegQuality = 0;         // 0 to 1
    bool recompressJPEGs = false;
    bool stripMetadata = false;
    bool removeThumbnails = false;
    bool removePieceInfo = false;
    bool generateObjectStreams = false;

    static const CompressionProfile light;
    static const CompressionProfile medium;
    static const CompressionProfile strong;
    static const CompressionProfile lossless;

    // The built-ins in the order light, medium, strong, lossless.
    static std::vector<CompressionProfile> builtIn();
    // A copy of the built-in whose id is exactly `id`, or none.
    static std::optional<CompressionProfile> builtIn(std::string_view id);

    friend bool operator==(const CompressionProfile&, const CompressionProfile&);
};

void to_json(nlohmann::json& json, const CompressionProfile& profile);
void from_json(const nlohmann::json& json, CompressionProfile& profile);

} // namespace skervo

template <>
struct std::hash<skervo::CompressionProfile>
{
    std::size_t operator()(const skervo::CompressionProfile& profile) const noexcept;
};
