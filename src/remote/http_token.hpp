#pragma once
// The phone remote's access token: where a request carries it (a "/r/{token}" path
// prefix or a "token" query item, compared in constant time) and how it is made.
#include "remote/http_request.hpp"
#include "remote/prompt_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lumivane::remote {

// Path after removing the "/r/{token}" prefix (when a status with that token exists).
std::string effective_path(std::string_view path, const RemoteServerStatus* status);

// Whether the request carries the token in its path prefix or as a "token" query item.
bool token_accepted(const RequestLine& line, const RemoteServerStatus* status);

// The token: 24 random bytes, or the digest of "{pid}:{lan}:{nanos}", as URL-safe Base64.
std::string make_token(const std::optional<std::string>& random24, const std::string& lan_address);

// A token as make_token writes them: 32 to 86 URL-safe Base64 characters.
bool is_token_text(std::string_view token);

// 24 bytes from /dev/urandom; nullopt when it cannot be read.
std::optional<std::string> read_urandom();

} // namespace lumivane::remote
