#pragma once
// Deck import: a PDF exported from the presentation program becomes one PNG image per
// page, rendered by Poppler's pdftoppm in a private working folder.
#include "core/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lumivane::presenting {

struct DeckRenderOptions {
    // Tried in order until one renders the deck; the last failure is the message.
    std::vector<std::string> executables = {"/opt/homebrew/bin/pdftoppm", "pdftoppm"};
    // Render odd and even pages in two processes at once (same files, same names).
    bool parallel = true;
};

// The PNG bytes of every page, in page order, or one message.
Result<std::vector<std::string>> render_pdf_slides(std::string_view pdf_bytes);
Result<std::vector<std::string>> render_pdf_slides(std::string_view pdf_bytes,
                                                   const DeckRenderOptions& options);

// Sort key of a rendered page file stem ("slide-07" -> 7); stems without a numeric
// suffix after the last "-" sort last.
unsigned long long slide_sort_key(std::string_view stem);

} // namespace lumivane::presenting
