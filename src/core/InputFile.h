#pragma once

// The input of one call of Skervo::compress, opened once for reading. Every read of the call
// goes to this one open file: a file that another program renames over the path meanwhile (as
// programs that save atomically do) is never read. What the file system told of the file when
// it was opened shows whether it was written since. One owner, which stays where it was made;
// several threads may read its descriptor at once at offsets of their own (pread), and ask
// whether it changed. The constructor throws std::filesystem::filesystem_error.

#include <cstdint>
#include <filesystem>

#include "FileIdentity.h"
#include "TemporaryFile.h"

namespace skervo
{

class InputFile
{
public:
    explicit InputFile(const std::filesystem::path& path);

    int descriptor() const noexcept
    {
        return file_.get();
    }
    // The path it was opened by: for messages.
    const std::filesystem::path& path() const noexcept
    {
        return path_;
    }
    // The size when it was opened. A folder has no size of its own: it counts as 0.
    std::int64_t size() const noexcept
    {
        return size_;
    }
    // Whether the file still has the size, modification time and change time it had when it
    // was opened; false when they can no longer be looked up. A file removed or replaced under
    // its name has changed too: the drop in its link count sets its change time.
    bool unchanged() const noexcept;

private:
    FileDescriptor file_;
    std::filesystem::path path_;
    FileIdentity opened_;
    std::int64_t size_ = 0;
};

} // namespace skervo
