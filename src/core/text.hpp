#pragma once
// Small text helpers shared by every layer: ASCII white space and case, hex digits, UTF-8
// checks and cuts. Byte-oriented; Unicode-aware word rules live with the studio.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::text {

// Space, tab, CR, LF, form feed and vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\f\v";

bool is_ascii_space(char c);

// `text` without leading and trailing characters from `chars`.
std::string_view trim_view(std::string_view text, std::string_view chars = kAsciiSpace);
std::string trim(std::string_view text, std::string_view chars = kAsciiSpace);

// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);
// Equal when ASCII letters are compared without case.
bool iequals_ascii(std::string_view a, std::string_view b);

// The value of one hex digit (either case), or -1.
int hex_digit(char c);
// The byte two hex digits name ("4a" -> 'J'); nullopt when either is not a hex digit.
std::optional<char> hex_byte(char high, char low);

// Decodes bytes as UTF-8, replacing invalid sequences with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Whether the bytes are well-formed UTF-8 (what utf8_lossy leaves unchanged).
bool valid_utf8(std::string_view bytes);
// The first `limit` characters (Unicode scalar values) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit);

// A speech recogniser's word as a reader wants it: fillers and sentence marks ("<s>",
// "[noise]") give "", an alternative pronunciation's "(2)" is removed.
std::string recognised_word(std::string_view word);

} // namespace lumivane::text
