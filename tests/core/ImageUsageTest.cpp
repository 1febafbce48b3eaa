/*
 * Tests ImageUsage::collect, which reads a QPDFDocument and reports every image's object ID, the
 * IDs that serve as soft masks, and a display size per image: the longer side of the box on the
 * largest page that draws it. Fixtures are raw PDF text built with RawPdf. The Document helper
 * keeps the page tree in memory, and only its collect() writes the /Pages and /Page bodies, with
 * /Kids and /Count computed, before writing the file to a scratch directory and opening it. So
 * every node and page must be added before collect() is called. The cases cover inherited
 * resources, box choice, form cycles and chains, images no page names, trailer /Size sweeps, and a
 * corpus scan.
 */
#include "ImageUsage.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PdfBuilder.h"
#include "QPDFDocument.h"
#include "Skervo.h"
#include "UsageFixtures.h"

namespace skervo
{
namespace
{

using test::imageData;
using test::imageEntries;
using test::RawPdf;
using testing::ScratchDir;

// Formats an indirect reference with generation 0. For example, ref(7) gives "7 0 R".
std::string ref(int number)
{
    return std::to_string(number) + " 0 R";
}

// Builds a /Resources dictionary whose /XObject maps each name to its object. std::map visits the
// names in sorted order, so {{"Im0", 5}} gives "/Resources << /XObject << /Im0 5 0 R >> >>".
std::string xobjects(const std::map<std::string, int>& named)
{
    std::string entries;
    for (const auto& [name, number] : named) {
        entries += "/" + name + " " + ref(number) + " ";
    }
    return "/Resources << /XObject << " + entries + ">> >>";
}

// A document with a page tree: the catalog is object 1 and the root /Pages node object 2.
class Document
{
public:
    // Object 2 gets a null body here only so that its number is taken. collect() writes its real
    // body. nodes_[2] is left with parent 0, so the root gets no /Parent.
    Document()
    {
        pdf.put(1, "<< /Type /Catalog /Pages 2 0 R >>");
        pdf.put(2, "null");
        nodes_[2] = {};
    }

    // These entries go into the root /Pages dictionary, where pages below can inherit them.
    void setRootEntries(const std::string& entries)
    {
        nodes_[2].entries = entries;
    }

    // Adds an intermediate /Pages node under parent, which must be 2 or a number returned earlier,
    // and returns its object number.
    int pagesNode(int parent, const std::string& entries = {})
    {
        return addNode(parent, entries, false);
    }

    int page(const std::string& entries, int parent = 2)
    {
        return addNode(parent, entries, true);
    }

    // extra is appended to the fixture image dictionary, for example an /SMask reference.
    int image(const std::string& extra = {})
    {
        return pdf.addStream(imageEntries(extra), imageData());
    }

    int form(const std::string& entries)
    {
        return pdf.addStream("/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + entries);
    }

    // Node bodies are written only now because /Kids and /Count depend on every node added so far.
    ImageUsage collect()
    {
        for (const auto& [number, node] : nodes_) {
            pdf.put(number, nodeBody(number));
        }
        const auto path = scratch_ / "fixture.pdf";
        pdf.write(path);
        QPDFDocument document(path, std::nullopt);
        return ImageUsage::collect(document);
    }

    RawPdf pdf;

private:
    struct Node
    {
        // 0 means no /Parent entry, which only the root has.
        int parent = 0;
        std::string entries;
        bool isPage = false;
        std::vector<int> kids;
    };

    // Reserves an object number with a null body and appends it to the parent's kids. Insertion
    // order becomes /Kids order.
    int addNode(int parent, const std::string& entries, bool isPage)
    {
        const int number = pdf.add("null");
        nodes_[number] = {parent, entries, isPage, {}};
        nodes_[parent].kids.push_back(number);
        return number;
    }

    // /Count is the number of page leaves below a node, found by recursion. For example, a root
    // over one /Pages node that holds two pages gets 2.
    int leafCount(int number) const
    {
        const Node& node = nodes_.at(number);
        if (node.isPage) {
            return 1;
        }
        int count = 0;
        for (int kid : node.kids) {
            count += leafCount(kid);
        }
        return count;
    }

    std::string nodeBody(int number) const
    {
        const Node& node = nodes_.at(number);
        const std::string parent = node.parent != 0 ? " /Parent " + ref(node.parent) : "";
        if (node.isPage) {
            return "<< /Type /Page" + parent + " " + node.entries + " >>";
        }
        std::string kids;
        for (int kid : node.kids) {
            kids += ref(kid) + " ";
        }
        // node.entries come after /Count, so inheritable keys such as /Resources or /MediaBox land
        // in the node dictionary itself.
        return "<< /Type /Pages" + parent + " /Kids [" + kids + "] /Count "
               + std::to_string(leafCount(number)) + " " + node.entries + " >>";
    }

    ScratchDir scratch_;
    std::map<int, Node> nodes_;
};

// A 612 by 792 page, so images on it expect a side of 792.
const std::string letterBox = "/MediaBox [0 0 612 792]";

// Returns nullopt when collect recorded no size for id, which keeps "no size" apart from any
// number.
std::optional<double> displaySize(const ImageUsage& usage, int id)
{
    const auto entry = usage.displaySizes.find(id);
    if (entry == usage.displaySizes.end()) {
        return std::nullopt;
    }
    return entry->second;
}

TEST(ImageUsageTest, FindsResourcesOnThePageOrTheNearestAncestorThatHasThem)
{
    struct Case
    {
        const char* name;
        // The lookup is expected to climb through 63 ancestors but not reach a 64th. A null
        // /Resources on the page falls through to the parent. Resources that lack /XObject or are
        // not a dictionary stop the search at the page, and in every case the image still counts
        // as an image.
        int resourcesLevel; // 0 the page, 1 its parent, ...
        std::string pageEntries;
        bool used;
    };
    const Case cases[] = {
        {"on the page", 0, "", true},
        {"on the parent", 1, "", true},
        {"on the grandparent", 2, "", true},
        {"on the 63rd ancestor", 63, "", true},
        {"on the 64th ancestor", 64, "", false},
        {"page resources are null", 1, "/Resources null", true},
        {"page resources lack /XObject", 1, "/Resources << /Font << >> >>", false},
        {"page resources are not a dictionary", 1, "/Resources 5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        const int image = doc.image();
        const std::string resources = xobjects({{"Im0", image}});
        // The root node stands `height` levels above the page.
        const int height = std::max(c.resourcesLevel, 1);
        if (c.resourcesLevel == height) {
            doc.setRootEntries(resources);
        }
        int parent = 2;
        // Each node is created under the previous one, so the node made at `level` stands that
        // many levels above the page.
        for (int level = height - 1; level >= 1; --level) {
            parent = doc.pagesNode(parent, level == c.resourcesLevel ? resources : "");
        }
        doc.page(
            letterBox + " " + c.pageEntries + " " + (c.resourcesLevel == 0 ? resources : ""),
            parent);
        const ImageUsage usage = doc.collect();
        EXPECT_EQ(usage.imageIDs, std::set<std::int64_t>{image});
        EXPECT_EQ(displaySize(usage, image), c.used ? std::optional(792.0) : std::nullopt);
    }
}

TEST(ImageUsageTest, GivesAnImageAndItsSoftMaskTheSideOfTheLargestPageInEitherOrder)
{
    // The page sides are 612 (612 by 400) and 842 (595 by 842). Both orders must give 842, so the
    // larger value is kept rather than the last one seen. The mask inherits its image's size.
    for (const bool largeFirst : {false, true}) {
        SCOPED_TRACE(largeFirst ? "842 first" : "612 first");
        Document doc;
        const int mask = doc.image();
        const int image = doc.image("/SMask " + ref(mask));
        const std::string resources = xobjects({{"Im0", image}});
        const std::string small = "/MediaBox [0 0 612 400] " + resources;
        const std::string large = "/MediaBox [0 0 595 842] " + resources;
        doc.page(largeFirst ? large : small);
        doc.page(largeFirst ? small : large);
        const ImageUsage usage = doc.collect();
        EXPECT_EQ(usage.imageIDs, (std::set<std::int64_t>{mask, image}));
        EXPECT_EQ(usage.softMaskIDs, std::set<std::int64_t>{mask});
        EXPECT_EQ(displaySize(usage, image), 842.0);
        EXPECT_EQ(displaySize(usage, mask), 842.0);
    }
}

TEST(ImageUsageTest, TakesThePageSideFromTheCropBoxElseTheMediaBox)
{
    struct Case
    {
        const char* name;
        std::string pageEntries;
        std::string parentEntries;
        std::optional<double> side;
    };
    // A malformed /CropBox, such as one with three numbers or one that is not an array, yields no
    // size rather than a fallback to /MediaBox. A crop box inherited from the parent outranks the
    // page's own /MediaBox. A name inside the array is skipped, and reversed corners give the same
    // side.
    const Case cases[] = {
        {"crop box", "/CropBox [0 0 612 792] /MediaBox [0 0 900 900]", "", 792},
        {"reversed corners", "/CropBox [612 792 0 0]", "", 792},
        {"a name among the numbers is skipped", "/CropBox [0 0 /Foo 612 792]", "", 792},
        {"real numbers", "/MediaBox [0 0 595.5 842.25]", "", 842.25},
        {"wide page", "/MediaBox [0 0 1190 842]", "", 1190},
        {"inherited media box", "", "/MediaBox [0 0 612 792]", 792},
        {"own media box under an inherited crop box",
         "/MediaBox [0 0 900 900]",
         "/CropBox [0 0 612 792]",
         792},
        {"three numbers with a good media box",
         "/CropBox [0 0 612] /MediaBox [0 0 612 792]",
         "",
         std::nullopt},
        {"five numbers", "/MediaBox [0 0 612 792 5]", "", std::nullopt},
        {"crop box not an array", "/CropBox 5 /MediaBox [0 0 612 792]", "", std::nullopt},
        {"zero box", "/MediaBox [0 0 0 0]", "", std::nullopt},
        {"no box", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        const int image = doc.image();
        // Each page sits under its own /Pages node carrying parentEntries, which is where
        // inherited boxes come from.
        const int parent = doc.pagesNode(2, c.parentEntries);
        doc.page(c.pageEntries + " " + xobjects({{"Im0", image}}), parent);
        const ImageUsage usage = doc.collect();
        EXPECT_EQ(usage.imageIDs, std::set<std::int64_t>{image});
        EXPECT_EQ(displaySize(usage, image), c.side);
    }
}

TEST(ImageUsageTest, DescendsIntoFormsThatNameThemselvesOrEachOtherOncePerPage)
{
    Document doc;
    // other is reached on page 1 through self, first and second, and on page 2 through second
    // directly. Its size is max(792, 500) = 792. The forms that name themselves or each other must
    // not loop forever.
    const int image = doc.image();
    const int other = doc.image();
    // Numbers reserved first, so that the forms can name themselves and each other.
    const int self = doc.pdf.addStream("");
    const int first = doc.pdf.addStream("");
    // second is added after first, so first can only point to second by being rewritten below with
    // putStream.
    const int second = doc.form(xobjects({{"Back", first}, {"Im0", other}}));
    doc.pdf.putStream(
        self,
        "/Type /XObject /Subtype /Form "
            + xobjects({{"Self", self}, {"Im0", image}, {"Next", first}}));
    doc.pdf.putStream(first, "/Type /XObject /Subtype /Form " + xobjects({{"Next", second}}));
    doc.page(letterBox + " " + xobjects({{"Fm0", self}}));
    doc.page("/MediaBox [0 0 500 500] " + xobjects({{"Fm0", second}}));
    const ImageUsage usage = doc.collect();
    EXPECT_EQ(usage.imageIDs, (std::set<std::int64_t>{image, other}));
    EXPECT_EQ(displaySize(usage, image), 792.0);
    EXPECT_EQ(displaySize(usage, other), 792.0);
}

TEST(ImageUsageTest, GivesTheImagesOfAFormOnTwoPagesTheLargerSide)
{
    Document doc;
    const int image = doc.image();
    const int form = doc.form(xobjects({{"Im0", image}}));
    // The landscape page's side is 842, which beats letter's 792 for the shared form's image.
    doc.page("/MediaBox [0 0 842 595] " + xobjects({{"Fm0", form}}));
    doc.page(letterBox + " " + xobjects({{"Fm0", form}}));
    EXPECT_EQ(displaySize(doc.collect(), image), 842.0);
}

TEST(ImageUsageTest, FindsImagesThatNoPageNamesWithoutADisplaySize)
{
    Document doc;
    // Images reached only through an annotation appearance, a tiling pattern, a Type3 font's
    // resources, or nothing at all are still found, but get no display size.
    const int inAppearance = doc.image();
    const int inPattern = doc.image();
    const int inType3Font = doc.image();
    const int unreferenced = doc.image();
    const int mask = doc.image();
    const int maskedUnreferenced = doc.image("/SMask " + ref(mask));
    const int appearance = doc.form(xobjects({{"Im0", inAppearance}}));
    const int pattern = doc.pdf.addStream(
        "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
        + xobjects({{"Im0", inPattern}}));
    // An empty glyph procedure. The font only needs /CharProcs to name a stream.
    const int glyph = doc.pdf.addStream("");
    const int font = doc.pdf.add(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [1 0 0 1 0 0] "
        "/CharProcs << /a "
        + ref(glyph)
        + " >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
          "/Widths [10] "
        + xobjects({{"Im0", inType3Font}}) + " >>");
    const int annotation = doc.pdf.add(
        "<< /Type /Annot /Subtype /Stamp /Rect [0 0 10 10] /AP << /N " + ref(appearance)
        + " >> >>");
    doc.page(
        letterBox + " /Annots [" + ref(annotation) + "] /Resources << /Pattern << /P0 "
        + ref(pattern) + " >> /Font << /F0 " + ref(font) + " >> >>");
    const ImageUsage usage = doc.collect();
    EXPECT_EQ(
        usage.imageIDs,
        (std::set<std::int64_t>{
            inAppearance, inPattern, inType3Font, unreferenced, mask, maskedUnreferenced}));
    // A mask is recorded even when its image is drawn by no page.
    EXPECT_EQ(usage.softMaskIDs, std::set<std::int64_t>{mask});
    EXPECT_TRUE(usage.displaySizes.empty());
}

TEST(ImageUsageTest, FindsEveryImageOfADocumentWithoutPagesOrWithAnUnreadablePageTree)
{
    struct Case
    {
        const char* name;
        const char* catalog;
        const char* pages;
    };
    // Neither case leads to any page, so the images must come from a sweep over objects. Both sets
    // are still expected, and the sizes are empty.
    const Case cases[] = {
        {"empty page tree", "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] >>"},
        {"catalog that is not a dictionary", "42", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        RawPdf pdf;
        // Objects are numbered in the order they are added, so the catalog is 1 and the page tree
        // is 2.
        pdf.add(c.catalog);
        pdf.add(c.pages);
        const int mask = pdf.addStream(imageEntries(), imageData());
        const int image = pdf.addStream(imageEntries("/SMask " + ref(mask)), imageData());
        const auto path = scratch / "fixture.pdf";
        pdf.write(path);
        QPDFDocument document(path, std::nullopt);
        const ImageUsage usage = ImageUsage::collect(document);
        EXPECT_EQ(usage.imageIDs, (std::set<std::int64_t>{mask, image}));
        EXPECT_EQ(usage.softMaskIDs, std::set<std::int64_t>{mask});
        EXPECT_TRUE(usage.displaySizes.empty());
    }
}

TEST(ImageUsageTest, RecordsASoftMaskOnlyWhenItIsAStream)
{
    struct Case
    {
        const char* name;
        // The image's own size is 792 in every case. The mask gets that size only when it is
        // recorded, because no page names it.
        std::string maskEntry; // "MASK" stands for a reference to an image stream
        bool recorded;
    };
    const Case cases[] = {
        {"a stream", "/SMask MASK", true},
        {"a name", "/SMask /None", false},
        {"a dictionary", "/SMask << /Type /Mask >>", false},
        {"a reference to a dictionary", "/SMask DICT", false},
        {"missing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        const int mask = doc.image();
        const int dictionary = doc.pdf.add("<< /Type /Mask >>");
        std::string entry = c.maskEntry;
        // The object numbers are known only after adding, so the placeholder words are swapped for
        // real references here.
        if (const auto at = entry.find("MASK"); at != std::string::npos) {
            entry.replace(at, 4, ref(mask));
        }
        if (const auto at = entry.find("DICT"); at != std::string::npos) {
            entry.replace(at, 4, ref(dictionary));
        }
        const int image = doc.image(entry);
        doc.page(letterBox + " " + xobjects({{"Im0", image}}));
        const ImageUsage usage = doc.collect();
        EXPECT_EQ(usage.softMaskIDs.contains(mask), c.recorded);
        EXPECT_EQ(displaySize(usage, mask), c.recorded ? std::optional(792.0) : std::nullopt);
        EXPECT_EQ(displaySize(usage, image), 792.0);
    }
}

// Objects 1 and 2 are images that nothing names; the catalog and its empty page tree follow.
ImageUsage collectWithSize(const std::optional<std::string>& sizeEntry)
{
    ScratchDir scratch;
    RawPdf pdf;
    pdf.addStream(imageEntries(), imageData());
    pdf.addStream(imageEntries(), imageData());
    pdf.add("<< /Type /Catalog /Pages 4 0 R >>");
    pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
    // The catalog is object 3 here, so the trailer names it as /Root.
    pdf.trailer = "/Root 3 0 R";
    pdf.sizeEntry = sizeEntry;
    const auto path = scratch / "fixture.pdf";
    pdf.write(path);
    QPDFDocument document(path, std::nullopt);
    return ImageUsage::collect(document);
}

TEST(ImageUsageTest, SweepsTheObjectNumbersBelowTheTrailersSize)
{
    struct Case
    {
        const char* sizeEntry;
        std::set<std::int64_t> images;
    };
    // Object 2 is expected only when /Size is an integer above 2. Object 1 appears in every listed
    // case, even with a negative, real or name /Size, or a huge one.
    const Case cases[] = {
        {"", {1}},
        {"/Size 1", {1}},
        {"/Size 2", {1}},
        {"/Size 3", {1, 2}},
        {"/Size 5", {1, 2}},
        {"/Size -7", {1}},
        {"/Size 3.5", {1}},
        {"/Size /Five", {1}},
        {"/Size 99999999999", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sizeEntry);
        EXPECT_EQ(collectWithSize(c.sizeEntry).imageIDs, c.images);
    }
}

// Asking for every number below /Size, the sweep would run for hours on the lying sizes here;
// the test's timeout guards against that.
TEST(ImageUsageTest, SweepsEveryObjectBelowTheSizeWithoutAskingForEachNumberUpToAHugeOne)
{
    struct Case
    {
        const char* name;
        const char* sizeEntry;
        std::vector<int> farImages;
    };
    const Case cases[] = {
        {"a handful of objects", "/Size 2147483647", {}},
        {"beyond the 32-bit limit", "/Size 99999999999", {}},
        {"sparse numbers up to the limit", "/Size 2147483647", {300'000, 2147483646}},
        {"sparse numbers, one beyond /Size", "/Size 2000000", {300'000, 1'999'999, 2'000'000}},
        {"sparse numbers with an honest small size", "/Size 200001", {200'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        RawPdf pdf;
        pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
        pdf.add("<< /Type /Pages /Kids [] /Count 0 >>");
        // The expected set starts with the one image, object 3, which every case contains.
        std::set<std::int64_t> expected{pdf.addStream(imageEntries(), imageData())};
        // substr(6) drops "/Size " so that stoll parses the number. For example, "/Size 200001"
        // gives 200001.
        const long long size = std::stoll(std::string(c.sizeEntry).substr(6));
        for (int number : c.farImages) {
            pdf.putStream(number, imageEntries(), imageData());
            // Images at or above /Size are not expected. In the case with /Size 2000000, object
            // 2,000,000 is left out.
            if (number < size) {
                expected.insert(number);
            }
        }
        pdf.sizeEntry = c.sizeEntry;
        const auto path = scratch / "fixture.pdf";
        pdf.write(path);
        QPDFDocument document(path, std::nullopt);
        EXPECT_EQ(ImageUsage::collect(document).imageIDs, expected);
    }
}

// Descending by recursion, 100,000 nested forms would exhaust the call stack.
TEST(ImageUsageTest, WalksAVeryLongChainOfNestedFormsWithoutExhaustingTheStack)
{
    constexpr int chainLength = 100'000;
    Document doc;
    const int image = doc.image();
    // The forms take the consecutive numbers right after the image. Each form names the next as
    // Fm0, and the last one names the image.
    const int firstForm = image + 1;
    const int lastForm = firstForm + chainLength - 1;
    for (int form = firstForm; form < lastForm; ++form) {
        doc.pdf.putStream(form, "/Type /XObject /Subtype /Form " + xobjects({{"Fm0", form + 1}}));
    }
    doc.pdf.putStream(lastForm, "/Type /XObject /Subtype /Form " + xobjects({{"Im0", image}}));
    doc.page(letterBox + " " + xobjects({{"Fm0", firstForm}}));
    const ImageUsage usage = doc.collect();
    EXPECT_EQ(usage.imageIDs, std::set<std::int64_t>{image});
    EXPECT_EQ(displaySize(usage, image), 792.0);
}

// Damaged, hostile and real documents from elsewhere: every one that opens is scanned to the
// end, and what the scan gives keeps its invariants.
TEST(ImageUsageTest, ScansEveryCorpusDocumentThatOpens)
{
    // SKERVO_CORPUS_DIR is a path fixed at build time. If it is missing, the test is skipped
    // instead of failing.
    const std::filesystem::path corpus = SKERVO_CORPUS_DIR;
    if (!std::filesystem::exists(corpus)) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    int scanned = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        std::optional<QPDFDocument> document;
        // Files that fail to open with a SkervoError are skipped and not counted. Any other
        // exception fails the test.
        try {
            document.emplace(entry.path(), std::nullopt);
        } catch (const SkervoError&) {
            continue;
        }
        const ImageUsage usage = ImageUsage::collect(*document);
        ++scanned;
        for (const auto id : usage.imageIDs) {
            EXPECT_GT(id, 0);
        }
        // std::includes works here because both sets are sorted. Every soft mask must also be an
        // image.
        EXPECT_TRUE(std::includes(
            usage.imageIDs.begin(),
            usage.imageIDs.end(),
            usage.softMaskIDs.begin(),
            usage.softMaskIDs.end()));
        // Every sized entry must be a known image with a positive side.
        for (const auto& [id, size] : usage.displaySizes) {
            EXPECT_TRUE(usage.imageIDs.contains(id));
            EXPECT_GT(size, 0);
        }
    }
    // At least one file must actually be scanned, so a corpus of unopenable files cannot pass
    // silently.
    EXPECT_GT(scanned, 0);
}

} // namespace
} // namespace skervo
