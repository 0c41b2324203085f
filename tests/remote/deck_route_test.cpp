// The phone server's deck conversion is the presenting subsystem's pdftoppm import.
#include "presenting/test_pdf.hpp"
#include "remote/startup.hpp"

#include <gtest/gtest.h>

namespace lumivane::remote {
namespace {

namespace deck_fixture = test::deck_fixture;

TEST(DeckRoute, DefaultConverterRendersEveryPage) {
    DeckConverter convert = default_deck_converter();
    ASSERT_TRUE(convert);
    auto slides = convert(deck_fixture::make_pdf(3));
    ASSERT_TRUE(slides) << slides.error();
    ASSERT_EQ(slides->size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(deck_fixture::png_width((*slides)[i]), deck_fixture::page_width_px(i, 180));
    auto junk = convert("not a pdf");
    ASSERT_FALSE(junk);
    EXPECT_FALSE(junk.error().empty());
}

} // namespace
} // namespace lumivane::remote
