/*
 * Builds the PDF as a flat list of numbered objects: object 1 is the catalog, 2 the page tree, 3
 * the Helvetica font when asked for, then each page adds a page object followed by its content
 * stream. The byte offset of each object is recorded as it is appended, so the cross-reference
 * table and trailer written at the end can point at them.
 */
#pragma once
// Writes small PDF files for tests and benchmarks: one page per entry, each with its
// own size and drawing commands, optionally with Helvetica as font /F1.
#include <cstddef>
#include <string>
#include <vector>

namespace lumivane::test {

struct PdfPage {
    int width_pt = 72;
    int height_pt = 54;
    std::string content; // page drawing operators
};

inline std::string pdf_document(const std::vector<PdfPage>& pages, bool helvetica = false) {
    // Page objects come after the catalog, the page tree and the optional font: with the font, two
    // pages get objects 4,5 and 6,7; without it, 3,4 and 5,6.
    const int first_page = helvetica ? 4 : 3;
    std::vector<std::string> objects;
    std::string kids;
    // Each page takes two object numbers (page, then contents), so kids step by 2: Helvetica with
    // three pages gives "4 0 R 6 0 R 8 0 R".
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += (i ? " " : "") + std::to_string(first_page + 2 * int(i)) + " 0 R";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(pages.size()) + " >>");
    if (helvetica)
        objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& page = pages[i];
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                          std::to_string(page.width_pt) + " " + std::to_string(page.height_pt) +
                          "]" + (helvetica ? " /Resources << /Font << /F1 3 0 R >> >>" : "") +
                          " /Contents " + std::to_string(first_page + 1 + 2 * int(i)) + " 0 R >>");
        // /Length counts only the content bytes; the newlines around the stream keywords are not
        // included.
        objects.push_back("<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" +
                          page.content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // Taken before appending, so it is the position of the "N 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    // Entry 0 is the head of the free list; /Size counts it too, hence objects.size() + 1.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        std::string num = std::to_string(off);
        // Offsets are zero-padded to ten digits (offset 9 becomes 0000000009), so each entry line
        // is exactly 20 bytes.
        out += std::string(10 - num.size(), '0') + num + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace lumivane::test
