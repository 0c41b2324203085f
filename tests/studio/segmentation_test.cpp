/*
 * Unit tests for the segmentation helpers, checked one stage at a time: word counting and
 * splitting of long units, choosing anchor times from timeline events, turning anchors into
 * windows, dealing script units over those windows, labelling and choosing the event for a window,
 * building segments from rough and revised text, and normalising edited segments against fallback
 * windows and a pacing profile. The helpers build timeline metadata as JSON objects holding an
 * "events" array, with times in milliseconds, while anchors and durations are passed in seconds.
 */
#include "studio/segmentation.hpp"
#include "studio/text.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Every event gets pageIndex 0 and the label "L" unless one is given; atMs is stored as a number
// so the anchor code's type checks pass.
json event(std::string type, double at_ms, json detail = json::object(), std::string label = "L") {
    json e = json::object();
    e["type"] = std::move(type);
    e["label"] = std::move(label);
    e["atMs"] = at_ms;
    e["pageIndex"] = 0;
    e["detail"] = std::move(detail);
    return e;
}

json with_events(std::vector<json> events) {
    json m = json::object();
    m["events"] = json(events);
    return m;
}

// For example, words(3) is "w w w", with no trailing space, so word counts are exact.
std::string words(int n, const std::string& word = "w") {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? " " : "") + word;
    return s;
}

// Turns groups into word counts so that split sizes can be compared without spelling out the text.
std::vector<std::size_t> word_counts(const std::vector<std::string>& parts) {
    std::vector<std::size_t> out;
    for (const auto& p : parts)
        out.push_back(transcript_word_count(p));
    return out;
}

} // namespace

// Punctuation-only tokens count as no word, while a number counts as one: "  -- ... 42 " gives 1.
// The escaped cases check counting on multi-byte UTF-8 text.
TEST(Words, CountAndGroups) {
    const std::pair<std::string, std::size_t> counts[] = {
        {"Hello, world!", 2},
        {"  -- ... 42 ", 1},
        {"caf\xC3\xA9 \xC3\xBC"
         "ber",
         2},
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1},
        {"a\xC2\xA0"
         "b",
         2},
        {"", 0},
        {"\xE2\x80\x94", 0},
    };
    for (const auto& [text, n] : counts)
        EXPECT_EQ(transcript_word_count(text), n) << text;
    // A 40-word unit is cut into groups of at most 18 words, giving 18, 18 and 4.
    auto groups = split_long_text_unit(words(40));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(word_counts(groups), (std::vector<std::size_t>{18, 18, 4}));
    // A short unit stays whole and is trimmed only at its ends; the inner double space is kept.
    EXPECT_EQ(split_long_text_unit("  short  one "), (std::vector<std::string>{"short  one"}));
    // Trimming removes the escaped multi-byte characters at both ends as well as ASCII spaces.
    EXPECT_EQ(trim_text("\xC2\xA0 x \xE3\x80\x80"), "x");
}

TEST(Anchors, MarginsDeduplicationAndClosingAnchor) {
    struct Case {
        const char* name;
        json metadata;
        double duration;
        std::vector<double> expected;
    };
    // Anchors always start at 0. Events too close to either end are dropped (200 ms and 11900 ms),
    // and of two close events only the earlier survives (5000 beats 5300). An event that is kept
    // near the end replaces the closing anchor D (11.7 instead of 12). Kinds that are not anchors,
    // a non-string type and a string atMs are all ignored.
    const Case cases[] = {
        {"no events", json::object(), 12.0, {0, 12}},
        {"inside the margins only",
         with_events({event("marker", 200), event("slide", 11900), event("ui", 6000)}),
         12.0,
         {0, 6, 12}},
        {"close pair keeps the first",
         with_events({event("marker", 5300), event("marker", 5000)}),
         12.0,
         {0, 5, 12}},
        {"event near the end removes the end",
         with_events({event("shortcut", 11700)}),
         12.0,
         {0, 11.7}},
        {"non-anchor kinds and bad fields",
         with_events({event("recording-start", 3000), event("click", 4000),
                      json{{"type", 7}, {"atMs", 5000}}, json{{"type", "slide"}, {"atMs", "6000"}},
                      event("remote", 7000)}),
         12.0,
         {0, 7, 12}},
    };
    for (const auto& c : cases) {
        auto got = event_anchor_seconds(c.metadata, c.duration);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_DOUBLE_EQ(got[i], c.expected[i]) << c.name;
    }
}

TEST(Anchors, ThinningWithStrideTwo) {
    // 38 events a second apart plus 0 and D: 40 times, stride ceil(40/26) = 2
    std::vector<json> events;
    for (int i = 1; i <= 38; ++i)
        events.push_back(event("marker", i * 1000.0));
    // Counting 0 and D gives 40 times; a stride of 2 keeps even indices, so D at odd index 39 has
    // to be appended again.
    auto got = event_anchor_seconds(with_events(events), 39.0);
    std::vector<double> expected;
    for (int i = 0; i <= 38; i += 2)
        expected.push_back(i);
    expected.push_back(39.0); // D (index 39) was dropped by the stride and comes back
    EXPECT_EQ(got, expected);
}

// With no events and no text, the whole take becomes one window carrying the default event and the
// default pacing values.
TEST(Windows, WholeRecordingWhenNothingCuts) {
    auto segments = studio_segments_from_text(json::object(), "", "", 12.0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].id, "seg_001");
    EXPECT_EQ(segments[0].time_window, (StudioSegmentTimeWindow{0, 12000}));
    EXPECT_EQ(segments[0].event,
              (StudioSegmentEvent{"timeline", "Natural narration beat", "none", std::nullopt}));
    EXPECT_EQ(segments[0].pacing, (StudioSegmentPacing{120, 650, 0}));
    // D = 0.3 is too close to 0 to add an anchor, yet the single window still spans 0 to 300 ms.
    auto tiny = studio_segments_from_text(json::object(), "", "", 0.3); // D too close to 0
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_EQ(tiny[0].time_window, (StudioSegmentTimeWindow{0, 300}));
}

TEST(AssignUnits, SentencesOverWindows) {
    // Three sentences over five windows give one sentence to each of the first three windows; the
    // remaining windows get empty strings rather than being removed.
    auto three = assign_script_units_to_windows("One two. Three four! Five six?", {2, 2, 2, 2, 2});
    EXPECT_EQ(three, (std::vector<std::string>{"One two.", "Three four!", "Five six?", "", ""}));

    // five sentences over two equal windows: half the words to the first
    auto five = assign_script_units_to_windows("A b c. D e f. G h i. J k l. M n o.", {3, 3});
    EXPECT_EQ(five, (std::vector<std::string>{"A b c. D e f. G h i.", "J k l. M n o."}));
    // the first window never takes so many that a later window is left without a unit
    auto greedy = assign_script_units_to_windows("A. B. C. D. E.", {100, 0.1});
    EXPECT_EQ(greedy, (std::vector<std::string>{"A. B. C. D.", "E."}));

    // a 40-word sentence becomes units of 18, 18 and 4 words
    auto long_unit = assign_script_units_to_windows(words(40) + ".", {1, 1, 1});
    EXPECT_EQ(word_counts(long_unit), (std::vector<std::size_t>{18, 18, 4}));

    // Line breaks (including CRLF) and semicolons also end units, and the semicolon stays with its
    // unit.
    auto lines = assign_script_units_to_windows("first line\r\nsecond; third", {1, 1, 1});
    EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second;", "third"}));
    // Whitespace-only text still yields one empty string per window, and no windows yields an
    // empty result.
    EXPECT_EQ(assign_script_units_to_windows("  \n ", {1, 1}), (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(assign_script_units_to_windows("Text.", {}).empty());
}

TEST(AnchorLabels, KindNameAndAction) {
    // Labels have the form "kind: label". A blank label falls back to the kind. The action is
    // added in parentheses only when it is not blank and differs from the label. The label itself
    // is not trimmed, and a non-string type becomes "event".
    const std::pair<json, std::string> cases[] = {
        {json{{"type", "marker"}, {"label", "  "}}, "marker: marker"},
        {json{{"type", "shortcut"}, {"label", "M"}, {"detail", {{"action", "marker"}}}},
         "shortcut: M (marker)"},
        {json{{"type", "shortcut"}, {"label", "marker"}, {"detail", {{"action", "marker"}}}},
         "shortcut: marker"},
        {json{{"type", "slide"}, {"label", " Next slide"}, {"detail", {{"action", " "}}}},
         "slide:  Next slide"},
        {json{{"type", 3}, {"label", "x"}}, "event: x"},
        {json::object(), "event: event"},
    };
    for (const auto& [e, label] : cases)
        EXPECT_EQ(event_anchor_label(e), label) << e.dump();
}

TEST(WindowEvent, EarliestCandidateAndItsFields) {
    // The shortcut and the marker share 4000 ms, so the outcome of the tie depends on the order of
    // the events array.
    json metadata = with_events({
        event("recording-start", 0, json::object(), "Recording started"),
        event("shortcut", 4000, {{"action", "marker"}, {"cursorX", 0.3}, {"cursorY", 0.7}}, "M"),
        event("marker", 4000, {{"x", 0.1}, {"y", 0.2}}, "Save"),
        event("slide", 8000, {{"shortcut", "Right"}, {"x", "left"}, {"cursorX", 0.5}, {"y", 0.5}},
              "Next slide"),
        event("recording-stop", 9000),
    });
    // recording-start is not an anchor kind, but it still counts as a window event and is the
    // earliest in 0 to 4 s.
    auto first = segment_event_for_window(metadata, 0, 4);
    EXPECT_EQ(first, (StudioSegmentEvent{"recording-start", "recording-start: Recording started",
                                         "none", std::nullopt}));
    auto shortcut = segment_event_for_window(metadata, 4, 8); // tie at 4 s: timeline order
    // A shortcut event reports its label as the shortcut and takes its coordinates from cursorX
    // and cursorY.
    EXPECT_EQ(shortcut, (StudioSegmentEvent{"shortcut", "shortcut: M (marker)", "M",
                                            StudioSegmentCoordinates{0.3, 0.7}}));
    auto slide = segment_event_for_window(metadata, 5, 9); // non-numeric x does not fall back
    // The slide's shortcut comes from detail.shortcut. Its x is a string, so there are no
    // coordinates even though cursorX is numeric.
    EXPECT_EQ(slide, (StudioSegmentEvent{"slide", "slide: Next slide", "Right", std::nullopt}));
    auto none = segment_event_for_window(metadata, 8.5, 12); // recording-stop is no candidate
    EXPECT_EQ(none.type, "timeline");
}

TEST(SegmentsFromText, TextsDealtAndEventsAttached) {
    json metadata = with_events(
        {event("recording-start", 0), event("marker", 6000, {{"x", 0.5}, {"y", 0.5}}, "Save")});
    // The marker at 6 s splits 12 s into two windows, and the rough and revised texts are each
    // dealt sentence by sentence into them.
    auto s = studio_segments_from_text(metadata, "um first part. then second part.",
                                       "First. Second.", 12.0);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].time_window, (StudioSegmentTimeWindow{0, 6000}));
    EXPECT_EQ(s[1].time_window, (StudioSegmentTimeWindow{6000, 12000}));
    EXPECT_EQ(s[0].event.type, "recording-start");
    EXPECT_EQ(s[1].event.label, "marker: Save");
    EXPECT_EQ(s[0].revised_script, "First.");
    EXPECT_EQ(s[1].rough_transcript, "then second part.");
    EXPECT_EQ(s[1].id, "seg_002");
}

TEST(Normalise, OrderRepairsAndGaps) {
    json metadata = with_events({event("slide", 4000, json::object(), "Next")});
    // fallback windows for 12 s: 0-4000 and 4000-12000
    auto make = [](std::string id, std::uint64_t step, std::uint64_t start, std::uint64_t end,
                   std::string label) {
        StudioScriptSegment s;
        s.id = std::move(id);
        s.step_number = step;
        s.time_window = {start, end};
        s.event = {"marker", std::move(label), "none", std::nullopt};
        // The padding lets the test check that normalising trims the revised text to "text 1".
        s.revised_script = "  text " + std::to_string(step) + " ";
        return s;
    };
    std::vector<StudioScriptSegment> in{
        make("c", 3, 9000, 9000, "keep"), // invalid, no fallback at position 2: dropped
        make("a", 1, 0, 0, " "),          // invalid, repaired from fallback 0; label from fallback
        make(" ", 2, 5000, 7000, "mine"), // blank id gets its position
        make("d", 4, 8000, 12000, "last"),
    };
    // In step order the input is a, blank id, c, d. The timeline gives two fallback windows, so c,
    // at position 2, cannot be repaired and is dropped, while the other segments keep their step
    // numbers.
    auto out =
        normalise_studio_segments(in, metadata, narration_pacing_profile("deliberate"), 12.0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, "a");
    EXPECT_EQ(out[0].step_number, 1u);
    EXPECT_EQ(out[0].time_window, (StudioSegmentTimeWindow{0, 4000}));
    EXPECT_EQ(out[0].event,
              (StudioSegmentEvent{"timeline", "Natural narration beat", "none", std::nullopt}));
    EXPECT_EQ(out[0].revised_script, "text 1");
    EXPECT_EQ(out[1].id, "seg_002");
    EXPECT_EQ(out[1].event.label, "mine");
    EXPECT_EQ(out[2].id, "d");
    EXPECT_EQ(out[2].step_number, 4u); // position 3 went to the dropped segment
    // Under the deliberate profile the last segment's pause is 400 ms.
    EXPECT_EQ(out[2].pacing.pause_after_ms, 400u);
    EXPECT_EQ(out[0].pacing.max_words, 9u); // 4 s at 116 wpm

    // An empty input falls back to segments built from the timeline's windows, and the crisp
    // profile gives the last one a 250 ms pause.
    auto fallback =
        normalise_studio_segments({}, metadata, narration_pacing_profile("crisp"), 12.0);
    ASSERT_EQ(fallback.size(), 2u);
    EXPECT_EQ(fallback[1].event.label, "slide: Next");
    EXPECT_EQ(fallback[1].pacing.pause_after_ms, 250u);
}
