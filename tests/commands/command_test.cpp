/*
 * Tests command dispatch through cmd::Table and cmd::call using a sample command that takes one
 * argument of each type. Each broken argument must be refused with a message naming the key and
 * the command, and the handler must not run. Task commands run on the worker pool and can finish
 * out of order, and only Main commands see the window host. Each caller words text that is not
 * JSON in its own way. Staged bytes can take the place of a byte argument when the call has a
 * lookup.
 */
#include "commands/call.hpp"
#include "commands/command.hpp"
#include "core/worker_pool.hpp"
#include "platform/window_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace lumivane;

namespace {

// The handler bumps runs, a counter owned by the test, which lets tests check whether it ran; runs
// must outlive the table.
cmd::Table sample_table(std::atomic<int>& runs) {
    cmd::Table t;
    t.add({"sample",
           cmd::Mode::Main,
           {{"name", cmd::Type::String},
            {"target", cmd::Type::OptString},
            {"page", cmd::Type::Index},
            {"x", cmd::Type::I32},
            {"wpm", cmd::Type::U32},
            {"rate", cmd::Type::Number},
            {"list", cmd::Type::StringList},
            {"data", cmd::Type::Bytes},
            {"meta", cmd::Type::Json}},
           [&runs](const cmd::Args& a, cmd::Context&) -> Result<json> {
               ++runs;
               json out;
               out["name"] = a.str("name");
               // An absent or null target comes back as JSON null.
               out["target"] = a.opt_str("target") ? json(*a.opt_str("target")) : json(nullptr);
               out["page"] = a.index("page");
               out["x"] = a.i32("x");
               out["bytes"] = a.bytes("data").size();
               out["meta"] = a.value("meta");
               return out;
           }});
    return t;
}

// data holds three bytes, so the handler reports bytes = 3.
json good_args() {
    return json::parse(R"({"name":"n","target":null,"page":2,"x":-5,"wpm":145,"rate":1.5,
                           "list":["a"],"data":[0,255,7],"meta":{"a":1}})");
}

// Dispatch answers through a callback; the promise makes this helper block until that callback has
// run on the pool.
Result<json> call(const cmd::Table& t, const std::string& name, const json& args) {
    WorkerPool pool(1);
    std::promise<Result<json>> p;
    t.dispatch(name, args, {}, pool, [&](Result<json> r) { p.set_value(std::move(r)); });
    return p.get_future().get();
}

} // namespace

TEST(Dispatch, UnknownCommandAndGoodCall) {
    std::atomic<int> runs = 0;
    auto t = sample_table(runs);
    // An unknown name fails without looking at the arguments.
    EXPECT_EQ(call(t, "nope", json::object()).error(), "command nope not found");
    auto r = call(t, "sample", good_args());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["target"], nullptr);
    EXPECT_EQ((*r)["x"], -5);
    EXPECT_EQ((*r)["bytes"], 3);
    EXPECT_EQ(runs, 1);
    // The Base64 byte form keeps the argument's shape.
    json fast = good_args();
    // The test expects this Base64 text to be read as three bytes, the same count as the array
    // form.
    fast["data"] = "AP8H";
    EXPECT_EQ((*call(t, "sample", fast))["bytes"], 3);
}

TEST(Dispatch, BadArgumentsNameKeyAndCommandAndSkipTheBody) {
    struct Case {
        const char* key;
        json value;
        bool remove;
    };
    // Each case breaks one key: wrong type, null, missing, negative or fractional index,
    // 3000000000 above the I32 range, negative U32, text for a number, a non-string list item, a
    // byte past 255, bad Base64, and a number as the optional string.
    const Case cases[] = {
        {"name", 5, false},
        {"name", nullptr, false},
        {"name", nullptr, true},
        {"page", -1, false},
        {"page", 1.5, false},
        {"x", 3000000000LL, false},
        {"wpm", -3, false},
        {"rate", "fast", false},
        {"list", json::array({1}), false},
        {"data", json::array({256}), false},
        {"data", "**", false},
        {"meta", nullptr, true},
        {"target", 7, false},
    };
    std::atomic<int> runs = 0;
    auto t = sample_table(runs);
    for (const auto& c : cases) {
        json args = good_args();
        if (c.remove)
            args.erase(c.key);
        else
            args[c.key] = c.value;
        auto r = call(t, "sample", args);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(
            r.error().rfind("invalid args `" + std::string(c.key) + "` for command `sample`", 0),
            0u)
            << r.error();
    }
    // No case reached the handler, so checking is done before the body runs.
    EXPECT_EQ(runs, 0);
    // Arguments must be an object; an array fails.
    EXPECT_FALSE(call(t, "sample", json::array()));
}

TEST(Dispatch, TaskCommandsRunOnThePoolInAnyOrder) {
    cmd::Table t;
    std::promise<void> release;
    auto gate = release.get_future().share();
    // slow blocks on the shared gate, which is released only after fast has answered; with two
    // workers, fast must finish first.
    t.add({"slow", cmd::Mode::Task, {}, [gate](const cmd::Args&, cmd::Context&) -> Result<json> {
               gate.wait();
               return json("slow");
           }});
    t.add({"fast", cmd::Mode::Task, {}, [](const cmd::Args&, cmd::Context&) -> Result<json> {
               return json("fast");
           }});
    WorkerPool pool(2);
    std::promise<std::string> first;
    std::atomic<bool> set = false;
    // exchange lets only the first answer set the promise; a second set_value would throw.
    auto done = [&](Result<json> r) {
        if (!set.exchange(true))
            first.set_value(r->get<std::string>());
    };
    t.dispatch("slow", json::object(), {}, pool, done);
    t.dispatch("fast", json::object(), {}, pool, done);
    EXPECT_EQ(first.get_future().get(), "fast");
    // Lets the blocked slow task return.
    release.set_value();
}

TEST(Dispatch, OnlyMainThreadCommandsReceiveTheWindowHost) {
    platform::HeadlessWindowHost windows;
    cmd::Table t;
    for (auto mode : {cmd::Mode::Main, cmd::Mode::Task})
        t.add({mode == cmd::Mode::Main ? "main" : "task",
               mode,
               {},
               [](const cmd::Args&, cmd::Context& c) -> Result<json> {
                   // The handler answers whether it received a window host; both commands get the
                   // same context with windows set, so a false for task shows dispatch withholds
                   // it.
                   return json(c.services.windows != nullptr);
               }});
    WorkerPool pool(1);
    for (auto [name, expected] : {std::pair{"main", true}, std::pair{"task", false}}) {
        cmd::Context context;
        context.services.windows = &windows;
        std::promise<Result<json>> p;
        t.dispatch(name, json::object(), context, pool,
                   [&](Result<json> r) { p.set_value(std::move(r)); });
        auto r = p.get_future().get();
        ASSERT_TRUE(r) << name;
        EXPECT_EQ(*r, json(expected)) << name;
    }
}

namespace {

// Same as call, but goes through cmd::call, which takes the caller kind and raw text.
Result<json> call_with(const cmd::Table& t, cmd::Call c) {
    WorkerPool pool(1);
    std::promise<Result<json>> p;
    cmd::call(t, std::move(c), pool, [&](Result<json> r) { p.set_value(std::move(r)); });
    return p.get_future().get();
}

// target is left out to check that OptString may be absent; data is in Base64.
const std::string kGoodText = R"({"name":"n","page":2,"x":-5,"wpm":145,"rate":1.5,"list":["a"],)"
                              R"("data":"AP8H","meta":{"a":1}})";

} // namespace

TEST(Call, EachCallerGetsItsOwnWordingForTextThatIsNotJson) {
    using cmd::Caller;
    struct Case {
        Caller caller;
        const char* name;
        std::string text;
        const char* error; // null: the call succeeds
    };
    const std::string bad_bytes = R"({"name":"n","data":"ab*d"})";
    // Bridge reports an unknown command before looking at the text, while CommandLine parses the
    // text first. Empty text with an unknown name still gives not found.
    const Case cases[] = {
        {Caller::Bridge, "nope", "{broken", "command nope not found"},
        {Caller::CommandLine, "nope", "{broken",
         "invalid JSON arguments: expected an object key at byte 1"},
        {Caller::CommandLine, "nope", "{}", "command nope not found"},
        {Caller::CommandLine, "nope", "", "command nope not found"},
        {Caller::Bridge, "sample", "{broken",
         "invalid args for command sample: expected an object key at byte 1"},
        {Caller::CommandLine, "sample", "{broken",
         "invalid JSON arguments: expected an object key at byte 1"},
        // A byte argument that does not fit is an argument error, worded alike for all.
        {Caller::Bridge, "sample", bad_bytes,
         "invalid args `data` for command `sample`: invalid Base64 byte string"},
        {Caller::CommandLine, "sample", bad_bytes,
         "invalid args `data` for command `sample`: invalid Base64 byte string"},
        {Caller::CommandLine, "sample", R"({"name":"n"})",
         "invalid args `page` for command `sample`: command sample missing required key page"},
        {Caller::Bridge, "sample", kGoodText, nullptr},
        {Caller::CommandLine, "sample", kGoodText, nullptr},
    };
    std::atomic<int> runs = 0;
    auto t = sample_table(runs);
    int expected_runs = 0;
    for (const auto& c : cases) {
        // Every case runs with the text given whole and as a streamed source; both must give the
        // same answer.
        for (bool streamed : {false, true}) {
            cmd::Call in{c.name, c.text, c.caller};
            if (streamed)
                in.arguments = cmd::StreamedText{cmd::source_from_text(c.text)};
            auto r = call_with(t, std::move(in));
            if (!c.error) {
                ASSERT_TRUE(r) << c.text << ": " << r.error();
                EXPECT_EQ((*r)["bytes"], 3);
                ++expected_runs;
            } else {
                ASSERT_FALSE(r) << c.text;
                EXPECT_EQ(r.error(), c.error) << c.text;
            }
        }
    }
    // Each successful case runs twice, once per form of the text.
    EXPECT_EQ(runs, expected_runs);
}

TEST(Call, StagedBytesStandInForAByteArgument) {
    std::atomic<int> runs = 0;
    auto t = sample_table(runs);
    // Only the id s1 resolves, to four bytes.
    auto take = [](const std::string& id) -> Result<cmd::StagedBytes> {
        if (id != "s1")
            return fail("no staged bytes under " + id);
        return cmd::StagedBytes{"abcd", nullptr};
    };
    json args = json::parse(kGoodText);
    args["data"] = {{"$staged", "s1"}};
    const std::string text = args.dump();
    // The staged object in data is replaced by the looked-up bytes, so the handler sees four bytes
    // instead of an object.
    auto staged = call_with(t, {"sample", text, cmd::Caller::Bridge, {}, take});
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ((*staged)["bytes"], 4);

    args["data"] = {{"$staged", "s2"}};
    auto missing = call_with(t, {"sample", args.dump(), cmd::Caller::Bridge, {}, take});
    ASSERT_FALSE(missing);
    // A failed lookup becomes an argument error on data carrying the lookup's message.
    EXPECT_EQ(missing.error(),
              "invalid args `data` for command `sample`: no staged bytes under s2");
    // A caller that stages nothing reads the stand-in as the object it is.
    auto plain = call_with(t, {"sample", text, cmd::Caller::CommandLine});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "invalid args `data` for command `sample`: invalid type: an "
                             "object, expected a list of bytes (integers 0-255)");
    // Only the staged call reached the handler.
    EXPECT_EQ(runs, 1);
}
