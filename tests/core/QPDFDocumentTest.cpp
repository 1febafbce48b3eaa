/*
 * Checks the wrapper over qpdf that the pipeline reads and rewrites PDFs through: opening by path
 * or by descriptor with failures raised as SkervoError, reading objects through PdfObject handles,
 * getting stream bytes as stored, decoded, inflated, as a JPEG or as bands of rows under an exact
 * length, replacing stream data and writing the result. Each test builds a small PDF with
 * PdfBuilder and hangs the objects under test from the catalog as /Test... keys, so they can still
 * be found after the writer renumbers everything. It saves the PDF into the fixture's scratch
 * directory and reopens it as a QPDFDocument. Results are compared with what qpdf itself reads or
 * decodes from the same objects. Rewrites go through writeTo into a freshly emptied file and are
 * read back with qpdf to check filters, encryption and object streams.
 */
#include "QPDFDocument.h"

#include <fcntl.h>
#include <map>
#include <memory>
#include <span>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>

#include "FilterEncoders.h"
#include "PdfBuilder.h"
#include "RowSinks.h"
#include "SkervoError.h"
#include "TemporaryFile.h"

namespace skervo
{
namespace
{

using namespace skervo::testing;
namespace fs = std::filesystem;

// Opens the file only to catch the SkervoError that opening must raise, and returns that error. If
// opening succeeds, the test is marked failed and an unreadable error is returned, so the caller's
// checks still have an object to read.
SkervoError openError(const fs::path& path, const std::optional<std::string>& password = {})
{
    try {
        // Only construction matters here: the document goes out of scope at once, so a throw is
        // the only way to leave the try with an error.
        QPDFDocument document(path, password);
    } catch (const SkervoError& error) {
        return error;
    }
    // ADD_FAILURE is not fatal, so the caller goes on and its kind and message checks fail on
    // their own terms.
    ADD_FAILURE() << "opening " << path << " did not fail";
    return SkervoError::unreadable("");
}

// Writes the document as the pipeline writes its rewrite: into an open, empty file.
void writeTo(QPDFDocument& document, const fs::path& path, QPDFDocument::WriteOptions options)
{
    // O_TRUNC empties a file left by an earlier write to the same path, since tests reuse out.pdf
    // from row to row. The 0644 mode takes effect only when the file is created.
    const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // An ASSERT in a void helper returns from the helper only; the failure is still recorded, but
    // the calling test goes on.
    ASSERT_GE(file.get(), 0) << path;
    // The path's text goes along with the descriptor, so the writer can name the output; the
    // /dev/full case below shows that name in the write error.
    document.write(file.get(), path.string(), options);
}

// Holds the scratch directory that every test saves its input and output PDFs into, along with the
// catalog helpers the tests share.
class QPDFDocumentTest : public ::testing::Test
{
protected:
    // A one-page document whose catalog holds `jpeg` as an image under /TestJPEG and an empty
    // stream under /TestEmpty.
    static PdfBuilder withJpegAndEmptyStreams(const std::string& jpeg)
    {
        PdfBuilder pdf;
        pdf.addPage();
        // The image is declared 24 by 10 so its dictionary matches the JPEG the callers make with
        // the same size.
        auto image = pdf.makeImage({.width = 24, .height = 10});
        // The JPEG bytes are stored as they are, with /DCTDecode as the filter and no decode
        // parameters, so the stream's stored bytes are exactly the JPEG file.
        image.replaceStreamData(
            jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
        pdf.root().replaceKey("/TestJPEG", image);
        // An empty stream gives the storedLength and storedInto tests their zero-byte case.
        pdf.root().replaceKey("/TestEmpty", pdf.qpdf().newStream(""));
        return pdf;
    }

    // A one-page document whose catalog carries the objects under test as /Test... keys, so the
    // document can reach them after the writer has renumbered everything.
    fs::path saveWithCatalogEntries(
        const std::map<std::string, std::string>& entries,
        const SaveOptions& options = {},
        const std::string& name = "entries.pdf")
    {
        PdfBuilder pdf;
        pdf.addPage();
        for (const auto& [key, value] : entries) {
            // Each value is parsed as PDF syntax, so a string such as "<< /A 1 >>" becomes a
            // direct dictionary in the catalog, and "[]" an empty array.
            pdf.root().replaceKey(key, QPDFObjectHandle::parse(value));
        }
        // The file name is a parameter so one test can keep two saved files side by side, as
        // ObjectStreamsAreGeneratedOrPreserved does with packed.pdf.
        auto path = dir / name;
        pdf.save(path, options);
        return path;
    }

    PdfObject catalogEntry(const QPDFDocument& document, const char* key)
    {
        // A key the catalog lacks reads as a null object, which the /TestMissing rows and checks
        // depend on.
        return document.root().value(key);
    }

    std::vector<std::string> names(const std::vector<PdfObject>& items)
    {
        std::vector<std::string> result;
        for (const auto& item : items) {
            // An item that is not a name shows as "?", so a wrong kind still appears in the
            // compared vector instead of being dropped.
            result.push_back(item.name().value_or("?"));
        }
        return result;
    }

    ScratchDir dir;
};

TEST_F(QPDFDocumentTest, AFileThatIsNotAPdfIsUnreadableWithQpdfsText)
{
    // The text is saved under a .pdf name, so it is the content alone that makes the file
    // unreadable.
    writeFile(dir / "notes.pdf", "These are plain words, not a PDF.\n");
    const auto error = openError(dir / "notes.pdf");
    EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
    // The message must be qpdf's own description of the failure, not the generic sentence, and it
    // must name the file.
    EXPECT_NE(error.message(), "QPDF could not read the file.");
    EXPECT_NE(error.message().find("notes.pdf"), std::string::npos) << error.message();
    // errorDescription puts the kind's sentence in front of the message, with one space between
    // them.
    EXPECT_EQ(error.errorDescription(), "The PDF could not be read. " + error.message());
}

TEST_F(QPDFDocumentTest, AMissingFileIsUnreadable)
{
    // Opening a path that does not exist is reported as unreadable rather than as some other kind,
    // and the message still names the file.
    const auto error = openError(dir / "missing.pdf");
    EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
    EXPECT_NE(error.message().find("missing.pdf"), std::string::npos) << error.message();
}

TEST_F(QPDFDocumentTest, AUserPasswordIsNeededWhereOneIsSet)
{
    PdfBuilder pdf;
    pdf.addPage();
    const auto path = dir / "locked.pdf";
    pdf.save(path, {.encryption = Encryption{.userPassword = "secret"}});

    // Both no password and a wrong one must fail as unreadable, with a message that mentions the
    // password.
    for (const std::optional<std::string>& wrong : {std::optional<std::string>{}, {"guess"}}) {
        const auto error = openError(path, wrong);
        EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
        EXPECT_NE(error.message().find("password"), std::string::npos) << error.message();
    }
    // The user password opens the file, and so does "owner", as the owner password the test
    // expects the saved file to accept.
    EXPECT_NO_THROW(QPDFDocument(path, "secret"));
    EXPECT_NO_THROW(QPDFDocument(path, "owner"));
}

TEST_F(QPDFDocumentTest, DamagedCrossReferencesAreRepaired)
{
    // Each kind of damage is applied to a freshly saved file, and after qpdf's repair the single
    // page must still be found.
    for (auto damage : {XrefDamage::offsets, XrefDamage::startxref}) {
        PdfBuilder pdf;
        // The page carries an image XObject, so the repair has to recover more objects than the
        // catalog and page tree.
        pdf.addXObject(pdf.addPage(), "/Im0", pdf.makeImage());
        const auto path = dir / "damaged.pdf";
        pdf.save(path);
        damageXref(path, damage);
        QPDFDocument document(path, std::nullopt);
        EXPECT_EQ(document.pages().size(), 1u);
    }
}

// What a document opened through a path reads (qpdf's own input) and one opened through a
// descriptor reads (the engine's buffered one) must agree line for line, also on files qpdf
// reads a line at a time: cross-reference tables longer than the buffer, and damaged files it
// repairs by reading every line, with every kind of line end, runs of them that cross the
// buffer, and no line end at the end. Both give the same pages, the same rewrite, or the same
// error, whose offsets show where each input stopped.
TEST_F(QPDFDocumentTest, ADescriptorReadsLinesAsQpdfsOwnInputDoes)
{
    PdfBuilder pdf;
    pdf.addPage();
    pdf.addPage();
    // Each of the 1500 integers is made indirect, so each gets its own cross-reference entry and
    // the table spans several fills of the read buffer.
    auto numbers = QPDFObjectHandle::newArray();
    for (int i = 0; i < 1500; ++i) { // 30 KB of table, entries across the buffer's ends
        numbers.appendItem(pdf.qpdf().makeIndirectObject(QPDFObjectHandle::newInteger(i)));
    }
    pdf.root().replaceKey("/TestNumbers", numbers);
    // The file is written without stream compression, so its text can be edited line end by line
    // end in the layouts below.
    const auto plain = pdf.bytes({.compressStreams = false});
    // Replaces every occurrence of from with to. Each pass copies the text up to the next match,
    // or to the end when find gives npos, which is clamped to the size, and appends to only if a
    // match was found. For "a\nb" with from "\n", the passes copy "a", add to, then copy "b".
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text;
        for (std::size_t at = 0, next = 0; at < plain.size(); at = next + from.size()) {
            next = std::min(plain.find(from, at), plain.size());
            text.append(plain, at, next - at);
            if (next < plain.size()) {
                text += to;
            }
        }
        return text;
    };
    std::string blankRun = plain;
    // After the first line it inserts 24000 LFs, then a CR LF, a lone CR and another CR LF. The
    // run of line ends crosses the buffer's end, and the ends of mixed kinds come after it.
    blankRun.insert(plain.find('\n') + 1, std::string(24000, '\n') + "\r\n\r\r\n");
    std::string damaged = plain;
    // rfind finds the last startxref keyword, and +10 skips its nine letters and the line end
    // after it, landing on the first digit of the offset. Overwriting that digit with 9 makes the
    // offset point away from the table, so both inputs must repair the file by scanning every
    // line.
    damaged.replace(damaged.rfind("startxref") + 10, 1, "9");
    // Cuts every trailing CR and LF, so the file's last byte is not a line end.
    const auto ended = plain.substr(0, plain.find_last_not_of("\r\n") + 1);
    const std::pair<const char*, std::string> layouts[] = {
        {"as written", plain},
        {"CR LF", replaced("\n", "\r\n")},
        {"CR", replaced("\n", "\r")},
        {"a run of line ends across the buffer", blankRun},
        {"a table that points nowhere", damaged},
        {"no line end at the end", ended},
        {"only line ends", std::string(40000, '\r')},
        {"no line end at all", std::string(40000, 'x')},
    };
    for (const auto& [layout, bytes] : layouts) {
        SCOPED_TRACE(layout);
        const auto path = dir / "lines.pdf";
        writeFile(path, bytes);
        // The same bytes are opened twice: here through a descriptor, read by the engine's
        // buffered input, and below by path, read by qpdf's own input.
        const FileDescriptor file = FileDescriptor::openForReading(path);
        std::unique_ptr<QPDFDocument> own;
        std::unique_ptr<QPDFDocument> engine;
        // Both start out equal, so when neither open fails the comparison below passes and the two
        // documents are compared instead.
        std::string ownError = "none";
        std::string engineError = "none";
        try {
            own = std::make_unique<QPDFDocument>(path, std::nullopt);
        } catch (const SkervoError& error) {
            ownError = error.message();
        }
        try {
            engine = std::make_unique<QPDFDocument>(file.get(), path.string(), std::nullopt);
        } catch (const SkervoError& error) {
            engineError = error.message();
        }
        // This is an ASSERT because a mismatch may leave one document null, and the checks below
        // would then dereference it.
        ASSERT_EQ(engineError, ownError);
        // Both opens failed with the same message, so for this layout only the errors were to be
        // compared.
        if (!own) {
            continue;
        }
        EXPECT_EQ(engine->pageCount(), own->pageCount());
        // Equal object numbers show that both repairs found the same set of objects.
        EXPECT_EQ(engine->objectNumbers(), own->objectNumbers());
        // Object streams are turned off for both writes, so the same objects are written out in
        // the same way and the files can be compared byte for byte.
        writeTo(*own, dir / "own.pdf", {.objectStreams = false});
        writeTo(*engine, dir / "engine.pdf", {.objectStreams = false});
        // The trailer's /ID is made anew on every write.
        const auto withoutID = [](std::string text) {
            // Erases from the last "/ID [", which is the trailer's, up to its closing bracket;
            // text with no /ID comes back whole.
            const auto at = text.rfind("/ID [");
            return at == std::string::npos ? text : text.erase(at, text.find(']', at) - at);
        };
        EXPECT_EQ(withoutID(readFile(dir / "engine.pdf")), withoutID(readFile(dir / "own.pdf")));
    }
}

TEST_F(QPDFDocumentTest, EachReadGivesItsKindsValueAndNeutralValuesForOtherKinds)
{
    PdfBuilder pdf;
    pdf.addPage();
    // Each literal goes under its own catalog key, so it can be read back as an object of that
    // kind after the save.
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"/TestInt", "7"},
             {"/TestReal", "2.5"},
             {"/TestName", "/Foo"},
             {"/TestBool", "true"},
             {"/TestArray", "[1 /A]"},
             {"/TestDict", "<< /B 2 /A 1 >>"},
             {"/TestNull", "null"},
         }) {
        pdf.root().replaceKey(key, QPDFObjectHandle::parse(value));
    }
    // A stream whose dictionary holds /Width 24, for the stream row and for dictionary().
    pdf.root().replaceKey("/TestStream", pdf.makeImage({.width = 24}));
    pdf.save(dir / "kinds.pdf");
    QPDFDocument document(dir / "kinds.pdf", std::nullopt);

    // One row per key: the kind expected, then what each read must give. An empty optional, zero
    // items or no keys is what a read of another kind must give.
    const struct
    {
        const char* key;
        const char* kind;
        std::optional<std::int64_t> integer;
        std::optional<double> number;
        std::optional<std::string> name;
        std::optional<bool> boolValue;
        std::size_t items;
        std::vector<std::string> keys;
        std::optional<std::int64_t> width; // /Width through dictionary()
    } table[] = {
        {"/TestInt", "integer", 7, 7.0, {}, {}, 0, {}, {}},
        {"/TestReal", "number", {}, 2.5, {}, {}, 0, {}, {}},
        {"/TestName", "name", {}, {}, "/Foo", {}, 0, {}, {}},
        {"/TestBool", "bool", {}, {}, {}, true, 0, {}, {}},
        {"/TestArray", "array", {}, {}, {}, {}, 2, {}, {}},
        {"/TestDict", "dictionary", {}, {}, {}, {}, 0, {"/A", "/B"}, {}},
        {"/TestNull", "null", {}, {}, {}, {}, 0, {}, {}},
        {"/TestMissing", "null", {}, {}, {}, {}, 0, {}, {}},
        {"/TestStream", "stream", {}, {}, {}, {}, 0, {}, 24},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.key);
        const PdfObject object = document.root().value(row.key);
        const std::string kind = row.kind;
        EXPECT_EQ(object.isNull(), kind == "null");
        EXPECT_EQ(object.isInteger(), kind == "integer");
        // An integer also counts as a number: /TestInt gives 7 from integer() and 7.0 from
        // number(), while /TestReal gives 2.5 from number() and nothing from integer().
        EXPECT_EQ(object.isNumber(), kind == "integer" || kind == "number");
        EXPECT_EQ(object.isName(), kind == "name");
        EXPECT_EQ(object.isBool(), kind == "bool");
        EXPECT_EQ(object.isArray(), kind == "array");
        EXPECT_EQ(object.isDictionary(), kind == "dictionary");
        EXPECT_EQ(object.isStream(), kind == "stream");
        EXPECT_EQ(object.integer(), row.integer);
        EXPECT_EQ(object.number(), row.number);
        EXPECT_EQ(object.name(), row.name);
        EXPECT_EQ(object.boolValue(), row.boolValue);
        EXPECT_EQ(object.items().size(), row.items);
        // keys() comes back sorted: the dictionary was written as /B then /A, and the table
        // expects {"/A", "/B"}.
        EXPECT_EQ(object.keys(), row.keys);
        // dictionary() of a stream gives its dictionary, so only the stream row reads /Width 24;
        // for every other kind the read gives no integer.
        EXPECT_EQ(object.dictionary().value("/Width").integer(), row.width);
        // A stream's entries are its dictionary's, never its own.
        EXPECT_TRUE(object.value("/Width").isNull());
        EXPECT_EQ(object.hasKey("/A"), kind == "dictionary");
        // Only the stream is an indirect object with a positive ID; every other value sits
        // directly in the catalog.
        EXPECT_EQ(object.objectID() > 0, kind == "stream");
    }
    // A default-constructed handle is a null object.
    EXPECT_TRUE(PdfObject().isNull());
    // An object number beyond any in the file reads as null instead of failing.
    EXPECT_TRUE(document.object(100000).isNull());
}

TEST_F(QPDFDocumentTest, HandlesAreValuesNamingTheSameObject)
{
    const auto path = saveWithCatalogEntries({{"/TestDict", "<< /A 1 /B 2 >>"}});
    QPDFDocument document(path, std::nullopt);
    PdfObject kept;
    {
        // first and copy name one dictionary, so the edits made through copy show through first,
        // and through kept after the move.
        PdfObject first = catalogEntry(document, "/TestDict");
        PdfObject copy = first;
        copy.removeKey("/A");
        copy.replaceKey("/C", PdfObject::newInteger(3));
        kept = std::move(first);
    }
    // /A is gone and /C is there even though the edits were made through a handle that no longer
    // exists.
    EXPECT_EQ(kept.keys(), (std::vector<std::string>{"/B", "/C"}));
    // Setting a key to a null object removes the key, as the /TestDict read below shows.
    kept.replaceKey("/B", PdfObject());
    // Read afresh from the catalog, the dictionary shows every change made through the handles, so
    // they edited the document's own object.
    EXPECT_EQ(catalogEntry(document, "/TestDict").keys(), std::vector<std::string>{"/C"});
}

TEST_F(QPDFDocumentTest, ArrayListsItemsOfArraysOnly)
{
    const auto path = saveWithCatalogEntries({
        {"/TestArray", "[/A 1 /B]"},
        {"/TestEmpty", "[]"},
        {"/TestDict", "<< /A 1 >>"},
    });
    QPDFDocument document(path, std::nullopt);
    const auto items = catalogEntry(document, "/TestArray").items();
    ASSERT_EQ(items.size(), 3u);
    // Items keep their order and their kinds: names at places 0 and 2, and an integer between
    // them.
    EXPECT_EQ(names({items[0], items[2]}), (std::vector<std::string>{"/A", "/B"}));
    EXPECT_EQ(items[1].integer(), 1);
    EXPECT_TRUE(catalogEntry(document, "/TestEmpty").items().empty());
    // A dictionary, like a missing key, gives no items instead of failing.
    EXPECT_TRUE(catalogEntry(document, "/TestDict").items().empty());
    EXPECT_TRUE(catalogEntry(document, "/TestMissing").items().empty());
}

TEST_F(QPDFDocumentTest, FiltersReadsANameOrTheNamesOfAnArray)
{
    const auto path = saveWithCatalogEntries({
        {"/TestOne", "<< /Filter /FlateDecode >>"},
        {"/TestMixed", "<< /Filter [/ASCII85Decode 5 /FlateDecode] >>"},
        {"/TestNone", "<< /Length 0 >>"},
        {"/TestNumber", "<< /Filter 3 >>"},
    });
    QPDFDocument document(path, std::nullopt);
    using Names = std::vector<std::string>;
    EXPECT_EQ(document.filters(catalogEntry(document, "/TestOne")), Names{"/FlateDecode"});
    // Entries that are not names, such as the 5, are skipped, and the names keep their order.
    EXPECT_EQ(
        document.filters(catalogEntry(document, "/TestMixed")),
        (Names{"/ASCII85Decode", "/FlateDecode"}));
    EXPECT_EQ(document.filters(catalogEntry(document, "/TestNone")), Names{});
    // A /Filter that is neither a name nor an array gives no names, the same as a dictionary with
    // no /Filter at all.
    EXPECT_EQ(document.filters(catalogEntry(document, "/TestNumber")), Names{});
}

TEST_F(QPDFDocumentTest, FiltersOfAStreamAndOfItsDictionaryAgree)
{
    PdfBuilder pdf;
    pdf.addPage();
    pdf.root().replaceKey("/TestImage", pdf.makeImage({.filter = ImageFilter::dct}));
    pdf.save(dir / "image.pdf");
    QPDFDocument document(dir / "image.pdf", std::nullopt);
    const auto image = catalogEntry(document, "/TestImage");
    const auto expected = std::vector<std::string>{"/DCTDecode"};
    EXPECT_EQ(document.filters(image), expected);
    // The same list comes back whether the stream itself or its dictionary is asked.
    EXPECT_EQ(document.filters(image.dictionary()), expected);
}

TEST_F(QPDFDocumentTest, StoredLengthCountsTheBytesAsStored)
{
    const auto jpeg = jpegFile(24, 10, 3, 80);
    PdfBuilder pdf = withJpegAndEmptyStreams(jpeg);
    auto unknown = pdf.qpdf().newStream("opaque");
    // A filter qpdf does not know, so the length must come from the stored bytes without any
    // attempt to decode them.
    unknown.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/NoSuchDecode"));
    pdf.root().replaceKey("/TestUnknown", unknown);
    // Both passes expect the JPEG's own size, so encryption must not change the length that is
    // counted.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        const auto path = dir / "streams.pdf";
        pdf.save(path, {.encryption = encrypted ? std::optional(Encryption{}) : std::nullopt});
        QPDFDocument document(path, std::nullopt);
        EXPECT_EQ(document.storedLength(catalogEntry(document, "/TestJPEG")), jpeg.size());
        // 6 is the length of "opaque", the data stored under the unknown filter.
        EXPECT_EQ(document.storedLength(catalogEntry(document, "/TestUnknown")), 6u);
        // An empty stream gives no length at all, not zero, and neither does an object that is not
        // a stream.
        EXPECT_EQ(document.storedLength(catalogEntry(document, "/TestEmpty")), std::nullopt);
        EXPECT_EQ(document.storedLength(document.root()), std::nullopt);
    }
}

TEST_F(QPDFDocumentTest, StoredIntoHoldsTheBytesAsStoredUpToItsLimit)
{
    const auto jpeg = jpegFile(24, 10, 3, 80);
    PdfBuilder pdf = withJpegAndEmptyStreams(jpeg);
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        const auto path = dir / "streams.pdf";
        pdf.save(path, {.encryption = encrypted ? std::optional(Encryption{}) : std::nullopt});
        QPDFDocument document(path, std::nullopt);
        const auto stream = catalogEntry(document, "/TestJPEG");
        SampleBytes bytes(100'000, 7); // a buffer in use before
        // A limit equal to the size is enough, and the JPEG's bytes replace the 100,000 bytes of 7
        // that the buffer held before.
        ASSERT_TRUE(document.storedInto(stream, bytes, jpeg.size()));
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), jpeg);
        // One byte under the limit fails, and the buffer is left no larger than that limit.
        EXPECT_FALSE(document.storedInto(stream, bytes, jpeg.size() - 1));
        EXPECT_LE(bytes.size(), jpeg.size() - 1);
        // An empty stream and an object that is not a stream both fail, even with room to spare.
        EXPECT_FALSE(document.storedInto(catalogEntry(document, "/TestEmpty"), bytes, 100));
        EXPECT_FALSE(document.storedInto(document.root(), bytes, 100));
    }
}

// A stream stored through `filters` (given by name in decode order) with `parms` as its
// /DecodeParms, for the decoding tests.
struct ChainCase
{
    std::string name;
    std::string stored;
    std::vector<std::string> filters;
    // The text is parsed as PDF syntax; "null" leaves the stream without decode parameters.
    std::string parms = "null";
};

// Prefixes each slice of columns bytes with filter type 0, so the rows need no unfiltering; a last
// slice shorter than columns stays short. With columns 2, "abcde" becomes "\0ab\0cd\0e".
std::string withPngRows(const std::string& data, std::size_t columns)
{
    std::string rows;
    for (std::size_t at = 0; at < data.size(); at += columns) {
        rows += '\0'; // each row unfiltered
        rows += data.substr(at, columns);
    }
    return rows;
}

// A linear congruential generator over 32 bits. Each byte keeps four bits of the state, giving
// values 0 to 15, and a fixed seed gives the same data on every call.
std::string noise(std::size_t length, std::uint32_t seed = 7)
{
    std::string data(length, '\0');
    for (auto& byte : data) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>((seed >> 16) % 16); // few symbols, so LZW codes grow
    }
    return data;
}

// Saves one stream per case under /Test0, /Test1, ... and, when asked, gives what qpdf itself
// decodes each to, or none when it cannot.
std::vector<std::optional<std::string>> saveChains(
    const std::vector<ChainCase>& cases, const fs::path& path, bool encrypted, bool decode = true)
{
    PdfBuilder pdf;
    pdf.addPage();
    std::vector<std::optional<std::string>> decoded;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The filters go into an array in the order given, which is the order they are undone on
        // decoding.
        auto names = QPDFObjectHandle::newArray();
        for (const auto& filter : cases[i].filters) {
            names.appendItem(QPDFObjectHandle::newName(filter));
        }
        auto stream = pdf.qpdf().newStream();
        // The bytes go in already encoded, under the given filters and parameters, so the saved
        // stream holds exactly the stored text of the case.
        stream.replaceStreamData(cases[i].stored, names, QPDFObjectHandle::parse(cases[i].parms));
        pdf.root().replaceKey("/Test" + std::to_string(i), stream);
        if (!decode) {
            continue;
        }
        // qpdf decodes each stream in memory before the save; when it throws, that case's entry
        // stays empty.
        try {
            const auto data = stream.getStreamData(qpdf_dl_all);
            decoded.emplace_back(
                std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
        } catch (const std::exception&) {
            decoded.emplace_back();
        }
    }
    // Saved without stream compression, and encrypted when asked, so the same cases are checked
    // under encryption as well.
    pdf.save(
        path,
        {.compressStreams = false,
         .encryption = encrypted ? std::optional(Encryption{}) : std::nullopt});
    return decoded;
}

TEST_F(QPDFDocumentTest, DecodeIntoGivesWhatQpdfDecodesAtExactlyItsLength)
{
    const std::string data = noise(30'000);
    std::string nested = "abc";
    // Wrapping "abc" in Flate once per allowed filter gives a chain exactly at the cap, which must
    // still decode; the hostile test uses one more.
    for (std::size_t i = 0; i < QPDFDocument::maxDecodeFilters; ++i) {
        nested = flateFile(nested);
    }
    const std::vector<ChainCase> cases{
        {"Raw", data, {}},
        {"Flate", flateFile(data), {"/FlateDecode"}},
        {"FlatePng",
         flateFile(withPngRows(data, 100)),
         {"/FlateDecode"},
         "<< /Predictor 12 /Columns 100 >>"},
        {"Ascii85ThenFlate", ascii85Encode(flateFile(data)), {"/ASCII85Decode", "/FlateDecode"}},
        {"Hex", hexEncode(data), {"/AHx"}},
        {"LzwEarlyChange", lzwEncode(data, 1), {"/LZWDecode"}},
        {"LzwLate", lzwEncode(data, 0), {"/LZWDecode"}, "<< /EarlyChange 0 >>"},
        {"RunLength", runLengthEncode(data), {"/RunLengthDecode"}},
        {"AtTheChainCap",
         nested,
         std::vector<std::string>(QPDFDocument::maxDecodeFilters, "/FlateDecode")},
    };
    for (const bool encrypted : {false, true}) {
        const auto path = dir / "chains.pdf";
        const auto expected = saveChains(cases, path, encrypted);
        QPDFDocument document(path, std::nullopt);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name + (encrypted ? " encrypted" : ""));
            // Every case here is one that qpdf can decode, so a missing expectation is a broken
            // setup and stops the case.
            ASSERT_TRUE(expected[i]);
            const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
            const std::size_t length = expected[i]->size();
            SampleBytes samples(3, 'x'); // an old buffer's bytes go
            ASSERT_TRUE(document.decodeInto(stream, samples, length));
            EXPECT_TRUE(std::string(samples.begin(), samples.end()) == *expected[i]);
            // The length must match exactly: one byte short fails and leaves no more than length -
            // 1 bytes, and one byte long fails too.
            EXPECT_FALSE(document.decodeInto(stream, samples, length - 1));
            EXPECT_LE(samples.size(), length - 1);
            EXPECT_FALSE(document.decodeInto(stream, samples, length + 1));
        }
    }
}

// A JPEG is never decoded by qpdf: jpegInto gives its file, as stored or as the filters before
// it decode to, whose frame must declare the samples asked for.
TEST_F(QPDFDocumentTest, JpegIntoGivesTheJpegAsItWasBehindAnyChain)
{
    const std::string jpeg = jpegFile(100, 50, 3, 85);
    // The predictor of the last case fills the last row up with zeros, which a JPEG decoder
    // never reaches.
    const std::string inRows = jpeg + std::string((7 - jpeg.size() % 7) % 7, '\0');
    // The padding is zero when the size already divides by 7; a 1000-byte JPEG, where 1000 % 7 is
    // 6, gets one zero byte. Only the last case uses inRows.
    const std::vector<ChainCase> cases{
        {"Jpeg", jpeg, {"/DCTDecode"}},
        {"Abbreviated", jpeg, {"/DCT"}},
        {"JpegInHex", hexEncode(jpeg), {"/ASCIIHexDecode", "/DCT"}},
        {"JpegInAscii85", ascii85Encode(jpeg), {"/ASCII85Decode", "/DCTDecode"}},
        {"JpegInFlateWithParameters",
         flateFile(withPngRows(jpeg, 7)),
         {"/Fl", "/DCTDecode"},
         "[<< /Predictor 10 /Columns 7 >> null]"},
    };
    // The samples the frame declares: 100 by 50 pixels of 3 components, 15,000 bytes.
    constexpr std::size_t length = 100 * 50 * 3;
    for (const bool encrypted : {false, true}) {
        const auto path = dir / "jpegs.pdf";
        saveChains(cases, path, encrypted, false);
        QPDFDocument document(path, std::nullopt);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name + (encrypted ? " encrypted" : ""));
            const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
            SampleBytes bytes(3, 'x'); // an old buffer's bytes go
            // The first cases give the JPEG itself, and the last gives the padded rows, since its
            // predictor's output includes the zeros.
            ASSERT_TRUE(document.jpegInto(stream, bytes, length));
            EXPECT_TRUE(
                std::string(bytes.begin(), bytes.end()) == (i + 1 < cases.size() ? jpeg : inRows));
            // The length asked for must equal the samples the frame declares, so one less or one
            // more fails.
            EXPECT_FALSE(document.jpegInto(stream, bytes, length - 1));
            EXPECT_FALSE(document.jpegInto(stream, bytes, length + 1));
            SampleBytes samples;
            // Whole-sample decoding refuses a chain that ends in DCT, even though jpegInto accepts
            // the same stream.
            EXPECT_FALSE(document.decodeInto(stream, samples, length));
        }
    }
}

// Each of these would make a plain decode allocate far more than the 10,000 samples asked for,
// or is data qpdf cannot decode; none may fill the buffer beyond its length, nor give a JPEG
// beyond twice its length and a mebibyte.
TEST_F(QPDFDocumentTest, DecodeIntoStopsOrRefusesHostileAndUndecodableData)
{
    constexpr std::size_t length = 10'000;
    std::string runs;
    // Each pair is a run-length code 0x81, which repeats the next byte 128 times, followed by a
    // zero. The 2,000,000 stored bytes would therefore expand to 128,000,000.
    for (int i = 0; i < 1'000'000; ++i) {
        runs += "\x81";
        runs += '\0';
    }
    // A 100 by 100 gray JPEG has exactly the 10,000 samples asked for, so in the cases built from
    // it only what surrounds it makes them fail.
    const std::string jpeg = jpegFile(100, 100, 1, 90);
    // In ASCII85 each 'z' decodes to four zero bytes, so the Ascii85Bomb's million of them would
    // decode to four million.
    const std::vector<ChainCase> cases{
        {"FlateBomb", flateFile({}, 100'000'000), {"/FlateDecode"}},
        {"FlateBombTwice", flateFile(flateFile({}, 100'000'000)), {"/FlateDecode", "/FlateDecode"}},
        {"HexOfFlateBomb", hexEncode(flateFile({}, 100'000'000)), {"/AHx", "/FlateDecode"}},
        {"RunLengthBomb", runs, {"/RunLengthDecode"}},
        {"Ascii85Bomb", std::string(1'000'000, 'z'), {"/ASCII85Decode"}},
        {"LzwBomb", lzwEncode(std::string(10'000'000, 'a')), {"/LZWDecode"}},
        {"JpegOfOtherSize", jpegFile(101, 100, 1, 90), {"/DCTDecode"}},
        {"JpegOfOtherComponents", jpegFile(100, 100, 3, 90), {"/DCTDecode"}},
        {"JpegOfOtherSizeInFlate",
         flateFile(uniformJpegFile(16000, 16000)),
         {"/FlateDecode", "/DCT"}},
        {"JpegFollowedByAFlateBomb", flateFile(jpeg, 100'000'000), {"/FlateDecode", "/DCTDecode"}},
        {"JpegBeforeAnotherFilter", flateFile(jpeg), {"/DCTDecode", "/FlateDecode"}},
        {"CutJpeg", jpeg.substr(0, 4), {"/DCTDecode"}},
        {"JpegFollowedByTwoMegabytes", jpeg + std::string(2'000'000, '\0'), {"/DCTDecode"}},
        {"OneFilterMoreThanTheCap",
         flateFile(std::string(length, ' ')),
         std::vector<std::string>(QPDFDocument::maxDecodeFilters + 1, "/FlateDecode")},
        {"PredictorRowsOfGigabytes",
         flateFile(std::string(length, '\0')),
         {"/FlateDecode"},
         "<< /Predictor 12 /Columns 2000000000 >>"},
        {"UnknownFilter", "opaque", {"/NoSuchDecode"}},
        {"ParametersAFilterTakesNone", hexEncode(std::string(length, 'a')), {"/AHx"}, "<< /K 1 >>"},
        {"CorruptFlate", std::string(length, '\x55'), {"/FlateDecode"}},
    };
    const auto path = dir / "hostile.pdf";
    saveChains(cases, path, false, false);
    QPDFDocument document(path, std::nullopt);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
        SampleBytes samples;
        // Whole-sample decoding refuses, and its buffer never reserves more than the length asked
        // for.
        EXPECT_FALSE(document.decodeInto(stream, samples, length));
        EXPECT_LE(samples.capacity(), length);
        SampleBytes stored;
        // inflateInto also refuses; it may keep the stored bytes, but no more than twice the
        // length.
        EXPECT_FALSE(document.inflateInto(stream, stored, samples, length));
        EXPECT_LE(samples.capacity(), length);
        EXPECT_LE(stored.size(), 2 * length);
        SampleBytes jpegBytes;
        EXPECT_FALSE(document.jpegInto(stream, jpegBytes, length));
        // The JPEG path may hold up to twice the length plus 1 MiB: with a length of 10,000 that
        // is 1,068,576 bytes.
        EXPECT_LE(jpegBytes.size(), 2 * length + (1u << 20));
        RecordingSink sink;
        // Row decoding at the same 100 by 100 gray shape fails too, and the sink records no misuse
        // along the way.
        EXPECT_FALSE(document.decodeRows(stream, 100, 100, RasterImage::Space::gray, sink));
        EXPECT_FALSE(sink.misused);
    }
}

// One Flate image of the inflating tests: its stored bytes, its size and its /DecodeParms.
struct FlateImage
{
    std::string name;
    std::string stored;
    // /Width and /Height in the stream's dictionary come from these sizes.
    int width = 1;
    int height = 1;
    // Bytes per pixel: 1 and 3 are gray and RGB for the row tests, while 2 and 4 serve only as
    // other pixel sizes for the predictor.
    int components = 3;
    std::string parms = "null";
    bool inflated = true; // whether the engine inflates it itself; else qpdf decodes it
};

// Rows of `data` filtered with the five PNG filters in turn, from `first` on.
std::string
mixedPngRows(const std::string& data, std::size_t rowBytes, std::size_t pixelBytes, int first = 0)
{
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    // Row k takes filter (first + k) % 5, so consecutive rows always differ; the first row gets
    // null as its previous row.
    for (std::size_t at = 0, k = 0; at < data.size(); at += rowBytes, ++k) {
        appendPngRow(
            out,
            bytes + at,
            at > 0 ? bytes + at - rowBytes : nullptr,
            rowBytes,
            pixelBytes,
            static_cast<PngFilter>((first + k) % 5));
    }
    return out;
}

// pngParms(15, 3, 40) gives "<< /Predictor 15 /Colors 3 /Columns 40 >>".
std::string pngParms(int predictor, int colors, int columns)
{
    return "<< /Predictor " + std::to_string(predictor) + " /Colors " + std::to_string(colors)
           + " /Columns " + std::to_string(columns) + " >>";
}

// Saves each image under /Test0, /Test1, ... and gives what qpdf's own full decoding makes of
// each, or none when that fails.
std::vector<std::optional<std::string>>
saveFlateImages(const std::vector<FlateImage>& images, const fs::path& path, bool encrypted)
{
    PdfBuilder pdf;
    pdf.addPage();
    std::vector<std::optional<std::string>> decoded;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const auto& image = images[i];
        auto stream = pdf.qpdf().newStream();
        // Unlike saveChains, every stream here carries its image size, which the row decoding
        // reads.
        stream.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
        stream.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
        stream.replaceStreamData(
            image.stored,
            QPDFObjectHandle::newName("/FlateDecode"),
            QPDFObjectHandle::parse(image.parms));
        pdf.root().replaceKey("/Test" + std::to_string(i), stream);
        // Collects qpdf's own decoding as a reference, decoding the generalized filters only, with
        // warnings suppressed and no retry expected.
        Pl_Buffer buffer("decoded");
        bool filtered = false;
        const bool piped =
            stream.pipeStreamData(&buffer, &filtered, 0, qpdf_dl_generalized, true, false);
        auto data = buffer.getBufferSharedPointer();
        decoded.emplace_back();
        // A result counts only when piping succeeded and decoding was attempted, so a stream that
        // qpdf left as stored gives no expected samples.
        if (piped && filtered) {
            decoded.back().emplace(
                reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
    }
    pdf.save(
        path,
        {.compressStreams = false,
         .encryption = encrypted ? std::optional(Encryption{}) : std::nullopt});
    return decoded;
}

// Flate images of every kind the engine inflates itself, and of the kinds it leaves to qpdf:
// every row filter, alone and mixed, gray and RGB and the other pixel sizes, at widths that are
// no multiple of a vector, under every PNG predictor number, images of several bands of rows,
// and damaged, cut or otherwise foreign data.
std::vector<FlateImage> flateImageCases()
{
    std::vector<FlateImage> images;
    // The predictor number cycles from 10 to 15 across the images, so every PNG predictor number
    // is used; each row's own tag byte decides its filter.
    int predictor = 10;
    for (const int colors : {1, 3}) {
        for (const int width : {1, 2, 3, 5, 15, 16, 17, 33}) {
            // first 0 to 4 use one filter for every row, and 5 mixes all five over 12 rows.
            for (int first = 0; first < 6; ++first) {
                const int height = first < 5 ? 3 : 12; // 5: every filter after every other
                const std::size_t rowBytes = std::size_t(width) * colors;
                // The seed depends on the width and on first, so no two images share their data.
                const auto data = noise(rowBytes * height, 31 * width + first);
                const auto rows =
                    first < 5 ? pngRowsEncode(data, rowBytes, colors, static_cast<PngFilter>(first))
                              : mixedPngRows(data, rowBytes, colors);
                images.push_back(
                    {"png " + std::to_string(colors) + "x" + std::to_string(width) + " from "
                         + std::to_string(first),
                     flateFile(rows),
                     width,
                     height,
                     colors,
                     pngParms(predictor, colors, width)});
                // After 15 the cycle wraps to 10.
                predictor = predictor == 15 ? 10 : predictor + 1;
            }
        }
    }
    // A 40 by 7 RGB image whose rows, mixed-filtered from filter 2 on, serve several of the cases
    // below.
    const auto photo = noise(40 * 7 * 3, 3);
    const auto rgbRows = flateFile(mixedPngRows(photo, 40 * 3, 3, 2));
    const auto gray = noise(64 * 9, 4);
    std::string badChecksum = rgbRows;
    // The last byte belongs to zlib's Adler-32 trailer, so flipping one of its bits spoils only
    // the checksum.
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
    std::string damaged = rgbRows;
    // Flips bits in the middle of the deflate data itself.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5a);
    std::string unknownFilter = mixedPngRows(photo, 40 * 3, 3);
    // Each row is 40 * 3 bytes plus its tag byte, so this is the tag of the fourth row, set to 5,
    // a filter type that PNG lacks.
    unknownFilter[3 * (40 * 3 + 1)] = 5;
    // The cases that end in false are those the engine leaves to qpdf; trailing garbage after the
    // zlib end is still inflated by the engine.
    const std::vector<FlateImage> others{
        {"1x1 gray", flateFile(std::string("\x04\x9c", 2)), 1, 1, 1, pngParms(15, 1, 1)},
        {"two bytes a pixel",
         flateFile(mixedPngRows(noise(2 * 9 * 5, 5), 2 * 9, 2)),
         9,
         5,
         2,
         pngParms(15, 2, 9)},
        {"four bytes a pixel",
         flateFile(mixedPngRows(noise(4 * 9 * 6, 6), 4 * 9, 4)),
         9,
         6,
         4,
         pngParms(15, 4, 9)},
        {"parameters in an array",
         rgbRows,
         40,
         7,
         3,
         "[ << /Predictor 15 /Colors 3 /Columns 40 /BitsPerComponent 8 >> ]"},
        {"plain", flateFile(gray), 64, 9, 1},
        {"plain, predictor 1", flateFile(gray), 64, 9, 1, "<< /Predictor 1 >>"},
        {"trailing bytes after the zlib end",
         rgbRows + "trailing garbage",
         40,
         7,
         3,
         pngParms(15, 3, 40)},
        {"a bad checksum", badChecksum, 40, 7, 3, pngParms(15, 3, 40), false},
        {"damaged", damaged, 40, 7, 3, pngParms(15, 3, 40), false},
        {"cut short", rgbRows.substr(0, rgbRows.size() / 2), 40, 7, 3, pngParms(15, 3, 40), false},
        {"an unknown row filter", flateFile(unknownFilter), 40, 7, 3, pngParms(15, 3, 40), false},
        {"rows of another width",
         flateFile(mixedPngRows(photo, 20 * 3, 3)),
         40,
         7,
         3,
         pngParms(15, 3, 20),
         false},
        {"a TIFF predictor",
         flateFile(photo),
         40,
         7,
         3,
         "<< /Predictor 2 /Colors 3 /Columns 40 >>",
         false},
        {"plain, longer than the image", flateFile(gray + "x"), 64, 9, 1, "null", false},
        {"stored much longer than the image",
         flateFile(gray) + std::string(5000, '\0'),
         64,
         9,
         1,
         "null",
         false},
    };
    // The special cases go after the per-filter ones.
    images.insert(images.end(), others.begin(), others.end());
    // Large enough for several bands of rows of the row decoding.
    const auto tall = noise(300 * 3 * 400, 8);
    // A 300 by 400 RGB image, large enough to span several bands of rows.
    const auto tallRows = flateFile(mixedPngRows(tall, 300 * 3, 3, 1));
    // A 1000 by 300 gray image with no predictor.
    const auto wide = flateFile(noise(1000 * 300, 9));
    // The cut-short cases stop at three quarters, so the failure comes only after some full bands.
    const std::vector<FlateImage> large{
        {"several bands of PNG rows", tallRows, 300, 400, 3, pngParms(15, 3, 300)},
        {"several bands, plain", wide, 1000, 300, 1},
        {"several bands, cut short",
         tallRows.substr(0, tallRows.size() * 3 / 4),
         300,
         400,
         3,
         pngParms(15, 3, 300),
         false},
        {"several bands, plain, cut short",
         wide.substr(0, wide.size() * 3 / 4),
         1000,
         300,
         1,
         "null",
         false},
    };
    images.insert(images.end(), large.begin(), large.end());
    return images;
}

// The engine inflates a lone Flate filter itself, plain or with PNG rows of the image's own
// width, into exactly the samples qpdf decodes: every row filter, alone and mixed, gray and RGB
// and the other pixel sizes, at widths that are no multiple of a vector, under every PNG
// predictor number. Anything it cannot inflate exactly (damaged, cut short, a bad checksum,
// rows of another width, an unknown row filter) it leaves to decodeInto, which then gives what
// qpdf gives, as before.
TEST_F(QPDFDocumentTest, InflateIntoGivesQpdfsSamplesOrLeavesTheStreamToQpdf)
{
    const std::vector<FlateImage> images = flateImageCases();
    for (const bool encrypted : {false, true}) {
        const auto path = dir / "flate.pdf";
        const auto expected = saveFlateImages(images, path, encrypted);
        QPDFDocument document(path, std::nullopt);
        for (std::size_t i = 0; i < images.size(); ++i) {
            SCOPED_TRACE(images[i].name + (encrypted ? " encrypted" : ""));
            const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
            // The image's sample count: width by height by bytes per pixel.
            const auto length =
                std::size_t(images[i].width) * images[i].height * images[i].components;
            SampleBytes stored;
            // The buffer holds three old bytes, which must not survive in the result.
            SampleBytes samples(3, 'x');
            // Returns the stored length when the engine inflated the stream itself, and nothing
            // when it left the stream to qpdf.
            const auto storedLength = document.inflateInto(stream, stored, samples, length);
            ASSERT_EQ(storedLength.has_value(), images[i].inflated);
            if (!storedLength) {
                const bool decoded = document.decodeInto(stream, samples, length);
                // The fallback succeeds exactly when qpdf's own decoding gave the image's length.
                // "plain, longer than the image", for example, decodes to one byte too many, so it
                // fails both ways.
                ASSERT_EQ(decoded, expected[i] && expected[i]->size() == length);
                if (!decoded) {
                    continue;
                }
            } else {
                // The stored length returned by inflateInto is the same one storedLength reports
                // for the stream.
                EXPECT_EQ(storedLength, document.storedLength(stream));
            }
            // Past this point either the engine inflated the stream or the fallback succeeded, and
            // both cases need qpdf's reference.
            ASSERT_TRUE(expected[i]);
            EXPECT_TRUE(std::string(samples.begin(), samples.end()) == *expected[i]);
        }
    }
}

RasterImage::Space spaceOf(int components)
{
    // Only 3 components map to RGB; any other count is treated as gray.
    return components == 3 ? RasterImage::Space::rgb : RasterImage::Space::gray;
}

// Every band but the last is full, and none holds more than a few hundred rows.
void expectEvenBands(const RecordingSink& sink)
{
    ASSERT_FALSE(sink.bands.empty());
    // Every band but the last must hold as many rows as the first one.
    for (std::size_t i = 0; i + 1 < sink.bands.size(); ++i) {
        EXPECT_EQ(sink.bands[i], sink.bands[0]);
    }
    EXPECT_LE(sink.bands.back(), sink.bands[0]);
    // The first band, and so every band, holds at most 256 rows.
    EXPECT_LE(sink.bands[0], 256);
}

// Row by row, the Flate images give what the whole-image decoding gives (inflateInto, else
// decodeInto), in bands, or nothing beyond the image for what neither decodes; gray and RGB
// only, the spaces a row sink takes.
TEST_F(QPDFDocumentTest, DecodeRowsOfFlateImagesGivesTheWholeImagesSamplesInBands)
{
    const std::vector<FlateImage> images = flateImageCases();
    for (const bool encrypted : {false, true}) {
        const auto path = dir / "flate.pdf";
        saveFlateImages(images, path, encrypted);
        QPDFDocument document(path, std::nullopt);
        for (std::size_t i = 0; i < images.size(); ++i) {
            const FlateImage& image = images[i];
            if (image.components != 1 && image.components != 3) {
                continue;
            }
            SCOPED_TRACE(image.name + (encrypted ? " encrypted" : ""));
            const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
            const auto length = std::size_t(image.width) * image.height * image.components;
            SampleBytes stored;
            SampleBytes samples;
            // The reference samples come from inflateInto, or, when it leaves the stream, from
            // decodeInto.
            const bool inflated = document.inflateInto(stream, stored, samples, length).has_value();
            const bool decoded = inflated || document.decodeInto(stream, samples, length);
            RecordingSink sink;
            const bool streamed = document.decodeRows(
                stream, image.width, image.height, spaceOf(image.components), sink);
            EXPECT_FALSE(sink.misused);
            // The sink never receives more rows than the image has, even when decoding fails
            // partway.
            EXPECT_LE(sink.rowCount(), image.height);
            // What libdeflate refuses as damaged, zlib refuses too, where qpdf's decoding, the
            // whole image's fallback, salvages what it can: damaged data is left as it is.
            const bool damaged = image.name == "a bad checksum" || image.name == "damaged"
                                 || image.name == "an unknown row filter";
            // Rows stream exactly when the whole image decodes, except for the damaged cases,
            // which qpdf's whole-image decoding salvages and the row decoding refuses.
            EXPECT_EQ(streamed, decoded && !damaged);
            if (streamed) {
                EXPECT_EQ(sink.width, image.width);
                EXPECT_EQ(sink.height, image.height);
                EXPECT_EQ(sink.rowCount(), image.height);
                // The rows handed to the sink, joined together, equal the whole image's samples.
                EXPECT_TRUE(sink.rows == samples);
                expectEvenBands(sink);
            }
        }
    }
}

// Every other chain goes through qpdf's decoding, cut into rows: exactly the image's rows, no
// more and no fewer.
TEST_F(QPDFDocumentTest, DecodeRowsOfOtherChainsGivesWhatQpdfDecodes)
{
    // 300 by 200 RGB pixels, 180,000 bytes, the size of the image asked for below.
    const std::string data = noise(300 * 200 * 3);
    const std::vector<ChainCase> cases{
        {"Raw", data, {}},
        {"FlateWithPngRowsOfNoImage",
         flateFile(withPngRows(data, 900)),
         {"/FlateDecode"},
         "<< /Predictor 12 /Columns 900 >>"},
        {"FlateWithTiffPredictor",
         flateFile(data),
         {"/FlateDecode"},
         "<< /Predictor 2 /Colors 3 /Columns 300 >>"},
        {"Ascii85ThenFlate", ascii85Encode(flateFile(data)), {"/ASCII85Decode", "/FlateDecode"}},
        {"HexThenFlate", hexEncode(flateFile(data)), {"/AHx", "/Fl"}},
        {"Lzw", lzwEncode(data, 1), {"/LZWDecode"}},
        {"RunLength", runLengthEncode(data), {"/RunLengthDecode"}},
    };
    const auto path = dir / "chains.pdf";
    const auto expected = saveChains(cases, path, false);
    QPDFDocument document(path, std::nullopt);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(expected[i]);
        const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
        RecordingSink sink;
        // 200 rows of 300 RGB pixels are exactly the 180,000 decoded bytes.
        ASSERT_TRUE(document.decodeRows(stream, 300, 200, RasterImage::Space::rgb, sink));
        EXPECT_FALSE(sink.misused);
        EXPECT_TRUE(std::string(sink.rows.begin(), sink.rows.end()) == *expected[i]);
        expectEvenBands(sink);
        // More than one band, so the cutting into bands is exercised.
        EXPECT_GT(sink.bands.size(), 1u);
        // A height one row off either way no longer matches the decoded length, so both fail
        // without the sink being misused.
        for (const std::int64_t height : {199, 201}) {
            RecordingSink other;
            EXPECT_FALSE(document.decodeRows(stream, 300, height, RasterImage::Space::rgb, other));
            EXPECT_FALSE(other.misused);
        }
        RecordingSink gray;
        // 900 gray pixels make the same 900 bytes a row as 300 RGB ones, so the same data also
        // fits a gray image.
        EXPECT_TRUE(document.decodeRows(stream, 900, 200, RasterImage::Space::gray, gray));
    }
}

// On the engine's own inflating and on qpdf's decoding alike.
TEST_F(QPDFDocumentTest, DecodeRowsStopsAtASinkThatRefusesOrThrows)
{
    // 300 by 400 RGB, so the data spans more than two bands.
    const std::string data = noise(300 * 400 * 3, 11);
    const std::vector<ChainCase> cases{
        {"FlateWithPngRows",
         flateFile(mixedPngRows(data, 900, 3)),
         {"/FlateDecode"},
         "<< /Predictor 15 /Colors 3 /Columns 300 >>"},
        {"Lzw", lzwEncode(data), {"/LZWDecode"}},
    };
    // Unlike saveChains, these streams carry /Width 300 and /Height 400 in their dictionaries.
    PdfBuilder pdf;
    pdf.addPage();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto names = QPDFObjectHandle::newArray();
        // Each case has one filter, so only the first name is taken.
        names.appendItem(QPDFObjectHandle::newName(cases[i].filters[0]));
        auto stream = pdf.qpdf().newStream();
        stream.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(300));
        stream.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(400));
        stream.replaceStreamData(cases[i].stored, names, QPDFObjectHandle::parse(cases[i].parms));
        pdf.root().replaceKey("/Test" + std::to_string(i), stream);
    }
    pdf.save(dir / "sinks.pdf", {.compressStreams = false});
    QPDFDocument document(dir / "sinks.pdf", std::nullopt);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto stream = catalogEntry(document, ("/Test" + std::to_string(i)).c_str());
        const auto rgb = RasterImage::Space::rgb;
        RecordingSink whole;
        ASSERT_TRUE(document.decodeRows(stream, 300, 400, rgb, whole));
        // More than two bands, so refusing or throwing after the first band happens well before
        // the end.
        ASSERT_GT(whole.bands.size(), 2u);

        RecordingSink atBegin;
        atBegin.refuseBegin = true;
        EXPECT_FALSE(document.decodeRows(stream, 300, 400, rgb, atBegin));
        // A sink that refuses at the start receives no band.
        EXPECT_TRUE(atBegin.bands.empty());

        RecordingSink atSecondBand;
        atSecondBand.refuseAfterBands = 1;
        EXPECT_FALSE(document.decodeRows(stream, 300, 400, rgb, atSecondBand));
        // Two bands are expected on record: the one taken and the one that was refused.
        EXPECT_EQ(atSecondBand.bands.size(), 2u);

        RecordingSink throwing;
        throwing.throwAfterBands = 1;
        // The sink's exception leaves decodeRows as it is, after the one band it received.
        EXPECT_THROW(document.decodeRows(stream, 300, 400, rgb, throwing), std::runtime_error);
        EXPECT_EQ(throwing.bands.size(), 1u);
    }
}

std::string storedBytes(QPDFObjectHandle stream)
{
    // The stream's bytes as they lie in the file, with no filter undone.
    auto stored = stream.getRawStreamData();
    return {reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize()};
}

std::string decodedBytes(QPDFObjectHandle stream)
{
    // The stream's bytes with every filter undone, for comparing against the data that was put in.
    auto decoded = stream.getStreamData(qpdf_dl_all);
    return {reinterpret_cast<const char*>(decoded->getBuffer()), decoded->getSize()};
}

std::vector<std::uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The new data waits in a file of its own until the document is written: every stream must get
// its own bytes back, wherever they lie in that file and however long they are, the last
// replacement of a stream wins, and a second write gives the same bytes again. The file never
// shows in the temporary folder.
TEST_F(QPDFDocumentTest, ReplacedDataIsWrittenWithItsOwnBytesAndFilter)
{
    PdfBuilder pdf;
    pdf.addPage();
    auto withParms = pdf.makeImage();
    // A /DecodeParms that has to go once the stream's data is replaced by bytes with no filter.
    withParms.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse("<< /Predictor 1 >>"));
    pdf.root().replaceKey("/TestRaw", withParms);
    pdf.root().replaceKey("/TestJPEG", pdf.makeImage());
    pdf.root().replaceKey("/TestLarge", pdf.makeImage());
    pdf.root().replaceKey("/TestTwice", pdf.makeImage());
    pdf.save(dir / "in.pdf");

    const auto jpeg = jpegFile(16, 16, 3, 50);
    std::string large(300'000, '\0'); // several pieces of the read-back
    for (std::size_t i = 0; i < large.size(); ++i) {
        // Bytes that repeat only every 251 positions, so a piece read back from the wrong place
        // would show.
        large[i] = static_cast<char>((i * 7919) % 251);
    }
    fs::create_directory(dir / "tmp");
    // For this scope the temporary folder is a directory of the test's own, so its contents can be
    // checked.
    TemporaryFolderOverride temporary(dir / "tmp");
    {
        QPDFDocument document(dir / "in.pdf", std::nullopt);
        auto raw = catalogEntry(document, "/TestRaw");
        auto replaced = catalogEntry(document, "/TestJPEG");
        auto longer = catalogEntry(document, "/TestLarge");
        auto twice = catalogEntry(document, "/TestTwice");
        // With no filter, the bytes are written as they are.
        EXPECT_TRUE(document.replaceStreamData(raw, bytesOf("abc"), std::nullopt));
        EXPECT_TRUE(document.replaceStreamData(replaced, bytesOf(jpeg), "/DCTDecode"));
        EXPECT_TRUE(document.replaceStreamData(twice, bytesOf("first data"), std::nullopt));
        EXPECT_TRUE(document.replaceStreamData(longer, bytesOf(large), std::nullopt));
        // /TestTwice is replaced a second time with shorter data, and the later data must win.
        EXPECT_TRUE(document.replaceStreamData(twice, bytesOf("second"), std::nullopt));
        auto notAStream = document.root();
        // The catalog is not a stream, so its replacement is refused.
        EXPECT_FALSE(document.replaceStreamData(notAStream, bytesOf("abc"), std::nullopt));
        // Nothing appears in the temporary folder, even while the new data waits for the write.
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        // The same document is written twice, with object streams and without, and both files must
        // hold the new data.
        writeTo(document, dir / "out.pdf", {.objectStreams = true});
        writeTo(document, dir / "again.pdf", {.objectStreams = false});
    }
    // Still empty after the document is gone.
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    for (const char* name : {"out.pdf", "again.pdf"}) {
        SCOPED_TRACE(name);
        auto out = readBack(dir / name);
        auto root = out->getRoot();
        auto raw = root.getKey("/TestRaw");
        // The raw stream no longer carries the old /DecodeParms.
        EXPECT_FALSE(raw.getDict().hasKey("/DecodeParms"));
        EXPECT_EQ(decodedBytes(raw), "abc");
        auto replaced = root.getKey("/TestJPEG");
        EXPECT_TRUE(replaced.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
        EXPECT_FALSE(replaced.getDict().hasKey("/DecodeParms"));
        // The JPEG is written byte for byte as stored.
        EXPECT_EQ(storedBytes(replaced), jpeg);
        EXPECT_EQ(decodedBytes(root.getKey("/TestLarge")), large);
        EXPECT_EQ(decodedBytes(root.getKey("/TestTwice")), "second");
        // qpdf warns of a stream whose /Length disagrees with its data.
        EXPECT_FALSE(out->anyWarnings());
    }
}

TEST_F(QPDFDocumentTest, DataWithNowhereToWaitLeavesTheStreamAsItWas)
{
    PdfBuilder pdf;
    pdf.addPage();
    pdf.root().replaceKey("/TestImage", pdf.makeImage());
    pdf.save(dir / "in.pdf");
    const auto in = readBack(dir / "in.pdf");
    const auto before = storedBytes(in->getRoot().getKey("/TestImage"));

    // Points the temporary folder at a directory that does not exist, so the replacement data has
    // nowhere to wait.
    TemporaryFolderOverride temporary(dir / "missing");
    {
        QPDFDocument document(dir / "in.pdf", std::nullopt);
        auto image = catalogEntry(document, "/TestImage");
        // The replacement fails, and the stream keeps its old data.
        EXPECT_FALSE(document.replaceStreamData(image, bytesOf("abc"), "/DCTDecode"));
        writeTo(document, dir / "out.pdf", {.objectStreams = false});
    }
    auto out = readBack(dir / "out.pdf");
    auto image = out->getRoot().getKey("/TestImage");
    // The original filter and stored bytes are written unchanged.
    EXPECT_TRUE(image.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    EXPECT_EQ(storedBytes(image), before);
}

// A file that cannot take the bytes and a descriptor that cannot be written at all both fail
// the write.
TEST_F(QPDFDocumentTest, WritingAFileThatCannotTakeTheBytesFails)
{
    const auto path = saveWithCatalogEntries({});
    QPDFDocument document(path, std::nullopt);
    // /dev/full opens for writing but fails every write with no space left on the device.
    const FileDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    // Opened for reading only, so the writer cannot write through it at all.
    const FileDescriptor readOnly = FileDescriptor::openForReading(path);
    ASSERT_GE(full.get(), 0);
    const struct
    {
        int descriptor;
        const char* description;
        const char* message;
    } table[] = {
        {full.get(), "/dev/full", "QPDF could not write /dev/full: No space left on device."},
        {readOnly.get(), "read-only.pdf", "Could not open output file."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.description);
        try {
            document.write(row.descriptor, row.description, {});
            ADD_FAILURE() << "write did not fail";
        } catch (const SkervoError& error) {
            EXPECT_EQ(error.kind(), SkervoError::Kind::writeFailed);
            EXPECT_EQ(error.message(), row.message);
            EXPECT_EQ(
                error.errorDescription(),
                "The compressed PDF could not be written. " + error.message());
        }
    }
}

TEST_F(QPDFDocumentTest, ObjectStreamsAreGeneratedOrPreserved)
{
    const auto plain = saveWithCatalogEntries({{"/TestA", "<< /A 1 >>"}});
    const auto packed =
        saveWithCatalogEntries({{"/TestA", "<< /A 1 >>"}}, {.objectStreams = true}, "packed.pdf");
    ASSERT_FALSE(hasObjectStreams(plain));
    ASSERT_TRUE(hasObjectStreams(packed));

    // A plain input gets object streams only when asked for, while a packed input keeps them even
    // when they are not asked for.
    const struct
    {
        fs::path input;
        bool objectStreams;
        bool expected;
    } table[] = {
        {plain, true, true},
        {plain, false, false},
        {packed, false, true},
    };
    for (const auto& row : table) {
        QPDFDocument document(row.input, std::nullopt);
        const auto out = dir / "out.pdf";
        writeTo(document, out, {.objectStreams = row.objectStreams});
        EXPECT_EQ(hasObjectStreams(out), row.expected) << row.input << " " << row.objectStreams;
    }
}

TEST_F(QPDFDocumentTest, StreamsInGeneralFiltersAreRewrittenWithFlate)
{
    PdfBuilder pdf;
    pdf.addPage();
    // ASCIIHex data ending in its > end marker; it decodes to the text checked at the end.
    auto hex = pdf.qpdf().newStream("48656c6c6f2c20776f726c64>");
    hex.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/ASCIIHexDecode"));
    pdf.root().replaceKey("/TestHex", hex);
    pdf.save(dir / "hex.pdf", {.compressStreams = false});
    {
        QPDFDocument document(dir / "hex.pdf", std::nullopt);
        writeTo(document, dir / "out.pdf", {});
    }
    auto out = readBack(dir / "out.pdf");
    auto stream = out->getRoot().getKey("/TestHex");
    // The rewrite replaces the hex filter with Flate, and the data still decodes to the same text.
    EXPECT_TRUE(stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    auto data = stream.getStreamData(qpdf_dl_all);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
        "Hello, world");
}

TEST_F(QPDFDocumentTest, AnEncryptedFileThatOpensWithoutAPasswordIsWrittenEncryptedAlike)
{
    // Both AES-256 and the other encryption PdfBuilder offers are tried.
    for (bool aes256 : {true, false}) {
        PdfBuilder pdf;
        pdf.addPage();
        const auto in = dir / "encrypted.pdf";
        pdf.save(in, {.encryption = Encryption{.aes256 = aes256}});
        {
            QPDFDocument document(in, std::nullopt);
            writeTo(document, dir / "out.pdf", {});
        }
        // Revision and permission values, filled by isEncrypted for the input and for the output.
        int inR = 0, inP = 0, outR = 0, outP = 0;
        ASSERT_TRUE(readBack(in)->isEncrypted(inR, inP));
        ASSERT_TRUE(readBack(dir / "out.pdf")->isEncrypted(outR, outP));
        // The output keeps the input's encryption revision and permissions.
        EXPECT_EQ(outR, inR);
        EXPECT_EQ(outP, inP);
    }
}

} // namespace
} // namespace skervo
