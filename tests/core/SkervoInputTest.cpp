// Skervo::compress on an input that another program changes while the call runs: a file
// renamed over its path, as programs that save atomically do, or the file itself cut short or
// written in place. The changes are made from the progress callback during the image pass, once
// the document and the workers' readers are open. A result is made of the file as it was
// opened, or none.

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include "PdfBuilder.h"
#include "Skervo.h"

namespace skervo
{
namespace
{

using namespace skervo::testing;
namespace fs = std::filesystem;

// An image that Medium downsamples, large enough to be worth a worker.
const ImageSpec large{.width = 800, .height = 800, .noise = false};

// The stored bytes of the image of each page, in page order: what tells the pages and images of
// one file from another's.
std::vector<std::string> imagesByPage(const fs::path& path)
{
    const auto pdf = readBack(path);
    std::vector<std::string> images;
    for (auto page : pdf->getAllPages()) {
        const auto data =
            page.getKey("/Resources").getKey("/XObject").getKey("/Im0").getRawStreamData();
        images.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    }
    return images;
}

class SkervoInputTest : public ::testing::Test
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

    // A document of `pages` pages, each with one image as `spec` says, the seeds counting up
    // from its own. Two or more of the large images are worth a worker each.
    fs::path saveDocument(const std::string& name, int pages, ImageSpec spec)
    {
        PdfBuilder pdf;
        for (int i = 0; i < pages; ++i) {
            pdf.addXObject(pdf.addPage(), "/Im0", pdf.makeImage(spec));
            ++spec.seed;
        }
        const auto path = work / name;
        pdf.save(path, {.objectStreams = true});
        return path;
    }

    // Compresses `input` with Medium, calling `change` once, at the first image's report.
    CompressionResult compressChanging(const fs::path& input, const std::function<void()>& change)
    {
        bool changed = false;
        return Skervo(CompressionProfile::medium)
            .compress(input, work / "out.pdf", std::nullopt, [&](double) {
                if (!changed) {
                    changed = true;
                    change();
                }
            });
    }

    ScratchDir dir;
    fs::path temporaryFolder = dir / "tmp";
    fs::path work = dir / "work";
    TemporaryFolderOverride temporaryOverride{temporaryFolder};
};

// The input path turned to another file after the input was opened is never read: not by the
// workers' readers, nor by the copy of an input whose rewrite is not smaller. A link swapped for
// one to another file, as deployments and some sync tools do, leaves the file that was opened
// untouched, so the result is made of that file alone.
TEST_F(SkervoInputTest, AnotherFileUnderTheInputPathIsNeverRead)
{
    const struct
    {
        const char* name;
        int pages;
        ImageSpec image;
        bool keptOriginal;
    } table[] = {
        {"rewritten", 2, large, false},
        // An image mask, which Medium leaves as it is, in a file that cannot get smaller.
        {"kept as it was", 1, {.imageMask = true}, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const auto first = saveDocument("first.pdf", row.pages, row.image);
        auto otherImage = row.image;
        otherImage.seed = 100;
        const auto second = saveDocument("second.pdf", row.pages + 1, otherImage);
        const auto alone = Skervo(CompressionProfile::medium).compress(first, work / "alone.pdf");
        ASSERT_EQ(alone.keptOriginal, row.keptOriginal);
        const auto input = work / "in.pdf";
        fs::create_symlink(first, input);

        const auto result = compressChanging(input, [&] {
            fs::create_symlink(second, work / "swap.pdf");
            fs::rename(work / "swap.pdf", input);
        });
        EXPECT_EQ(result.keptOriginal, row.keptOriginal);
        EXPECT_EQ(result.originalSize, static_cast<std::int64_t>(fs::file_size(first)));
        EXPECT_EQ(result.compressedSize, alone.compressedSize);
        EXPECT_TRUE(imagesByPage(work / "out.pdf") == imagesByPage(work / "alone.pdf"))
            << "pages or images of another file";
        if (row.keptOriginal) {
            EXPECT_TRUE(readFile(work / "out.pdf") == readFile(first)) << "another file's bytes";
        }
        for (const auto& entry : fs::directory_iterator(work)) {
            fs::remove(entry.path());
        }
    }
}

// A file cut short, written in place or replaced by another one renamed over it during the call
// gives no result, whatever qpdf made of it: the call fails and leaves the output path as it
// was, empty or with an earlier file. Removing the file that was opened is a change too: what
// the path names is no longer what the result would be made of.
TEST_F(SkervoInputTest, AnInputChangedDuringTheCallFailsAndWritesNothing)
{
    const struct
    {
        const char* name;
        void (*change)(const fs::path& input, const std::string& other);
    } table[] = {
        {"cut short",
         [](const fs::path& input, const std::string&) {
             fs::resize_file(input, fs::file_size(input) / 2);
         }},
        {"written in place at the same size",
         [](const fs::path& input, const std::string& other) {
             // Another document, padded to the input's size; the file is not truncated.
             auto bytes = other;
             bytes.resize(fs::file_size(input), '\n');
             std::fstream file(input, std::ios::in | std::ios::out | std::ios::binary);
             file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         }},
        {"replaced by another renamed over it",
         [](const fs::path& input, const std::string& other) {
             const auto next = input.parent_path() / "next.pdf";
             writeFile(next, other);
             fs::rename(next, input);
         }},
    };
    for (const auto& row : table) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (earlier ? ", an earlier output" : ""));
            const auto input = saveDocument("in.pdf", 3, large);
            // A write within the clock tick of the file's last change must still be seen.
            fs::last_write_time(input, fs::file_time_type::clock::now() - std::chrono::hours(1));
            const auto other = readFile(saveDocument(
                "other.pdf", 2, {.width = 700, .height = 700, .noise = false, .seed = 100}));
            ASSERT_LT(other.size(), fs::file_size(input));
            fs::remove(work / "other.pdf");
            if (earlier) {
                writeFile(work / "out.pdf", "an earlier file");
            }
            try {
                compressChanging(input, [&] { row.change(input, other); });
                ADD_FAILURE() << "no error";
            } catch (const SkervoError& error) {
                EXPECT_EQ(error.kind(), SkervoError::Kind::unreadable);
                EXPECT_EQ(error.message(), "The file changed while it was being compressed.");
                EXPECT_EQ(
                    error.errorDescription(), "The PDF could not be read. " + error.message());
            }
            if (earlier) {
                EXPECT_TRUE(readFile(work / "out.pdf") == "an earlier file") << "replaced";
                EXPECT_EQ(entriesOf(work), (std::vector<std::string>{"in.pdf", "out.pdf"}));
            } else {
                EXPECT_EQ(entriesOf(work), std::vector<std::string>{"in.pdf"});
            }
            fs::remove(input);
            fs::remove(work / "out.pdf");
        }
    }
}

} // namespace
} // namespace skervo
