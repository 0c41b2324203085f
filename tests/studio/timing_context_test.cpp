/*
 * Checks the timing text that revision and speech prompts are built from. clock_text turns seconds
 * into minutes:seconds. narration_timing_context builds duration, word-count and target-length
 * lines, plus a list of event anchors, from a take's metadata. tts_event_pause_context lists pause
 * anchors, or returns nothing when no event qualifies. The helpers build events in the recorded
 * shape and split the output into lines so single lines can be compared.
 */
#include "studio/timing_context.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Builds one timeline event with an empty detail object, in the same shape the metadata's events
// array uses.
json ev(std::string type, double at_ms, std::string label) {
    return json{{"type", std::move(type)},
                {"label", std::move(label)},
                {"atMs", at_ms},
                {"detail", json::object()}};
}

// std::getline drops the newline separators, so a text without a trailing newline gives exactly
// one entry per line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// Gives n copies of "word ", so the counted length is n whatever the trailing space does.
std::string words(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "word ";
    return s;
}

} // namespace

// 95.6 s rounds to 96 s, which is 01:36, and 0.5 rounds up to one second. Negative input is
// clamped to 00:00. 6000 s shows as 100:00, so minutes are not folded into hours.
TEST(ClockText, RoundsHalvesAwayFromZero) {
    const std::pair<double, std::string> cases[] = {{95.6, "01:36"}, {725, "12:05"},
                                                    {0.5, "00:01"},  {0.49, "00:00"},
                                                    {-3, "00:00"},   {6000, "100:00"}};
    for (const auto& [s, text] : cases)
        EXPECT_EQ(clock_text(s), text) << s;
}

// 240 words over 95.6 s is 240 / 95.6 × 60 = 150.6, which shows as 151 words per minute. The range
// 221-259 matches about 8 percent either side of 240 (220.8 and 259.2), rounded.
TEST(TimingContext, DurationWordsAndRange) {
    json metadata = {{"durationMs", 95600}, {"events", json::array()}};
    EXPECT_EQ(
        narration_timing_context(words(240), metadata),
        "Rough recording duration: 01:36 (95.6 seconds).\n"
        "Rough transcript length: 240 words; estimated rough narration speed: 151 words per "
        "minute.\n"
        "Target revised script length: stay close to 240 words, ideally 221-259 words, unless the "
        "transcript is clearly inaccurate.");
}

// The event at -5 ms is dropped from the anchors, and a missing durationMs swaps the duration
// lines for the fallback sentence.
TEST(TimingContext, NoDurationGivesTheFallbackLines) {
    json metadata = {
        {"events", {ev("marker", -5, "early"), ev("recording-start", 0, "Recording started")}}};
    // the event at 0 ms gives no duration, but is kept as an anchor
    EXPECT_EQ(narration_timing_context("just three words", metadata),
              "Rough transcript length: 3 words.\n"
              "Recording duration was unavailable; preserve roughly the same word count and pause "
              "pattern "
              "as the rough transcript.\n"
              "Recorded screen-event anchors to respect:\n"
              "- 00:00: recording-start: Recording started");
}

// The anchor list drops the second "Save" 200 ms after the first, but keeps "Close" 200 ms after
// "Open" because its label differs. The click event is not listed. The pause list also leaves out
// start and stop, and it drops "Close" even though its label is new.
TEST(TimingContext, DeduplicationDiffersBetweenTheBlocks) {
    json metadata = {{"durationMs", 30000},
                     {"events",
                      {ev("recording-start", 0, "Recording started"), ev("marker", 10000, "Save"),
                       ev("marker", 10200, "Save"), ev("marker", 20000, "Open"),
                       ev("marker", 20200, "Close"), ev("click", 25000, "not an anchor kind"),
                       ev("recording-stop", 30000, "Recording stopped")}}};
    auto timing = lines_of(narration_timing_context("", metadata));
    // Skips the three header lines (duration, words, target) so only the anchor block is compared.
    std::vector<std::string> anchors(timing.begin() + 3, timing.end());
    EXPECT_EQ(anchors, (std::vector<std::string>{
                           "Recorded screen-event anchors to respect:",
                           "- 00:00: recording-start: Recording started",
                           "- 00:10: marker: Save",
                           "- 00:20: marker: Open",
                           "- 00:20: marker: Close",
                           "- 00:30: recording-stop: Recording stopped",
                       }));
    auto pauses = tts_event_pause_context(metadata);
    ASSERT_TRUE(pauses);
    EXPECT_EQ(*pauses, "Screen action timing anchors for vocal pauses:\n"
                       "- Around 00:10: marker: Save\n"
                       "- Around 00:20: marker: Open");
    // Only start, stop and a negative-time slide leave no pause anchor, and an empty object has no
    // events at all; both return an empty optional.
    json bounds_only = {
        {"events",
         {ev("recording-start", 0, "a"), ev("recording-stop", 900, "b"), ev("slide", -1, "c")}}};
    EXPECT_FALSE(tts_event_pause_context(bounds_only));
    EXPECT_FALSE(tts_event_pause_context(json::object()));
}

// With 100 slides one second apart, the anchor list stops at 80 entries (the last at 01:19) and
// the pause list stops at 32 (the last at 00:31).
TEST(TimingContext, CapsAt80And32) {
    json events = json::array();
    for (int i = 0; i < 100; ++i)
        events.push_back(ev("slide", i * 1000.0, "Slide " + std::to_string(i)));
    json metadata = {{"durationMs", 100000}, {"events", events}};
    auto timing = lines_of(narration_timing_context("", metadata));
    // Three header lines, one heading, then 80 anchors.
    EXPECT_EQ(timing.size(), 3u + 1u + 80u);
    EXPECT_EQ(timing.back(), "- 01:19: slide: Slide 79");
    auto pauses = lines_of(*tts_event_pause_context(metadata));
    EXPECT_EQ(pauses.size(), 1u + 32u);
    EXPECT_EQ(pauses.back(), "- Around 00:31: slide: Slide 31");
}
