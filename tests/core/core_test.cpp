/*
 * Tests the core helpers: SHA-256 and Base64 in both alphabets, constant-time string compare, and
 * the block-wise and streaming Base64 decoders checked against a bitwise reference. File tests
 * cover spool files, atomic writes, private temporary folders, refusal of symbolic links, and the
 * cleanup of spool files and work areas left by forked children that exit without running
 * destructors. JSON tests cover the nesting limit, number overflow, key order with repeated keys,
 * and merging of objects.
 */
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>

using namespace lumivane;
namespace fs = std::filesystem;

TEST(Digest, Sha256AndUrlSafeBase64) {
    EXPECT_EQ(digest::hex(digest::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The URL-safe alphabet uses '-' and '_' and adds no padding here: three bytes make four
    // characters.
    EXPECT_EQ(digest::base64url(std::string("\xfb\xff\xfe", 3)), "-__-");
    EXPECT_EQ(digest::base64("ab"), "YWI=");
    EXPECT_EQ(digest::base64_decode("YWI="), "ab");
    // The decoder takes the URL-safe alphabet as well as the standard one.
    EXPECT_EQ(digest::base64_decode("-__-"), std::string("\xfb\xff\xfe", 3));
    // '*' is in neither alphabet, so decoding fails instead of skipping it.
    EXPECT_FALSE(digest::base64_decode("a*b"));
    EXPECT_TRUE(digest::constant_time_equal("token", "token"));
    EXPECT_FALSE(digest::constant_time_equal("token", "tokex"));
    // Texts of different length compare unequal.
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
    // When text is all '=', find_last_not_of gives npos and npos + 1 wraps to 0, so every
    // character counts as padding.
    std::size_t end = text.find_last_not_of('=') + 1;
    if (text.empty())
        end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only the trailing run of '=' is skipped; an '=' earlier is not in the alphabet and fails
        // below.
        if (i >= end)
            continue; // trailing padding
        c = c == '-' ? '+' : c == '_' ? '/' : c;
        auto v = alphabet.find(c);
        if (v == std::string_view::npos)
            return std::nullopt;
        // Six bits per character are added, and a byte is taken from the top once eight or more
        // are held.
        acc = (acc << 6) | unsigned(v);
        if ((bits += 6) >= 8)
            out.push_back(char((acc >> (bits -= 8)) & 0xFF));
    }
    // Six leftover bits means one character with no byte: 5 characters give 30 bits, 24 go to
    // three bytes, 6 remain, so a length of 1 mod 4 fails, while 2 and 3 mod 4 end with 4 or 2
    // bits.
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
            // Every other character is drawn from the standard alphabet, so only the planted byte
            // decides whether decoding succeeds.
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
            // The streaming decoder appends to out on each feed, and finish must accept the end
            // whatever piece sizes the random split gave.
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
    // A move onto an existing file succeeds as a call but reports false, and the old file is left
    // as it was.
    auto refused = (*spool)->move_to(dir->path() / "taken.webm");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(files::read(dir->path() / "taken.webm"), "old take");
    auto moved = (*spool)->move_to(dir->path() / "free.webm");
    ASSERT_TRUE(moved && *moved);
    // After the move, releasing the spool leaves the moved file: count is 2, taken and free.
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
    // One entry only: replacing the file leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir->path()), {}), 1);
    // Exclusive creation reports false when the name exists.
    EXPECT_EQ(files::create_exclusive(p, "x").value(), false);
    // A missing parent folder makes the atomic write fail.
    EXPECT_FALSE(files::write_atomic(dir->path() / "missing" / "f", "x"));
}

TEST(Files, TempDirIsPrivateAndRemoved) {
    std::filesystem::path kept;
    {
        auto dir = files::TempDir::create("lumivane-test-");
        ASSERT_TRUE(dir);
        kept = dir->path();
        auto perms = std::filesystem::status(kept).permissions();
        // After masking, the permissions must be exactly owner read, write and execute.
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
        ASSERT_TRUE(files::write_atomic(kept / "a", "1"));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(Json, NestingBeyondTheLimitAndHugeNumbersAreRefusedNotThrown) {
    // Builds depth openers followed by depth closers.
    auto nested = [](std::size_t depth, const char* open, const char* close) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i)
            s += open;
        for (std::size_t i = 0; i < depth; ++i)
            s += close;
        return s;
    };
    struct Case {
        std::string name, text, error; // error empty: parses
    };
    const std::string too_deep = "JSON text nests deeper than 128 levels";
    const Case cases[] = {
        {"arrays at the limit", nested(jsonio::kMaxDepth, "[", "]"), ""},
        {"objects at the limit",
         nested(jsonio::kMaxDepth, "{\"a\":", "").append("1") + nested(jsonio::kMaxDepth, "", "}"),
         ""},
        {"one array too deep", nested(jsonio::kMaxDepth + 1, "[", "]"), too_deep},
        {"a hundred thousand arrays", nested(100000, "[", "]"), too_deep},
        {"unclosed deep arrays", nested(100000, "[", ""), too_deep},
        {"mixed too deep", nested(jsonio::kMaxDepth, "[{\"k\":", "}]"), too_deep},
        {"number past a double", "{\"a\":1e999999}", "number overflow"},
        {"negative number past a double", "[-1e999999]", "number overflow"},
        {"syntax", "{\"a\":}", "parse error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<json> r = fail("not run");
        // Errors come back as results; the parser must not throw.
        EXPECT_NO_THROW(r = jsonio::parse(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error();
            json copy = *r; // copying a tree at the limit is fine
            // The compact form must equal the input exactly, so accepted inputs are written
            // without spaces.
            EXPECT_EQ(jsonio::compact(copy), c.text);
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
        }
    }
}

TEST(Json, ObjectsKeepKeyOrderAndRepeatedKeysTakeTheirFirstPlace) {
    // A repeated key keeps the position of its first use and takes the last value.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"b":1,"a":2,"b":3})", R"({"b":3,"a":2})"},
        {R"({"z":{"y":1,"x":2},"y":[{"q":1,"p":2,"q":3}]})",
         R"({"z":{"y":1,"x":2},"y":[{"q":3,"p":2}]})"},
        {R"([1,"two",null,true,2.5,-3])", R"([1,"two",null,true,2.5,-3])"},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(jsonio::compact(jsonio::parse(text).value()), want) << text;

    // Large objects (past the point where an index takes over), repeats included.
    std::string text = "{";
    for (int i = 0; i < 50000; ++i)
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Two repeats and one new key: 50000 + 1 entries, the first 50000 keys in their original
    // order, and new last.
    text += "\"k7\":\"again\",\"k49999\":\"last\",\"new\":0}";
    json big = jsonio::parse(text).value();
    ASSERT_EQ(big.size(), 50001u);
    std::size_t at = 0;
    for (const auto& [key, value] : big.items()) {
        if (at < 50000) {
            ASSERT_EQ(key, "k" + std::to_string(at));
        }
        ++at;
    }
    EXPECT_EQ(big["k7"], "again");
    EXPECT_EQ(big["k49999"], "last");
    EXPECT_EQ(big.back(), 0);
}

TEST(Json, MergeReplacesInPlaceAndAppendsNewKeys) {
    // Copied or moved in, into a small object or one past the point where an index takes
    // over, or into an empty one.
    for (auto [existing, moved] : {std::pair{3, false}, std::pair{40000, false}, std::pair{3, true},
                                   std::pair{40000, true}}) {
        jsonio::ObjectBuilder start;
        for (int i = 0; i < existing; ++i)
            start.set("e" + std::to_string(i), i);
        json target = start.take();
        json incoming = {{"e1", "x"}, {"n1", 1}, {"e0", "y"}, {"n0", 0}};
        if (moved)
            jsonio::merge_object(target, std::move(incoming));
        else
            jsonio::merge_object(target, incoming);
        // Existing keys keep their places with the new values; the new keys follow in incoming
        // order, n1 then n0.
        ASSERT_EQ(target.size(), std::size_t(existing) + 2);
        std::vector<std::string> keys;
        for (const auto& [k, v] : target.items())
            keys.push_back(k);
        EXPECT_EQ(keys[0], "e0");
        EXPECT_EQ(keys[1], "e1");
        EXPECT_EQ(keys[keys.size() - 2], "n1");
        EXPECT_EQ(keys.back(), "n0");
        EXPECT_EQ(target["e0"], "y");
        EXPECT_EQ(target["e1"], "x");
    }
    // A null target is merged into as if it were an empty object.
    for (json empty : {json::object(), json(nullptr)}) {
        jsonio::merge_object(empty, json{{"z", 1}, {"a", 2}});
        EXPECT_EQ(jsonio::compact(empty), R"({"z":1,"a":2})");
    }
    jsonio::ObjectBuilder b;
    b.set("a", 1);
    b.set("b", 2);
    b.erase("a");
    // A key set again after being erased goes to the end: b then a.
    b.set("a", 3);
    EXPECT_EQ(jsonio::compact(b.take()), R"({"b":2,"a":3})");
}

TEST(Files, AbandonedSpoolFilesAreRemovedAndLiveOnesKept) {
    auto dir = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(dir);
    // Writers killed half-way: the process ends without any destructor running.
    for (int i = 0; i < 3; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto spool = files::SpoolFile::create(dir->path(), "incoming-");
            if (spool)
                (void)(*spool)->append("half of a take");
            ::_exit(spool ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    auto live = files::SpoolFile::create(dir->path(), "incoming-");
    ASSERT_TRUE(live);
    ASSERT_TRUE((*live)->append("still writing"));
    auto finished = files::SpoolFile::create(dir->path(), "incoming-");
    ASSERT_TRUE(finished);
    // Closed but not moved, the file still belongs to its live owner and must survive cleanup.
    ASSERT_TRUE((*finished)->finish()); // closed, not yet moved: still its owner's
    // Files that merely look alike are not spool files.
    ASSERT_TRUE(files::write_atomic(dir->path() / ".incoming-toolong", "keep"));
    ASSERT_TRUE(files::write_atomic(dir->path() / "incoming-abcdef", "keep"));
    auto count = [&] {
        return std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator());
    };
    // 7 = three abandoned, live, finished and two look-alikes.
    ASSERT_EQ(count(), 7);

    // Returns how many were removed; a second pass finds none, and a missing folder gives 0
    // instead of an error.
    EXPECT_EQ(files::remove_abandoned_spools(dir->path(), "incoming-"), 3u);
    EXPECT_EQ(count(), 4);
    EXPECT_TRUE(fs::exists((*live)->path()));
    EXPECT_TRUE(fs::exists((*finished)->path()));
    EXPECT_EQ(files::remove_abandoned_spools(dir->path(), "incoming-"), 0u);
    // The live spool still appends and moves after the cleanup.
    ASSERT_TRUE((*live)->append(" and done"));
    auto moved = (*live)->move_to(dir->path() / "take.webm");
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ(files::read(dir->path() / "take.webm"), "still writing and done");
    EXPECT_EQ(files::remove_abandoned_spools(dir->path() / "missing", "incoming-"), 0u);
}

TEST(Files, ReadNoFollowRefusesALinkInTheLastPlace) {
    auto dir = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(dir);
    ASSERT_TRUE(files::write_atomic(dir->path() / "real.json", "{}"));
    fs::create_symlink(dir->path() / "real.json", dir->path() / "link.json");
    EXPECT_EQ(files::read_no_follow(dir->path() / "real.json"), "{}");
    // read_no_follow refuses the link even though it points to a file that reads fine.
    EXPECT_FALSE(files::read_no_follow(dir->path() / "link.json"));
    EXPECT_EQ(files::read(dir->path() / "link.json"), "{}");
}

// Work areas of processes killed half-way go with everything in them; one still in use,
// look-alikes and links are left.
TEST(Files, AbandonedWorkAreasAreRemovedAndLiveOnesKept) {
    auto dir = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(dir);
    // Each child leaves a work area holding a file; cleanup must remove each folder with its
    // contents.
    for (int i = 0; i < 2; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto area = files::WorkArea::create(dir->path(), "render-");
            bool ok = area && files::write_atomic((*area)->path() / "segment-000.pcm",
                                                  std::string(1024, 'x'));
            ::_exit(ok ? 0 : 1); // no destructor runs, as for kill -9
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    auto live = files::WorkArea::create(dir->path(), "render-");
    ASSERT_TRUE(live) << live.error();
    EXPECT_EQ(fs::status((*live)->path()).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(files::write_atomic((*live)->path() / "kept.pcm", "in use"));
    // A link named like a work area is never followed into its folder.
    auto elsewhere = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(files::write_atomic(elsewhere->path() / "precious", "keep"));
    // A link named like a work area, and a folder whose name only resembles one.
    fs::create_directory_symlink(elsewhere->path(), dir->path() / ".render-Linked");
    fs::create_directory(dir->path() / ".render-toolong");
    auto count = [&] {
        return std::distance(fs::directory_iterator(dir->path()), fs::directory_iterator());
    };
    // 5 = two abandoned, live, the link and the look-alike folder.
    ASSERT_EQ(count(), 5);

    EXPECT_EQ(files::remove_abandoned_work_areas(dir->path(), "render-"), 2u);
    // The live area, the link and the look-alike remain, and the file behind the link is
    // untouched.
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(files::read((*live)->path() / "kept.pcm"), "in use");
    EXPECT_EQ(files::read(elsewhere->path() / "precious"), "keep");
    fs::path gone = (*live)->path();
    // Releasing the live area removes its folder.
    live->reset();
    EXPECT_FALSE(fs::exists(gone));
}

// Only a regular file is handed on by name: a link (to a file or a folder), a folder and
// a missing name are refused with their reason.
TEST(Files, RequireRegularFileRefusesLinksAndOtherKinds) {
    auto dir = files::TempDir::create("lumivane-test-");
    ASSERT_TRUE(dir);
    const fs::path d = dir->path();
    ASSERT_TRUE(files::write_atomic(d / "real.webm", "bytes"));
    fs::create_symlink(d / "real.webm", d / "link.webm");
    fs::create_directory(d / "folder.webm");
    fs::create_directory_symlink(d / "folder.webm", d / "folder-link.webm");
    struct Case {
        std::string name;
        std::string error; // empty: accepted
    } cases[] = {
        {"real.webm", ""},
        {"link.webm", "link.webm is a symbolic link, which LumiVane does not follow."},
        {"folder-link.webm",
         "folder-link.webm is a symbolic link, which LumiVane does not follow."},
        {"folder.webm", "folder.webm is not a file."},
        {"missing.webm", "missing.webm: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto r = files::require_regular_file(d / c.name);
        // An accepted file compares as an empty error string.
        EXPECT_EQ(r ? "" : r.error(), c.error) << c.name;
    }
}
