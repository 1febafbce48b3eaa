/*
 * RawPdf keeps object bodies in a map ordered by number. add and addStream take the number after
 * the highest so far, while put and putStream store under a chosen number. write emits the objects
 * in ascending order, records each byte offset, then builds the cross-reference table and trailer
 * from those offsets. imageEntries and imageData supply a tiny grey image stream.
 */
#include "UsageFixtures.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace skervo::test
{

int RawPdf::add(const std::string& body)
{
    // Gaps are not filled: with objects 1, 2 and 5 the next number is 6, and an empty map starts
    // at 1.
    const int number = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
    put(number, body);
    return number;
}

int RawPdf::addStream(const std::string& entries, const std::string& data)
{
    const int number = objects_.empty() ? 1 : objects_.rbegin()->first + 1;
    putStream(number, entries, data);
    return number;
}

void RawPdf::put(int number, const std::string& body, int generation)
{
    // Putting a number again replaces the earlier body and generation.
    objects_[number] = {body, generation};
}

void RawPdf::putStream(
    int number, const std::string& entries, const std::string& data, int generation)
{
    // /Length counts only the data bytes, not the newlines around them.
    put(number,
        "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data
            + "\nendstream",
        generation);
}

namespace
{

std::string xrefEntry(long long offset, int generation, char kind)
{
    char entry[21];
    std::snprintf(entry, sizeof entry, "%010lld %05d %c\r\n", offset, generation, kind);
    return entry;
}

} // namespace

void RawPdf::write(const std::filesystem::path& path) const
{
    std::string text = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, long long> offsets;
    for (const auto& [number, object] : objects_) {
        // The text so far is exactly the bytes before this "N G obj" line, so its size is the
        // object's offset.
        offsets[number] = static_cast<long long>(text.size());
        text += std::to_string(number) + " " + std::to_string(object.generation) + " obj\n"
                + object.body + "\nendobj\n";
    }
    const auto xrefOffset = text.size();
    // Subsections of consecutive numbers, the free head of the list first.
    offsets[0] = -1;
    text += "xref\n";
    for (auto run = offsets.begin(); run != offsets.end();) {
        auto end = run;
        int count = 0;
        // A subsection ends at the first gap: keys 0, 1, 2, 5 give headers "0 3" and then "5 1".
        while (end != offsets.end() && end->first == run->first + count) {
            ++end;
            ++count;
        }
        text += std::to_string(run->first) + " " + std::to_string(count) + "\n";
        for (; run != end; ++run) {
            text += run->first == 0
                        ? xrefEntry(0, 65535, 'f')
                        : xrefEntry(run->second, objects_.at(run->first).generation, 'n');
        }
    }
    const int highest = objects_.empty() ? 0 : objects_.rbegin()->first;
    const std::string size = sizeEntry ? *sizeEntry : "/Size " + std::to_string(highest + 1);
    text += "trailer\n<< " + size + " " + trailer + " >>\nstartxref\n" + std::to_string(xrefOffset)
            + "\n%%EOF\n";
    std::ofstream out(path, std::ios::binary);
    out << text;
    // The stream is checked after writing, so a failed open or write throws.
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

std::string imageEntries(const std::string& extra)
{
    return "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
           "/BitsPerComponent 8 "
           + extra;
}

std::string imageData()
{
    // 2 × 2 samples at 8 bits per component take four bytes.
    return std::string(4, '\x80');
}

} // namespace skervo::test
