#pragma once

// The files of one call of Skervo::compress that must not outlive it: the rewrite in the
// temporary folder, the copy beside the output until it is complete, and the spill file that
// holds the new data of images until the rewrite is written. A file is created open, for
// reading and writing. Where the folder's file system can, it has no name at all (O_TMPFILE)
// until `linkAs` gives it its final one. Nothing of it is then left however the process ends,
// also when it is killed, but for the instant in which `replace` gives it the fallback name
// before moving it over the earlier file. Elsewhere it gets the given fallback name in the
// folder, which the owner removes when it ends. One owner per file, which stays where it was
// made; used by one thread. Throws std::filesystem::filesystem_error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace skervo
{

// The folder for a call's temporary files: the first of TMPDIR, TMP, TEMP and TEMPDIR that is
// set and not empty (POSIX treats an empty TMPDIR as unset), else /tmp. Throws naming the
// folder when it is not one.
std::filesystem::path temporaryFolder();

// A random version-4 UUID in its 36-character upper-case form, which names a temporary file
// that no other call picks.
std::string makeUUID();

// An open file descriptor, closed when its owner ends.
class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor = -1) noexcept
        : descriptor_(descriptor)
    {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    ~FileDescriptor();

    int get() const noexcept
    {
        return descriptor_;
    }

    // `path` opened for reading.
    static FileDescriptor openForReading(const std::filesystem::path& path);
    // A new file in `folder`, open for reading and writing, that never has a name there. It is
    // made without one (O_TMPFILE), or unlinked as soon as it is made where the file system
    // cannot.
    static FileDescriptor createUnnamed(const std::filesystem::path& folder);

private:
    int descriptor_;
};

class TemporaryFile
{
public:
    TemporaryFile(const std::filesystem::path& folder, const std::filesystem::path& fallbackName);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    int descriptor() const noexcept
    {
        return file_.get();
    }
    // The file's name, or for a file without one the name it would have had: for messages.
    const std::filesystem::path& path() const noexcept
    {
        return path_;
    }

    std::int64_t size() const;
    // Appends the first `length` bytes of the open file `source`, then takes on its
    // permissions. A source that ends before fails the copy.
    void copyFrom(int source, std::int64_t length);
    // Puts the complete file under `destination`, which must not exist; afterwards the owner
    // removes nothing. A named file that cannot be linked is renamed. The bytes reach the disk
    // first.
    void linkAs(const std::filesystem::path& destination);
    // Puts the complete file under `destination` in place of what is there, at once: a failure
    // leaves that as it was. The bytes reach the disk first.
    void replace(const std::filesystem::path& destination);

private:
    void sync() const;
    void linkUnnamed(const std::filesystem::path& destination);
    void linkNamed(const std::filesystem::path& destination);

    FileDescriptor file_;
    std::filesystem::path path_;
    bool named_ = false;
    bool linked_ = false;
};

// Bytes set aside in a file without a name, appended one block after another and read back on
// demand, so that data waiting for a later step costs disk rather than memory. Its blocks stay
// readable until the owner ends, which closes the file and so frees its space.
class SpillFile
{
public:
    struct Block
    {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;

        friend bool operator==(const Block&, const Block&) = default;
    };

    explicit SpillFile(const std::filesystem::path& folder);

    // Appends `bytes` and gives where they went. A failed append leaves the earlier blocks as
    // they were; the next one writes over whatever part of it reached the file.
    Block append(std::span<const std::uint8_t> bytes);
    // Hands the block's bytes to `sink` in order, in pieces. Throws when the file cannot be
    // read or holds less than the block.
    void read(Block block, const std::function<void(std::span<const std::uint8_t>)>& sink) const;

private:
    FileDescriptor file_;
    std::filesystem::path folder_;
    std::uint64_t end_ = 0;
};

} // namespace skervo
