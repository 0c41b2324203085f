/*
 * Implements the byte-oriented text helpers. Trimming and ASCII case work on raw bytes, and hex
 * digits map to their values. The UTF-8 functions walk lead and continuation bytes by hand.
 * utf8_lossy is the single decoder: valid_utf8 counts input as valid when that decoder returns it
 * unchanged, and first_characters counts characters by skipping continuation bytes. None of the
 * functions keep state.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>

namespace lumivane::text {

bool is_ascii_space(char c) {
    return kAsciiSpace.find(c) != std::string_view::npos;
}

std::string_view trim_view(std::string_view text, std::string_view chars) {
    auto b = text.find_first_not_of(chars);
    // When every byte is in `chars`, or `text` is empty, the result is an empty view, so "  \t"
    // gives "".
    if (b == std::string_view::npos)
        return {};
    auto e = text.find_last_not_of(chars);
    return text.substr(b, e - b + 1);
}

std::string trim(std::string_view text, std::string_view chars) {
    return std::string(trim_view(text, chars));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<char> hex_byte(char high, char low) {
    int hi = hex_digit(high), lo = hex_digit(low);
    if (hi < 0 || lo < 0)
        return std::nullopt;
    // Two hex digits give 0 to 255, e.g. "4a" is 4 * 16 + 10 = 74.
    return char(hi * 16 + lo);
}

std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    const char* repl = "\xEF\xBF\xBD";
    while (i < n) {
        unsigned char c = p[i];
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // The lead byte's high bits fix the sequence length and its low bits start the code point.
        // A stray continuation byte (10xxxxxx) or a byte of 0xF8 and above falls through to a
        // single replacement.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            out += repl;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < len && i + j < n && (p[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (p[i + j] & 0x3F);
        // Rejects truncated sequences, overlong forms, values past 0x10FFFF and surrogates. For
        // example, C0 80 decodes to 0, which is below 0x80, so both bytes become one replacement.
        bool bad = j < len || (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
                   (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF);
        if (bad) {
            out += repl;
            // A truncated sequence skips only the bytes it consumed, so E2 82 41 gives one
            // replacement and then keeps the 'A'.
            i += (j < len ? std::max<std::size_t>(j, 1) : len);
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

bool valid_utf8(std::string_view bytes) {
    return utf8_lossy(bytes) == bytes;
}

std::string first_characters(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only non-continuation bytes start a character. For "héllo" with limit 2 the cut comes at
        // the first 'l', giving "hé"; limit 0 gives "".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit)
                return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

std::string recognised_word(std::string_view word) {
    if (word.empty() || word.front() == '<' || word.front() == '[')
        return {};
    // A parenthesis at position 0 is kept, so only a suffix is removed, e.g. "word(2)" becomes
    // "word".
    if (auto paren = word.find('('); paren != std::string_view::npos && paren > 0)
        word = word.substr(0, paren);
    return std::string(word);
}

} // namespace lumivane::text
