#pragma once
// Deck import: a PDF exported from the presentation program becomes one PNG image per
// page, rendered by Poppler's pdftoppm in a private working folder.
#include "core/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::presenting {

struct DeckRenderOptions {
    // Tried in order until one renders the deck; the last failure is the message.
    std::vector<std::string> executables = {"/opt/homebrew/bin/pdftoppm", "pdftoppm"};
    // Render odd and even pages in two processes at once (same files, same names).
    bool parallel = true;
    // Run the renderers below normal priority, so that what must stay responsive while
    // a deck converts (the phone server, the windows) comes first.
    bool background = false;
    // Told the page count as soon as it is known (not at all when it cannot be read
    // ahead of the rendering). Called on the converting thread.
    std::function<void(std::size_t pages)> on_page_count;
    // Told each page as soon as its image is ready: 1-based page number and PNG bytes.
    // Pages arrive roughly in order (the two halves run side by side).
    std::function<void(std::size_t page, const std::string& png)> on_slide;
};

// The PNG bytes of every page, in page order, or one message.
Result<std::vector<std::string>> render_pdf_slides(std::string_view pdf_bytes);
Result<std::vector<std::string>> render_pdf_slides(std::string_view pdf_bytes,
                                                   const DeckRenderOptions& options);

// The line of a tool's error output that says what went wrong: the last line naming an
// error ("Syntax Error: Couldn't read xref table"), else the last non-empty line.
std::string decisive_line(std::string_view error_text);

// Sort key of a rendered page file stem ("slide-07" -> 7); stems without a numeric
// suffix after the last "-" sort last.
unsigned long long slide_sort_key(std::string_view stem);

} // namespace lumivane::presenting
