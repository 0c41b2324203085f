/*
 * Reads what the remote server needs from an HTTP request head and writes its responses as raw
 * bytes. Line-based lookups share for_each_line, which splits at LF and drops a trailing CR, so
 * heads with CRLF or bare LF endings both read the same. Numbers go through parse_unsigned, which
 * saturates instead of wrapping. response_bytes writes the status line, a fixed set of CORS and
 * no-cache headers, any extra headers and then the body.
 */
#include "remote/http_request.hpp"

#include "core/text.hpp"

namespace lumivane::remote {

namespace {

// Calls fn(line) for each line split at LF, a trailing CR removed; stops when fn returns true.
template <typename F> void for_each_line(std::string_view text, F&& fn) {
    while (true) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (fn(line))
            return;
        if (lf == std::string_view::npos)
            return;
        text.remove_prefix(lf + 1);
    }
}

} // namespace

std::optional<std::size_t> head_end(std::string_view buffer) {
    auto pos = buffer.find("\r\n\r\n");
    if (pos == std::string_view::npos)
        return std::nullopt;
    // The result is the offset where the body begins. For "GET / HTTP/1.1\r\n\r\nX" it is 18, the
    // index of X.
    return pos + 4;
}

// Accepts an optional leading '+' followed only by digits. "+42" gives 42; "4 2", "-1" and "" give
// nullopt; "99999999999999999999" gives UINT64_MAX.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        std::uint64_t digit = std::uint64_t(c - '0');
        // Still a number, only a very large one: it stays above every limit.
        if (value > (UINT64_MAX - digit) / 10)
            value = UINT64_MAX;
        else
            value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> content_length(std::string_view head) {
    std::optional<std::uint64_t> found;
    for_each_line(head, [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !text::iequals_ascii(line.substr(0, colon), "content-length"))
            return false;
        found = parse_unsigned(text::trim_view(line.substr(colon + 1)));
        // A Content-Length line whose value does not parse leaves found empty, and the search goes
        // on. The first value that parses ends the search.
        return found.has_value();
    });
    return found;
}

RequestLine parse_request_line(std::string_view head) {
    std::string_view first = head.substr(0, head.find('\n'));
    // The second white-space-separated word.
    std::string_view rest = first;
    auto skip_space = [&] {
        while (!rest.empty() && text::is_ascii_space(rest.front()))
            rest.remove_prefix(1);
    };
    auto skip_word = [&] {
        while (!rest.empty() && !text::is_ascii_space(rest.front()))
            rest.remove_prefix(1);
    };
    skip_space();
    skip_word();
    skip_space();
    std::string_view word = rest;
    std::size_t len = 0;
    while (len < word.size() && !text::is_ascii_space(word[len]))
        ++len;
    word = word.substr(0, len);
    RequestLine line;
    // Example: "GET /slide/3?x=1 HTTP/1.1" gives target "/slide/3?x=1" and path "/slide/3". A
    // request line with only one word gives "/".
    line.target = word.empty() ? "/" : std::string(word);
    line.path = line.target.substr(0, line.target.find('?'));
    return line;
}

std::optional<std::string_view> header_value(std::string_view head, std::string_view name) {
    std::optional<std::string_view> found;
    for_each_line(head, [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !text::iequals_ascii(line.substr(0, colon), name))
            return false;
        // The first line whose name matches, ignoring case, wins. Its value may be empty.
        found = text::trim_view(line.substr(colon + 1));
        return true;
    });
    return found;
}

std::string upload_file_name(std::string_view head) {
    std::optional<std::string_view> raw;
    for_each_line(head, [&](std::string_view line) {
        constexpr std::string_view key = "X-File-Name: ";
        // Unlike header_value, this match is case-sensitive and needs exactly one space after the
        // colon.
        if (!line.starts_with(key))
            return false;
        raw = line.substr(key.size());
        return true;
    });
    if (!raw)
        return "deck.pdf";
    std::string_view value = text::trim_view(*raw);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Decodes form-style escapes: "My%20Deck+v2.pdf" becomes "My Deck v2.pdf". A '%' with
        // fewer than two characters after it is kept as is. A pair that hex_byte rejects, or a
        // result that is not valid UTF-8, falls back to "deck.pdf".
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && value.size() - i >= 3) {
            auto byte = text::hex_byte(value[i + 1], value[i + 2]);
            if (!byte)
                return "deck.pdf";
            out.push_back(*byte);
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (!text::valid_utf8(out))
        return "deck.pdf";
    return out;
}

std::optional<std::uint64_t> slide_number(std::string_view path) {
    path = path.substr(0, path.find('?'));
    constexpr std::string_view prefix = "/slide/";
    if (!path.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    // The ".png" suffix is optional: "/slide/7.png" and "/slide/7?t=1" both give 7. "/slide/.png"
    // leaves an empty rest and gives nullopt.
    if (rest.size() > 3 && rest.ends_with(".png"))
        rest.remove_suffix(4);
    return parse_unsigned(rest);
}

std::string response_bytes(const Response& r) {
    std::string out;
    out.reserve(r.body.size() + 320);
    // extra_headers goes in just before the blank line, so each header in it must end with its own
    // CRLF. Content-Length always comes from the body's actual size.
    out += "HTTP/1.1 " + r.status + "\r\nContent-Type: " + r.content_type +
           "\r\nContent-Length: " + std::to_string(r.body.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Content-Type, "
           "X-File-Name"
           "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\nCache-Control: no-store"
           "\r\nConnection: close\r\n" +
           r.extra_headers + "\r\n";
    out += r.body;
    return out;
}

std::string RequestReader::head_text(std::string_view bytes) {
    return text::utf8_lossy(bytes);
}

} // namespace lumivane::remote
