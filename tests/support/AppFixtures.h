#pragma once

// PDF files for the application's tests and drivers, written with qpdf's C++ API.

#include <filesystem>

namespace app_fixtures
{

// A document of `pageCount` letter pages, each showing a large smooth RGB image of its own, so
// that the engine works through one image after another for seconds while the file stays
// small on disk. Every image reports its own progress step.
void writeSlowPDF(const std::filesystem::path& path, int pageCount = 24, int imageSide = 2400);

} // namespace app_fixtures
