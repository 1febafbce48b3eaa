#include "ImageUsage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "QPDFDocument.h"

namespace skervo
{

namespace
{

// How far up the page tree resources and boxes are looked for: the page and 63 ancestors.
constexpr int maxTreeNodes = 64;

// Up to this many numbers the sweep simply asks for each one. Beyond it, asking for numbers
// that hold nothing would take hours for a /Size near the 32-bit limit, so the sweep asks qpdf
// which objects the document holds and looks only at those.
constexpr int directSweepLength = 1 << 18;

using VisitedForms = std::unordered_set<int>;

bool isSubtype(const PdfObject& stream, std::string_view subtype)
{
    return stream.dictionary().value("/Subtype").isName(subtype);
}

// The first non-null value of `key` at the page or up its /Parent chain.
std::optional<PdfObject> inherited(const PdfObject& page, const std::string& key)
{
    PdfObject node = page;
    for (int looked = 1;; ++looked) {
        PdfObject value = node.value(key);
        if (!value.isNull()) {
            return value;
        }
        node = node.value("/Parent");
        if (looked == maxTreeNodes || !node.isDictionary()) {
            return std::nullopt;
        }
    }
}

std::optional<double> longestSide(const PdfObject& page)
{
    auto box = inherited(page, "/CropBox");
    if (!box) {
        box = inherited(page, "/MediaBox");
    }
    if (!box) {
        return std::nullopt;
    }
    std::vector<double> numbers;
    for (const PdfObject& item : box->items()) {
        if (const auto number = item.number()) {
            numbers.push_back(*number);
        }
    }
    if (numbers.size() != 4) {
        return std::nullopt;
    }
    const double side =
        std::max(std::abs(numbers[2] - numbers[0]), std::abs(numbers[3] - numbers[1]));
    if (!(side > 0)) {
        return std::nullopt;
    }
    return side;
}

void raiseDisplaySize(ImageUsage& usage, std::int64_t id, std::optional<double> displaySize)
{
    if (!displaySize) {
        return;
    }
    auto [entry, inserted] = usage.displaySizes.try_emplace(id, *displaySize);
    if (!inserted) {
        entry->second = std::max(entry->second, *displaySize);
    }
}

// Records the soft mask too; it is used wherever its image is.
void addImage(ImageUsage& usage, const PdfObject& image, std::optional<double> displaySize)
{
    const int id = image.objectID();
    if (id <= 0) {
        return;
    }
    usage.imageIDs.insert(id);
    raiseDisplaySize(usage, id, displaySize);
    const PdfObject mask = image.dictionary().value("/SMask");
    if (!mask.isStream()) {
        return;
    }
    const int maskID = mask.objectID();
    if (maskID <= 0) {
        return;
    }
    usage.softMaskIDs.insert(maskID);
    usage.imageIDs.insert(maskID);
    raiseDisplaySize(usage, maskID, displaySize);
}

// Walks the forms with a work list rather than by recursion, so that a long chain of nested
// forms cannot exhaust the call stack. Which forms are reached, and so the result, does not
// depend on the order in which they are visited.
void scan(
    ImageUsage& usage,
    const PdfObject& resources,
    std::optional<double> displaySize,
    VisitedForms& visitedForms)
{
    std::vector<PdfObject> pending{resources};
    while (!pending.empty()) {
        const PdfObject current = std::move(pending.back());
        pending.pop_back();
        const PdfObject xobjects = current.value("/XObject");
        if (!xobjects.isDictionary()) {
            continue;
        }
        for (const std::string& key : xobjects.keys()) {
            const PdfObject xobject = xobjects.value(key);
            if (!xobject.isStream()) {
                continue;
            }
            if (isSubtype(xobject, "/Image")) {
                addImage(usage, xobject, displaySize);
            } else if (isSubtype(xobject, "/Form")) {
                if (!visitedForms.insert(xobject.objectID()).second) {
                    continue;
                }
                PdfObject formResources = xobject.dictionary().value("/Resources");
                if (formResources.isDictionary()) {
                    pending.push_back(std::move(formResources));
                }
            }
        }
    }
}

void scanPages(ImageUsage& usage, const QPDFDocument& document)
{
    for (const PdfObject& page : document.pages()) {
        const auto displaySize = longestSide(page);
        VisitedForms visitedForms;
        if (const auto resources = inherited(page, "/Resources")) {
            scan(usage, *resources, displaySize, visitedForms);
        }
    }
}

// The highest object number the sweep asks for: /Size − 1, object 1 alone when /Size is
// missing or below 3, and never beyond the largest 32-bit object number.
int lastSweptNumber(const QPDFDocument& document)
{
    const auto size = document.trailer().value("/Size").integer();
    if (!size || *size < 3) {
        return 1;
    }
    return static_cast<int>(std::min<std::int64_t>(*size - 1, std::numeric_limits<int>::max()));
}

std::vector<int> numbersUpTo(int last)
{
    std::vector<int> numbers(static_cast<std::size_t>(std::max(last, 0)));
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

// The numbers from 1 to `last` that the sweep asks for. Numbers that qpdf does not hold read
// as null and add nothing, so leaving them out above the direct sweep changes no result. When
// qpdf cannot list what it holds, the numbers within the direct sweep's reach stand in.
std::vector<int> sweptNumbers(const QPDFDocument& document, int last)
{
    if (last <= directSweepLength) {
        return numbersUpTo(last);
    }
    auto held = document.objectNumbers();
    std::vector<int> numbers = held ? std::move(*held) : numbersUpTo(directSweepLength);
    std::erase_if(numbers, [last](int number) { return number < 1 || number > last; });
    return numbers;
}

// Finds the images that no page names, such as those of annotations, patterns, Type 3 fonts
// or of nothing at all. Each object's handle ends with its step.
void sweepObjects(ImageUsage& usage, const QPDFDocument& document)
{
    for (int number : sweptNumbers(document, lastSweptNumber(document))) {
        const PdfObject object = document.object(number);
        if (object.isStream() && isSubtype(object, "/Image")) {
            addImage(usage, object, std::nullopt);
        }
    }
}

} // namespace

ImageUsage ImageUsage::collect(const QPDFDocument& document)
{
    ImageUsage usage;
    scanPages(usage, document);
    sweepObjects(usage, document);
    return usage;
}

} // namespace skervo
