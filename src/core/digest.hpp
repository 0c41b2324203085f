#pragma once
#include <string>
#include <string_view>
#include <vector>
#include <optional>

namespace lumivane::digest {

// Raw 32-byte SHA-256 of the data.
std::string sha256(std::string_view data);
std::string hex(std::string_view bytes);
// URL-safe Base64 without padding ("-" and "_").
std::string base64url(std::string_view bytes);
// Standard Base64 with padding.
std::string base64(std::string_view bytes);
// Decodes standard or URL-safe Base64, padding optional; nullopt on bad input.
std::optional<std::string> base64_decode(std::string_view text);
// Constant-time comparison of two byte strings (length still leaks).
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace lumivane::digest
