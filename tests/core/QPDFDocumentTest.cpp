#include "QPDFDocument.h"

#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "PdfBuilder.h"
#include "SkervoError.h"

namespace skervo
{
namespace
{

using namespace skervo::testing;
namespace fs = std::filesystem;

SkervoError openError(const fs::path& path, const std::optional<std::string>& password = {})
{
    try {
        QPDFDocument document(path, password);
    } catch (const SkervoError& error) {
        return error;
    }
    ADD_FAILURE() << "opening " << path << " did not fail";
    return SkervoError::unreadable("");
}

class QPDFDocumentTest : public ::testing::Test
{
protected:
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
            pdf.root().replaceKey(key, QPDFObjectHandle::parse(value));
        }
        auto path = dir / name;
        pdf.save(path, options);
        return path;
    }

    PdfObject catalogEntry(const QPDFDocument& document, const char* key)
    {
        return document.root().value(key);
    }

    std::vector<std::string> names(const std::vector<PdfObject>& items)
    {
        std::vector<std::string> result;
        for (const auto& item : items) {
            result.push_back(item.name().value_or("?"));
        }
        return result;
    }

    ScratchDir dir;
};

TEST_F(QPDFDocumentTest, AFileThatIsNotAPdfIsUnreadableWithQpdfsText)
{
    writeFile(dir / "notes.pdf", "These are plain words, not a PDF.\n");
    const auto error = openError(dir / "notes.pdf");
    EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
    EXPECT_NE(error.message(), "QPDF could not read the file.");
    EXPECT_NE(error.message().find("notes.pdf"), std::string::npos) << error.message();
    EXPECT_EQ(error.errorDescription(), "The PDF could not be read. " + error.message());
}

TEST_F(QPDFDocumentTest, AMissingFileIsUnreadable)
{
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

    for (const std::optional<std::string>& wrong : {std::optional<std::string>{}, {"guess"}}) {
        const auto error = openError(path, wrong);
        EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
        EXPECT_NE(error.message().find("password"), std::string::npos) << error.message();
    }
    EXPECT_NO_THROW(QPDFDocument(path, "secret"));
    EXPECT_NO_THROW(QPDFDocument(path, "owner"));
}

TEST_F(QPDFDocumentTest, DamagedCrossReferencesAreRepaired)
{
    for (auto damage : {XrefDamage::offsets, XrefDamage::startxref}) {
        PdfBuilder pdf;
        pdf.addXObject(pdf.addPage(), "/Im0", pdf.makeImage());
        const auto path = dir / "damaged.pdf";
        pdf.save(path);
        damageXref(path, damage);
        QPDFDocument document(path, std::nullopt);
        EXPECT_EQ(document.pages().size(), 1u);
    }
}

TEST_F(QPDFDocumentTest, EachReadGivesItsKindsValueAndNeutralValuesForOtherKinds)
{
    PdfBuilder pdf;
    pdf.addPage();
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
    pdf.root().replaceKey("/TestStream", pdf.makeImage({.width = 24}));
    pdf.save(dir / "kinds.pdf");
    QPDFDocument document(dir / "kinds.pdf", std::nullopt);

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
        EXPECT_EQ(object.keys(), row.keys);
        EXPECT_EQ(object.dictionary().value("/Width").integer(), row.width);
        // A stream's entries are its dictionary's, never its own.
        EXPECT_TRUE(object.value("/Width").isNull());
        EXPECT_EQ(object.hasKey("/A"), kind == "dictionary");
        EXPECT_EQ(object.objectID() > 0, kind == "stream");
    }
    EXPECT_TRUE(PdfObject().isNull());
    EXPECT_TRUE(document.object(100000).isNull());
}

TEST_F(QPDFDocumentTest, HandlesAreValuesNamingTheSameObject)
{
    const auto path = saveWithCatalogEntries({{"/TestDict", "<< /A 1 /B 2 >>"}});
    QPDFDocument document(path, std::nullopt);
    PdfObject kept;
    {
        PdfObject first = catalogEntry(document, "/TestDict");
        PdfObject copy = first;
        copy.removeKey("/A");
        copy.replaceKey("/C", PdfObject::newInteger(3));
        kept = std::move(first);
    }
    EXPECT_EQ(kept.keys(), (std::vector<std::string>{"/B", "/C"}));
    kept.replaceKey("/B", PdfObject());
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
    EXPECT_EQ(names({items[0], items[2]}), (std::vector<std::string>{"/A", "/B"}));
    EXPECT_EQ(items[1].integer(), 1);
    EXPECT_TRUE(catalogEntry(document, "/TestEmpty").items().empty());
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
    EXPECT_EQ(
        document.filters(catalogEntry(document, "/TestMixed")),
        (Names{"/ASCII85Decode", "/FlateDecode"}));
    EXPECT_EQ(document.filters(catalogEntry(document, "/TestNone")), Names{});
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
    EXPECT_EQ(document.filters(image.dictionary()), expected);
}

TEST_F(QPDFDocumentTest, StreamDataGivesStoredOrDecodedBytes)
{
    PdfBuilder pdf;
    pdf.addPage();
    const auto jpeg = jpegFile(24, 10, 3, 80);
    auto image = pdf.makeImage({.width = 24, .height = 10});
    image.replaceStreamData(
        jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    pdf.root().replaceKey("/TestJPEG", image);
    pdf.root().replaceKey("/TestEmpty", pdf.qpdf().newStream(""));
    auto unknown = pdf.qpdf().newStream("opaque");
    unknown.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/NoSuchDecode"));
    pdf.root().replaceKey("/TestUnknown", unknown);
    pdf.save(dir / "streams.pdf");

    QPDFDocument document(dir / "streams.pdf", std::nullopt);
    const auto jpegStream = catalogEntry(document, "/TestJPEG");
    const auto stored = document.streamData(jpegStream, QPDFDocument::DecodeLevel::none);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), jpeg);
    const auto decoded = document.streamData(jpegStream, QPDFDocument::DecodeLevel::all);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 24u * 10u * 3u);

    EXPECT_EQ(
        document.streamData(catalogEntry(document, "/TestEmpty"), QPDFDocument::DecodeLevel::none),
        std::nullopt);
    const auto undecodable = catalogEntry(document, "/TestUnknown");
    EXPECT_EQ(document.streamData(undecodable, QPDFDocument::DecodeLevel::all), std::nullopt);
    const auto opaque = document.streamData(undecodable, QPDFDocument::DecodeLevel::none);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(std::string(opaque->begin(), opaque->end()), "opaque");
    EXPECT_EQ(document.streamData(document.root(), QPDFDocument::DecodeLevel::none), std::nullopt);
}

TEST_F(QPDFDocumentTest, ReplaceStreamDataSetsOrRemovesTheFilter)
{
    PdfBuilder pdf;
    pdf.addPage();
    auto withParms = pdf.makeImage();
    withParms.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse("<< /Predictor 1 >>"));
    pdf.root().replaceKey("/TestRaw", withParms);
    pdf.root().replaceKey("/TestJPEG", pdf.makeImage());
    pdf.save(dir / "in.pdf");

    const auto jpeg = jpegFile(16, 16, 3, 50);
    {
        QPDFDocument document(dir / "in.pdf", std::nullopt);
        auto raw = catalogEntry(document, "/TestRaw");
        auto replaced = catalogEntry(document, "/TestJPEG");
        const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
        EXPECT_TRUE(document.replaceStreamData(raw, abc, std::nullopt));
        EXPECT_TRUE(document.replaceStreamData(
            replaced, std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()), "/DCTDecode"));
        auto notAStream = document.root();
        EXPECT_FALSE(document.replaceStreamData(notAStream, abc, std::nullopt));
        document.write(dir / "out.pdf", {.objectStreams = false});
    }
    auto out = readBack(dir / "out.pdf");
    auto raw = out->getRoot().getKey("/TestRaw");
    EXPECT_FALSE(raw.getDict().hasKey("/DecodeParms"));
    EXPECT_EQ(raw.getStreamData(qpdf_dl_all)->getSize(), 3u);
    auto replaced = out->getRoot().getKey("/TestJPEG");
    EXPECT_TRUE(replaced.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
    auto stored = replaced.getRawStreamData();
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize()), jpeg);
}

TEST_F(QPDFDocumentTest, WritingIntoAMissingFolderFailsWithQpdfsText)
{
    const auto path = saveWithCatalogEntries({});
    QPDFDocument document(path, std::nullopt);
    try {
        document.write(dir / "no-such-folder" / "out.pdf", {});
        FAIL() << "write did not fail";
    } catch (const SkervoError& error) {
        EXPECT_EQ(error.kind(), SkervoError::Kind::writeFailed);
        EXPECT_NE(error.message().find("no-such-folder"), std::string::npos) << error.message();
        EXPECT_EQ(
            error.errorDescription(),
            "The compressed PDF could not be written. " + error.message());
    }
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
}

TEST_F(QPDFDocumentTest, ObjectStreamsAreGeneratedOrPreserved)
{
    const auto plain = saveWithCatalogEntries({{"/TestA", "<< /A 1 >>"}});
    const auto packed =
        saveWithCatalogEntries({{"/TestA", "<< /A 1 >>"}}, {.objectStreams = true}, "packed.pdf");
    ASSERT_FALSE(hasObjectStreams(plain));
    ASSERT_TRUE(hasObjectStreams(packed));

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
        document.write(out, {.objectStreams = row.objectStreams});
        EXPECT_EQ(hasObjectStreams(out), row.expected) << row.input << " " << row.objectStreams;
    }
}

TEST_F(QPDFDocumentTest, StreamsInGeneralFiltersAreRewrittenWithFlate)
{
    PdfBuilder pdf;
    pdf.addPage();
    auto hex = pdf.qpdf().newStream("48656c6c6f2c20776f726c64>");
    hex.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/ASCIIHexDecode"));
    pdf.root().replaceKey("/TestHex", hex);
    pdf.save(dir / "hex.pdf", {.compressStreams = false});
    {
        QPDFDocument document(dir / "hex.pdf", std::nullopt);
        document.write(dir / "out.pdf", {});
    }
    auto out = readBack(dir / "out.pdf");
    auto stream = out->getRoot().getKey("/TestHex");
    EXPECT_TRUE(stream.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    auto data = stream.getStreamData(qpdf_dl_all);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
        "Hello, world");
}

TEST_F(QPDFDocumentTest, AnEncryptedFileThatOpensWithoutAPasswordIsWrittenEncryptedAlike)
{
    for (bool aes256 : {true, false}) {
        PdfBuilder pdf;
        pdf.addPage();
        const auto in = dir / "encrypted.pdf";
        pdf.save(in, {.encryption = Encryption{.aes256 = aes256}});
        {
            QPDFDocument document(in, std::nullopt);
            document.write(dir / "out.pdf", {});
        }
        int inR = 0, inP = 0, outR = 0, outP = 0;
        ASSERT_TRUE(readBack(in)->isEncrypted(inR, inP));
        ASSERT_TRUE(readBack(dir / "out.pdf")->isEncrypted(outR, outP));
        EXPECT_EQ(outR, inR);
        EXPECT_EQ(outP, inP);
    }
}

} // namespace
} // namespace skervo
