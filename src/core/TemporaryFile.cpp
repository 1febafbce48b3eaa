#include "TemporaryFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace skervo
{

namespace fs = std::filesystem;

namespace
{

[[noreturn]] void throwError(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The errors by which a file system says it cannot make a file without a name.
bool unnamedFilesUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// What the kernel's in-kernel copy refuses for this pair of files; a plain copy still works.
bool kernelCopyUnsupported(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP
           || error == EBADF;
}

void writeAll(int descriptor, const char* data, std::size_t length, const fs::path& path)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwError("cannot write file", path, errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
}

} // namespace

fs::path temporaryFolder()
{
    fs::path folder = "/tmp";
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            folder = value;
            break;
        }
    }
    struct stat status
    {};
    if (::stat(folder.c_str(), &status) != 0) {
        throwError("cannot use the temporary folder", folder, errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        throwError("cannot use the temporary folder", folder, ENOTDIR);
    }
    return folder;
}

std::string makeUUID()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::array<unsigned, 16> bytes{};
    for (auto& b : bytes) {
        b = byte(device);
    }
    bytes[6] = (bytes[6] & 0x0Fu) | 0x40u;
    bytes[8] = (bytes[8] & 0x3Fu) | 0x80u;
    std::string text;
    text.reserve(36);
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        text += hex;
    }
    return text;
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1))
{}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

FileDescriptor FileDescriptor::openForReading(const fs::path& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throwError("cannot open file", path, errno);
    }
    return FileDescriptor(descriptor);
}

FileDescriptor FileDescriptor::createUnnamed(const fs::path& folder)
{
    // Only this process reads it back.
    constexpr mode_t mode = 0600;
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    const int descriptor = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (descriptor >= 0) {
        return FileDescriptor(descriptor);
    }
    if (!unnamedFilesUnsupported(errno)) {
        throwError("cannot create file", where, errno);
    }
    std::string pattern = (where / ".spill-XXXXXX").string();
    FileDescriptor named(::mkostemp(pattern.data(), O_CLOEXEC));
    if (named.get() < 0) {
        throwError("cannot create file", pattern, errno);
    }
    if (::unlink(pattern.c_str()) != 0) {
        const int error = errno;
        throwError("cannot remove file", pattern, error);
    }
    return named;
}

TemporaryFile::TemporaryFile(const fs::path& folder, const fs::path& fallbackName)
    : path_(folder / fallbackName)
{
    // Read and write for everyone the umask allows, as for any new file; a copy then takes on
    // its source's permissions.
    constexpr mode_t mode = 0666;
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    int descriptor = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (descriptor < 0 && unnamedFilesUnsupported(errno)) {
        descriptor = ::open(path_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        named_ = descriptor >= 0;
    }
    if (descriptor < 0) {
        // The folder, which the user can act on: the file's own name was never made.
        throwError("cannot create a file in", where, errno);
    }
    file_ = FileDescriptor(descriptor);
}

TemporaryFile::~TemporaryFile()
{
    if (named_ && !linked_) {
        ::unlink(path_.c_str());
    }
}

std::int64_t TemporaryFile::size() const
{
    struct stat status
    {};
    if (::fstat(descriptor(), &status) != 0) {
        throwError("cannot get file size", path_, errno);
    }
    return static_cast<std::int64_t>(status.st_size);
}

void TemporaryFile::copyFrom(int source, std::int64_t length)
{
    struct stat status
    {};
    if (::fstat(source, &status) != 0) {
        throwError("cannot copy file", path_, errno);
    }
    off_t offset = 0;
    bool inKernel = true;
    std::array<char, 1 << 16> buffer;
    // copy_file_range may stop short of what was asked, and on some file systems gives 0 before
    // the end: it is asked again, and a 0 is checked with a plain read, whose 0 is the end.
    while (offset < length) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::int64_t>(length - offset, inKernel ? 1 << 30 : buffer.size()));
        ssize_t copied = 0;
        if (inKernel) {
            copied = ::copy_file_range(source, &offset, descriptor(), nullptr, wanted, 0);
            if (copied == 0 || (copied < 0 && kernelCopyUnsupported(errno))) {
                inKernel = false;
                continue;
            }
        } else {
            copied = ::pread(source, buffer.data(), wanted, offset);
            if (copied > 0) {
                writeAll(descriptor(), buffer.data(), static_cast<std::size_t>(copied), path_);
                offset += copied;
            }
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwError("cannot copy file", path_, errno);
        }
        if (copied == 0) {
            throw fs::filesystem_error(
                "cannot copy file: the source ends after " + std::to_string(offset) + " of "
                    + std::to_string(length) + " bytes",
                path_,
                std::make_error_code(std::errc::io_error));
        }
    }
    if (::fchmod(descriptor(), status.st_mode & 07777) != 0) {
        throwError("cannot copy file", path_, errno);
    }
}

void TemporaryFile::sync() const
{
    // So that a power cut never leaves a name on a file whose bytes did not reach the disk.
    while (::fsync(descriptor()) != 0) {
        if (errno != EINTR) {
            throwError("cannot write file", path_, errno);
        }
    }
}

void TemporaryFile::linkAs(const fs::path& destination)
{
    sync();
    if (named_) {
        linkNamed(destination);
    } else {
        linkUnnamed(destination);
    }
    linked_ = true;
}

void TemporaryFile::replace(const fs::path& destination)
{
    sync();
    // Only rename replaces a name at once, and it needs a name to move: linkat never replaces,
    // so a file without a name first gets its hidden fallback name beside the destination. A
    // kill between the two calls leaves that hidden name behind; nothing else can.
    if (!named_) {
        linkUnnamed(path_);
        named_ = true;
    }
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
        throwError("cannot replace file", destination, errno);
    }
    linked_ = true;
}

void TemporaryFile::linkUnnamed(const fs::path& destination)
{
    // linkat fails with EEXIST rather than replace what is there.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return;
    }
    const int error = errno;
    // Without /proc, linking the descriptor itself needs a privilege most users lack.
    if (error == ENOENT
        && ::linkat(descriptor(), "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH) == 0) {
        return;
    }
    throwError("cannot link file", destination, error);
}

void TemporaryFile::linkNamed(const fs::path& destination)
{
    // A second name, so that nothing at the destination is replaced; the owner's own name then
    // goes when it ends. A file system without links gets the file renamed instead.
    if (::link(path_.c_str(), destination.c_str()) == 0) {
        ::unlink(path_.c_str());
        return;
    }
    if (errno == EEXIST || errno == ENOENT || errno == EACCES || errno == ENOSPC) {
        throwError("cannot link file", destination, errno);
    }
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
        throwError("cannot rename file", destination, errno);
    }
}

SpillFile::SpillFile(const fs::path& folder)
    : file_(FileDescriptor::createUnnamed(folder))
    , folder_(folder)
{}

SpillFile::Block SpillFile::append(std::span<const std::uint8_t> bytes)
{
    const Block block{end_, bytes.size()};
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto offset = static_cast<off_t>(end_ + done);
        const ssize_t written =
            ::pwrite(file_.get(), bytes.data() + done, bytes.size() - done, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwError("cannot write file", folder_, errno);
        }
        done += static_cast<std::size_t>(written);
    }
    end_ += bytes.size();
    return block;
}

void SpillFile::read(
    Block block, const std::function<void(std::span<const std::uint8_t>)>& sink) const
{
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(block.length, 1 << 16)));
    std::uint64_t done = 0;
    while (done < block.length) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), block.length - done));
        const ssize_t got =
            ::pread(file_.get(), buffer.data(), wanted, static_cast<off_t>(block.offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // A file that ends early was cut short by someone else: its data is gone.
            throwError("cannot read back data set aside", folder_, got < 0 ? errno : EIO);
        }
        sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
        done += static_cast<std::uint64_t>(got);
    }
}

} // namespace skervo
