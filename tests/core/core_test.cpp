#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using namespace lumivane;
namespace fs = std::filesystem;

TEST(Digest, Sha256AndUrlSafeBase64) {
    EXPECT_EQ(digest::hex(digest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest::base64url(std::string("\xfb\xff\xfe", 3)), "-__-");
    EXPECT_EQ(digest::base64("ab"), "YWI=");
    EXPECT_EQ(digest::base64_decode("YWI="), "ab");
    EXPECT_EQ(digest::base64_decode("-__-"), std::string("\xfb\xff\xfe", 3));
    EXPECT_FALSE(digest::base64_decode("a*b"));
    EXPECT_TRUE(digest::constant_time_equal("token", "token"));
    EXPECT_FALSE(digest::constant_time_equal("token", "tokex"));
    EXPECT_FALSE(digest::constant_time_equal("token", "toke"));
}

namespace {
// Bit-at-a-time Base64 decoding (both alphabets, optional padding at the end only).
std::optional<std::string> reference_decode(std::string_view text) {
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    std::size_t end = text.find_last_not_of('=') + 1;
    if (text.empty())
        end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i >= end)
            continue; // trailing padding
        c = c == '-' ? '+' : c == '_' ? '/' : c;
        auto v = alphabet.find(c);
        if (v == std::string_view::npos)
            return std::nullopt;
        acc = (acc << 6) | unsigned(v);
        if ((bits += 6) >= 8)
            out.push_back(char((acc >> (bits -= 8)) & 0xFF));
    }
    if (bits >= 6)
        return std::nullopt;
    return out;
}
} // namespace

TEST(Digest, Base64DecoderAgreesWithBitwiseDecodingOnEveryCharacterAndLength) {
    std::mt19937 rng(11);
    // Every byte value at a spot of a long text, where the block-wise path sees it.
    for (int c = 0; c < 256; ++c) {
        for (std::size_t at : {0u, 31u, 77u, 150u}) {
            std::string text(200, 'Q');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] =
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
            text[at] = char(c);
            EXPECT_EQ(digest::base64_decode(text), reference_decode(text)) << c << " at " << at;
        }
    }
    // Lengths around block edges, fed whole and in random pieces.
    for (std::size_t n = 0; n < 400; n += 1 + n / 40) {
        std::string bytes(n, '\0');
        for (auto& b : bytes)
            b = char(rng());
        for (const std::string& text : {digest::base64(bytes), digest::base64url(bytes)}) {
            EXPECT_EQ(digest::base64_decode(text), bytes) << n;
            digest::Base64Decoder decoder;
            std::string out;
            for (std::size_t at = 0; at < text.size();) {
                std::size_t take = std::min<std::size_t>(text.size() - at, 1 + rng() % 90);
                ASSERT_TRUE(decoder.feed(std::string_view(text).substr(at, take), out));
                at += take;
            }
            EXPECT_TRUE(decoder.finish());
            EXPECT_EQ(out, bytes) << n;
        }
    }
}

TEST(Files, SpoolFileIsRemovedUnlessMovedAndMovesNeverReplace) {
    auto dir = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(dir);
    auto count = [&] {
        return std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator());
    };
    {
        auto dropped = files::SpoolFile::create(dir->path(), "incoming-");
        ASSERT_TRUE(dropped);
        ASSERT_TRUE((*dropped)->append("half a take"));
        EXPECT_EQ(count(), 1);
    }
    EXPECT_EQ(count(), 0);
    ASSERT_TRUE(files::write_atomic(dir->path() / "taken.webm", "old take"));
    auto spool = files::SpoolFile::create(dir->path(), "incoming-");
    ASSERT_TRUE(spool);
    ASSERT_TRUE((*spool)->append("new "));
    ASSERT_TRUE((*spool)->append("take"));
    EXPECT_EQ((*spool)->size(), 8u);
    auto refused = (*spool)->move_to(dir->path() / "taken.webm");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(files::read(dir->path() / "taken.webm"), "old take");
    auto moved = (*spool)->move_to(dir->path() / "free.webm");
    ASSERT_TRUE(moved && *moved);
    spool->reset();
    EXPECT_EQ(files::read(dir->path() / "free.webm"), "new take");
    EXPECT_EQ(count(), 2);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTempFiles) {
    auto dir = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(dir);
    auto p = dir->path() / "timeline.json";
    ASSERT_TRUE(files::write_atomic(p, "old"));
    ASSERT_TRUE(files::write_atomic(p, "new"));
    EXPECT_EQ(files::read(p).value(), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir->path()), {}), 1);
    EXPECT_EQ(files::create_exclusive(p, "x").value(), false);
    EXPECT_FALSE(files::write_atomic(dir->path() / "missing" / "f", "x"));
}

TEST(Files, TempDirIsPrivateAndRemoved) {
    std::filesystem::path kept;
    {
        auto dir = files::TempDir::create("lumivane-test-");
        ASSERT_TRUE(dir);
        kept = dir->path();
        auto perms = std::filesystem::status(kept).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
        ASSERT_TRUE(files::write_atomic(kept / "a", "1"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
