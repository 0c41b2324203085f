/*
 * Tests the streaming argument reader on the save_recording command, feeding text through a source
 * that yields at most a few bytes per read and then checking the result with Table::read_args.
 * Byte data arrives as Base64, as Base64 with escaped slashes, and as spaced or compact integer
 * arrays, and each must decode to the same bytes. Bad inputs must produce set message prefixes and
 * error kinds. A seeded random run compares the streamed result with parsing the whole text as a
 * JSON tree.
 */
#include "commands/arguments.hpp"
#include "core/digest.hpp"

#include <gtest/gtest.h>

#include <random>

using namespace lumivane;

namespace {

// A String, a Bytes and a Json argument with an empty handler; only argument reading is tested.
const cmd::Command kSave{
    "save_recording",
    cmd::Mode::Main,
    {{"fileName", cmd::Type::String}, {"data", cmd::Type::Bytes}, {"meta", cmd::Type::Json}},
    {}};

// Hands the text out a few bytes at a time, so every token crosses read boundaries.
cmd::ByteSource trickle(std::string text, std::size_t step) {
    // at is the read position. Each read hands out min(requested, step, remaining) bytes and
    // returns 0 once the text is used up; e.g. 10 bytes with step 3 give 3, 3, 3, 1, 0.
    return [text = std::move(text), step, at = std::size_t(0)](char* buf, std::size_t n) mutable {
        std::size_t take = std::min({n, step, text.size() - at});
        std::copy_n(text.data() + at, take, buf);
        at += take;
        return take;
    };
}

using Kind = cmd::ArgumentError::Kind;

// Reads and checks the arguments; a check that fails is an Invalid argument error.
std::expected<cmd::Args, cmd::ArgumentError> read(const std::string& text, std::size_t step) {
    // Reader errors keep their own kind; a failed check by read_args is wrapped as Kind::Invalid.
    auto raw = cmd::read_arguments(kSave, trickle(text, step));
    if (!raw)
        return std::unexpected(raw.error());
    auto args = cmd::Table::read_args(kSave, std::move(*raw));
    if (!args)
        return std::unexpected(cmd::ArgumentError{Kind::Invalid, args.error()});
    return std::move(*args);
}

} // namespace

TEST(StreamedArguments, DecodeBytesAndParseTheRest) {
    std::string bytes;
    // 3000 bytes is a multiple of three, so the Base64 text has no padding; i * 7 wraps around
    // through many byte values.
    for (int i = 0; i < 3000; ++i)
        bytes.push_back(char(i * 7));
    std::string b64 = digest::base64(bytes);
    std::string escaped;
    // JSON allows "\/" for "/", so the reader must unescape inside the Base64 string before
    // decoding.
    for (char c : b64)
        escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    std::string array = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        array += (i ? " , " : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    array += "]";
    std::string compact = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        compact += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    compact += "]";
    // Quote, bracket and brace characters inside a string check that the reader skips over the
    // nested value by tracking strings.
    const std::string meta = R"({"x":"a \"}] quoted","list":[1,{"y":null}]})";
    for (const std::string& data : {"\"" + b64 + "\"", "\"" + escaped + "\"", array, compact}) {
        std::string text = " {\"fileName\" : \"take\\u0021.webm\", \"data\":" + data +
                           ",\"meta\":" + meta + "} \n";
        // Step 1 splits every token; 65536 hands over the whole text in one read.
        for (std::size_t step : {1u, 3u, 65536u}) {
            auto args = read(text, step);
            ASSERT_TRUE(args) << args.error().message;
            EXPECT_EQ(args->bytes("data"), bytes) << step;
            EXPECT_EQ(args->str("fileName"), "take!.webm");
            EXPECT_EQ(args->value("meta"), json::parse(meta));
        }
    }
}

TEST(StreamedArguments, BadInputGivesTheUsualMessages) {
    struct Case {
        const char* text;
        const char* starts;
        Kind kind = Kind::Invalid;
    };
    // Byte arrays are refused for values past 255, negatives, fractions, a bad value after the
    // sixth item, an empty or trailing comma, and null. Broken syntax is Unreadable, and a
    // top-level array is reported against the first declared key.
    const Case cases[] = {
        {R"({"fileName":"a","data":"ab*d","meta":1})",
         "invalid args `data` for command `save_recording`: invalid Base64"},
        {R"({"fileName":"a","data":[1,256],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":[1,-1],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":[1.5],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":[1,2,3,4,5,6,300,7,8,9,10],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":[1,2,3,4,5,6,1000,7,8,9],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":[1,2,3,4,5,6,7,,8,9,10],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":[1,2,3,4,5,6,7,8,9,10,],"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":"a","data":null,"meta":1})",
         "invalid args `data` for command `save_recording`: invalid type"},
        {R"({"fileName":5,"data":[],"meta":1})",
         "invalid args `fileName` for command `save_recording`"},
        {R"({"fileName":"a","data":[]})", "invalid args `meta` for command `save_recording`"},
        {R"({"fileName":"a","data":"QQ=="} trailing)", "unexpected text", Kind::Unreadable},
        {R"({"fileName":"a","data":"QQ==")", "expected ',' or '}'", Kind::Unreadable},
        {R"({"fileName" "a"})", "expected ':'", Kind::Unreadable},
        {R"({"fileName":"a)", "expected a value", Kind::Unreadable},
        {R"([1,2])",
         "invalid args `fileName` for command `save_recording`: arguments must be a JSON object"},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {2u, 4096u}) {
            auto r = read(c.text, step);
            ASSERT_FALSE(r) << c.text;
            // rfind with position 0 matches only at the start, so this is a prefix test.
            EXPECT_EQ(r.error().message.rfind(c.starts, 0), 0u)
                << c.text << " -> " << r.error().message;
            EXPECT_EQ(r.error().kind, c.kind) << c.text;
        }
    }
    // Text that is only whitespace reads as no values at all, not as an error.
    auto empty = cmd::read_arguments(kSave, cmd::source_from_text("  "));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->values.empty());
}

TEST(StreamedArguments, AgreeWithTheJsonTreeOnRandomArguments) {
    // Fixed seed, so every run produces the same rounds.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string bytes(rng() % 40, '\0');
        for (auto& b : bytes)
            b = char(rng());
        json args = {{"meta", {{"k", std::string(rng() % 5, '"')}}},
                     {"fileName", "f" + std::to_string(round)}};
        // Odd rounds send Base64 and even rounds integer arrays; meta strings of up to four quotes
        // check escaping. Every third round is indented.
        args["data"] = (round % 2) ? json(digest::base64(bytes))
                                   : json(std::vector<unsigned char>(bytes.begin(), bytes.end()));
        std::string text = args.dump(round % 3 == 0 ? 2 : -1);
        // Read sizes of 1 to 9 bytes.
        auto streamed = read(text, 1 + rng() % 9);
        auto tree = cmd::Table::read_args(kSave, json::parse(text));
        ASSERT_TRUE(streamed && tree) << text;
        EXPECT_EQ(streamed->bytes("data"), tree->bytes("data"));
        EXPECT_EQ(streamed->str("fileName"), tree->str("fileName"));
        EXPECT_EQ(streamed->value("meta"), tree->value("meta"));
    }
}
