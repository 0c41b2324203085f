/*
 * Provides SHA-256 through OpenSSL's one-shot EVP_Digest, lowercase hex, Base64 in the standard
 * padded and the URL-safe unpadded alphabets, and a byte comparison whose time does not depend on
 * the contents. Both encoders share one routine that is handed the alphabet and whether to pad.
 * Decoding goes through Base64Decoder, which keeps the bits of an unfinished group between feed
 * calls. It takes whole groups of four characters through lookup tables built at compile time, on
 * x86-64 machines with AVX2 through a vector routine first. Padding, bad characters and the ends
 * of pieces fall back to one character at a time, and one table serves both alphabets.
 */
#include "core/digest.hpp"

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace lumivane::digest {

std::string sha256(std::string_view data) {
    // EVP_MAX_MD_SIZE is large enough for any digest; EVP_Digest stores the real length (32 for
    // SHA-256) in len, which sizes the returned string.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex(std::string_view bytes) {
    // Each byte becomes two digits, high nibble first, so 0xA7 gives "a7" and the output is always
    // twice the input length.
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

namespace {
// Packs each three bytes big-endian into 24 bits and emits four 6-bit indexes, top first. A
// one-byte tail gives two characters and a two-byte tail three, followed by "==" or "=" only when
// pad is set; 5 bytes give 4 + 3 = 7 characters, or 8 with padding.
std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
    std::string out;
    // (n + 2) / 3 * 4 is the padded length and so also an upper bound for the unpadded one; 5
    // bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The cast to unsigned char keeps bytes above 0x7F from sign-extending into the shifted value.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Written as i + 2 < size rather than i < size - 2, so empty input cannot wrap the unsigned
    // subtraction.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing low bytes count as zero, so the last character carries only the top bits of
        // the final byte.
        unsigned v = b(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad)
            out += "=";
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
// Maps each byte to its 6-bit value or -1. '+' and '-' both map to 62 and '/' and '_' both to 63,
// so one table decodes either alphabet; '=' stays -1 and is handled by Base64Decoder::put.
constexpr std::array<signed char, 256> base64_table() {
    std::array<signed char, 256> t{};
    for (auto& v : t)
        v = -1;
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 62; ++i)
        t[static_cast<unsigned char>(a[i])] = static_cast<signed char>(i);
    t['+'] = t['-'] = 62;
    t['/'] = t['_'] = 63;
    return t;
}
constexpr auto kBase64 = base64_table();

// The value of a character already shifted to its place in a group of four, one table
// per place; a character that is not Base64 sets bit 24, so one OR tells a whole group.
constexpr std::array<std::array<std::uint32_t, 256>, 4> base64_placed_tables() {
    std::array<std::array<std::uint32_t, 256>, 4> t{};
    for (std::size_t place = 0; place < 4; ++place)
        for (std::size_t c = 0; c < 256; ++c) {
            int v = kBase64[c];
            // Example: 'B' has value 1, so in place 0 it becomes 1 << 18 and in place 3 just 1;
            // the four places fill bits 0 to 23 without overlapping.
            t[place][c] = v < 0 ? (1u << 24) : std::uint32_t(v) << (18 - 6 * place);
        }
    return t;
}
constexpr auto kPlaced = base64_placed_tables();

#if defined(__x86_64__)
// Decodes standard-alphabet Base64 32 characters at a time with AVX2: each character is
// checked and translated through nibble lookups, then four 6-bit values are packed into
// three bytes. Stops at the first block holding anything else (padding, the URL-safe
// letters, a bad character), which the caller then takes the careful way. Writes 32
// bytes per block of which 24 count, so `out` needs 8 bytes of room past the last block.
// Returns the number of blocks decoded.
__attribute__((target("avx2"))) std::size_t
decode_blocks_avx2(const unsigned char* in, std::size_t blocks, unsigned char* out) {
    // Each lookup table holds 16 entries repeated in both 128-bit halves, because the byte shuffle
    // only looks up within a half.
    const __m256i lut_lo =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lut_roll =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    // Serves as the nibble mask, keeping the low four bits the shuffle indexes by and clearing bit
    // 7, which would make the shuffle return zero, and also as the code of '/'.
    const __m256i mask_2f = _mm256_set1_epi8(0x2f);
    const __m256i pack_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i pack_quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                           2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
    std::size_t done = 0;
    // Each block reads 32 characters, eight groups of four, and advances out by the 24 bytes they
    // decode to.
    for (; done < blocks; ++done, in += 32, out += 24) {
        __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        // The 32-bit shift brings each byte's high nibble down; bits pulled in from the
        // neighbouring byte land above the four index bits.
        __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(text, 4), mask_2f);
        __m256i lo_nibbles = _mm256_and_si256(text, mask_2f);
        __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
        __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
        // A character is refused when its low-nibble and high-nibble entries share a set bit;
        // testz fails as soon as any of the 32 does, and the loop ends before that block is
        // stored.
        if (!_mm256_testz_si256(lo, hi))
            break;
        // '/' and '+' share the high nibble 2, so the equality mask (-1 for '/') is added to the
        // index to pick a different offset for it.
        __m256i is_slash = _mm256_cmpeq_epi8(text, mask_2f);
        __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(is_slash, hi_nibbles));
        // Adding the chosen offset turns each character into its 6-bit value.
        __m256i values = _mm256_add_epi8(text, roll);
        // maddubs multiplies and adds neighbouring bytes into 16-bit values, and madd does the
        // same for neighbouring 16-bit values, leaving one 24-bit group in each 32-bit lane.
        __m256i pairs = _mm256_maddubs_epi16(values, pack_pairs);
        __m256i quads = _mm256_madd_epi16(pairs, pack_quads);
        // order takes the three low bytes of each lane in reverse, since the lane is little-endian
        // and the output big-endian, and leaves four bytes of each half unused; gather then joins
        // lanes 0-2 and 4-6 so the first 24 bytes are the decoded ones.
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), gather);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    }
    return done;
}

bool have_avx2() {
    // Asked once; the static's initialisation is thread-safe and later calls only read it.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif
} // namespace

// Handles one character: '=' only marks padding, and after it every character but another '=' is
// refused. Each value adds 6 bits to acc_ and a byte is emitted once 8 are waiting, so bits_ runs
// 6, 4, 2, 0 over a group of four and is 0 exactly at a group boundary.
bool Base64Decoder::put(unsigned char c, std::string& out) {
    if (c == '=') {
        padding_ = true;
        return true;
    }
    int v = kBase64[c];
    if (v < 0 || padding_)
        return false;
    // Only the low bits_ + 8 bits of acc_ matter; older bits are shifted out, and the & 0xFF drops
    // whatever is left above the byte.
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
    // Completes a group left open by the previous piece, or, once padding is seen, checks every
    // remaining character one by one.
    while (i < n && (bits_ != 0 || padding_)) {
        if (!put(static_cast<unsigned char>(p[i++]), out))
            return false;
    }
    // Whole groups of four go the fast way.
    std::size_t groups = (n - i) / 4;
    // out is grown for all whole groups up front so both fast paths write straight into it; it is
    // cut back to what was actually decoded afterwards.
    std::size_t base = out.size();
    out.resize(base + groups * 3);
    char* w = out.data() + base;
    std::size_t done = 0;
#if defined(__x86_64__)
    // Whole blocks of 32 while at least 11 groups are left, so the 8 spare bytes each
    // block writes still land inside `out`.
    if (groups >= 11 && have_avx2()) {
        // Keeping three groups beyond the blocks leaves 9 bytes for the 8 extra the last block
        // writes; with 11 groups, one block writes 32 of the 33 bytes reserved.
        std::size_t blocks = (groups - 3) / 8;
        std::size_t decoded = decode_blocks_avx2(reinterpret_cast<const unsigned char*>(p + i),
                                                 blocks, reinterpret_cast<unsigned char*>(w));
        // A block stopped by a bad character is left, with everything after it, to the table loop.
        done += decoded * 8;
        i += decoded * 32;
        w += decoded * 24;
    }
#endif
    for (; done < groups; ++done, i += 4) {
        const auto* q = reinterpret_cast<const unsigned char*>(p + i);
        // Any character outside both alphabets, '=' included, sets bit 24, so a single test covers
        // all four.
        std::uint32_t v = kPlaced[0][q[0]] | kPlaced[1][q[1]] | kPlaced[2][q[2]] | kPlaced[3][q[3]];
        // On a hit i still points at the start of that group, so put() sees all four of its
        // characters.
        if (v >> 24)
            break; // padding or a bad character: the careful way
        w[0] = char(v >> 16);
        w[1] = char(v >> 8);
        w[2] = char(v);
        w += 3;
    }
    // Drops the room reserved for groups not decoded, together with any spare bytes the vector
    // path wrote past them.
    out.resize(base + done * 3);
    // What is left, at most three characters after whole groups or everything from a refused group
    // on, goes through put(), which also records padding.
    for (; i < n; ++i)
        if (!put(static_cast<unsigned char>(p[i]), out))
            return false;
    return true;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    // Three bytes per four characters plus room for a partial tail; feed() resizes out itself in
    // any case.
    out.reserve(text.size() / 4 * 3 + 3);
    Base64Decoder decoder;
    // finish() refuses input ending in a single leftover character, whose 6 bits make no byte.
    if (!decoder.feed(text, out) || !decoder.finish())
        return std::nullopt;
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Differing lengths return at once, so only the contents are compared in constant time.
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace lumivane::digest
