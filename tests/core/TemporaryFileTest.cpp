#include "TemporaryFile.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "PdfBuilder.h"

namespace skervo
{
namespace
{

using namespace skervo::testing;
namespace fs = std::filesystem;

struct CopyCase
{
    std::int64_t sourceSize;
    std::int64_t length;
    bool copied;
};

class CopyTest : public ::testing::TestWithParam<CopyCase>
{};

// The copy gives exactly the bytes asked for: a source that ends before them fails it, where a
// copy that stopped at the source's end would put a short file in place of the output.
TEST_P(CopyTest, GivesExactlyTheBytesAskedForOrFails)
{
    const CopyCase& copy = GetParam();
    ScratchDir dir;
    std::string bytes(static_cast<std::size_t>(copy.sourceSize), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    writeFile(dir / "source", bytes);
    fs::permissions(dir / "source", fs::perms::owner_read | fs::perms::owner_write);
    const auto source = FileDescriptor::openForReading(dir / "source");

    TemporaryFile partial(dir.path(), ".partial");
    if (!copy.copied) {
        EXPECT_THROW(partial.copyFrom(source.get(), copy.length), fs::filesystem_error);
        return;
    }
    partial.copyFrom(source.get(), copy.length);
    partial.linkAs(dir / "copy");
    EXPECT_EQ(readFile(dir / "copy"), bytes.substr(0, static_cast<std::size_t>(copy.length)));
    EXPECT_EQ(
        fs::status(dir / "copy").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes,
    CopyTest,
    ::testing::Values(
        CopyCase{.sourceSize = 0, .length = 0, .copied = true},
        CopyCase{.sourceSize = 300000, .length = 300000, .copied = true},
        CopyCase{.sourceSize = 300000, .length = 1000, .copied = true},
        CopyCase{.sourceSize = 0, .length = 1, .copied = false},
        CopyCase{.sourceSize = 300000, .length = 300001, .copied = false}),
    [](const auto& info) {
        return "Source" + std::to_string(info.param.sourceSize) + "Copy"
               + std::to_string(info.param.length);
    });

// Replacing puts the new file under the name at once and leaves no other name behind; a
// replacement that fails leaves the earlier file and nothing else.
TEST(TemporaryFileTest, ReplacesAnEarlierFileOrLeavesItAsItWas)
{
    ScratchDir dir;
    writeFile(dir / "earlier", "earlier");
    writeFile(dir / "source", "new bytes");
    const auto source = FileDescriptor::openForReading(dir / "source");
    {
        TemporaryFile partial(dir.path(), ".partial");
        partial.copyFrom(source.get(), 9);
        EXPECT_THROW(partial.replace(dir / "missing" / "earlier"), fs::filesystem_error);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"earlier", "source"}));
    {
        TemporaryFile partial(dir.path(), ".partial");
        partial.copyFrom(source.get(), 9);
        partial.replace(dir / "earlier");
    }
    EXPECT_EQ(readFile(dir / "earlier"), "new bytes");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"earlier", "source"}));
}

} // namespace
} // namespace skervo
