#pragma once

// A PDF written object by object under chosen numbers, with a classic cross-reference table
// and a trailer whose /Size may be set to anything, honest or not.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace skervo::test
{

class RawPdf
{
public:
    // Adds an object under the number after the highest one so far and returns that number.
    int add(const std::string& body);
    // A stream from its dictionary's entries (without << >> and /Length) and its data.
    int addStream(const std::string& entries, const std::string& data = {});
    // Puts an object under `number` and `generation`; references to it must name both.
    void put(int number, const std::string& body, int generation = 0);
    void putStream(
        int number, const std::string& entries, const std::string& data = {}, int generation = 0);

    // Trailer entries besides /Size, e.g. "/Root 1 0 R".
    std::string trailer = "/Root 1 0 R";
    // Replaces the honest "/Size <highest number + 1>"; an empty text leaves /Size out.
    std::optional<std::string> sizeEntry;

    void write(const std::filesystem::path& path) const;

private:
    struct Object
    {
        std::string body;
        int generation = 0;
    };
    std::map<int, Object> objects_;
};

// The entries of a 2 × 2 grey image dictionary, followed by `extra`.
std::string imageEntries(const std::string& extra = {});
// Four bytes of grey samples for such an image.
std::string imageData();

} // namespace skervo::test
