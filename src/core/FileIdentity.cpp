// The identity of an open file, as the file system reports it.

#include "FileIdentity.h"

#include <sys/stat.h>

namespace skervo
{

std::optional<FileIdentity> FileIdentity::of(int descriptor) noexcept
{
    struct stat status
    {};
    if (::fstat(descriptor, &status) != 0) {
        return std::nullopt;
    }
    return of(status);
}

FileIdentity FileIdentity::of(const struct stat& status) noexcept
{
    return FileIdentity{
        status.st_dev,
        status.st_ino,
        status.st_size,
        status.st_mtim.tv_sec,
        status.st_mtim.tv_nsec,
        status.st_ctim.tv_sec,
        status.st_ctim.tv_nsec};
}

} // namespace skervo
