#pragma once

// Every image XObject and soft mask of an open document, and for each image that a page uses
// the longest side in points of the largest page using it. Reads the document only; changes
// nothing, throws nothing, reports nothing.

#include <cstdint>
#include <map>
#include <set>

namespace skervo
{

class QPDFDocument;

struct ImageUsage
{
    std::set<std::int64_t> imageIDs;
    std::set<std::int64_t> softMaskIDs;
    std::map<std::int64_t, double> displaySizes; // points

    static ImageUsage collect(const QPDFDocument& document);

    friend bool operator==(const ImageUsage&, const ImageUsage&) = default;
};

} // namespace skervo
