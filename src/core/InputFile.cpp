// The call's input, opened once, and whether it changed since.

#include "InputFile.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace skervo
{

// Opens the path once and takes the identity and size from fstat on that same descriptor, so that
// unchanged later compares the status of the opened file rather than of whatever the path names by
// then.
InputFile::InputFile(const std::filesystem::path& path)
    : file_(FileDescriptor::openForReading(path))
    , path_(path)
{
    struct stat status
    {};
    if (::fstat(file_.get(), &status) != 0) {
        throw std::filesystem::filesystem_error(
            "cannot get file status", path, std::error_code(errno, std::generic_category()));
    }
    opened_ = FileIdentity::of(status);
    size_ = S_ISDIR(status.st_mode) ? 0 : static_cast<std::int64_t>(status.st_size);
}

bool InputFile::unchanged() const noexcept
{
    return FileIdentity::of(file_.get()) == opened_;
}

} // namespace skervo
