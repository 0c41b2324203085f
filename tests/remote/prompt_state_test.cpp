/*
 * Checks the remote prompt state in process, with no server: page indexes clamp to the largest of
 * the page, note and slide counts, scroll seconds clamp to 2.2–900 with non-finite values becoming
 * 10, and a lock broken by a throwing holder falls back to defaults. RemoteState is the shared
 * object here: update_prompt, update_position, advance_page, toggle_auto_scroll and replace_deck
 * change it, while snapshot and state_document read it back. The cached state document is compared
 * with state_json after each kind of change. The status cell, the command event and the command
 * table's JSON update calls are checked too.
 */
#include "commands/command.hpp"
#include "core/worker_pool.hpp"
#include "platform/event_sink.hpp"
#include "remote/commands.hpp"
#include "remote/prompt_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace lumivane;
using namespace lumivane::remote;

namespace {

// Numbers the texts from 1, so texts(2, "page ") gives "page 1" and "page 2".
std::vector<std::string> texts(std::size_t n, const std::string& stem) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(stem + std::to_string(i + 1));
    return out;
}

// The default of 10 scroll seconds lies inside the clamped range, so tests that do not care about
// scrolling see it unchanged.
PromptUpdate push(std::size_t pages, std::size_t notes, std::uint64_t index, double scroll = 10.0) {
    PromptUpdate u;
    u.pages = texts(pages, "page ");
    u.notes = texts(notes, "note ");
    u.page_index = index;
    u.scroll_seconds = scroll;
    return u;
}

// Only the number of slides matters here, not their bytes.
std::vector<std::string> slides(std::size_t n) {
    return std::vector<std::string>(n, "png");
}

// Serves both the prompt lock and the deck lock, since it touches only with() and unusable().
void break_lock(auto& guarded) {
    // A holder that fails part-way leaves the lock unusable.
    EXPECT_FALSE(guarded.with([](auto&) { throw std::runtime_error("failed mid-update"); }));
    EXPECT_TRUE(guarded.unusable());
}

} // namespace

TEST(RemotePromptState, PageIndexIsClampedToTheRemotePageCount) {
    struct Case {
        std::size_t pages, notes, deck;
        std::uint64_t index, expected;
    };
    // Traces: 5 pages and 3 notes give a count of 5, so 12 clamps to 4. With 2 pages and 7 notes
    // the count is 7, so 9 clamps to 6. With nothing loaded the index becomes 0. The largest
    // uint64 against one page lands on 0, that page's only index.
    const Case cases[] = {
        {5, 3, 0, 12, 4},   // notes and pages: the larger wins
        {0, 0, 0, 12, 0},   // nothing at all
        {5, 0, 20, 12, 12}, // a deck of 20 lets page 12 stand
        {2, 7, 0, 9, 6},    // notes alone can extend the count
        {5, 0, 0, 3, 3},    {1, 0, 0, std::numeric_limits<std::uint64_t>::max(), 0},
    };
    for (const auto& c : cases) {
        RemoteState state;
        // The deck goes in before the push, so the clamp inside update_prompt already counts its
        // slides.
        if (c.deck) {
            ASSERT_TRUE(state.replace_deck("deck.pdf", slides(c.deck)));
        }
        ASSERT_TRUE(state.update_prompt(push(c.pages, c.notes, c.index)));
        EXPECT_EQ(state.snapshot().page_index, c.expected)
            << c.pages << " pages, " << c.notes << " notes, " << c.deck << " slides, index "
            << c.index;
    }
}

TEST(RemotePromptState, ScrollSecondsAreClampedAndNonFiniteBecomesTen) {
    struct Case {
        double in, out;
    };
    // 1.0 rises to the 2.2 floor and 5000 falls to the 900 ceiling. Both infinities and NaN become
    // 10 rather than either end of the range.
    const Case cases[] = {{1.0, 2.2},
                          {5000, 900},
                          {12.5, 12.5},
                          {std::numeric_limits<double>::infinity(), 10.0},
                          {-std::numeric_limits<double>::infinity(), 10.0},
                          {std::numeric_limits<double>::quiet_NaN(), 10.0}};
    for (const auto& c : cases) {
        RemoteState state;
        ASSERT_TRUE(state.update_prompt(push(1, 0, 0, c.in)));
        EXPECT_DOUBLE_EQ(state.snapshot().scroll_seconds, c.out) << c.in;
    }
}

TEST(RemotePromptState, DerivedTitleAndNotes) {
    RemotePromptState s;
    s.titles = {"A", "B", "C"};
    s.notes = {"n1", "n2"};
    // Index 5 lies past three titles and two notes, so the title falls back to "Slide 6" (the
    // index plus one) and the notes to a fixed message. Index 1 lies inside both lists.
    s.page_index = 5;
    EXPECT_EQ(current_title(s), "Slide 6");
    EXPECT_EQ(current_notes(s), "No notes loaded.");
    s.page_index = 1;
    EXPECT_EQ(current_title(s), "B");
    EXPECT_EQ(current_notes(s), "n2");
}

// With three pages, a step past either end stays on 2 or 0, and a step of the largest int64 lands
// on the last page, index 2.
TEST(RemotePromptState, AdvanceStopsAtBothEnds) {
    RemoteState state;
    ASSERT_TRUE(state.update_prompt(push(3, 0, 2)));
    state.advance_page(1);
    EXPECT_EQ(state.snapshot().page_index, 2u);
    state.advance_page(-1);
    EXPECT_EQ(state.snapshot().page_index, 1u);
    state.advance_page(-1);
    state.advance_page(-1);
    EXPECT_EQ(state.snapshot().page_index, 0u);
    state.advance_page(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(state.snapshot().page_index, 2u);

    // With no pages at all, a step forward leaves the index at 0.
    RemoteState empty;
    empty.advance_page(1);
    EXPECT_EQ(empty.snapshot().page_index, 0u);
}

// After the lock breaks, update_prompt fails with a fixed message. The snapshot then shows
// defaults (no pages, index 0, 145 wpm, 10 s, no auto scroll) instead of the 200 wpm and auto
// scroll pushed earlier.
TEST(RemotePromptState, UnusablePromptLockFallsBackToDefaults) {
    RemoteState state;
    PromptUpdate u = push(4, 4, 2);
    u.wpm = 200;
    u.auto_scroll = true;
    ASSERT_TRUE(state.update_prompt(u));
    break_lock(state.prompt_lock());

    auto again = state.update_prompt(push(4, 4, 3));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Remote prompt state is unavailable.");
    state.advance_page(1);
    state.toggle_auto_scroll();
    RemotePromptState snap = state.snapshot();
    EXPECT_TRUE(snap.pages.empty());
    EXPECT_EQ(snap.page_index, 0u);
    EXPECT_EQ(snap.wpm, 145u);
    EXPECT_DOUBLE_EQ(snap.scroll_seconds, 10.0);
    EXPECT_FALSE(snap.auto_scroll);
}

// A broken deck lock hides the 20 slides, so the clamp counts none: 12 against 5 pages becomes 4
// instead of standing.
TEST(RemotePromptState, UnusableDeckLockShowsNoSlides) {
    RemoteState state;
    ASSERT_TRUE(state.replace_deck("deck.pdf", slides(20)));
    break_lock(state.deck_lock());
    EXPECT_EQ(state.slide_count(), 0u);
    EXPECT_FALSE(state.deck_loaded());
    EXPECT_FALSE(state.slide(1));
    EXPECT_FALSE(state.replace_deck("other.pdf", slides(2)));
    // The prompt still works and counts no slides.
    ASSERT_TRUE(state.update_prompt(push(5, 0, 12)));
    EXPECT_EQ(state.snapshot().page_index, 4u);
}

// The keys are compared in order, so the JSON must keep this exact key order. Page index 9 lies
// past two pages, so pageText is empty and the title is "Slide 10". Against four slides, deckUrl
// names slide 4.
TEST(RemotePromptState, StateJsonKeysAndDeckUrl) {
    RemotePromptState s;
    s.pages = {"one", "two"};
    s.notes = {"n"};
    s.cues = {"c1"};
    s.page_index = 9;
    json doc = state_json(s, 4);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"pages", "notes", "pageIndex", "pageText",
                                              "pageTitle", "pageCue", "pageNotes", "wpm",
                                              "scrollSeconds", "autoScroll", "voiceFollow",
                                              "deckLoaded", "deckUrl", "slideCount"}));
    EXPECT_EQ(doc["deckUrl"], "/slide/4.png");
    EXPECT_EQ(doc["pageText"], "");
    EXPECT_EQ(doc["pageTitle"], "Slide 10");
    EXPECT_EQ(doc["pageNotes"], "No notes loaded.");
    EXPECT_EQ(doc["deckLoaded"], true);

    // With a count of 0, deckUrl is empty and deckLoaded is false. deckLoaded follows the slide
    // count passed as the second argument.
    s.page_index = 0;
    json none = state_json(s, 0);
    EXPECT_EQ(none["deckUrl"], "");
    EXPECT_EQ(none["deckLoaded"], false);
    EXPECT_EQ(none["pageText"], "one");
    EXPECT_EQ(none["pageCue"], "c1");
    // A whole number of seconds keeps its decimal point in compact output.
    EXPECT_EQ(jsonio::compact(none["scrollSeconds"]), "10.0");
}

TEST(RemotePromptState, TheServedDocumentFollowsEveryKindOfChange) {
    // The document is put together from parts kept between changes; after each change it
    // is exactly the state's JSON.
    RemoteState state;
    // Compares the cached document with one built fresh from snapshot and slide_count. A change
    // path that leaves a cached part stale fails at the step named in the trace.
    auto expect_current = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(state.state_document(),
                  jsonio::compact(state_json(state.snapshot(), state.slide_count())));
    };
    expect_current("before any push");
    PromptUpdate u = push(3, 2, 1);
    // Quotes and a newline in a cue exercise escaping in the cached parts.
    u.cues = {"c1", "c\"2\"\n"};
    u.titles = {"T1", "T2"};
    ASSERT_TRUE(state.update_prompt(u));
    expect_current("first push");
    ASSERT_TRUE(state.update_position({2, 170, 3.5, true}));
    expect_current("the page alone");
    state.advance_page(-1);
    expect_current("a phone's move");
    state.toggle_auto_scroll();
    expect_current("scrolling flipped");
    ASSERT_TRUE(state.replace_deck("deck.pdf", slides(6)));
    expect_current("a deck");
    // Page 5 lies past the three texts but inside the six slides.
    ASSERT_TRUE(state.update_position({5, 170, 3.5, true}));
    expect_current("a page past the texts");
    ASSERT_TRUE(state.update_prompt(push(1, 4, 0)));
    expect_current("new texts");
    // Even with the prompt lock unusable, the document must still match the JSON of the default
    // snapshot.
    break_lock(state.prompt_lock());
    expect_current("an unusable prompt lock");
}

// Before any set, the status reads as not started with a fixed message. The first set succeeds; a
// second returns false and keeps the first status. The JSON leaves out the token the stored status
// holds.
TEST(RemoteServerStatusCell, ReportsNotStartedThenTheStoredStatusOnce) {
    StatusCell cell;
    RemoteServerStatus before = remote_server_status(cell);
    EXPECT_FALSE(before.running);
    EXPECT_EQ(
        jsonio::compact(to_json(before)),
        R"({"running":false,"url":"","bindAddr":"","message":"Phone remote server has not started."})");
    RemoteServerStatus s{true, "http://10.0.0.2:49369/r/tok/", "0.0.0.0:49369", "ok", "tok"};
    EXPECT_TRUE(cell.set(s));
    EXPECT_FALSE(cell.set(RemoteServerStatus{}));
    json j = to_json(remote_server_status(cell));
    EXPECT_EQ(
        jsonio::compact(j),
        R"({"running":true,"url":"http://10.0.0.2:49369/r/tok/","bindAddr":"0.0.0.0:49369","message":"ok"})");
}

namespace {
// Records each event's name and payload, or throws when throws is set, so a failing window can be
// imitated.
struct RecordingSink : platform::EventSink {
    std::vector<std::pair<std::string, json>> events;
    bool throws = false;
    void emit(const std::string& e, const json& p, const std::optional<std::string>&) override {
        if (throws)
            throw std::runtime_error("closed");
        events.emplace_back(e, p);
    }
};
} // namespace

// Failure comes back as false both when the sink throws and when there is no sink; the exception
// does not escape the call.
TEST(RemoteCommandEvent, EmitsToEveryWindowAndReportsFailure) {
    RecordingSink sink;
    EXPECT_TRUE(emit_remote_command(&sink, "NEXT"));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "lumivane://remote-command");
    EXPECT_EQ(sink.events[0].second, json("NEXT"));
    sink.throws = true;
    EXPECT_FALSE(emit_remote_command(&sink, "PREV"));
    EXPECT_FALSE(emit_remote_command(nullptr, "PREV"));
}

TEST(RemoteCommands, UpdateAndStatusThroughTheTable) {
    cmd::Table table;
    RemoteProcessState state;
    register_commands(table, state);
    WorkerPool pool(1);
    auto call = [&](const std::string& name, const json& args) {
        // Starts as a failure, so a call whose callback never runs reads as failed.
        Result<json> out = fail("not answered");
        table.dispatch(name, args, cmd::Context{}, pool,
                       [&](Result<json> r) { out = std::move(r); });
        return out;
    };
    json args = json::parse(
        R"({"pages":["a","b"],"notes":[],"titles":[],"cues":[],"pageIndex":7,"wpm":160,)"
        R"("scrollSeconds":1.5,"autoScroll":true})");
    // pageIndex 7 against two pages clamps to 1, and scrollSeconds 1.5 rises to 2.2.
    auto r = call("update_remote_prompt_state", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    RemotePromptState s = state.REMOTE_PROMPT_STATE.snapshot();
    EXPECT_EQ(s.page_index, 1u);
    EXPECT_EQ(s.wpm, 160u);
    EXPECT_DOUBLE_EQ(s.scroll_seconds, 2.2);
    EXPECT_TRUE(s.auto_scroll);

    // A negative pageIndex is refused outright rather than clamped to 0.
    args["pageIndex"] = -1;
    EXPECT_FALSE(call("update_remote_prompt_state", args));

    // The page, rate and scrolling alone: the texts stay, the same limits apply.
    r = call("update_remote_prompt_position",
             json::parse(R"({"pageIndex":9,"wpm":170,"scrollSeconds":5000,"autoScroll":false})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    s = state.REMOTE_PROMPT_STATE.snapshot();
    EXPECT_EQ(s.pages, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.page_index, 1u);
    EXPECT_EQ(s.wpm, 170u);
    EXPECT_DOUBLE_EQ(s.scroll_seconds, 900.0);
    EXPECT_FALSE(s.auto_scroll);
    // A position push that lacks wpm, scrollSeconds and autoScroll is refused.
    EXPECT_FALSE(call("update_remote_prompt_position", json::parse(R"({"pageIndex":0})")));

    // Following the voice travels with either push and shows in the phone's state; an
    // older push without it means not following.
    const json position =
        json::parse(R"({"pageIndex":0,"wpm":170,"scrollSeconds":5,"autoScroll":false})");
    // Both commands run the same three checks. The state command also needs the four text lists,
    // so its push replaces the pages with ["a"].
    for (const char* name : {"update_remote_prompt_position", "update_remote_prompt_state"}) {
        json push = position;
        if (std::string(name) == "update_remote_prompt_state")
            push.update(json::parse(R"({"pages":["a"],"notes":[],"titles":[],"cues":[]})"));
        push["voiceFollow"] = true;
        ASSERT_TRUE(call(name, push)) << name;
        EXPECT_TRUE(state.REMOTE_PROMPT_STATE.snapshot().voice_follow) << name;
        EXPECT_EQ(state_json(state.REMOTE_PROMPT_STATE.snapshot(), 0)["voiceFollow"], true);
        push.erase("voiceFollow");
        ASSERT_TRUE(call(name, push)) << name;
        EXPECT_FALSE(state.REMOTE_PROMPT_STATE.snapshot().voice_follow) << name;
        // A voiceFollow that is not a boolean is refused.
        push["voiceFollow"] = "yes";
        EXPECT_FALSE(call(name, push)) << name;
    }

    auto status = call("remote_server_status", json::object());
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->contains("running"));
    // The status command reports whether the server runs but never hands out the token.
    EXPECT_FALSE(status->contains("token"));
}
