// The phone server's deck conversion is the presenting subsystem's pdftoppm import.
#include "presenting/test_pdf.hpp"
#include "remote/startup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace lumivane::remote {
namespace {

namespace deck_fixture = test::deck_fixture;

// Runs the real default converter on a generated three-page PDF. It checks that every page is
// rendered at the fixture's expected width and that progress names pages 1 to 3, then that junk
// input yields a non-empty error.
TEST(DeckRoute, DefaultConverterRendersEveryPage) {
    DeckConverter convert = default_deck_converter();
    ASSERT_TRUE(convert);
    std::vector<std::size_t> reported;
    std::size_t pages = 0;
    DeckProgress progress;
    progress.page_count = [&](std::size_t n) { pages = n; };
    progress.slide = [&](std::size_t page, const std::string&) { reported.push_back(page); };
    auto slides = convert(deck_fixture::make_pdf(3), progress);
    ASSERT_TRUE(slides) << slides.error();
    ASSERT_EQ(slides->size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(deck_fixture::png_width((*slides)[std::size_t(i)]),
                  deck_fixture::page_width_px(i, 180));
    EXPECT_EQ(pages, 3u);
    // Sorting keeps the check independent of the order in which pages are reported.
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, (std::vector<std::size_t>{1, 2, 3}));
    // The DeckProgress has no callbacks set, and the converter must still return an error rather
    // than slides.
    auto junk = convert("not a pdf", DeckProgress{});
    ASSERT_FALSE(junk);
    EXPECT_FALSE(junk.error().empty());
}

} // namespace
} // namespace lumivane::remote
