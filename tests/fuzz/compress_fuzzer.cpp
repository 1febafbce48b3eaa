// libFuzzer target over Skervo::compress. The first byte of an input picks the built-in profile
// (its value modulo 4, in the order light, medium, strong, lossless); the bytes after it are the
// PDF. Each input is written to a folder of this process's own, compressed there, and removed
// with its output. The engine's temporary files go to the same folder (TMPDIR points at it), so
// whatever a call leaves behind is seen at once and stops the run like a crash.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "CompressionProfile.h"
#include "Skervo.h"
#include "SkervoError.h"

namespace fs = std::filesystem;

namespace
{

// This process's folder, made on first use and removed when the process ends normally.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        auto pattern = (fs::temp_directory_path() / "skervo-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed for " + pattern);
        }
        path_ = pattern;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~PrivateFolder()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const fs::path& path() const noexcept
    {
        return path_;
    }

private:
    fs::path path_;
};

const PrivateFolder& privateFolder()
{
    static const PrivateFolder folder;
    return folder;
}

void writeInput(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Removes what the call was given and made; anything else left in the folder is the engine's.
void removeAndCheckEmpty(const fs::path& folder, const fs::path& input, const fs::path& output)
{
    std::error_code ignored;
    fs::remove(input, ignored);
    fs::remove(output, ignored);
    bool leftOver = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::fprintf(stderr, "left behind: %s\n", entry.path().c_str());
        leftOver = true;
    }
    if (leftOver) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    privateFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const auto profiles = skervo::CompressionProfile::builtIn();
    const skervo::Skervo engine(profiles[data[0] % profiles.size()]);
    const auto& folder = privateFolder().path();
    const auto input = folder / "input.pdf";
    const auto output = folder / "output.pdf";

    writeInput(input, data + 1, size - 1);
    try {
        engine.compress(input, output, std::nullopt, [](double) {});
    } catch (const skervo::SkervoError&) {
    } catch (const fs::filesystem_error&) {
    }
    removeAndCheckEmpty(folder, input, output);
    return 0;
}
