#include "QPDFDocument.h"

#include <memory>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "PdfBuilder.h"
#include "Skervo.h"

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
    // C interface can reach them after the writer has renumbered everything.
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

    qpdf_oh catalogEntry(const QPDFDocument& document, const char* key)
    {
        const auto q = document.handle();
        return qpdf_oh_get_key(q, qpdf_get_root(q), key);
    }

    std::vector<std::string> names(const QPDFDocument& document, const std::vector<qpdf_oh>& items)
    {
        std::vector<std::string> result;
        for (auto item : items) {
            const char* name = qpdf_oh_get_name(document.handle(), item);
            result.emplace_back(name ? name : "?");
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
        EXPECT_FALSE(qpdf_more_warnings(document.handle())) << "warnings are drained";
        EXPECT_EQ(qpdf_get_num_pages(document.handle()), 1);
    }
}

TEST_F(QPDFDocumentTest, ArrayListsItemsOfArraysOnly)
{
    const auto path = saveWithCatalogEntries({
        {"/TestArray", "[/A 1 /B]"},
        {"/TestEmpty", "[]"},
        {"/TestDict", "<< /A 1 >>"},
    });
    QPDFDocument document(path, std::nullopt);
    const auto items = document.array(catalogEntry(document, "/TestArray"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(names(document, {items[0], items[2]}), (std::vector<std::string>{"/A", "/B"}));
    EXPECT_TRUE(qpdf_oh_is_integer(document.handle(), items[1]));
    EXPECT_TRUE(document.array(catalogEntry(document, "/TestEmpty")).empty());
    EXPECT_TRUE(document.array(catalogEntry(document, "/TestDict")).empty());
    EXPECT_TRUE(document.array(catalogEntry(document, "/TestMissing")).empty());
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
    EXPECT_EQ(document.filters(qpdf_oh_get_dict(document.handle(), image)), expected);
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
    const auto stored = document.streamData(jpegStream, qpdf_dl_none);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), jpeg);
    const auto decoded = document.streamData(jpegStream, qpdf_dl_all);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 24u * 10u * 3u);

    EXPECT_EQ(
        document.streamData(catalogEntry(document, "/TestEmpty"), qpdf_dl_none), std::nullopt);
    const auto undecodable = catalogEntry(document, "/TestUnknown");
    EXPECT_EQ(document.streamData(undecodable, qpdf_dl_all), std::nullopt);
    const auto opaque = document.streamData(undecodable, qpdf_dl_none);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(std::string(opaque->begin(), opaque->end()), "opaque");
    // Not a stream at all: qpdf fails, and no error is left pending.
    EXPECT_EQ(document.streamData(qpdf_get_root(document.handle()), qpdf_dl_none), std::nullopt);
    EXPECT_FALSE(qpdf_has_error(document.handle()));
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
        document.replaceStreamData(
            catalogEntry(document, "/TestRaw"), {'a', 'b', 'c'}, std::nullopt);
        document.replaceStreamData(
            catalogEntry(document, "/TestJPEG"),
            std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()),
            "/DCTDecode");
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
