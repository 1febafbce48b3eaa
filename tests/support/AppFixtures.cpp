/*
 * Builds a PDF of pageCount pages, each showing its own square, noise-free image under /Im0, then
 * saves it to path.
 */
#include "AppFixtures.h"

#include <cstdint>

#include "PdfBuilder.h"

namespace app_fixtures
{

void writeSlowPDF(const std::filesystem::path& path, int pageCount, int imageSide)
{
    skervo::testing::PdfBuilder pdf;
    for (int i = 0; i < pageCount; ++i) {
        auto page = pdf.addPage();
        // Seeds start at 1 and differ per page, so no two pages use the same seed.
        pdf.addXObject(
            page,
            "/Im0",
            pdf.makeImage(
                {.width = imageSide,
                 .height = imageSide,
                 .noise = false,
                 .seed = static_cast<std::uint32_t>(i + 1)}));
    }
    pdf.save(path);
}

} // namespace app_fixtures
