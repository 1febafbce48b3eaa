/*
 * Defines the four built-in compression profiles, the equality and hashing of profiles, and their
 * JSON encoding and decoding. Ids and names count as equal when their bytes match or when both are
 * valid UTF-8 with the same NFC form. Every other field must match exactly. The hash follows the
 * same rule, so equal profiles always hash alike. Encoding refuses non-finite numbers, and
 * decoding insists on each field's JSON kind and changes the target only when every field reads.
 */
#include "CompressionProfile.h"

#include <climits>
#include <cmath>
#include <functional>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

namespace skervo
{

namespace
{

// Every built-in shares a downsample threshold of 1.25 and turns on all four cleanup flags; only
// the id, name, image switch, DPI, JPEG quality and recompression differ between calls.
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

// The built-ins are namespace-scope constants built during static initialization; lossless alone
// turns image optimization off, with a DPI of 0 and a quality of 1.0.
const CompressionProfile CompressionProfile::light =
    makeBuiltIn("light", "Light", true, 300, 0.8, false);
const CompressionProfile CompressionProfile::medium =
    makeBuiltIn("medium", "Medium", true, 150, 0.7, true);
const CompressionProfile CompressionProfile::strong =
    makeBuiltIn("strong", "Strong", true, 110, 0.5, true);
const CompressionProfile CompressionProfile::lossless =
    makeBuiltIn("lossless", "Lossless", false, 0, 1.0, true);

// Returns copies in a fixed order (light, medium, strong, lossless), the same order the lookup by
// id searches.
std::vector<CompressionProfile> CompressionProfile::builtIn()
{
    return {light, medium, strong, lossless};
}

namespace
{

// U8_NEXT moves `at` past one sequence and sets `character` negative when that sequence is
// ill-formed, so a single bad sequence anywhere rejects the whole text; an empty text is valid.
bool isValidUTF8(std::string_view text)
{
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 character = 0;
        U8_NEXT(text.data(), at, length, character);
        if (character < 0) {
            return false;
        }
    }
    return true;
}

// The canonical composed form of a UTF-8 text, or none when the bytes are not valid UTF-8:
// ICU reads every ill-formed sequence as U+FFFD, which would make different bytes alike.
std::optional<icu::UnicodeString> canonicalForm(std::string_view text)
{
    // ICU takes lengths as int32_t, so a longer text is refused rather than cut short.
    if (text.size() > INT32_MAX || !isValidUTF8(text)) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The NFC instance belongs to ICU and is shared, so it is never deleted here.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    const auto decoded = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString normalized = nfc->normalize(decoded, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return normalized;
}

// Byte-equal texts match at once, even invalid ones; otherwise both must be valid with equal NFC
// forms. For example, "é" as one code point matches "e" followed by a combining acute accent, but
// two different invalid byte strings never match.
bool sameText(std::string_view left, std::string_view right)
{
    if (left == right) {
        return true;
    }
    const auto leftForm = canonicalForm(left);
    const auto rightForm = canonicalForm(right);
    return leftForm && rightForm && *leftForm == *rightForm;
}

// Alike for equal texts: a valid text hashes by its canonical form, any other by its bytes.
std::size_t hashText(std::string_view text) noexcept
{
    // Hashing the composed UTF-8 rather than the raw bytes keeps the hash in step with sameText:
    // texts it calls equal hash alike.
    if (const auto form = canonicalForm(text)) {
        std::string composed;
        form->toUTF8String(composed);
        return std::hash<std::string>{}(composed);
    }
    return std::hash<std::string_view>{}(text);
}

} // namespace

// Ids and names compare by canonical form; reals compare with plain ==, so -0 equals 0.
bool operator==(const CompressionProfile& left, const CompressionProfile& right)
{
    return sameText(left.id, right.id) && sameText(left.name, right.name)
           && left.optimizeImages == right.optimizeImages && left.maxImageDPI == right.maxImageDPI
           && left.downsampleThreshold == right.downsampleThreshold
           && left.jpegQuality == right.jpegQuality && left.recompressJPEGs == right.recompressJPEGs
           && left.stripMetadata == right.stripMetadata
           && left.removeThumbnails == right.removeThumbnails
           && left.removePieceInfo == right.removePieceInfo
           && left.generateObjectStreams == right.generateObjectStreams;
}

// Matches by sameText, so an id whose NFC form equals a built-in's id finds it; an unknown id
// gives none, with no fallback.
std::optional<CompressionProfile> CompressionProfile::builtIn(std::string_view id)
{
    for (const auto* profile : {&light, &medium, &strong, &lossless}) {
        if (sameText(profile->id, id)) {
            return *profile;
        }
    }
    return std::nullopt;
}

namespace
{

// JSON has no NaN or infinity; nlohmann would write null, which no decoder takes back.
void requireFinite(const char* key, double value)
{
    if (std::isfinite(value)) {
        return;
    }
    // Positive infinity fails `value > 0` only when it is negative, so negative infinity reaches
    // the last branch; for example, an infinite jpegQuality is reported as "jpegQuality is
    // infinite; …".
    const char* what = std::isnan(value) ? "a NaN" : value > 0 ? "infinite" : "negative infinite";
    throw nlohmann::json::out_of_range::create(
        407,
        std::string(key) + " is " + what + "; a profile's numbers must be finite to be encoded",
        nullptr);
}

} // namespace

// All three reals are checked before anything is assigned, so a throw leaves `json` as it was.
void to_json(nlohmann::json& json, const CompressionProfile& profile)
{
    requireFinite("maxImageDPI", profile.maxImageDPI);
    requireFinite("downsampleThreshold", profile.downsampleThreshold);
    requireFinite("jpegQuality", profile.jpegQuality);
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
    // at() throws when the key is missing; keys with no matching field are never read, so extra
    // keys are ignored.
    const auto& value = json.at(key);
    if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) {
            throw nlohmann::json::type_error::create(
                302, std::string("type must be number, but is ") + value.type_name(), &value);
        }
    }
    // For bool and std::string, get<T>() itself throws on a wrong kind.
    field = value.get<T>();
}

} // namespace

void from_json(const nlohmann::json& json, CompressionProfile& profile)
{
    // Reading into a local means a throw on any field leaves `profile` untouched; the order of the
    // reads decides which error is reported first.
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
    // Each field is mixed into the seed in turn, so the same values placed in different fields
    // give different results.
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
    // Fields are fed in the same order and under the same text rule that operator== uses, so equal
    // profiles hash alike; each bool enters as 0 or 1.
    std::size_t seed = 0;
    combine(seed, skervo::hashText(p.id));
    combine(seed, skervo::hashText(p.name));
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
