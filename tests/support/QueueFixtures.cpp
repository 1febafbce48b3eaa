/*
 * Writes small real PDF files for the queue tests and counts their pages with qpdf. writeTextPDF
 * gives every page the same Helvetica resource dictionary and its own text content stream, then
 * writes streams uncompressed and without object streams. writeDamagedPDF writes plain text under
 * the path, and pageCount opens a file with qpdf and throws when it cannot.
 */
#include "QueueFixtures.h"

// Use qpdf 11 smart pointers without the transition warning.
#define POINTERHOLDER_TRANSITION 4

#include <fstream>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace queue_fixtures
{

namespace
{

std::string textContent(int page, std::size_t bytes)
{
    std::string content;
    int line = 0;
    while (content.size() < bytes) {
        content += "BT /F1 9 Tf 36 " + std::to_string(760 - (line % 80) * 9) + " Td (Page "
                   + std::to_string(page) + ", line " + std::to_string(line)
                   + " of the sample) Tj ET\n";
        ++line;
    }
    return content;
}

} // namespace

void writeTextPDF(const std::filesystem::path& path, int pageCount, std::size_t contentBytesPerPage)
{
    QPDF pdf;
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    auto resources = QPDFObjectHandle::parse("<< /Font << >> >>");
    // The same resource dictionary handle is set on every page below, so all pages name one font
    // object as /F1.
    resources.getKey("/Font").replaceKey("/F1", font);
    QPDFPageDocumentHelper pages(pdf);
    for (int i = 0; i < pageCount; ++i) {
        auto page = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
        page.replaceKey("/Resources", resources);
        page.replaceKey(
            "/Contents",
            QPDFObjectHandle::newStream(&pdf, textContent(i + 1, contentBytesPerPage)));
        pages.addPage(page, false);
    }
    // The writer keeps the file name it is given until it writes.
    const std::string fileName = path.string();
    QPDFWriter writer(pdf, fileName.c_str());
    writer.setStreamDataMode(qpdf_s_uncompress);
    writer.setObjectStreamMode(qpdf_o_disable);
    writer.write();
}

void writeDamagedPDF(const std::filesystem::path& path)
{
    // No PDF header or structure at all, so qpdf fails to open it.
    std::ofstream(path, std::ios::binary) << "This file only pretends to be a PDF.\n";
}

int pageCount(const std::filesystem::path& path)
{
    QPDF pdf;
    pdf.processFile(path.string().c_str());
    return static_cast<int>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

} // namespace queue_fixtures
