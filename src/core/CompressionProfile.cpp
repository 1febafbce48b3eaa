#include "CompressionProfile.h"

#include <functional>

#include <nlohmann/json.hpp>

namespace skervo
{

namespace
{

CompressionProfile makeBuiltIn(
    std::string id,
    std::string name,
    bool optimizeImages,
    double maxImageDPI,
    double jpegQuality,
    bool recompressJPEGs)
{
    return CompressionProfile{
        .id = std::move(id),
        .name = std::move(name),
        .optimizeImages = optimizeImages,
        .maxImageDPI = maxImageDPI,
        .downsampleThreshold = 1.25,
        .jpegQuality = jpegQuality,
        .recompressJPEGs = recompressJPEGs,
        .stripMetadata = true,
        .removeThumbnails = true,
        .removePieceInfo = true,
        .generateObjectStreams = true,
    };
}

} // namespace

const CompressionProfile CompressionProfile::light =
    makeBuiltIn("light", "Light", true, 300, 0.8, false);
const CompressionProfile CompressionProfile::medium =
    makeBuiltIn("medium", "Medium", true, 150, 0.7, true);
const CompressionProfile CompressionProfile::strong =
    makeBuiltIn("strong", "Strong", true, 110, 0.5, true);
const CompressionProfile CompressionProfile::lossless =
    makeBuiltIn("lossless", "Lossless", false, 0, 1.0, true);

std::vector<CompressionProfile> CompressionProfile::builtIn()
{
    return {light, medium, strong, lossless};
}

std::optional<CompressionProfile> CompressionProfile::builtIn(std::string_view id)
{
    for (const auto* profile : {&light, &medium, &strong, &lossless}) {
        if (profile->id == id) {
            return *profile;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const CompressionProfile& profile)
{
    json = nlohmann::json{
        {"id", profile.id},
        {"name", profile.name},
        {"optimizeImages", profile.optimizeImages},
        {"maxImageDPI", profile.maxImageDPI},
        {"downsampleThreshold", profile.downsampleThreshold},
        {"jpegQuality", profile.jpegQuality},
        {"recompressJPEGs", profile.recompressJPEGs},
        {"stripMetadata", profile.stripMetadata},
        {"removeThumbnails", profile.removeThumbnails},
        {"removePieceInfo", profile.removePieceInfo},
        {"generateObjectStreams", profile.generateObjectStreams},
    };
}

namespace
{

// nlohmann's get<bool>() would accept nothing but booleans, and get<std::string>() nothing but
// strings, yet get<double>() also reads booleans; checking the kind keeps decoding strict.
template <typename T>
void readField(const nlohmann::json& json, const char* key, T& field)
{
    const auto& value = json.at(key);
    if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) {
            throw nlohmann::json::type_error::create(
                302, std::string("type must be number, but is ") + value.type_name(), &value);
        }
    }
    field = value.get<T>();
}

} // namespace

void from_json(const nlohmann::json& json, CompressionProfile& profile)
{
    CompressionProfile decoded;
    readField(json, "id", decoded.id);
    readField(json, "name", decoded.name);
    readField(json, "optimizeImages", decoded.optimizeImages);
    readField(json, "maxImageDPI", decoded.maxImageDPI);
    readField(json, "downsampleThreshold", decoded.downsampleThreshold);
    readField(json, "jpegQuality", decoded.jpegQuality);
    readField(json, "recompressJPEGs", decoded.recompressJPEGs);
    readField(json, "stripMetadata", decoded.stripMetadata);
    readField(json, "removeThumbnails", decoded.removeThumbnails);
    readField(json, "removePieceInfo", decoded.removePieceInfo);
    readField(json, "generateObjectStreams", decoded.generateObjectStreams);
    profile = std::move(decoded);
}

} // namespace skervo

namespace
{

void combine(std::size_t& seed, std::size_t value) noexcept
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashReal(double value) noexcept
{
    // Equal values hash alike: -0 == 0.
    return std::hash<double>{}(value == 0 ? 0.0 : value);
}

} // namespace

std::size_t std::hash<skervo::CompressionProfile>::operator()(
    const skervo::CompressionProfile& p) const noexcept
{
    std::size_t seed = 0;
    combine(seed, std::hash<std::string>{}(p.id));
    combine(seed, std::hash<std::string>{}(p.name));
    combine(seed, p.optimizeImages);
    combine(seed, hashReal(p.maxImageDPI));
    combine(seed, hashReal(p.downsampleThreshold));
    combine(seed, hashReal(p.jpegQuality));
    combine(seed, p.recompressJPEGs);
    combine(seed, p.stripMetadata);
    combine(seed, p.removeThumbnails);
    combine(seed, p.removePieceInfo);
    combine(seed, p.generateObjectStreams);
    return seed;
}
