/*
 * Tests that png_from_ppm turns a binary PPM (P6) page render into PNG bytes. Decoding the result
 * with test::png_pixels must give back the same width, height and every RGB byte. Malformed input
 * must fail with one of three fixed messages.
 */
#include "presenting/png.hpp"
#include "support/png_pixels.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumivane::presenting {
namespace {

TEST(PngFromPpm, KeepsEveryPixel) {
    // A 5x3 image whose rows hold steps, a run and wrap-around differences.
    std::string rgb;
    // Each channel is computed from x and y so that neighbouring pixels differ. Row y == 1 holds 7
    // in every third channel, which makes a run. Values above 127 become negative chars but keep
    // their byte, e.g. x = 4 gives 4 * 4 * 13 = 208 in the third channel.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            rgb += {char(x * 60 + y), char(255 - x * 50), char(y == 1 ? 7 : x * x * 13)};
    // The same pixels sit behind three header spellings, and all three must be accepted: newline
    // separated, space separated, and one with a comment line and a tab between width and height.
    for (const std::string& header : {std::string("P6\n5 3\n255\n"), std::string("P6 5 3 255 "),
                                      std::string("P6\n# made by a test\n5\t3\n255\n")}) {
        auto png = png_from_ppm(header + rgb);
        ASSERT_TRUE(png) << png.error();
        auto decoded = test::png_pixels(*png);
        ASSERT_TRUE(decoded) << header;
        EXPECT_EQ(decoded->width, 5u);
        EXPECT_EQ(decoded->height, 3u);
        EXPECT_EQ(decoded->rgb, rgb) << header;
    }
}

TEST(PngFromPpm, RefusesWhatIsNotAWholeRgbImage) {
    // An empty string and a P5 file are not PPM. A 16-bit maxval, a zero width or a missing height
    // make the header unreadable. A 2x2 image needs 2 * 2 * 3 = 12 pixel bytes, so 11 bytes are
    // incomplete.
    const std::pair<std::string, std::string> cases[] = {
        {"", "The rendered page is not a PPM image."},
        {"P5\n1 1\n255\n\x01", "The rendered page is not a PPM image."},
        {"P6\n2 2\n65535\n", "The rendered page has an unreadable PPM header."},
        {"P6\n0 2\n255\n", "The rendered page has an unreadable PPM header."},
        {"P6\n2\n", "The rendered page has an unreadable PPM header."},
        {"P6\n2 2\n255\n" + std::string(11, 'x'), "The rendered page is incomplete."},
    };
    for (const auto& [ppm, message] : cases) {
        auto png = png_from_ppm(ppm);
        ASSERT_FALSE(png) << ppm;
        EXPECT_EQ(png.error(), message) << ppm;
    }
}

} // namespace
} // namespace lumivane::presenting
