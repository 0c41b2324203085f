#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Base64 decoding in pieces (standard or URL-safe, padding optional): feed the text as it
// arrives, then ask finish() whether it ended on a whole byte.
class Base64Decoder {
  public:
    // Appends the bytes of `text` to out; false on a character that is not Base64 or
    // text after the padding.
    bool feed(std::string_view text, std::string& out);
    bool finish() const { return bits_ < 6; }

  private:
    bool put(unsigned char c, std::string& out);
    unsigned acc_ = 0;
    int bits_ = 0;
    bool padding_ = false;
};
// Constant-time comparison of two byte strings (length still leaks).
bool constant_time_equal(std::string_view a, std::string_view b);

} // namespace lumivane::digest
