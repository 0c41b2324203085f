#pragma once
// Small PDFs written by the tests themselves: page i (0-based) is (100 + 10 i) x 75
// points with a filled square, so each rendered page can be told apart by its width.
#include "support/pdf_writer.hpp"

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
    std::vector<PdfPage> list;
    for (int i = 0; i < pages; ++i)
        list.push_back({static_cast<int>(page_width_pt(i)), 75,
                        "0 0.4 0.8 rg 10 10 " + std::to_string(20 + i) + " 40 re f"});
    return pdf_document(list);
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
