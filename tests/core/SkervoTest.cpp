#include "Skervo.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PdfBuilder.h"
#include "TemporaryFile.h"

namespace skervo
{
namespace
{

using namespace skervo::testing;
namespace fs = std::filesystem;

CompressionProfile withStripFlags(bool metadata, bool thumbnails, bool pieceInfo)
{
    auto profile = CompressionProfile::lossless;
    profile.stripMetadata = metadata;
    profile.removeThumbnails = thumbnails;
    profile.removePieceInfo = pieceInfo;
    return profile;
}

// Every test runs with the engine's temporary folder pointed at a folder of its own, and checks
// afterwards that nothing was left there.
class SkervoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(temporaryFolder);
        fs::create_directory(work);
    }

    void TearDown() override
    {
        EXPECT_TRUE(fs::is_empty(temporaryFolder)) << "left in the temporary folder";
    }

    // A one-page document with a large smooth image, saved uncompressed so that any rewrite is
    // smaller.
    fs::path savePlainDocument(const std::string& name, SaveOptions options = {})
    {
        PdfBuilder pdf;
        auto page = pdf.addPage();
        pdf.addXObject(
            page,
            "/Im0",
            pdf.makeImage({.width = 64, .height = 64, .filter = ImageFilter::raw, .noise = false}));
        pdf.setInfo({{"/Title", "Plain"}});
        options.compressStreams = false;
        const auto path = work / name;
        pdf.save(path, options);
        return path;
    }

    // Compresses and checks what holds for every result: the paths as passed in, the sizes of
    // the files, and the input's bytes left alone.
    CompressionResult compress(
        const fs::path& input,
        const fs::path& output,
        const CompressionProfile& profile = CompressionProfile::lossless,
        std::optional<std::string> password = std::nullopt)
    {
        const auto before = readFile(input);
        const auto result = Skervo(profile).compress(input, output, std::move(password));
        EXPECT_EQ(readFile(input), before) << "the input changed";
        EXPECT_EQ(result.input, input);
        EXPECT_EQ(result.output, output);
        EXPECT_EQ(result.originalSize, static_cast<std::int64_t>(before.size()));
        EXPECT_EQ(result.compressedSize, static_cast<std::int64_t>(fs::file_size(output)));
        EXPECT_LE(result.compressedSize, result.originalSize);
        EXPECT_EQ(result.keptOriginal, result.compressedSize == result.originalSize);
        if (result.keptOriginal) {
            EXPECT_EQ(readFile(output), before);
        }
        if (!profile.optimizeImages) {
            EXPECT_EQ(result.imagesFound, 0);
            EXPECT_EQ(result.imagesRecompressed, 0);
        }
        EXPECT_LE(result.imagesDownsampled, result.imagesRecompressed);
        EXPECT_LE(result.imagesRecompressed, result.imagesFound);
        return result;
    }

    template <typename Error>
    Error compressError(
        const fs::path& input,
        const fs::path& output,
        const std::optional<std::string>& password = std::nullopt)
    {
        try {
            Skervo(CompressionProfile::medium).compress(input, output, password);
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "compressing " << input << " did not throw the expected error";
        throw std::logic_error("no error");
    }

    ScratchDir dir;
    fs::path temporaryFolder = dir / "tmp";
    fs::path work = dir / "work";
    TemporaryFolderOverride temporaryOverride{temporaryFolder};
};

TEST_F(SkervoTest, CompressesIntoASmallerFile)
{
    const auto input = savePlainDocument("in.pdf");
    const auto result = compress(input, work / "out.pdf", CompressionProfile::medium);
    EXPECT_FALSE(result.keptOriginal);
    EXPECT_LT(result.compressedSize, result.originalSize);
    EXPECT_EQ(result.savedBytes(), result.originalSize - result.compressedSize);
    EXPECT_DOUBLE_EQ(
        result.savedFraction(),
        static_cast<double>(result.savedBytes()) / static_cast<double>(result.originalSize));
    EXPECT_EQ(readBack(work / "out.pdf")->getAllPages().size(), 1u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tmp", "work"}));
    EXPECT_EQ(entriesOf(work), (std::vector<std::string>{"in.pdf", "out.pdf"}));
}

TEST_F(SkervoTest, PathsThatNameTheInputAreRefusedBeforeAnythingIsTouched)
{
    const auto input = savePlainDocument("in.pdf");
    const auto before = readFile(input);
    const fs::path spellings[] = {
        input,
        work / "." / "in.pdf",
        work / "missing-folder" / ".." / "in.pdf",
        dir / "tmp" / ".." / "work" / "in.pdf",
    };
    for (const auto& output : spellings) {
        const auto error = compressError<SkervoError>(input, output);
        EXPECT_EQ(error.kind(), SkervoError::Kind::sameInputAndOutput) << output;
        EXPECT_EQ(error.errorDescription(), "Input and output must be different files.");
        EXPECT_STREQ(error.what(), "Input and output must be different files.");
    }
    // A missing input is refused the same way, before its size is looked up.
    const auto missing = compressError<SkervoError>(work / "gone.pdf", work / "./gone.pdf");
    EXPECT_EQ(missing.kind(), SkervoError::Kind::sameInputAndOutput);
    EXPECT_EQ(readFile(input), before);
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{"in.pdf"});
}

TEST_F(SkervoTest, AFolderAsInputHasNoSizeAndIsUnreadable)
{
    fs::create_directory(work / "folder.pdf");
    const auto error = compressError<SkervoError>(work / "folder.pdf", work / "out.pdf");
    EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
    EXPECT_FALSE(fs::exists(work / "out.pdf"));
}

TEST_F(SkervoTest, UnreadableInputsFailWithQpdfsText)
{
    writeFile(work / "text.pdf", "Just some words.\n");
    writeFile(work / "empty.pdf", "");
    PdfBuilder locked;
    locked.addPage();
    locked.save(work / "locked.pdf", {.encryption = Encryption{.userPassword = "secret"}});

    for (const char* name : {"text.pdf", "empty.pdf", "locked.pdf"}) {
        const auto error = compressError<SkervoError>(work / name, work / "out.pdf");
        EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable) << name;
        EXPECT_FALSE(error.message().empty());
        EXPECT_NE(error.message(), "QPDF could not read the file.");
        EXPECT_EQ(error.errorDescription(), "The PDF could not be read. " + error.message());
        EXPECT_FALSE(fs::exists(work / "out.pdf"));
    }
}

TEST_F(SkervoTest, ThePasswordIsHandedToQpdf)
{
    PdfBuilder pdf;
    pdf.addPage();
    pdf.save(work / "locked.pdf", {.encryption = Encryption{.userPassword = "secret"}});
    compress(work / "locked.pdf", work / "out.pdf", CompressionProfile::lossless, "secret");
    EXPECT_TRUE(fs::exists(work / "out.pdf"));
}

TEST_F(SkervoTest, AnEncryptedFileThatOpensWithoutAPasswordStaysEncryptedAlike)
{
    for (bool aes256 : {true, false}) {
        const auto input =
            savePlainDocument("encrypted.pdf", {.encryption = Encryption{.aes256 = aes256}});
        const auto result = compress(input, work / "out.pdf");
        ASSERT_FALSE(result.keptOriginal);
        int inR = 0, inP = 0, outR = 0, outP = 0;
        ASSERT_TRUE(readBack(input)->isEncrypted(inR, inP));
        ASSERT_TRUE(readBack(work / "out.pdf")->isEncrypted(outR, outP)) << "aes256 " << aes256;
        EXPECT_EQ(outR, inR);
        EXPECT_EQ(outP, inP);
    }
}

TEST_F(SkervoTest, ADamagedFileThatQpdfRepairsCompresses)
{
    for (auto damage : {XrefDamage::offsets, XrefDamage::startxref}) {
        const auto input = savePlainDocument("damaged.pdf");
        damageXref(input, damage);
        const auto result = compress(input, work / "out.pdf");
        EXPECT_FALSE(result.keptOriginal);
        EXPECT_EQ(readBack(work / "out.pdf")->getAllPages().size(), 1u);
    }
}

// qpdf opens these with warnings but writes a file that it cannot read again: a trailer
// without /Size over a broken table, and a file from a fuzzer. An earlier output stays.
TEST_F(SkervoTest, ARewriteThatCannotBeReadBackIsNoResult)
{
    const auto built = savePlainDocument("no-size.pdf");
    auto bytes = readFile(built);
    bytes.replace(bytes.rfind("/Size"), 5, "/Szie");
    writeFile(built, bytes);
    damageXref(built, XrefDamage::offsets);
    std::vector<fs::path> inputs{built};
    const fs::path fuzzed = fs::path(SKERVO_CORPUS_DIR) / "damaged" / "qpdffuzz__65681.pdf";
    if (fs::exists(fuzzed)) {
        inputs.push_back(fuzzed);
    }
    writeFile(work / "out.pdf", "an earlier output");
    for (const auto& input : inputs) {
        ASSERT_NO_THROW(readBack(input)) << input;
        const auto error = compressError<SkervoError>(input, work / "out.pdf");
        EXPECT_EQ(error.kind(), SkervoError::Kind::writeFailed) << input;
        EXPECT_EQ(error.message(), "The rewritten file could not be read back.");
        EXPECT_EQ(readFile(work / "out.pdf"), "an earlier output");
    }
    EXPECT_EQ(entriesOf(work), (std::vector<std::string>{"no-size.pdf", "out.pdf"}));
}

// A link makes one file reachable by two paths; replacing the output would destroy the input.
TEST_F(SkervoTest, OneFileByTwoPathsIsRefusedBeforeAnythingIsTouched)
{
    const auto file = savePlainDocument("file.pdf");
    const auto before = readFile(file);
    fs::create_symlink(file, work / "link.pdf");
    fs::create_hard_link(file, work / "hard.pdf");
    const std::pair<fs::path, fs::path> pairs[] = {
        {work / "link.pdf", file}, // the input is a link to the output
        {file, work / "link.pdf"}, // the output is a link to the input
        {file, work / "hard.pdf"},
        {work / "hard.pdf", work / "link.pdf"},
    };
    for (const auto& [input, output] : pairs) {
        const auto error = compressError<SkervoError>(input, output);
        EXPECT_EQ(error.kind(), SkervoError::Kind::sameInputAndOutput) << input << " " << output;
    }
    EXPECT_EQ(readFile(file), before);
    EXPECT_TRUE(fs::is_symlink(work / "link.pdf"));
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    EXPECT_EQ(entriesOf(work), (std::vector<std::string>{"file.pdf", "hard.pdf", "link.pdf"}));
}

// Where an open file of the engine's child lives, read from /proc: links of files without a
// name end in " (deleted)".
std::vector<std::string> openFilesOf(pid_t child)
{
    std::vector<std::string> targets;
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(child) + "/fd", error), end;
         !error && it != end;
         it.increment(error)) {
        std::error_code unreadable;
        auto target = fs::read_symlink(it->path(), unreadable);
        if (!unreadable) {
            targets.push_back(target.string());
        }
    }
    return targets;
}

// The program ends at once when its last window closes mid-run, which no code of the engine
// sees: a child is killed while it holds a file open in the temporary folder (the write) or
// beside the output (the copy). Neither folder may keep anything of the run.
TEST_F(SkervoTest, AKillDuringTheWriteOrTheCopyLeavesNothingBehind)
{
    // Data qpdf passes through as it is, so the write and the copy each take a while.
    PdfBuilder pdf;
    std::string noise(48 << 20, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
        const auto value = random();
        std::memcpy(noise.data() + i, &value, 8);
    }
    auto data = pdf.qpdf().newStream(noise);
    data.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    pdf.root().replaceKey("/Payload", data);
    pdf.addPage();
    const auto input = work / "in.pdf";
    pdf.save(input, {.headerPadding = 4096}); // which the rewrite drops, so it is used
    noise.clear();

    const fs::path folders[] = {temporaryFolder, work};
    for (const auto& folder : folders) {
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                try {
                    Skervo(CompressionProfile::lossless).compress(input, work / "out.pdf");
                } catch (...) {
                    _exit(1);
                }
                _exit(0);
            }
            int status = 0;
            while (!caught && waitpid(child, &status, WNOHANG) == 0) {
                for (const auto& target : openFilesOf(child)) {
                    if (target.starts_with(folder.string() + "/") && target != input.string()) {
                        kill(child, SIGKILL);
                        caught = true;
                        break;
                    }
                }
            }
            if (caught) {
                waitpid(child, &status, 0);
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                fs::remove(work / "out.pdf");
            }
            EXPECT_TRUE(fs::is_empty(temporaryFolder)) << "killed in " << folder;
            EXPECT_EQ(entriesOf(work), std::vector<std::string>{"in.pdf"}) << folder;
        }
        EXPECT_TRUE(caught) << "the child never had a file open in " << folder;
    }
}

// The descriptors of this process open on files that `folder` holds under no name.
std::vector<fs::path> unnamedFilesIn(const fs::path& folder)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Pages whose images the medium profile replaces: JPEGs at their own size, and a soft mask
// resampled and written without a filter.
fs::path saveImagePages(const fs::path& path)
{
    PdfBuilder pdf;
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        auto page = pdf.addPage();
        pdf.addXObject(
            page,
            "/Im0",
            pdf.makeImage(
                {.width = 64,
                 .height = 48,
                 .filter = ImageFilter::raw,
                 .noise = false,
                 .seed = seed}));
    }
    auto small = pdf.addPage({.mediaBox = Box{0, 0, 72, 72}});
    pdf.addXObject(
        small,
        "/Im0",
        pdf.makeImage({.width = 400, .height = 400, .softMask = true, .noise = false}));
    pdf.save(path, {.compressStreams = false});
    return path;
}

// The new data of the images waits for the write in a file that has no name in the temporary
// folder at any time. So nothing of it can be left there, whatever ends the run.
TEST_F(SkervoTest, NewImageDataWaitsForTheWriteInAFileWithoutAName)
{
    const auto input = saveImagePages(work / "in.pdf");
    bool checked = false;
    const auto result = Skervo(CompressionProfile::medium)
                            .compress(input, work / "out.pdf", std::nullopt, [&](double fraction) {
                                if (fraction == 0.9 && !checked) {
                                    checked = true;
                                    EXPECT_EQ(unnamedFilesIn(temporaryFolder).size(), 1u);
                                    EXPECT_TRUE(fs::is_empty(temporaryFolder));
                                }
                            });
    EXPECT_TRUE(checked);
    EXPECT_EQ(result.imagesRecompressed, 5);
    EXPECT_EQ(result.imagesDownsampled, 2);
    EXPECT_TRUE(unnamedFilesIn(temporaryFolder).empty()) << "the spill file stays open";

    auto out = readBack(work / "out.pdf");
    EXPECT_FALSE(out->anyWarnings());
    for (auto page : out->getAllPages()) {
        auto image = page.getKey("/Resources").getKey("/XObject").getKey("/Im0");
        auto dict = image.getDict();
        EXPECT_TRUE(dict.getKey("/Filter").isNameAndEquals("/DCTDecode"));
        const auto samples = image.getStreamData(qpdf_dl_all)->getSize();
        EXPECT_EQ(
            samples,
            3 * dict.getKey("/Width").getIntValue() * dict.getKey("/Height").getIntValue());
        auto mask = dict.getKey("/SMask");
        if (mask.isStream()) {
            EXPECT_EQ(mask.getDict().getKey("/Width").getIntValue(), 150);
            EXPECT_FALSE(mask.getDict().getKey("/Filter").isNameAndEquals("/DCTDecode"));
            EXPECT_EQ(mask.getStreamData(qpdf_dl_all)->getSize(), 150u * 150u);
        }
    }
}

// Data that cannot be read back when the writer wants it must fail the write, not be written
// short or as whatever the file holds.
TEST_F(SkervoTest, NewImageDataThatCannotBeReadBackFailsTheWrite)
{
    const auto input = saveImagePages(work / "in.pdf");
    bool cut = false;
    try {
        Skervo(CompressionProfile::medium)
            .compress(input, work / "out.pdf", std::nullopt, [&](double fraction) {
                if (fraction == 0.9 && !cut) {
                    const auto spill = unnamedFilesIn(temporaryFolder);
                    ASSERT_EQ(spill.size(), 1u);
                    FileDescriptor file(::open(spill[0].c_str(), O_RDWR | O_CLOEXEC));
                    ASSERT_GE(file.get(), 0);
                    cut = ::ftruncate(file.get(), 100) == 0;
                }
            });
        ADD_FAILURE() << "the write did not fail";
    } catch (const SkervoError& error) {
        EXPECT_EQ(error.kind(), SkervoError::Kind::writeFailed);
        EXPECT_NE(error.message(), "QPDF could not write the file.");
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{"in.pdf"});
}

struct StripCase
{
    bool metadata;
    bool thumbnails;
    bool pieceInfo;
};

class StripTest : public SkervoTest, public ::testing::WithParamInterface<StripCase>
{};

// Each flag removes exactly its entries and nothing else: XMP on pages and images, the
// page-piece data of forms and the other information entries always stay.
TEST_P(StripTest, EachFlagRemovesExactlyItsEntries)
{
    const auto flags = GetParam();
    PdfBuilder pdf;
    auto page = pdf.addPage();
    pdf.addThumbnail(page);
    pdf.addPieceInfo(page);
    pdf.addPieceInfo(pdf.root());
    auto form = pdf.makeForm();
    pdf.addPieceInfo(form);
    pdf.addXObject(page, "/Fm0", form);
    auto image = pdf.makeImage();
    image.getDict().replaceKey("/Metadata", pdf.qpdf().newStream(PdfBuilder::defaultXMP()));
    pdf.addXObject(page, "/Im0", image);
    pdf.setMetadata();
    const std::map<std::string, std::string> stripped = {
        {"/Title", "T"},
        {"/Author", "A"},
        {"/Subject", "S"},
        {"/Keywords", "K"},
        {"/Creator", "C"},
        {"/Producer", "P"}};
    auto info = stripped;
    info["/CreationDate"] = "D:20240101000000Z";
    info["/Custom"] = "kept";
    pdf.setInfo(info);
    pdf.save(work / "in.pdf", {.compressStreams = false});

    const auto result = compress(
        work / "in.pdf",
        work / "out.pdf",
        withStripFlags(flags.metadata, flags.thumbnails, flags.pieceInfo));
    ASSERT_FALSE(result.keptOriginal);

    auto out = readBack(work / "out.pdf");
    auto outRoot = out->getRoot();
    auto outPage = out->getAllPages().at(0);
    auto outInfo = out->getTrailer().getKey("/Info");
    EXPECT_EQ(outRoot.hasKey("/Metadata"), !flags.metadata);
    for (const auto& [key, value] : stripped) {
        EXPECT_EQ(outInfo.hasKey(key), !flags.metadata) << key;
    }
    EXPECT_TRUE(outInfo.hasKey("/CreationDate"));
    EXPECT_TRUE(outInfo.hasKey("/Custom"));
    EXPECT_EQ(outPage.hasKey("/Thumb"), !flags.thumbnails);
    EXPECT_EQ(outPage.hasKey("/PieceInfo"), !flags.pieceInfo);
    EXPECT_EQ(outRoot.hasKey("/PieceInfo"), !flags.pieceInfo);
    auto xobjects = outPage.getKey("/Resources").getKey("/XObject");
    EXPECT_TRUE(xobjects.getKey("/Fm0").getDict().hasKey("/PieceInfo"));
    EXPECT_TRUE(xobjects.getKey("/Im0").getDict().hasKey("/Metadata"));

    // What only the removed entries referred to is not written at all.
    int metadataStreams = 0;
    int imageStreams = 0;
    for (auto& object : out->getAllObjects()) {
        if (object.isStream()) {
            metadataStreams += object.getDict().getKey("/Type").isNameAndEquals("/Metadata");
            imageStreams += object.getDict().getKey("/Subtype").isNameAndEquals("/Image");
        }
    }
    EXPECT_EQ(metadataStreams, flags.metadata ? 0 : 1); // the image's XMP has no /Type
    EXPECT_EQ(imageStreams, flags.thumbnails ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Flags,
    StripTest,
    ::testing::Values(
        StripCase{false, false, false},
        StripCase{true, false, false},
        StripCase{false, true, false},
        StripCase{false, false, true},
        StripCase{true, true, true}),
    [](const ::testing::TestParamInfo<StripCase>& info) {
        const auto& c = info.param;
        std::string name = std::string(c.metadata ? "Metadata" : "")
                           + (c.thumbnails ? "Thumbnails" : "") + (c.pieceInfo ? "PieceInfo" : "");
        return name.empty() ? std::string("None") : name;
    });

TEST_F(SkervoTest, StrippingMetadataGivesADocumentWithoutInfoAnEmptyOne)
{
    for (bool strip : {true, false}) {
        PdfBuilder pdf;
        pdf.addPage();
        pdf.removeInfo();
        pdf.save(work / "in.pdf", {.compressStreams = false});
        auto profile = withStripFlags(strip, true, true);
        // Object streams would hide the new dictionary's size effect; leave them out.
        profile.generateObjectStreams = false;
        // The empty dictionary can make the rewrite larger than the input; pad the input.
        const auto padded = readFile(work / "in.pdf") + std::string(200, '\n');
        writeFile(work / "in.pdf", padded);
        ASSERT_FALSE(compress(work / "in.pdf", work / "out.pdf", profile).keptOriginal);
        const auto out = readBack(work / "out.pdf");
        auto info = out->getTrailer().getKey("/Info");
        if (strip) {
            ASSERT_TRUE(info.isDictionary());
            EXPECT_TRUE(info.isIndirect());
            EXPECT_TRUE(info.getKeys().empty());
        } else {
            EXPECT_TRUE(info.isNull());
        }
    }
}

TEST_F(SkervoTest, ObjectStreamsAreGeneratedOrPreserved)
{
    const auto plain = savePlainDocument("plain.pdf");
    const auto packed = savePlainDocument("packed.pdf", {.objectStreams = true});
    ASSERT_FALSE(hasObjectStreams(plain));
    ASSERT_TRUE(hasObjectStreams(packed));
    auto preserving = CompressionProfile::lossless;
    preserving.generateObjectStreams = false;

    compress(plain, work / "out.pdf", CompressionProfile::lossless);
    EXPECT_TRUE(hasObjectStreams(work / "out.pdf"));
    compress(plain, work / "out.pdf", preserving);
    EXPECT_FALSE(hasObjectStreams(work / "out.pdf"));
    compress(packed, work / "out.pdf", preserving);
    EXPECT_TRUE(hasObjectStreams(work / "out.pdf"));
}

// The rewrite of this document is the same whatever the input's header comment. Padding that
// comment gives inputs of any size at or above the plain file's, all with one known rewrite size.
class SizeRuleTest : public SkervoTest
{
protected:
    fs::path inputOfSize(std::int64_t size)
    {
        PdfBuilder pdf;
        pdf.addPage();
        pdf.removeInfo();
        std::size_t padding = 2;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const auto bytes = pdf.bytes({.objectStreams = true, .headerPadding = padding});
            const auto difference = size - static_cast<std::int64_t>(bytes.size());
            if (difference == 0) {
                const auto path = work / ("sized-" + std::to_string(size) + ".pdf");
                writeFile(path, bytes);
                return path;
            }
            padding = static_cast<std::size_t>(static_cast<std::int64_t>(padding) + difference);
        }
        throw std::runtime_error("no input of size " + std::to_string(size));
    }

    std::int64_t rewriteSize()
    {
        return compress(inputOfSize(4000), work / "probe.pdf").compressedSize;
    }
};

TEST_F(SizeRuleTest, ARewriteOneByteSmallerIsKept)
{
    const auto rewrite = rewriteSize();
    const auto result = compress(inputOfSize(rewrite + 1), work / "out.pdf");
    EXPECT_FALSE(result.keptOriginal);
    EXPECT_EQ(result.compressedSize, rewrite);
    EXPECT_EQ(result.savedBytes(), 1);
}

TEST_F(SizeRuleTest, ARewriteAsLargeAsTheInputIsNotKept)
{
    const auto rewrite = rewriteSize();
    const auto result = compress(inputOfSize(rewrite), work / "out.pdf");
    EXPECT_TRUE(result.keptOriginal);
    EXPECT_EQ(result.compressedSize, rewrite);
    EXPECT_EQ(result.savedBytes(), 0);
    EXPECT_EQ(result.savedFraction(), 0.0);
}

TEST_F(SkervoTest, ProgressIsReportedAtTheStripAndAtTheEnd)
{
    const auto input = savePlainDocument("in.pdf");
    for (const auto& profile :
         {CompressionProfile::lossless, withStripFlags(false, false, false)}) {
        std::vector<double> reports;
        Skervo(profile).compress(input, work / "out.pdf", std::nullopt, [&](double fraction) {
            reports.push_back(fraction);
        });
        EXPECT_EQ(reports, (std::vector<double>{0.9, 1.0}));
    }
}

TEST_F(SkervoTest, NoProgressIsReportedAfterAFailure)
{
    std::vector<double> reports;
    auto record = [&](double fraction) { reports.push_back(fraction); };
    writeFile(work / "text.pdf", "not a pdf");
    EXPECT_THROW(
        Skervo(CompressionProfile::medium)
            .compress(work / "text.pdf", work / "out.pdf", {}, record),
        SkervoError);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SkervoTest, AnExistingOutputIsReplaced)
{
    const auto input = savePlainDocument("in.pdf");
    writeFile(work / "out.pdf", std::string(100000, 'x'));
    const auto result = compress(input, work / "out.pdf");
    EXPECT_EQ(readFile(work / "out.pdf").substr(0, 5), "%PDF-");
    EXPECT_EQ(entriesOf(work), (std::vector<std::string>{"in.pdf", "out.pdf"}));

    fs::remove(work / "out.pdf");
    fs::create_directory(work / "out.pdf");
    compress(input, work / "out.pdf");
    EXPECT_TRUE(fs::is_regular_file(work / "out.pdf"));
}

// Windows compress at the same time: calls on different threads share nothing, so each gives
// what it gives alone.
TEST_F(SkervoTest, CallsOnTwoThreadsAtOnceGiveWhatEachGivesAlone)
{
    std::vector<fs::path> inputs;
    for (int i = 0; i < 2; ++i) {
        PdfBuilder pdf;
        for (int p = 0; p < 2; ++p) {
            pdf.addXObject(
                pdf.addPage(),
                "/Im0",
                pdf.makeImage({.width = 1800, .height = 2400, .seed = static_cast<unsigned>(i)}));
        }
        inputs.push_back(work / ("in" + std::to_string(i) + ".pdf"));
        pdf.save(inputs.back());
    }
    const Skervo engine(CompressionProfile::strong);
    std::vector<CompressionResult> alone;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        alone.push_back(engine.compress(inputs[i], work / ("alone" + std::to_string(i) + ".pdf")));
    }
    std::vector<CompressionResult> together(inputs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        threads.emplace_back([&, i] {
            together[i] = engine.compress(inputs[i], work / ("both" + std::to_string(i) + ".pdf"));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(together[i].compressedSize, alone[i].compressedSize);
        EXPECT_EQ(together[i].imagesDownsampled, 2);
        EXPECT_EQ(readBack(together[i].output)->getAllPages().size(), 2u);
    }
}

TEST_F(SkervoTest, AnOutputNameAtTheFileNameLimitIsWritten)
{
    const auto input = savePlainDocument("in.pdf");
    const auto output = work / (std::string(251, 'n') + ".pdf");
    EXPECT_FALSE(compress(input, output).keptOriginal);
    EXPECT_EQ(entriesOf(work).size(), 2u);
}

// A call that fails in the file system. Paths are in the work folder; "in.pdf" is the plain
// document, and an empty expected path is not checked.
struct FileSystemFailure
{
    std::string name;
    std::string input;
    std::string output;
    std::string madeInOutput; // a folder made inside the output beforehand
    std::optional<std::errc> code;
    std::string path1;
    std::string path2;
    std::vector<std::string> leftInWork;
    std::vector<double> reports;
};

class FileSystemFailureTest : public SkervoTest,
                              public ::testing::WithParamInterface<FileSystemFailure>
{};

TEST_P(FileSystemFailureTest, GivesTheFileSystemErrorAndWritesNoOutput)
{
    const FileSystemFailure& failure = GetParam();
    if (failure.input == "in.pdf") {
        savePlainDocument("in.pdf");
    }
    if (!failure.madeInOutput.empty()) {
        fs::create_directories(work / failure.output / failure.madeInOutput);
    }
    std::vector<double> reports;
    try {
        Skervo(CompressionProfile::medium)
            .compress(work / failure.input, work / failure.output, {}, [&](double fraction) {
                reports.push_back(fraction);
            });
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        if (failure.code) {
            EXPECT_EQ(error.code(), *failure.code);
        }
        if (!failure.path1.empty()) {
            EXPECT_EQ(error.path1(), work / failure.path1);
        }
        if (!failure.path2.empty()) {
            EXPECT_EQ(error.path2(), work / failure.path2);
        }
    }
    if (failure.madeInOutput.empty()) {
        EXPECT_FALSE(fs::exists(work / failure.output));
    } else {
        EXPECT_TRUE(fs::exists(work / failure.output / failure.madeInOutput));
    }
    EXPECT_EQ(entriesOf(work), failure.leftInWork);
    EXPECT_EQ(reports, failure.reports);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    FileSystemFailureTest,
    ::testing::Values(
        // The size lookup fails, before anything is reported.
        FileSystemFailure{
            .name = "MissingInput",
            .input = "missing.pdf",
            .output = "out.pdf",
            .code = std::errc::no_such_file_or_directory,
            .path1 = "missing.pdf"},
        // The one image's report, then the one before writing; none after the failure.
        FileSystemFailure{
            .name = "OutputThatCannotBeRemoved",
            .input = "in.pdf",
            .output = "out.pdf",
            .madeInOutput = "inside",
            .path1 = "out.pdf",
            .leftInWork = {"in.pdf", "out.pdf"},
            .reports = {0.9, 0.9}},
        // The copy fails; its error names the output asked for, not the file beside it.
        FileSystemFailure{
            .name = "OutputInAMissingFolder",
            .input = "in.pdf",
            .output = "none/out.pdf",
            .code = std::errc::no_such_file_or_directory,
            .path1 = "none/out.pdf",
            .leftInWork = {"in.pdf"},
            .reports = {0.9, 0.9}}),
    [](const auto& info) { return info.param.name; });

// A document of `size` bytes of noise that qpdf passes through as they are, behind a header
// comment that the rewrite drops, so the rewrite is used and about as large.
fs::path saveNoisyDocument(const fs::path& path, std::size_t size)
{
    PdfBuilder pdf;
    std::string noise(size, '\0');
    std::mt19937 random(11);
    for (auto& byte : noise) {
        byte = static_cast<char>(random());
    }
    auto data = pdf.qpdf().newStream(noise);
    data.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    pdf.root().replaceKey("/Payload", data);
    pdf.addPage();
    pdf.save(path, {.headerPadding = 4096});
    return path;
}

// A file system of `bytes` of its own at `folder`, for a disk that fills up; unmounted when it
// ends. Mounting needs a privilege that a test may lack.
class SmallFileSystem
{
public:
    SmallFileSystem(const fs::path& folder, std::size_t bytes)
        : folder_(folder)
    {
        fs::create_directory(folder);
        const auto options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallFileSystem()
    {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const noexcept
    {
        return mounted_;
    }
    int error() const noexcept
    {
        return error_;
    }

private:
    fs::path folder_;
    bool mounted_ = false;
    int error_ = 0;
};

// The disk fills up during the copy: the call fails, and the earlier file under the output's
// name is as it was, with nothing beside it.
TEST_F(SkervoTest, AFullOutputFolderLeavesTheEarlierFileAsItWas)
{
    const auto input = saveNoisyDocument(work / "in.pdf", 1 << 20);
    const SmallFileSystem small(work / "small", 256 << 10);
    if (!small.mounted()) {
        GTEST_SKIP() << "cannot mount a file system: " << std::strerror(small.error());
    }
    const auto output = work / "small" / "out.pdf";
    const std::string earlier(100000, 'e');
    writeFile(output, earlier);
    try {
        Skervo(CompressionProfile::lossless).compress(input, output);
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        EXPECT_EQ(error.path1(), output);
    }
    EXPECT_EQ(readFile(output), earlier);
    EXPECT_EQ(entriesOf(work / "small"), std::vector<std::string>{"out.pdf"});
}

// Files of this process cannot grow beyond `bytes` while it lives: writes beyond fail with
// EFBIG, as they would on a full disk, instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// A call that fails in the file system, and what the text the user sees must hold, with
// "{temporary}", "{input}" and "{output}" standing for those paths. Paths are in the work
// folder; the temporary folder is in the scratch folder, where "tmp" is the test's own.
struct FailureText
{
    std::string name;
    std::string input = "in.pdf"; // "noisy.pdf": a larger rewrite; "kept.pdf": one not smaller
    std::string output = "out.pdf";
    std::string temporaryFolder = "tmp"; // "file": a file in its place
    rlim_t fileSizeLimit = 0;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
};

class FailureTextTest : public SkervoTest, public ::testing::WithParamInterface<FailureText>
{
protected:
    void makeInput(const std::string& name)
    {
        if (name == "in.pdf") {
            savePlainDocument(name);
        } else if (name == "noisy.pdf") {
            saveNoisyDocument(work / name, 64 << 10);
        } else {
            // No cross-reference table: qpdf's rewrite, which has one, is larger.
            writeFile(
                work / name,
                "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]>>endobj\n"
                "trailer<</Root 1 0 R>>\n");
        }
    }

    std::string expand(std::string text, const std::map<std::string, std::string>& paths)
    {
        for (const auto& [key, value] : paths) {
            if (const auto at = text.find(key); at != std::string::npos) {
                text.replace(at, key.size(), value);
            }
        }
        return text;
    }
};

TEST_P(FailureTextTest, SaysTheSystemsReasonAndNamesWhatTheUserCanActOn)
{
    const FailureText& failure = GetParam();
    makeInput(failure.input);
    writeFile(dir / "file", "");
    const auto temporary = dir / failure.temporaryFolder;
    const TemporaryFolderOverride folder(temporary);
    std::string text = "no error";
    {
        const auto limit = failure.fileSizeLimit
                               ? std::make_unique<FileSizeLimit>(failure.fileSizeLimit)
                               : nullptr;
        try {
            Skervo(CompressionProfile::lossless)
                .compress(work / failure.input, work / failure.output);
        } catch (const std::exception& error) {
            text = error.what();
        }
    }
    const std::map<std::string, std::string> paths = {
        {"{temporary}", temporary.string()},
        {"{input}", (work / failure.input).string()},
        {"{output}", (work / failure.output).string()}};
    for (const auto& part : failure.says) {
        EXPECT_NE(text.find(expand(part, paths)), std::string::npos) << text;
    }
    for (const auto& part : failure.saysNot) {
        EXPECT_EQ(text.find(expand(part, paths)), std::string::npos) << text;
    }
    EXPECT_EQ(entriesOf(work), std::vector<std::string>{failure.input});
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    FailureTextTest,
    ::testing::Values(
        // The whole rewrite waits in the stream's buffer until the last flush.
        FailureText{
            .name = "FullTemporaryFolderAtTheLastFlush",
            .fileSizeLimit = 200,
            .says = {"could not be written", "{temporary}", "File too large"}},
        FailureText{
            .name = "FullTemporaryFolderDuringTheWrite",
            .input = "noisy.pdf",
            .fileSizeLimit = 16 << 10,
            .says = {"could not be written", "{temporary}", "File too large"}},
        FailureText{
            .name = "MissingTemporaryFolder",
            .temporaryFolder = "gone",
            .says = {"could not be written", "{temporary}", "No such file or directory"}},
        FailureText{
            .name = "TemporaryFolderThatIsAFile",
            .temporaryFolder = "file",
            .says = {"could not be written", "{temporary}", "Not a directory"}},
        // Neither the rewrite nor the copy beside the output has a name to give.
        FailureText{
            .name = "RewriteIntoAMissingFolder",
            .output = "none/out.pdf",
            .says = {"{output}", "No such file or directory"},
            .saysNot = {"{temporary}", ".partial"}},
        FailureText{
            .name = "InputIntoAMissingFolder",
            .input = "kept.pdf",
            .output = "none/out.pdf",
            .says = {"{input}", "{output}", "No such file or directory"},
            .saysNot = {"{temporary}", ".partial"}}),
    [](const auto& info) { return info.param.name; });

// POSIX treats an empty TMPDIR as unset: the engine's files, the new image data's among them,
// go to the system's temporary folder.
TEST_F(SkervoTest, AnEmptyTemporaryFolderVariableCountsAsUnset)
{
    const auto input = saveImagePages(work / "in.pdf");
    const TemporaryFolderOverride empty("");
    EXPECT_EQ(compress(input, work / "out.pdf", CompressionProfile::medium).imagesRecompressed, 5);
}

TEST_F(SkervoTest, ADocumentWithNoObjectNumberLeftFailsAsNotWritable)
{
    // No /Info, and an object under the largest number: qpdf can make no new object.
    writeFile(
        work / "full.pdf",
        "%PDF-1.4\n"
        "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 2147483647 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n"
        "2147483647 0 obj\n(far)\nendobj\n"
        "trailer\n<< /Root 1 0 R /Size 2147483648 >>\n%%EOF\n");
    const auto error = compressError<SkervoError>(work / "full.pdf", work / "out.pdf");
    EXPECT_EQ(error.kind(), SkervoError::Kind::writeFailed);
    EXPECT_FALSE(fs::exists(work / "out.pdf"));
}

// Damaged and hostile files from elsewhere: every one ends in a result or a clear engine error,
// and leaves its input and the temporary folder as they were.
TEST_F(SkervoTest, CorpusFilesEndInAResultOrAClearError)
{
    const fs::path corpus = SKERVO_CORPUS_DIR;
    if (!fs::is_directory(corpus)) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (entry.path().extension() != ".pdf") {
            continue;
        }
        ++files;
        const auto before = readFile(entry.path());
        try {
            const auto result =
                Skervo(CompressionProfile::medium).compress(entry.path(), work / "out.pdf");
            EXPECT_LE(result.compressedSize, result.originalSize) << entry.path();
        } catch (const SkervoError& error) {
            EXPECT_NE(error.kind(), SkervoError::Kind::sameInputAndOutput);
            EXPECT_FALSE(error.message().empty()) << entry.path();
        } catch (const fs::filesystem_error& error) {
            ADD_FAILURE() << entry.path() << ": " << error.what();
        }
        EXPECT_EQ(readFile(entry.path()), before) << entry.path();
        EXPECT_TRUE(fs::is_empty(temporaryFolder)) << entry.path();
    }
    EXPECT_GT(files, 0);
}

TEST_F(SkervoTest, ResultsCompareAllEightFields)
{
    CompressionResult a{
        .input = "a.pdf", .output = "b.pdf", .originalSize = 10, .compressedSize = 4};
    auto b = a;
    EXPECT_EQ(a, b);
    b.keptOriginal = true;
    EXPECT_NE(a, b);
    EXPECT_EQ(a.savedBytes(), 6);
    EXPECT_DOUBLE_EQ(a.savedFraction(), 0.6);
    EXPECT_EQ(CompressionResult{}.savedFraction(), 0.0);
    EXPECT_EQ(SkervoError::unreadable("x"), SkervoError::unreadable("x"));
    EXPECT_FALSE(SkervoError::unreadable("x") == SkervoError::writeFailed("x"));
    EXPECT_FALSE(SkervoError::unreadable("x") == SkervoError::unreadable("y"));
}

} // namespace
} // namespace skervo
