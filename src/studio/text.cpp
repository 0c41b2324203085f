/*
 * Decodes UTF-8 one character at a time and builds every text rule here on that decoding: white
 * space is a fixed list of Unicode code points, and letters and digits come from a UTF-8 locale
 * when one can be made, else from a range rule. Trimming, splitting, word counting and 18-word
 * grouping all step through the text with next_char, so a bad byte is skipped as one U+FFFD and
 * never stops them. split_whitespace returns views into the caller's text, so its tokens live only
 * as long as that text does.
 */
#include "studio/text.hpp"

#include <cwctype>
#include <locale>
#include <optional>

namespace lumivane::studio {

namespace {

// Decodes one UTF-8 character at `i` (an invalid byte counts as U+FFFD, one byte long).
char32_t next_char(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The lead byte gives the sequence length: for example 0xC3 (110xxxxx) gives 2 and 0xE2 gives
    // 3; a continuation byte (10xxxxxx) or a byte of 0xF8 or above gives 0.
    std::size_t len = c < 0x80             ? 1
                      : (c & 0xE0) == 0xC0 ? 2
                      : (c & 0xF0) == 0xE0 ? 3
                      : (c & 0xF8) == 0xF0 ? 4
                                           : 0;
    // A bad lead byte or a sequence cut off by the end of the text moves on by one byte only.
    if (len == 0 || i + len > s.size()) {
        ++i;
        return c < 0x80 ? c : 0xFFFD;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        // A byte that is not a continuation also moves on by one byte, so that byte is decoded
        // afresh next time: "\xC3A" gives U+FFFD, then 'A'.
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Six payload bits per continuation byte: "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += len;
    return cp;
}

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

const std::locale* unicode_locale() {
    // Built once, on first use; the first name whose locale can be constructed wins, and if none
    // can, every later call falls back to the range rule.
    static const std::optional<std::locale> loc = []() -> std::optional<std::locale> {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            try {
                return std::locale(name);
            } catch (...) {
            }
        }
        return std::nullopt;
    }();
    return loc ? &*loc : nullptr;
}

bool is_letter_or_digit(char32_t c) {
    if (c < 0x80)
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (const std::locale* loc = unicode_locale())
        return std::isalnum(static_cast<wchar_t>(c), *loc);
    // Without a Unicode locale: everything beyond Latin-1 punctuation and the general
    // punctuation blocks counts as a letter.
    return !(c <= 0xBF || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F));
}

} // namespace

std::string trim_text(std::string_view text) {
    // first == text.size() means no non-space character has been seen yet; last is the byte just
    // past the latest non-space character.
    std::size_t i = 0, first = text.size(), last = 0;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = next_char(text, i);
        if (!is_space(c)) {
            if (first == text.size())
                first = at;
            // Set after decoding, so a multi-byte character at the end is kept whole.
            last = i;
        }
    }
    if (first == text.size())
        return {};
    return std::string(text.substr(first, last - first));
}

bool is_blank(std::string_view text) {
    return trim_text(text).empty();
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
    std::vector<std::string_view> out;
    // npos means the scan is between tokens, not inside one.
    std::size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        std::size_t at = i;
        char32_t c = next_char(text, i);
        if (is_space(c)) {
            if (start != std::string_view::npos)
                out.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos)
        out.push_back(text.substr(start));
    return out;
}

std::size_t transcript_word_count(std::string_view text) {
    std::size_t count = 0;
    for (auto token : split_whitespace(text)) {
        // The scan stops at the first letter or digit, so each token counts at most once: "a-b"
        // counts 1 and "--" counts 0.
        for (std::size_t i = 0; i < token.size();) {
            if (is_letter_or_digit(next_char(token, i))) {
                ++count;
                break;
            }
        }
    }
    return count;
}

std::vector<std::string> split_long_text_unit(std::string_view text) {
    auto words = split_whitespace(text);
    // Up to 18 words the text keeps its own inner spacing and is only trimmed; above that the
    // words are re-joined with single spaces, so 40 words give groups of 18, 18 and 4.
    if (words.size() <= 18)
        return {trim_text(text)};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < words.size(); i += 18) {
        std::string group;
        for (std::size_t k = i; k < std::min(i + 18, words.size()); ++k) {
            if (!group.empty())
                group.push_back(' ');
            group += words[k];
        }
        out.push_back(std::move(group));
    }
    return out;
}

} // namespace lumivane::studio
