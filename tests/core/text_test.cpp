/*
 * Tests for the byte-level text helpers: trimming, ASCII case folding, hex digit parsing, UTF-8
 * checking and repair, and cutting a string to a number of characters. Each test walks a table of
 * rows through a helper, so a new edge case is one more row. Space checks and case folding touch
 * only ASCII, so bytes at 0x80 or above pass through unchanged.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace lumivane;

TEST(Text, TrimAsciiSpaceOrTheGivenCharacters) {
    struct Case {
        std::string in;
        std::string chars;
        std::string out;
    };
    // kAsciiSpace is the default trim set; the loop at the end requires every character in it to
    // pass is_ascii_space, so the set and the predicate cannot drift apart.
    const std::string all(text::kAsciiSpace);
    const Case cases[] = {
        {"", all, ""},
        {" \t\r\n\f\v", all, ""},
        {"  a b  ", all, "a b"},
        {"\r\nline\r\n", all, "line"},
        {"\va\f", all, "a"},
        {std::string("\0a\0", 3), all, std::string("\0a\0", 3)}, // NUL is not space
        {"\xC2\xA0x\xC2\xA0", all, "\xC2\xA0x\xC2\xA0"},         // nor is U+00A0
        {" \tCtrl\t ", " \t", "Ctrl"},
        {"\nCtrl\n", " \t", "\nCtrl\n"}, // only the given characters go
    };
    // Both the owning trim and trim_view run on each row and must give the same text, so a change
    // made to only one of them fails here.
    for (const auto& c : cases) {
        EXPECT_EQ(text::trim(c.in, c.chars), c.out) << c.in;
        EXPECT_EQ(text::trim_view(c.in, c.chars), c.out) << c.in;
    }
    for (char ch : all)
        EXPECT_TRUE(text::is_ascii_space(ch)) << int(ch);
    // A NUL, a letter, two bytes above 0x7F and an underscore must all be rejected.
    for (char ch : {'\0', 'a', '\x85', '\xA0', '_'})
        EXPECT_FALSE(text::is_ascii_space(ch)) << int(ch);
}

TEST(Text, AsciiCase) {
    EXPECT_EQ(text::ascii_lower("Content-LENGTH: 12"), "content-length: 12");
    EXPECT_EQ(text::ascii_lower("\xC3\x84@[`{"), "\xC3\x84@[`{"); // bytes beyond A-Z stay
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Equality also compares lengths, so "abc" against "abcd" is unequal even though one is a
    // prefix of the other.
    const Case cases[] = {
        {"If-None-Match", "if-none-match", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"@", "`", false}, // 0x40 and 0x60 differ by the case bit, yet are not letters
        {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false}, // Ä and ä: not ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::iequals_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Text, HexDigitsAndBytes) {
    struct Case {
        char c;
        int value;
    };
    const Case digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},
                           {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                           {'@', -1}, {'`', -1}, {' ', -1}, {'\0', -1}};
    for (const auto& d : digits)
        EXPECT_EQ(text::hex_digit(d.c), d.value) << d.c;
    // hex_byte reads the first digit as the high nibble: '4','a' gives 4*16+10 = 74, which is 'J',
    // and '2','0' gives 32, a space.
    EXPECT_EQ(text::hex_byte('4', 'a'), std::optional<char>('J'));
    EXPECT_EQ(text::hex_byte('2', '0'), std::optional<char>(' '));
    EXPECT_EQ(text::hex_byte('F', 'f'), std::optional<char>('\xFF'));
    // A zero byte is a real result, distinct from the empty optional returned when either
    // character is not a hex digit.
    EXPECT_EQ(text::hex_byte('0', '0'), std::optional<char>('\0'));
    EXPECT_EQ(text::hex_byte('x', '1'), std::nullopt);
    EXPECT_EQ(text::hex_byte('1', 'x'), std::nullopt);
}

TEST(Text, Utf8CheckedAndRepaired) {
    const std::string kBad = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        std::string in;
        std::string lossy;
    };
    // An invalid sequence of any length becomes one U+FFFD, as the overlong, surrogate and
    // too-large rows show, and a byte after a cut-short sequence is kept. The "a\xFF" row ends its
    // literal before "b" because a hex escape would otherwise take b as another digit.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, // été
        {"\xF0\x9F\x99\x82", "\xF0\x9F\x99\x82"},   // a four-byte character
        {"a\xFF"
         "b",
         "a" + kBad + "b"}, // never a lead byte
        {"\xC3", kBad},     // cut short at the end
        {"\xE2\x82"
         "x",
         kBad + "x"},               // cut short inside
        {"\xC0\xAF", kBad},         // overlong "/"
        {"\xED\xA0\x80", kBad},     // a surrogate half
        {"\xF4\x90\x80\x80", kBad}, // beyond U+10FFFF
        {"\x80", kBad},             // a lone continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::utf8_lossy(c.in), c.lossy) << c.in;
        // valid_utf8 must be true exactly when repair leaves the input unchanged, tying the
        // checker to the repairer on every row.
        EXPECT_EQ(text::valid_utf8(c.in), c.lossy == c.in) << c.in;
    }
}

TEST(Text, FirstCharactersCountsCharactersNotBytes) {
    struct Case {
        std::string in;
        std::size_t limit;
        std::string out;
    };
    // The limit counts whole characters: for "été", 2 keeps the two-byte é and t, 3 bytes in all;
    // a limit past the end returns the whole string, and 0 returns empty.
    const Case cases[] = {
        {"hello", 3, "hel"},
        {"hello", 5, "hello"},
        {"hello", 9, "hello"},
        {"hello", 0, ""},
        {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},                       // été: 2 of 3 characters
        {"\xF0\x9F\x99\x82\xF0\x9F\x99\x82", 1, "\xF0\x9F\x99\x82"}, // never half a character
        {"", 4, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::first_characters(c.in, c.limit), c.out) << c.in << " " << c.limit;
}
