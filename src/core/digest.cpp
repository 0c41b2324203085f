#include "core/digest.hpp"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace lumivane::digest {

std::string sha256(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = b(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += "=";
    }
    return out;
}
} // namespace

std::string base64url(std::string_view bytes) {
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::string base64(std::string_view bytes) {
    return encode(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

namespace {
constexpr std::array<signed char, 256> base64_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t) v = -1;
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 62; ++i) t[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}
constexpr auto kBase64 = base64_table();
} // namespace

bool Base64Decoder::put(unsigned char c, std::string& out) {
    if (c == '=') {
        padding_ = true;
        return true;
    }
    int v = kBase64[c];
    if (v < 0 || padding_) return false;
    acc_ = (acc_ << 6) | unsigned(v);
    bits_ += 6;
    if (bits_ >= 8) {
        bits_ -= 8;
        out.push_back(char((acc_ >> bits_) & 0xFF));
    }
    return true;
}

bool Base64Decoder::feed(std::string_view text, std::string& out) {
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n && (bits_ != 0 || padding_)) {
        if (!put(static_cast<unsigned char>(p[i++]), out)) return false;
    }
    // Whole groups of four go the fast way.
    std::size_t groups = (n - i) / 4;
    std::size_t base = out.size();
    out.resize(base + groups * 3);
    char* w = out.data() + base;
    std::size_t done = 0;
    for (; done < groups; ++done, i += 4) {
        const auto* q = reinterpret_cast<const unsigned char*>(p + i);
        int a = kBase64[q[0]], b = kBase64[q[1]], c = kBase64[q[2]], d = kBase64[q[3]];
        if ((a | b | c | d) < 0) break; // padding or a bad character: the careful way
        unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
        *w++ = char(v >> 16);
        *w++ = char(v >> 8);
        *w++ = char(v);
    }
    out.resize(base + done * 3);
    for (; i < n; ++i)
        if (!put(static_cast<unsigned char>(p[i]), out)) return false;
    return true;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    Base64Decoder decoder;
    if (!decoder.feed(text, out) || !decoder.finish()) return std::nullopt;
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace lumivane::digest
