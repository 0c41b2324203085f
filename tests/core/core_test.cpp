#include "core/command.hpp"
#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace lumivane;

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

namespace {

cmd::Table sample_table(std::atomic<int>& runs) {
    cmd::Table t;
    t.add({"sample", cmd::Mode::Main,
           {{"name", cmd::Type::String}, {"target", cmd::Type::OptString}, {"page", cmd::Type::Index},
            {"x", cmd::Type::I32}, {"wpm", cmd::Type::U32}, {"rate", cmd::Type::Number},
            {"list", cmd::Type::StringList}, {"data", cmd::Type::Bytes}, {"meta", cmd::Type::Json}},
           [&runs](const cmd::Args& a, cmd::Context&) -> Result<json> {
               ++runs;
               json out;
               out["name"] = a.str("name");
               out["target"] = a.opt_str("target") ? json(*a.opt_str("target")) : json(nullptr);
               out["page"] = a.index("page");
               out["x"] = a.i32("x");
               out["bytes"] = a.bytes("data").size();
               out["meta"] = a.value("meta");
               return out;
           }});
    return t;
}

json good_args() {
    return json::parse(R"({"name":"n","target":null,"page":2,"x":-5,"wpm":145,"rate":1.5,
                           "list":["a"],"data":[0,255,7],"meta":{"a":1}})");
}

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
    EXPECT_EQ(call(t, "nope", json::object()).error(), "command nope not found");
    auto r = call(t, "sample", good_args());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["target"], nullptr);
    EXPECT_EQ((*r)["x"], -5);
    EXPECT_EQ((*r)["bytes"], 3);
    EXPECT_EQ(runs, 1);
    // The Base64 byte form keeps the argument's shape.
    json fast = good_args();
    fast["data"] = "AP8H";
    EXPECT_EQ((*call(t, "sample", fast))["bytes"], 3);
}

TEST(Dispatch, BadArgumentsNameKeyAndCommandAndSkipTheBody) {
    struct Case {
        const char* key;
        json value;
        bool remove;
    };
    const Case cases[] = {
        {"name", 5, false},          {"name", nullptr, false},  {"name", nullptr, true},
        {"page", -1, false},         {"page", 1.5, false},      {"x", 3000000000LL, false},
        {"wpm", -3, false},          {"rate", "fast", false},   {"list", json::array({1}), false},
        {"data", json::array({256}), false}, {"data", "**", false}, {"meta", nullptr, true},
        {"target", 7, false},
    };
    std::atomic<int> runs = 0;
    auto t = sample_table(runs);
    for (const auto& c : cases) {
        json args = good_args();
        if (c.remove) args.erase(c.key);
        else args[c.key] = c.value;
        auto r = call(t, "sample", args);
        ASSERT_FALSE(r) << c.key;
        EXPECT_EQ(r.error().rfind("invalid args `" + std::string(c.key) + "` for command `sample`", 0), 0u)
            << r.error();
    }
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(call(t, "sample", json::array()));
}

TEST(Dispatch, TaskCommandsRunOnThePoolInAnyOrder) {
    cmd::Table t;
    std::promise<void> release;
    auto gate = release.get_future().share();
    t.add({"slow", cmd::Mode::Task, {}, [gate](const cmd::Args&, cmd::Context&) -> Result<json> {
               gate.wait();
               return json("slow");
           }});
    t.add({"fast", cmd::Mode::Task, {}, [](const cmd::Args&, cmd::Context&) -> Result<json> { return json("fast"); }});
    WorkerPool pool(2);
    std::promise<std::string> first;
    std::atomic<bool> set = false;
    auto done = [&](Result<json> r) {
        if (!set.exchange(true)) first.set_value(r->get<std::string>());
    };
    t.dispatch("slow", json::object(), {}, pool, done);
    t.dispatch("fast", json::object(), {}, pool, done);
    EXPECT_EQ(first.get_future().get(), "fast");
    release.set_value();
}
