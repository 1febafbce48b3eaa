#pragma once

// Small real PDF files for the queue's tests, written with qpdf's C++ API.

#include <cstddef>
#include <filesystem>

namespace queue_fixtures
{

// A document of `pageCount` pages, each drawing text from an uncompressed content stream of
// about `contentBytesPerPage` bytes, so that any rewrite with compressed streams is smaller.
// Many large pages make a file that takes the engine a noticeable time.
void writeTextPDF(
    const std::filesystem::path& path, int pageCount = 1, std::size_t contentBytesPerPage = 4000);

// A file with a PDF name whose bytes are no PDF at all.
void writeDamagedPDF(const std::filesystem::path& path);

// The number of pages qpdf finds in the file; throws when it cannot read it.
int pageCount(const std::filesystem::path& path);

} // namespace queue_fixtures
