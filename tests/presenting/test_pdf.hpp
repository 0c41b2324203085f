#pragma once
// Small PDFs written by the tests themselves: page i (0-based) is (100 + 10 i) x 75
// points with a filled square, so each rendered page can be told apart by its width.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::test::deck_fixture {

inline double page_width_pt(int index) {
    return 100.0 + 10.0 * index;
}

inline std::uint32_t page_width_px(int index, int dpi) {
    return static_cast<std::uint32_t>(page_width_pt(index) * dpi / 72.0 + 0.5);
}

inline std::string make_pdf(int pages) {
    std::vector<std::string> objects;
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += (i ? " " : "") + std::to_string(3 + 2 * i) + " 0 R";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) +
                      " >>");
    for (int i = 0; i < pages; ++i) {
        std::string content = "0 0.4 0.8 rg 10 10 " + std::to_string(20 + i) + " 40 re f";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " +
                          std::to_string(static_cast<int>(page_width_pt(i))) + " 75] /Contents " +
                          std::to_string(4 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                          content + "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) {
        std::string num = std::to_string(off);
        out += std::string(10 - num.size(), '0') + num + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Width from a PNG's header chunk.
inline std::uint32_t png_width(const std::string& png) {
    if (png.size() < 24)
        return 0;
    auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i]));
    };
    return (b(16) << 24) | (b(17) << 16) | (b(18) << 8) | b(19);
}

} // namespace lumivane::test::deck_fixture
