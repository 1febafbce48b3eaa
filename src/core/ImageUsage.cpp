#include "ImageUsage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <qpdf/qpdf-c.h>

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

bool hasName(qpdf_data q, qpdf_oh object, std::string_view name)
{
    if (!qpdf_oh_is_name(q, object)) {
        return false;
    }
    const char* text = qpdf_oh_get_name(q, object);
    return text != nullptr && std::string_view(text) == name;
}

bool isSubtype(qpdf_data q, qpdf_oh stream, std::string_view subtype)
{
    return hasName(q, qpdf_oh_get_key(q, qpdf_oh_get_dict(q, stream), "/Subtype"), subtype);
}

// The first non-null value of `key` at the page or up its /Parent chain.
std::optional<qpdf_oh> inherited(qpdf_data q, qpdf_oh page, const char* key)
{
    qpdf_oh node = page;
    for (int looked = 1;; ++looked) {
        const qpdf_oh value = qpdf_oh_get_key(q, node, key);
        if (!qpdf_oh_is_null(q, value)) {
            return value;
        }
        node = qpdf_oh_get_key(q, node, "/Parent");
        if (looked == maxTreeNodes || !qpdf_oh_is_dictionary(q, node)) {
            return std::nullopt;
        }
    }
}

std::optional<double> longestSide(const QPDFDocument& document, qpdf_oh page)
{
    const auto q = document.handle();
    auto box = inherited(q, page, "/CropBox");
    if (!box) {
        box = inherited(q, page, "/MediaBox");
    }
    if (!box) {
        return std::nullopt;
    }
    std::vector<double> numbers;
    for (qpdf_oh item : document.array(*box)) {
        if (qpdf_oh_is_number(q, item)) {
            numbers.push_back(qpdf_oh_get_numeric_value(q, item));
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
void addImage(ImageUsage& usage, qpdf_data q, qpdf_oh image, std::optional<double> displaySize)
{
    const int id = qpdf_oh_get_object_id(q, image);
    if (id <= 0) {
        return;
    }
    usage.imageIDs.insert(id);
    raiseDisplaySize(usage, id, displaySize);
    const qpdf_oh mask = qpdf_oh_get_key(q, qpdf_oh_get_dict(q, image), "/SMask");
    if (!qpdf_oh_is_stream(q, mask)) {
        return;
    }
    const int maskID = qpdf_oh_get_object_id(q, mask);
    if (maskID <= 0) {
        return;
    }
    usage.softMaskIDs.insert(maskID);
    usage.imageIDs.insert(maskID);
    raiseDisplaySize(usage, maskID, displaySize);
}

// qpdf holds one key iteration per document, so the keys are taken before any is looked at.
std::vector<std::string> keysOf(qpdf_data q, qpdf_oh dictionary)
{
    std::vector<std::string> keys;
    qpdf_oh_begin_dict_key_iter(q, dictionary);
    while (qpdf_oh_dict_more_keys(q)) {
        if (const char* key = qpdf_oh_dict_next_key(q)) {
            keys.emplace_back(key);
        }
    }
    return keys;
}

// Walks the forms with a work list rather than by recursion, so that a long chain of nested
// forms cannot exhaust the call stack. Which forms are reached, and so the result, does not
// depend on the order in which they are visited.
void scan(
    ImageUsage& usage,
    qpdf_data q,
    qpdf_oh resources,
    std::optional<double> displaySize,
    VisitedForms& visitedForms)
{
    std::vector<qpdf_oh> pending{resources};
    while (!pending.empty()) {
        const qpdf_oh current = pending.back();
        pending.pop_back();
        if (!qpdf_oh_is_dictionary(q, current)) {
            continue;
        }
        const qpdf_oh xobjects = qpdf_oh_get_key(q, current, "/XObject");
        if (!qpdf_oh_is_dictionary(q, xobjects)) {
            continue;
        }
        for (const std::string& key : keysOf(q, xobjects)) {
            const qpdf_oh xobject = qpdf_oh_get_key(q, xobjects, key.c_str());
            if (!qpdf_oh_is_stream(q, xobject)) {
                continue;
            }
            if (isSubtype(q, xobject, "/Image")) {
                addImage(usage, q, xobject, displaySize);
            } else if (isSubtype(q, xobject, "/Form")) {
                if (!visitedForms.insert(qpdf_oh_get_object_id(q, xobject)).second) {
                    continue;
                }
                const qpdf_oh formResources =
                    qpdf_oh_get_key(q, qpdf_oh_get_dict(q, xobject), "/Resources");
                if (qpdf_oh_is_dictionary(q, formResources)) {
                    pending.push_back(formResources);
                }
            }
        }
    }
}

void scanPages(ImageUsage& usage, const QPDFDocument& document)
{
    const auto q = document.handle();
    const int pageCount = qpdf_get_num_pages(q);
    if (pageCount < 0 && qpdf_has_error(q)) {
        // A page tree qpdf cannot read leaves its error pending; later calls must not see it.
        qpdf_get_error(q);
    }
    for (int k = 0; k < pageCount; ++k) {
        const qpdf_oh page = qpdf_get_page_n(q, static_cast<std::size_t>(k));
        const auto displaySize = longestSide(document, page);
        VisitedForms visitedForms;
        if (const auto resources = inherited(q, page, "/Resources")) {
            scan(usage, q, *resources, displaySize, visitedForms);
        }
    }
}

// The highest object number the sweep asks for: /Size − 1, object 1 alone when /Size is
// missing or below 3, and never beyond the largest 32-bit object number.
int lastSweptNumber(qpdf_data q)
{
    const qpdf_oh size = qpdf_oh_get_key(q, qpdf_get_trailer(q), "/Size");
    if (!qpdf_oh_is_integer(q, size)) {
        return 1;
    }
    const long long value = qpdf_oh_get_int_value(q, size);
    if (value < 3) {
        return 1;
    }
    return static_cast<int>(std::min<long long>(value - 1, std::numeric_limits<int>::max()));
}

// Picks the numbers of generation-0 objects out of qpdf's JSON form of the document, whose
// object keys read "obj:12 0 R". No other JSON text of that form starts with "obj:", and a
// stray match would only cost one more lookup.
class ObjectKeyCollector
{
public:
    // Called by qpdf with consecutive pieces of the JSON text; answers 0 to go on.
    static int receive(const char* data, std::size_t length, void* collector) noexcept
    {
        try {
            static_cast<ObjectKeyCollector*>(collector)->feed(std::string_view(data, length));
            return 0;
        } catch (...) {
            return 1;
        }
    }

    std::vector<int> numbers;

private:
    static constexpr std::size_t longestKey = 32;

    void feed(std::string_view text)
    {
        for (char c : text) {
            if (!inString_) {
                if (c == '"') {
                    inString_ = true;
                    current_.clear();
                }
            } else if (escaped_) {
                escaped_ = false;
                keep(c);
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                inString_ = false;
                takeKey();
            } else {
                keep(c);
            }
        }
    }

    void keep(char c)
    {
        if (current_.size() <= longestKey) {
            current_.push_back(c);
        }
    }

    void takeKey()
    {
        constexpr std::string_view prefix = "obj:";
        std::string_view key = current_;
        if (!key.starts_with(prefix) || !key.ends_with(" 0 R")) {
            return;
        }
        key.remove_prefix(prefix.size());
        int number = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
        if (error == std::errc() && std::string_view(end, key.data() + key.size()) == " 0 R") {
            numbers.push_back(number);
        }
    }

    bool inString_ = false;
    bool escaped_ = false;
    std::string current_;
};

std::vector<int> numbersUpTo(int last)
{
    std::vector<int> numbers(static_cast<std::size_t>(std::max(last, 0)));
    std::iota(numbers.begin(), numbers.end(), 1);
    return numbers;
}

// The numbers of the generation-0 objects that qpdf holds: everything that the
// cross-reference data or a reference names. The C interface has no call that lists them, but
// the document's JSON form names each one. When qpdf cannot give that form, the numbers
// within the direct sweep's reach stand in for those it did not list.
std::vector<int> heldObjectNumbers(qpdf_data q)
{
    ObjectKeyCollector collector;
    const auto code = qpdf_write_json(
        q, 2, &ObjectKeyCollector::receive, &collector, qpdf_dl_none, qpdf_sj_none, "", nullptr);
    std::vector<int> numbers = std::move(collector.numbers);
    if ((code & QPDF_ERRORS) != 0) {
        qpdf_get_error(q);
        const auto reachable = numbersUpTo(directSweepLength);
        numbers.insert(numbers.end(), reachable.begin(), reachable.end());
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// The numbers from 1 to `last` that the sweep asks for. Numbers that qpdf does not hold read
// as null and add nothing, so leaving them out above the direct sweep changes no result.
std::vector<int> sweptNumbers(qpdf_data q, int last)
{
    if (last <= directSweepLength) {
        return numbersUpTo(last);
    }
    std::vector<int> numbers = heldObjectNumbers(q);
    std::erase_if(numbers, [last](int number) { return number < 1 || number > last; });
    return numbers;
}

// Finds the images that no page names, such as those of annotations, patterns, Type 3 fonts
// or of nothing at all.
void sweepObjects(ImageUsage& usage, qpdf_data q)
{
    for (int number : sweptNumbers(q, lastSweptNumber(q))) {
        const qpdf_oh object = qpdf_get_object_by_id(q, number, 0);
        if (qpdf_oh_is_stream(q, object) && isSubtype(q, object, "/Image")) {
            addImage(usage, q, object, std::nullopt);
        }
        qpdf_oh_release(q, object);
    }
}

} // namespace

ImageUsage ImageUsage::collect(QPDFDocument& document)
{
    ImageUsage usage;
    scanPages(usage, document);
    sweepObjects(usage, document.handle());
    return usage;
}

} // namespace skervo
