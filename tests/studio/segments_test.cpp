/*
 * Checks how studio script segments become JSON and back, are saved beside a recording and read
 * again, are paced from a named narration profile, and are joined into one script. Most tests
 * either build segments with the local segment helper or parse kFullSegment and change one field,
 * so each case differs from a known good record by a single step. File tests run under TempHome
 * and write real files into the recordings folder. They then damage those files to show that a
 * read gives an empty list rather than a partial one.
 */
#include "core/files.hpp"
#include "recording/library.hpp"
#include "studio/segments.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Builds a minimal segment with a fixed id seg_001, step 1, label "label", shortcut "none" and no
// coordinates, so tests vary only the window, event type and revised text and patch the rest
// afterwards.
StudioScriptSegment segment(std::uint64_t start, std::uint64_t end, std::string type = "timeline",
                            std::string revised = "") {
    StudioScriptSegment s;
    s.id = "seg_001";
    s.step_number = 1;
    s.time_window = {start, end};
    s.event = {std::move(type), "label", "none", std::nullopt};
    s.revised_script = std::move(revised);
    return s;
}

// A record with every field filled, plus the unknown key somethingNew; since the unchanged case in
// ReadingRules passes, unknown keys are ignored by the reader.
const char* kFullSegment = R"({
  "id": "seg_007", "stepNumber": 7,
  "timeWindow": {"startMs": 1000, "endMs": 2500},
  "event": {"type": "marker", "label": "marker: Save", "shortcutTriggered": "none",
            "coordinates": {"x": 0.25, "y": 0.5}},
  "roughTranscript": "um so", "revisedScript": "Click Save.", "ttsAudioCachePath": "",
  "pacing": {"targetWpm": 116, "pauseAfterMs": 950, "maxWords": 3},
  "somethingNew": true
})";

} // namespace

TEST(SegmentRecords, WriterOrderAndNullCoordinates) {
    auto s = segment(0, 1500);
    std::string text = jsonio::pretty(to_json(s));
    // The expected text fixes the key order, shows that absent coordinates are written as null,
    // and shows that an untouched segment carries pacing 120, 650 and 0.
    EXPECT_EQ(text, R"({
  "id": "seg_001",
  "stepNumber": 1,
  "timeWindow": {
    "startMs": 0,
    "endMs": 1500
  },
  "event": {
    "type": "timeline",
    "label": "label",
    "shortcutTriggered": "none",
    "coordinates": null
  },
  "roughTranscript": "",
  "revisedScript": "",
  "ttsAudioCachePath": "",
  "pacing": {
    "targetWpm": 120,
    "pauseAfterMs": 650,
    "maxWords": 0
  }
})");
    auto full = segment_from_json(json::parse(kFullSegment));
    ASSERT_TRUE(full) << full.error();
    // Writing the parsed record and reading it back must give an equal segment, so every field the
    // reader accepts is also written.
    EXPECT_EQ(segment_from_json(to_json(*full)).value(), *full);
    EXPECT_EQ(full->event.coordinates, (StudioSegmentCoordinates{0.25, 0.5}));
}

TEST(SegmentRecords, ReadingRules) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool ok;
    };
    // Each case alters one field of kFullSegment. Pacing and coordinates may be missing or null,
    // but ttsAudioCachePath and roughTranscript must be present even when empty. Keys are read
    // only in camelCase, times must be non-negative whole numbers, and 4294967296 is one past the
    // largest 32-bit value.
    const Case cases[] = {
        {"unchanged", [](json&) {}, true},
        {"no pacing", [](json& j) { j.erase("pacing"); }, true},
        {"no coordinates", [](json& j) { j["event"].erase("coordinates"); }, true},
        {"null coordinates", [](json& j) { j["event"]["coordinates"] = nullptr; }, true},
        {"no ttsAudioCachePath", [](json& j) { j.erase("ttsAudioCachePath"); }, false},
        {"no roughTranscript", [](json& j) { j.erase("roughTranscript"); }, false},
        {"pacing without maxWords", [](json& j) { j["pacing"].erase("maxWords"); }, false},
        {"no endMs", [](json& j) { j["timeWindow"].erase("endMs"); }, false},
        {"negative startMs", [](json& j) { j["timeWindow"]["startMs"] = -1; }, false},
        {"fractional endMs", [](json& j) { j["timeWindow"]["endMs"] = 2.5; }, false},
        {"no shortcutTriggered", [](json& j) { j["event"].erase("shortcutTriggered"); }, false},
        {"coordinates without y", [](json& j) { j["event"]["coordinates"].erase("y"); }, false},
        {"other spelling",
         [](json& j) {
             j["step_number"] = j["stepNumber"];
             j.erase("stepNumber");
         },
         false},
        {"wpm beyond 32 bits", [](json& j) { j["pacing"]["targetWpm"] = 4294967296ULL; }, false},
    };
    for (const auto& c : cases) {
        json j = json::parse(kFullSegment);
        c.change(j);
        auto s = segment_from_json(j);
        EXPECT_EQ(bool(s), c.ok) << c.name << (s ? "" : ": " + s.error());
    }
    // With pacing absent, the reader fills in 120 wpm, 650 ms and 0 words, the same values a fresh
    // segment is written with.
    json j = json::parse(kFullSegment);
    j.erase("pacing");
    EXPECT_EQ(segment_from_json(j)->pacing, (StudioSegmentPacing{120, 650, 0}));
    j["event"]["coordinates"] = nullptr;
    EXPECT_FALSE(segment_from_json(j)->event.coordinates);
}

TEST(SegmentFile, WriteAndReadBothLayouts) {
    test::TempHome home;
    // The recordings folder must exist before any take folder is made under it.
    ASSERT_TRUE(recording::ensure_recordings_dir());
    fs::path dir = recording::recordings_dir();
    // Two layouts are covered: a take file inside its own folder, and a file lying directly in the
    // recordings folder.
    fs::path take = dir / "recording_a" / "rough-video.webm";
    fs::create_directories(take.parent_path());
    fs::path flat = dir / "demo.webm";
    std::vector<StudioScriptSegment> list{segment(0, 1000, "slide", "One."), segment(1000, 3000)};
    list[1].id = "seg_002";
    list[1].step_number = 2;
    list[1].event.coordinates = StudioSegmentCoordinates{0.1, 0.9};

    EXPECT_TRUE(read_studio_segments_if_exists(take).empty()); // no file yet
    // For the take inside recording_a the segments file sits beside it under a fixed name; for
    // demo.webm it is named from the stem, as demo-studio-segments.json.
    auto path = write_studio_segments(take, list);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, take.parent_path() / "studio-segments.json");
    EXPECT_EQ(read_studio_segments_if_exists(take), list);
    // The first segment has no coordinates, so the saved text must hold an explicit null.
    EXPECT_NE(files::read(*path)->find("\"coordinates\": null"), std::string::npos);
    EXPECT_EQ(*write_studio_segments(flat, list), dir / "demo-studio-segments.json");
    EXPECT_EQ(read_studio_segments_if_exists(flat), list);

    // one damaged segment spoils the whole file; so does a file that is not an array
    json damaged = to_json(list);
    damaged[1].erase("ttsAudioCachePath");
    ASSERT_TRUE(files::write_atomic(*path, jsonio::pretty(damaged)));
    // Reading is all-or-nothing: losing one field from the second entry empties the whole result,
    // just as a missing file does.
    EXPECT_TRUE(read_studio_segments_if_exists(take).empty());
    for (const char* text : {"{}", "[", "", "[1]"}) {
        ASSERT_TRUE(files::write_atomic(*path, text));
        EXPECT_TRUE(read_studio_segments_if_exists(take).empty()) << text;
    }

    // The writer does not create the missing folder, so the save fails with a worded error.
    auto bad = write_studio_segments(dir / "missing" / "rough-video.webm", list);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Could not save studio segments: ")) << bad.error();
}

TEST(PacingProfiles, NamesAndValues) {
    // Names are trimmed and matched without regard to case, and a hyphen or a space both work.
    // Unknown names, an empty string, no name and the underscore spelling all fall back to
    // Deliberate tour.
    const std::pair<std::optional<std::string>, std::string> names[] = {
        {" Crisp Demo ", "Crisp demo"},
        {"crisp-demo", "Crisp demo"},
        {"NATURAL", "Natural tour"},
        {"natural tour", "Natural tour"},
        {"Training-Walkthrough", "Training walkthrough"},
        {"training", "Training walkthrough"},
        {"fast", "Deliberate tour"},
        {std::nullopt, "Deliberate tour"},
        {"", "Deliberate tour"},
        {"crisp_demo", "Deliberate tour"},
    };
    for (const auto& [name, label] : names)
        EXPECT_EQ(
            narration_pacing_profile(name ? std::optional<std::string_view>(*name) : std::nullopt)
                .label,
            label)
            << name.value_or("<none>");
    const auto& crisp = narration_pacing_profile("crisp");
    EXPECT_EQ(std::tie(crisp.target_wpm, crisp.sentence_pause_ms, crisp.action_pause_ms,
                       crisp.transition_pause_ms, crisp.final_pause_ms),
              std::make_tuple(138u, 250u, 500u, 750u, 250u));
    const auto& training = narration_pacing_profile("training");
    EXPECT_EQ(std::tie(training.target_wpm, training.sentence_pause_ms, training.action_pause_ms,
                       training.transition_pause_ms, training.final_pause_ms),
              std::make_tuple(108u, 550u, 1200u, 1500u, 500u));
}

TEST(PacingProfiles, ApplyPacing) {
    const auto& deliberate = narration_pacing_profile("deliberate");
    std::vector<StudioScriptSegment> list{
        segment(0, 10000, "slide"),      segment(10000, 12000, "remote"),
        segment(0, 1000, "marker"),      segment(0, 1000, "click"),
        segment(0, 1000, "shortcut"),    segment(0, 1000, "recording-start"),
        segment(5000, 1000, "timeline"), segment(0, 1000, "slide"),
    };
    // Each pause follows the event type: slide and remote get 1250 ms; marker, click and shortcut
    // get 950 ms; recording-start and timeline get 450 ms. The final segment gets 400 ms whatever
    // its type, and every segment takes 116 wpm.
    auto paced = apply_pacing_to_segments(list, deliberate);
    std::vector<std::uint32_t> pauses, words;
    for (const auto& s : paced) {
        EXPECT_EQ(s.pacing.target_wpm, 116u);
        pauses.push_back(s.pacing.pause_after_ms);
        words.push_back(s.pacing.max_words);
    }
    // the last one ends the narration even though it starts at a slide change
    EXPECT_EQ(pauses, (std::vector<std::uint32_t>{1250, 1250, 950, 950, 950, 450, 450, 400}));
    EXPECT_EQ(words[0], 21u); // 10 s at 116 wpm: ceil(20.88)
    EXPECT_EQ(words[6], 3u);  // reversed window counts as empty
    // The single segment is also the last, so it takes crisp's final pause of 250 ms. Half a
    // second at 138 wpm gives the same three words as the reversed window above.
    auto crisp = apply_pacing_to_segments({segment(0, 500)}, narration_pacing_profile("crisp"));
    EXPECT_EQ(crisp[0].pacing, (StudioSegmentPacing{138, 250, 3}));
}

TEST(SegmentScript, JoinsTrimmedNonBlankTexts) {
    // Each revised text is trimmed, a text of only spaces and tabs is dropped, and the rest are
    // joined with a blank line.
    std::vector<StudioScriptSegment> list{segment(0, 1, "t", "  First.\n"),
                                          segment(0, 1, "t", " \t "),
                                          segment(0, 1, "t", "Second.")};
    EXPECT_EQ(studio_segments_script(list), "First.\n\nSecond.");
    EXPECT_EQ(studio_segments_script({}), "");
    // Ids are zero-padded to three digits, and a four-digit number keeps all its digits.
    EXPECT_EQ(segment_id(1), "seg_001");
    EXPECT_EQ(segment_id(12), "seg_012");
    EXPECT_EQ(segment_id(1000), "seg_1000");
}
