/*
 * Checks the CompressionProfile value type through its public surface: the four built-in constants
 * and their settings, builtIn() and its lookup by id, copying, equality with std::hash, and the
 * nlohmann::json conversion in both directions. Most tests start from a built-in constant, change
 * one field and check a single rule, so a failure points at that field and that rule. Wherever two
 * profiles must compare equal, the tests also require equal hashes, while unequal profiles are
 * only required to compare unequal. The JSON tests go through to_json and
 * get<CompressionProfile>(), both in memory and through dump and parse.
 */
#include "CompressionProfile.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace skervo
{
namespace
{

using nlohmann::json;

// The values that differ between profiles sit in the table; the settings every built-in shares are
// checked as constants inside the loop, so a built-in that drops one of them fails with its id
// attached.
TEST(CompressionProfileTest, BuiltInsHoldTheirSettings)
{
    struct Expected
    {
        // A reference to the constant itself, so the test reads the static profile and not a copy
        // made for the table.
        const CompressionProfile& profile;
        const char* id;
        const char* name;
        bool optimizeImages;
        double maxImageDPI;
        double jpegQuality;
        bool recompressJPEGs;
    };
    const Expected table[] = {
        {CompressionProfile::light, "light", "Light", true, 300, 0.8, false},
        {CompressionProfile::medium, "medium", "Medium", true, 150, 0.7, true},
        {CompressionProfile::strong, "strong", "Strong", true, 110, 0.5, true},
        {CompressionProfile::lossless, "lossless", "Lossless", false, 0, 1.0, true},
    };
    for (const auto& e : table) {
        // Every failure in this pass is labelled with the profile's id.
        SCOPED_TRACE(e.id);
        EXPECT_EQ(e.profile.id, e.id);
        EXPECT_EQ(e.profile.name, e.name);
        EXPECT_EQ(e.profile.optimizeImages, e.optimizeImages);
        EXPECT_EQ(e.profile.maxImageDPI, e.maxImageDPI);
        // 1.25 is shared by every built-in, whatever its resolution or quality.
        EXPECT_EQ(e.profile.downsampleThreshold, 1.25);
        EXPECT_EQ(e.profile.jpegQuality, e.jpegQuality);
        EXPECT_EQ(e.profile.recompressJPEGs, e.recompressJPEGs);
        // All four built-ins strip metadata, thumbnails and piece info and write object streams,
        // lossless included.
        EXPECT_TRUE(e.profile.stripMetadata);
        EXPECT_TRUE(e.profile.removeThumbnails);
        EXPECT_TRUE(e.profile.removePieceInfo);
        EXPECT_TRUE(e.profile.generateObjectStreams);
    }
}

TEST(CompressionProfileTest, BuiltInListIsLightMediumStrongLossless)
{
    const auto list = CompressionProfile::builtIn();
    // ASSERT rather than EXPECT, so the indexing below never runs past a shorter list.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], CompressionProfile::light);
    EXPECT_EQ(list[1], CompressionProfile::medium);
    EXPECT_EQ(list[2], CompressionProfile::strong);
    EXPECT_EQ(list[3], CompressionProfile::lossless);
}

TEST(CompressionProfileTest, BuiltInByIdMatchesTheIdExactly)
{
    for (const auto& profile : CompressionProfile::builtIn()) {
        // Each built-in is found by its own id and comes back equal to the constant.
        EXPECT_EQ(CompressionProfile::builtIn(profile.id), profile);
    }
    // The lookup is exact: other letter case, surrounding spaces and a display name in place of an
    // id all give nullopt.
    for (const char* text : {"Medium", " medium", "medium ", "MEDIUM", "", "Light"}) {
        EXPECT_EQ(CompressionProfile::builtIn(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(CompressionProfileTest, ChangingACopyLeavesTheConstantsAlone)
{
    // A copy is an independent value: renaming it leaves its id, the constant and the list
    // builtIn() returns unchanged.
    auto copy = CompressionProfile::medium;
    copy.name = "Renamed";
    EXPECT_EQ(copy.id, "medium");
    // Renaming alone makes the copy unequal, so the name takes part in equality even though the id
    // still matches.
    EXPECT_NE(copy, CompressionProfile::medium);
    EXPECT_EQ(CompressionProfile::medium.name, "Medium");
    EXPECT_EQ(CompressionProfile::builtIn()[1].name, "Medium");

    // The list is a value too: changing an element here does not reach the list a later call
    // returns.
    auto list = CompressionProfile::builtIn();
    list[1].jpegQuality = 0.1;
    EXPECT_EQ(CompressionProfile::builtIn()[1], CompressionProfile::medium);
}

TEST(CompressionProfileTest, EveryFieldTakesPartInEquality)
{
    const auto base = CompressionProfile::light;
    // One change per field, eleven in all, the same count as the keys of the JSON form; each
    // change cannot leave the value as it was, e.g. halving 0.8 or adding 1 to 300.
    const std::function<void(CompressionProfile&)> changes[] = {
        [](auto& p) { p.id = "other"; },
        [](auto& p) { p.name = "Other"; },
        [](auto& p) { p.optimizeImages = !p.optimizeImages; },
        [](auto& p) { p.maxImageDPI += 1; },
        [](auto& p) { p.downsampleThreshold += 1; },
        [](auto& p) { p.jpegQuality /= 2; },
        [](auto& p) { p.recompressJPEGs = !p.recompressJPEGs; },
        [](auto& p) { p.stripMetadata = !p.stripMetadata; },
        [](auto& p) { p.removeThumbnails = !p.removeThumbnails; },
        [](auto& p) { p.removePieceInfo = !p.removePieceInfo; },
        [](auto& p) { p.generateObjectStreams = !p.generateObjectStreams; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        auto changed = base;
        changes[i](changed);
        // The index is printed from one, so "field 3" is the third lambda, the one that flips
        // optimizeImages.
        EXPECT_NE(changed, base) << "field " << i + 1;
    }
}

TEST(CompressionProfileTest, ZeroEqualsNegativeZeroAndHashesAlike)
{
    // The two profiles differ only in the sign of a zero, which == on doubles ignores; the hash
    // must ignore it too, or equal profiles would land in different buckets.
    auto positive = CompressionProfile::lossless;
    auto negative = CompressionProfile::lossless;
    positive.maxImageDPI = 0.0;
    negative.maxImageDPI = -0.0;
    negative.jpegQuality = 1.0;
    EXPECT_EQ(positive, negative);
    std::hash<CompressionProfile> hash;
    EXPECT_EQ(hash(positive), hash(negative));
}

TEST(CompressionProfileTest, NaNEqualsNothingNotEvenItself)
{
    auto profile = CompressionProfile::strong;
    // A NaN field makes a profile unequal even to itself, so equality compares the doubles' values
    // and does not count the same object as equal.
    profile.jpegQuality = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(profile == profile);
    EXPECT_TRUE(profile != profile);
}

TEST(CompressionProfileTest, TextsCompareAsUnicodeTexts)
{
    // One pair of texts and whether they must compare equal; each pair is tried in both text
    // fields.
    struct Case
    {
        const char* what;
        std::string left;
        std::string right;
        bool equal;
    };
    // Equal rows are canonically equivalent Unicode forms; unequal rows differ in case, in a mark,
    // or only under compatibility equivalence, and ill-formed bytes compare as the bytes they are,
    // not as replacement characters.
    const Case table[] = {
        {"precomposed and combining", "Caf\u00e9", "Cafe\u0301", true},
        {"combining marks in either order", "a\u0323\u0301", "a\u0301\u0323", true},
        {"a singleton decomposition", "\u212a", "K", true},
        {"letter case", "Caf\u00e9", "caf\u00e9", false},
        {"a mark missing", "Caf\u00e9", "Cafe", false},
        {"compatibility only", "\ufb01", "fi", false},
        // ICU would read both ill-formed bytes as U+FFFD.
        {"two ill-formed bytes", "a\xff", "a\xfe", false},
        {"ill-formed and U+FFFD", "a\xff", "a\ufffd", false},
        {"a lone surrogate and U+FFFD", "\xed\xa0\x80", "\ufffd", false},
        {"the same ill-formed bytes", "e\xcc\x81\xff", "e\xcc\x81\xff", true},
    };
    const std::hash<CompressionProfile> hash;
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        // Pointers to members run the same table over id and over name, the two std::string
        // fields.
        for (const auto field : {&CompressionProfile::id, &CompressionProfile::name}) {
            auto left = CompressionProfile::light;
            auto right = CompressionProfile::light;
            left.*field = c.left;
            right.*field = c.right;
            // Both orders, so a comparison that treats its two sides differently fails.
            EXPECT_EQ(left == right, c.equal);
            EXPECT_EQ(right == left, c.equal);
            // Equal profiles must hash alike; unequal ones may still collide, so no hash check is
            // made for them.
            if (c.equal) {
                EXPECT_EQ(hash(left), hash(right));
            }
        }
    }
}

TEST(CompressionProfileTest, EqualProfilesHashAlike)
{
    std::hash<CompressionProfile> hash;
    for (const auto& profile : CompressionProfile::builtIn()) {
        auto copy = profile;
        // A copy hashes like its original, for each built-in.
        EXPECT_EQ(hash(copy), hash(profile));
    }
    // One pair that must differ, a check that the hash depends on the contents at all; fixed
    // constants like these are expected not to collide.
    EXPECT_NE(hash(CompressionProfile::light), hash(CompressionProfile::medium));
}

TEST(CompressionProfileTest, KeyedFormRoundTripsUnderTheFieldNames)
{
    // Assignment to json goes through to_json; the result is an object with one key per field,
    // each named as its field is.
    const json encoded = CompressionProfile::light;
    EXPECT_EQ(encoded.size(), 11u);
    EXPECT_EQ(encoded.at("id"), "light");
    EXPECT_EQ(encoded.at("name"), "Light");
    EXPECT_EQ(encoded.at("maxImageDPI"), 300.0);
    EXPECT_EQ(encoded.at("recompressJPEGs"), false);
    EXPECT_EQ(encoded.at("generateObjectStreams"), true);
    for (const auto& profile : CompressionProfile::builtIn()) {
        // Each built-in comes back unchanged from the json value and from its dumped text, so
        // every number survives being printed and parsed.
        EXPECT_EQ(json(profile).get<CompressionProfile>(), profile);
        EXPECT_EQ(json::parse(json(profile).dump()).get<CompressionProfile>(), profile);
    }
}

TEST(CompressionProfileTest, EncodingFailsOnANumberThatIsNotFinite)
{
    // Each double field in turn gets NaN and both infinities, none of which JSON text has a number
    // for.
    const std::pair<const char*, double CompressionProfile::*> fields[] = {
        {"maxImageDPI", &CompressionProfile::maxImageDPI},
        {"downsampleThreshold", &CompressionProfile::downsampleThreshold},
        {"jpegQuality", &CompressionProfile::jpegQuality},
    };
    const double values[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
    };
    for (const auto& [key, field] : fields) {
        for (const double value : values) {
            auto profile = CompressionProfile::medium;
            profile.*field = value;
            // A sentinel: after the throw the target must still hold it, so a failed encoding
            // leaves no partial object behind.
            json encoded = "untouched";
            try {
                to_json(encoded, profile);
                ADD_FAILURE() << key << " = " << value << " was encoded";
            } catch (const json::out_of_range& error) {
                // The message must name the offending key, e.g. "jpegQuality", so the bad field
                // can be found from the error alone.
                EXPECT_NE(std::string(error.what()).find(key), std::string::npos) << error.what();
            }
            EXPECT_EQ(encoded, "untouched");
        }
    }
}

TEST(CompressionProfileTest, ExtremeFiniteNumbersRoundTripThroughText)
{
    // The largest double, the smallest denormal and the most negative double; the round trip
    // through dump and parse must return the same values, so the text must carry enough digits.
    auto profile = CompressionProfile::light;
    profile.maxImageDPI = std::numeric_limits<double>::max();
    profile.downsampleThreshold = std::numeric_limits<double>::denorm_min();
    profile.jpegQuality = std::numeric_limits<double>::lowest();
    EXPECT_EQ(json::parse(json(profile).dump()).get<CompressionProfile>(), profile);
}

TEST(CompressionProfileTest, DecodingIgnoresOtherKeysAndReadsIntegersAsReals)
{
    json encoded = CompressionProfile::medium;
    // A key that is not a field is ignored rather than refused.
    encoded["twelfth"] = "ignored";
    // An integer where a double is stored is read as that double, 150 as 150.0.
    encoded["maxImageDPI"] = 150;
    EXPECT_EQ(encoded.get<CompressionProfile>(), CompressionProfile::medium);
}

TEST(CompressionProfileTest, DecodingFailsOnAMissingKey)
{
    const json complete = CompressionProfile::light;
    // Each of the eleven keys is removed in turn from a complete object; every one is required,
    // and the error is json::out_of_range, the type nlohmann gives for a missing key.
    for (const auto& entry : complete.items()) {
        json encoded = complete;
        encoded.erase(entry.key());
        EXPECT_THROW(encoded.get<CompressionProfile>(), json::out_of_range) << entry.key();
    }
}

TEST(CompressionProfileTest, DecodingFailsOnAValueOfTheWrongType)
{
    // No value is converted across JSON types: a numeric string, a bool, null, or a number where a
    // bool is due all give type_error.
    const std::pair<const char*, json> table[] = {
        {"maxImageDPI", "150"},
        {"jpegQuality", true},
        {"downsampleThreshold", nullptr},
        {"id", 1},
        {"name", json::array()},
        {"optimizeImages", 1},
        {"stripMetadata", "true"},
        {"generateObjectStreams", 0.0},
    };
    for (const auto& [key, value] : table) {
        json encoded = CompressionProfile::light;
        encoded[key] = value;
        EXPECT_THROW(encoded.get<CompressionProfile>(), json::type_error) << key;
    }
    // A top-level array instead of an object is refused with type_error as well.
    EXPECT_THROW(json::array().get<CompressionProfile>(), json::type_error);
}

} // namespace
} // namespace skervo
