#pragma once

// What tells one file from another as it is now: its device, inode, size, modification time and
// change time. The same path naming another file, or a file changed since, never compares equal:
// a write in place that keeps the size and sets the modification time back still sets the
// change time. Values; any thread. Nothing here throws.

#include <cstdint>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

namespace skervo
{

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    // The identity of the open file `descriptor`; none when it cannot be looked up.
    static std::optional<FileIdentity> of(int descriptor) noexcept;
    static FileIdentity of(const struct stat& status) noexcept;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

} // namespace skervo
