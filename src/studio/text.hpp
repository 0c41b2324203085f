#pragma once
// Text rules the studio shares: Unicode white space and trimming, words (tokens that
// hold a letter or digit), and cutting long sentences into word groups.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::studio {

// Surrounding Unicode white space removed.
std::string trim_text(std::string_view text);
bool is_blank(std::string_view text);
// Tokens between runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view text);
// The number of tokens holding at least one letter or digit (any script).
std::size_t transcript_word_count(std::string_view text);
// More than 18 words: groups of 18 words (the last shorter), each joined by single
// spaces; otherwise the trimmed text as the only item.
std::vector<std::string> split_long_text_unit(std::string_view text);

} // namespace lumivane::studio
