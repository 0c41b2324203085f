/*
 * Decides whether a request carries the phone remote's access token, strips that token from the
 * path, and makes and checks token text. token_prefix is the shared test behind both
 * effective_path and token_accepted. make_token turns the 24 bytes from read_urandom, or a digest
 * fallback, into URL-safe Base64. is_token_text is the check a kept token must pass when it is
 * loaded again.
 */
#include "remote/http_token.hpp"

#include "core/digest.hpp"
#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace lumivane::remote {

namespace {

// "/r/{token}" exactly, or "/r/{token}/..." - the token compared in constant time.
enum class Prefix { None, Exact, Slash };
Prefix token_prefix(std::string_view path, const std::string& token) {
    // An empty token never matches. The length check keeps the substr below inside the path: a
    // 32-character token needs a path of at least 35 characters.
    if (token.empty() || path.size() < 3 + token.size() || !path.starts_with("/r/"))
        return Prefix::None;
    // Only the token's own bytes are compared, and in constant time, so a mismatch takes the same
    // time wherever it differs.
    bool same = digest::constant_time_equal(path.substr(3, token.size()), token);
    if (!same)
        return Prefix::None;
    if (path.size() == 3 + token.size())
        return Prefix::Exact;
    // A longer path counts only when a slash follows the token, so "/r/{token}x" is not taken as
    // carrying it.
    if (path[3 + token.size()] == '/')
        return Prefix::Slash;
    return Prefix::None;
}

} // namespace

std::string effective_path(std::string_view path, const RemoteServerStatus* status) {
    if (!status)
        return std::string(path);
    // For "/r/{token}/deck" the result is "/deck", keeping the slash after the token. A bare
    // "/r/{token}" becomes the root "/".
    switch (token_prefix(path, status->token)) {
    case Prefix::Exact:
        return "/";
    case Prefix::Slash:
        return std::string(path.substr(3 + status->token.size()));
    case Prefix::None:
        break;
    }
    return std::string(path);
}

bool token_accepted(const RequestLine& line, const RemoteServerStatus* status) {
    if (!status || status->token.empty())
        return false;
    if (token_prefix(line.path, status->token) != Prefix::None)
        return true;
    // Without a path prefix the token may come in the query, which is the text after the first
    // '?'.
    auto q = line.target.find('?');
    if (q == std::string::npos)
        return false;
    std::string_view query = std::string_view(line.target).substr(q + 1);
    bool accepted = false;
    // Every '&'-separated item is checked, and the loop goes on after a match. An item without '='
    // never matches, even when its name is "token".
    while (true) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        auto eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (name == "token" && eq != std::string_view::npos &&
            digest::constant_time_equal(value, status->token))
            accepted = true;
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return accepted;
}

std::string make_token(const std::optional<std::string>& random24, const std::string& lan) {
    // Random bytes of any other length, or none, fall back to hashing the process id, the LAN
    // address and the clock, so a token is always made.
    if (random24 && random24->size() == 24)
        return digest::base64url(*random24);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (nanos < 0)
        nanos = 0;
    std::string seed = std::to_string(::getpid()) + ":" + lan + ":" + std::to_string(nanos);
    return digest::base64url(digest::sha256(seed));
}

bool is_token_text(std::string_view token) {
    // 24 random bytes give 32 Base64 characters, the lower bound here.
    if (token.size() < 32 || token.size() > 86)
        return false;
    for (char c : token) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<std::string> read_urandom() {
    UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string out(24, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        // A read cut short by a signal is retried. End of file or any other error ends the loop,
        // and the short count then gives nullopt.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    if (got != out.size())
        return std::nullopt;
    return out;
}

} // namespace lumivane::remote
