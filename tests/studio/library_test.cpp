/*
 * Tests the studio's listing of recordings for audio enhancement and the name rules it rests on.
 * The name functions read a variant's sequence, voice and style from file names and build
 * narration and final-video paths for a take kept in its own folder or loose in the recordings
 * folder. The listing tests lay out files with chosen modification times under a temporary home,
 * then read the list either directly (a vector of items turned into JSON by to_json) or through
 * the list_audio_enhancement_items command. They pin which files count, the order of recordings
 * and of each one's takes and videos, how timeline.json is read, and the size limits on the texts
 * read.
 */
#include "core/files.hpp"
#include "recording/library.hpp"
#include "studio/library.hpp"
#include "support/call_command.hpp"
#include "support/temp_home.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Writes content (one byte by default, since the listing skips empty files) and sets both access
// and modification time to mtime whole seconds; the ASSERT returns from this helper only, but the
// failure is still recorded.
void touch(const fs::path& path, long long mtime, std::string_view content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Non-string values are taken as their JSON text, so numbers compare as strings: a sequence of 5
// becomes "5".
std::vector<std::string> field(const json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& v : list)
        out.push_back(v[key].is_string() ? v[key].get<std::string>() : v[key].dump());
    return out;
}

// Reduces a path field to its file name so expectations do not depend on where the temporary home
// lies.
std::string name_of(const json& v, const char* key = "path") {
    return fs::path(v[key].get<std::string>()).filename().string();
}

std::vector<std::string> names(const json& list) {
    std::vector<std::string> out;
    for (const auto& v : list)
        out.push_back(name_of(v));
    return out;
}

// Returns the first item with that fileName, or nullptr, which callers check with ASSERT_TRUE
// before use.
const json* find_item(const json& items, std::string_view file_name) {
    for (const auto& item : items)
        if (item["fileName"] == file_name)
            return &item;
    return nullptr;
}

} // namespace

TEST(EnhancementNames, SequenceAndSuffix) {
    // A numbered copy carries -NN: two and four digits are read (02 gives 2, 0007 gives 7), while
    // one digit, five digits, zero and a trailing letter fall back to 1; a stem made only of
    // digits (42) is its own sequence.
    for (auto [name, seq] : std::vector<std::pair<std::string, std::uint32_t>>{
             {"studio-narration.mp3", 1},
             {"studio-narration-coral-02.mp3", 2},
             {"take-7.mp3", 1},
             {"take-0007.mp3", 7},
             {"take-12345.mp3", 1},
             {"take-00.mp3", 1},
             {"take-1a.mp3", 1},
             {"42.mp4", 42},
         })
        EXPECT_EQ(media_variant_sequence(name), seq) << name;
    // Only a final dash with two digits is removed (-7 stays), stray and doubled dashes collapse,
    // and a name that is only a sequence leaves nothing.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"coral-calm-02", "coral-calm"},
             {"coral-calm-7", "coral-calm-7"},
             {"-coral--calm-", "coral-calm"},
             {"02", ""},
             {"coral", "coral"},
         })
        EXPECT_EQ(strip_variant_sequence_suffix(in), out) << in;
}

TEST(EnhancementNames, NarrationAndVideoLabels) {
    struct Case {
        std::string file;
        std::string label, voice, style;
    };
    // The voice is capitalised and the style words title-cased, joined by " - "; a trailing -NN
    // and a flat-layout prefix such as demo- leave the label unchanged.
    for (const auto& c : std::vector<Case>{
             {"studio-narration.mp3", "Studio voice", "", ""},
             {"studio-narration-coral-calm-walkthrough.mp3", "Coral - Calm Walkthrough", "coral",
              "Calm Walkthrough"},
             {"studio-narration-coral-calm-walkthrough-02.mp3", "Coral - Calm Walkthrough", "coral",
              "Calm Walkthrough"},
             {"studio-narration-ash.mp3", "Ash", "ash", ""},
             {"demo-studio-narration-ash-03.mp3", "Ash", "ash", ""},
             // A numbered copy of the default take is still the default take.
             {"studio-narration-02.mp3", "Studio voice", "", ""},
         }) {
        auto l = narration_variant_label_from_path(c.file);
        EXPECT_EQ(l.label, c.label) << c.file;
        EXPECT_EQ(l.voice, c.voice) << c.file;
        EXPECT_EQ(l.narration_style, c.style) << c.file;
    }
    // Final videos follow the same rule after final-video or studio-remix; a voice alone reads as
    // "<Voice> final video", and the guided export's name yields voice guided and style Clean
    // Take.
    for (const auto& c : std::vector<Case>{
             {"final-video.mp4", "Final video", "", ""},
             {"final-video-02.mp4", "Final video", "", ""},
             {"final-video-guided-clean-take.mp4", "Guided - Clean Take", "guided", "Clean Take"},
             {"final-video-coral-calm-02.mp4", "Coral - Calm", "coral", "Calm"},
             {"final-video-ash.mp4", "Ash final video", "ash", ""},
             {"demo-studio-remix-ash-02.mp4", "Ash final video", "ash", ""},
             {"demo-studio-remix.mp4", "Final video", "", ""},
         }) {
        auto l = final_video_label_from_path(c.file);
        EXPECT_EQ(l.label, c.label) << c.file;
        EXPECT_EQ(l.voice, c.voice) << c.file;
        EXPECT_EQ(l.narration_style, c.style) << c.file;
    }
}

TEST(EnhancementNames, NarrationAndVideoPathsForBothLayouts) {
    fs::path take = "/r/recording_x/rough-video.webm";
    fs::path flat = "/r/demo.webm";
    // In a take folder the narration sits beside the take; the style's spaces become dashes, the
    // voice is lowercased, and a blank style is dropped.
    EXPECT_EQ(studio_narration_path_for_voice(take, "coral", "calm executive product walkthrough"),
              "/r/recording_x/studio-narration-coral-calm-executive-product-walkthrough.mp3");
    EXPECT_EQ(studio_narration_path_for_voice(take, "Ash", "  "),
              "/r/recording_x/studio-narration-ash.mp3");
    // A loose take puts its own stem before studio-narration.
    EXPECT_EQ(studio_narration_path_for_voice(flat, "ash", "Calm"),
              "/r/demo-studio-narration-ash-calm.mp3");
    EXPECT_EQ(final_video_path_for_narration(take, "/r/recording_x/studio-narration.mp3"),
              "/r/recording_x/final-video.mp4");
    // The video keeps the narration's voice, style and -02, so each narration maps to one video
    // name; the flat layout uses studio-remix in place of final-video.
    EXPECT_EQ(
        final_video_path_for_narration(take, "/r/recording_x/studio-narration-ash-calm-02.mp3"),
        "/r/recording_x/final-video-ash-calm-02.mp4");
    EXPECT_EQ(final_video_path_for_narration(flat, "/r/demo-studio-narration-ash.mp3"),
              "/r/demo-studio-remix-ash.mp4");
    EXPECT_EQ(final_video_path_for_narration(flat, "/r/demo-studio-narration.mp3"),
              "/r/demo-studio-remix.mp4");
}

TEST(EnhancementNames, ModificationTimesCompareAsNumbers) {
    // As text 999999999 would sort after 1700000000; compared as numbers it is older.
    EXPECT_TRUE(modified_after("1700000000", "999999999"));
    EXPECT_FALSE(modified_after("999999999", "1700000000"));
    EXPECT_TRUE(modified_after("1700000001", "1700000000"));
    // An empty time is older than any number, and equal times are not after one another.
    EXPECT_TRUE(modified_after("5", ""));
    EXPECT_FALSE(modified_after("", "5"));
    EXPECT_FALSE(modified_after("7", "7"));
}

// A recordings folder with take folders (current layout) and loose files (flat layout).
class EnhancementListing : public ::testing::Test {
  protected:
    test::TempHome home;
    // Declared after home, so recordings_dir() is computed once home has been constructed.
    fs::path dir = recording::recordings_dir();

    // recording_alpha holds the range of takes and videos, recording_mov a damaged timeline,
    // recording_empty no video at all; the loose files form the flat recording demo.webm, plus
    // final-video.mp4 and other.txt, which are not listed, and OLD.MP4, which is.
    void SetUp() override {
        fs::path a = dir / "recording_alpha";
        touch(a / "rough-video.webm", 1'700'000'300);
        touch(a / "studio-narration.mp3", 1'700'000'310);
        touch(a / "studio-narration-coral-calm-walkthrough.mp3", 1'700'000'320);
        touch(a / "studio-narration-coral-calm-walkthrough-02.mp3", 1'700'000'305);
        // An upper-case name and a .txt: neither is listed as a narration take.
        touch(a / "STUDIO-NARRATION.MP3", 1'700'000'330);
        touch(a / "studio-narration-notes.txt", 1'700'000'330);
        touch(a / "final-video.mp4", 1'700'000'340);
        touch(a / "final-video-guided-clean-take.mp4", 1'700'000'350);
        touch(a / "final-video-coral-calm-walkthrough-02.mp4", 1'700'000'320);
        touch(a / "final-video-ash.mp4", 1'700'000'360);
        // Names held by a generation under way (or left by a killed app): left out.
        touch(a / "studio-narration-coral-calm-walkthrough-03.mp3", 1'700'000'400, "");
        touch(a / "final-video-coral-calm-walkthrough-03.mp4", 1'700'000'400, "");
        // These texts fill the item's transcript and polishedScript.
        touch(a / "rough-transcript.txt", 1'700'000'300, "um so this is the demo");
        touch(a / "studio-script.txt", 1'700'000'300, "This is the demo.");
        fs::path canonical_a = fs::canonical(a);
        // takeNote is a number, so it is listed as empty, and durationMs 16250.4 is listed as
        // 16250; the remix entry names the -02 video and narration by canonical path so they line
        // up with the listed files.
        json meta = {
            {"version", 1},
            {"projectName", "Acme"},
            {"useCase", "Onboarding"},
            {"takeNote", 7},
            {"recordingNotes", "second try"},
            {"durationMs", 16250.4},
            {"startedAtEpochMs", 1'700'000'284'000},
            {"guidedCleanTake", true},
            {"guidedSourceRecordingPath", "/x/rough-video.webm"},
            {"remix",
             {{"outputPath", (canonical_a / "final-video-coral-calm-walkthrough-02.mp4").string()},
              {"narrationPath",
               (canonical_a / "studio-narration-coral-calm-walkthrough-02.mp3").string()}}}};
        touch(a / "timeline.json", 1'700'000'300, jsonio::pretty(meta));

        touch(dir / "recording_mov" / "rough-video.mov", 1'700'000'200);
        // Damaged timeline: the take is still listed, with empty fields.
        touch(dir / "recording_mov" / "timeline.json", 1'700'000'200, "{ not json");
        touch(dir / "recording_empty" / "notes.txt", 1'700'000'900);

        touch(dir / "demo.webm", 1'700'000'100);
        touch(dir / "demo-studio-narration-ash.mp3", 1'700'000'110);
        touch(dir / "demo-studio-narration.mp3", 1'700'000'105);
        touch(dir / "demo-studio-remix.mp4", 1'700'000'120);
        touch(dir / "demo-studio-remix-02.mp4", 1'700'000'130);
        touch(dir / "final-video.mp4", 1'700'000'999);
        touch(dir / "other.txt", 1'700'000'999);
        touch(dir / "OLD.MP4", 999'999'999);
    }
};

TEST_F(EnhancementListing, RecordingsNamedNumberedAndOrderedNewestFirst) {
    auto listed = test::call_command("list_audio_enhancement_items", json::object());
    ASSERT_TRUE(listed) << listed.error();
    const json& items = *listed;
    // Newest first: recording_alpha is listed at 1700000300, the time of its take files, not the
    // later times of its narrations and videos; recording_empty, though newest, has no video and
    // is absent.
    EXPECT_EQ(field(items, "fileName"),
              (std::vector<std::string>{"recording_alpha", "recording_mov",
                                        "demo-studio-remix-02.mp4", "demo.webm", "OLD.MP4"}));
    // Sequence counts from the oldest, so the newest of five is 5.
    EXPECT_EQ(field(items, "sequence"), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    EXPECT_EQ(field(items, "modifiedAt"),
              (std::vector<std::string>{"1700000300", "1700000200", "1700000130", "1700000100",
                                        "999999999"}));
    const json& first = items[0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it)
        keys.push_back(it.key());
    // The item's keys, in this exact order.
    EXPECT_EQ(keys, (std::vector<std::string>{"recordingPath",
                                              "fileName",
                                              "modifiedAt",
                                              "sequence",
                                              "durationMs",
                                              "recordedAtMs",
                                              "metadataPath",
                                              "projectName",
                                              "useCase",
                                              "takeNote",
                                              "recordingNotes",
                                              "guidedCleanTake",
                                              "guidedSourceRecordingPath",
                                              "roughAudioPath",
                                              "transcriptPath",
                                              "polishedScriptPath",
                                              "studioSegmentsPath",
                                              "studioAudioPath",
                                              "studioAudioPaths",
                                              "remixedVideoPath",
                                              "remixedVideoPaths",
                                              "transcript",
                                              "polishedScript",
                                              "studioSegments",
                                              "unreadFiles"}));
    const json* mov = find_item(items, "recording_mov");
    ASSERT_TRUE(mov);
    EXPECT_EQ(name_of(*mov, "recordingPath"), "rough-video.mov");
    // A damaged timeline leaves the fields empty but keeps its path.
    EXPECT_EQ(name_of(*mov, "metadataPath"), "timeline.json");
    EXPECT_EQ((*mov)["projectName"], "");
    EXPECT_EQ((*mov)["guidedCleanTake"], false);
}

TEST_F(EnhancementListing, TakeFolderVariantsLabelsAndFields) {
    auto items = list_audio_enhancement_items();
    ASSERT_TRUE(items) << items.error();
    json alpha = to_json(items->front());
    EXPECT_EQ(alpha["fileName"], "recording_alpha");
    EXPECT_EQ(alpha["projectName"], "Acme");
    EXPECT_EQ(alpha["useCase"], "Onboarding");
    // takeNote was the number 7, so it reads as empty.
    EXPECT_EQ(alpha["takeNote"], "");
    EXPECT_EQ(alpha["recordingNotes"], "second try");
    // The take's length and start, for its label; a damaged timeline gives neither.
    EXPECT_EQ(alpha["durationMs"], 16250);
    EXPECT_EQ(alpha["recordedAtMs"], 1'700'000'284'000u);
    // Item 1 is recording_mov, whose timeline does not parse.
    EXPECT_EQ(to_json((*items)[1])["durationMs"], 0);
    EXPECT_EQ(alpha["guidedCleanTake"], true);
    EXPECT_EQ(alpha["guidedSourceRecordingPath"], "/x/rough-video.webm");
    EXPECT_EQ(alpha["roughAudioPath"], "");
    EXPECT_EQ(name_of(alpha, "transcriptPath"), "rough-transcript.txt");
    EXPECT_EQ(name_of(alpha, "polishedScriptPath"), "studio-script.txt");
    EXPECT_EQ(alpha["studioSegmentsPath"], "");
    EXPECT_EQ(alpha["transcript"], "um so this is the demo");
    EXPECT_EQ(alpha["polishedScript"], "This is the demo.");
    EXPECT_EQ(alpha["studioSegments"], json::array());

    const json& takes = alpha["studioAudioPaths"];
    // The -02 take comes first though it is the oldest (305); the others follow newest first, 320
    // then 310; STUDIO-NARRATION.MP3 and the empty -03 are absent.
    EXPECT_EQ(names(takes),
              (std::vector<std::string>{"studio-narration-coral-calm-walkthrough-02.mp3",
                                        "studio-narration-coral-calm-walkthrough.mp3",
                                        "studio-narration.mp3"}));
    EXPECT_EQ(field(takes, "label"),
              (std::vector<std::string>{"Coral - Calm Walkthrough", "Coral - Calm Walkthrough",
                                        "Studio voice"}));
    EXPECT_EQ(field(takes, "voice"), (std::vector<std::string>{"coral", "coral", ""}));
    EXPECT_EQ(field(takes, "narrationStyle"),
              (std::vector<std::string>{"Calm Walkthrough", "Calm Walkthrough", ""}));
    EXPECT_EQ(field(takes, "sequence"), (std::vector<std::string>{"2", "1", "1"}));
    EXPECT_EQ(takes[0]["modifiedAt"], "1700000305");
    // The item's single studio audio path is the first in the list.
    EXPECT_EQ(alpha["studioAudioPath"], takes[0]["path"]);

    const json& videos = alpha["remixedVideoPaths"];
    // The -02 video (320) comes first, then the rest newest first: 360, 350, 340.
    EXPECT_EQ(names(videos), (std::vector<std::string>{
                                 "final-video-coral-calm-walkthrough-02.mp4", "final-video-ash.mp4",
                                 "final-video-guided-clean-take.mp4", "final-video.mp4"}));
    EXPECT_EQ(field(videos, "label"),
              (std::vector<std::string>{"Coral - Calm Walkthrough", "Ash final video",
                                        "Guided - Clean Take", "Final video"}));
    // A video linked to a narration names its voice; otherwise the label comes from the video's
    // own name, the guided take or the original mix.
    EXPECT_EQ(field(videos, "voiceSourceLabel"),
              (std::vector<std::string>{"Voice: Coral - Calm Walkthrough", "Voice: Ash",
                                        "Voice: guided clean take audio", "Voice: original mix"}));
    EXPECT_EQ(name_of(videos[0], "narrationPath"),
              "studio-narration-coral-calm-walkthrough-02.mp3");
    // Only the timeline's remix entry links a video to a narration, so final-video-ash.mp4 has
    // none.
    EXPECT_EQ(field(videos, "narrationPath")[1], "");
    EXPECT_EQ(alpha["remixedVideoPath"], videos[0]["path"]);
}

TEST_F(EnhancementListing, FlatRecordingsFindTheirOwnTakesAndVideos) {
    auto items = list_audio_enhancement_items();
    ASSERT_TRUE(items) << items.error();
    json all = to_json(*items);
    const json* demo = find_item(all, "demo.webm");
    ASSERT_TRUE(demo);
    // demo.webm takes only the demo-studio-narration files, newest first: ash at 110, then the
    // plain one at 105.
    EXPECT_EQ(
        names((*demo)["studioAudioPaths"]),
        (std::vector<std::string>{"demo-studio-narration-ash.mp3", "demo-studio-narration.mp3"}));
    EXPECT_EQ(field((*demo)["studioAudioPaths"], "label"),
              (std::vector<std::string>{"Ash", "Studio voice"}));
    // Its remixes, 130 then 120, are both labelled Final video since neither name carries a voice.
    EXPECT_EQ(names((*demo)["remixedVideoPaths"]),
              (std::vector<std::string>{"demo-studio-remix-02.mp4", "demo-studio-remix.mp4"}));
    EXPECT_EQ(field((*demo)["remixedVideoPaths"], "label"),
              (std::vector<std::string>{"Final video", "Final video"}));
    const json* old = find_item(all, "OLD.MP4");
    ASSERT_TRUE(old);
    // OLD.MP4 has no narration or remix named after it, so its lists are empty.
    EXPECT_EQ((*old)["studioAudioPaths"], json::array());
    EXPECT_EQ((*old)["remixedVideoPath"], "");
}

TEST(EnhancementListingTimeline, OnlyTopLevelKeysCount) {
    test::TempHome home;
    fs::path take = recording::recordings_dir() / "recording_nested";
    touch(take / "rough-video.webm", 1'700'000'000);
    touch(take / "final-video-ash.mp4", 1'700'000'000);
    json inner_remix = {
        {"outputPath",
         (fs::canonical(take.parent_path()) / "recording_nested" / "final-video-ash.mp4").string()},
        {"narrationPath", "/x/studio-narration-coral.mp3"}};
    // Only top-level keys count: projectName, useCase and guidedCleanTake inside events and detail
    // are ignored, and a remix given as an array is not read.
    json meta = {{"events", json::array({{{"projectName", "inner"}, {"remix", inner_remix}}})},
                 {"detail", {{"useCase", "inner"}, {"guidedCleanTake", true}}},
                 {"projectName", "first"},
                 {"remix", json::array({inner_remix})},
                 {"projectName", "Outer"}};
    // Written by hand: the repeated key stays in the text.
    std::string text = jsonio::compact(meta);
    // Inserting before the closing brace makes the text end with a second top-level projectName.
    text.insert(text.size() - 1, R"(,"projectName":"Last")");
    touch(take / "timeline.json", 1'700'000'000, text);
    auto items = list_audio_enhancement_items();
    ASSERT_TRUE(items) << items.error();
    ASSERT_EQ(items->size(), 1u);
    const auto& item = items->front();
    // The last of the repeated keys is the one kept.
    EXPECT_EQ(item.project_name, "Last");
    EXPECT_EQ(item.use_case, "");
    EXPECT_FALSE(item.guided_clean_take);
    ASSERT_EQ(item.remixed_video_paths.size(), 1u);
    // With no remix link read, the label comes from the file name and no narration is named.
    EXPECT_EQ(item.remixed_video_paths[0].voice_source_label, "Voice: Ash");
    EXPECT_EQ(item.remixed_video_paths[0].narration_path, "");
}

TEST(EnhancementListingTies, SameSecondKeepsTheFolderOrder) {
    test::TempHome home;
    fs::path dir = recording::recordings_dir();
    // Four folders with the same time, created out of name order.
    for (auto name : {"recording_c", "recording_a", "recording_b", "recording_d"})
        touch(dir / name / "rough-video.webm", 1'700'000'000);
    std::vector<std::string> folder_order;
    // The order the filesystem gives, which the listing keeps for equal times.
    for (const auto& e : fs::directory_iterator(dir))
        folder_order.push_back(e.path().filename().string());
    auto items = list_audio_enhancement_items();
    ASSERT_TRUE(items) << items.error();
    EXPECT_EQ(field(to_json(*items), "fileName"), folder_order);
}

TEST(EnhancementListingErrors, EmptyAndUnreadableFolders) {
    test::TempHome home;
    auto empty = list_audio_enhancement_items();
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    // Listing a missing recordings folder creates it.
    EXPECT_TRUE(fs::is_directory(recording::recordings_dir()));

    fs::remove(recording::recordings_dir());
    fs::create_directories(recording::recordings_dir().parent_path());
    // A regular file where the folder should be makes the listing fail with a message rather than
    // return an empty list.
    std::ofstream(recording::recordings_dir()) << "not a folder";
    auto blocked = list_audio_enhancement_items();
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("Could not open LumiVane recordings folder: "))
        << blocked.error();
}

// The listing reads a take's texts only up to a size: a larger file is not read at all
// (a sparse file of hundreds of MB would otherwise be read and sent whole to the page),
// and the item names it. Files within the limits are listed as before.
TEST(EnhancementListingLimits, OversizedFilesAreLeftUnreadAndNamed) {
    test::TempHome home;
    fs::path dir = recording::recordings_dir();
    fs::path big = dir / "recording_big";
    fs::path fine = dir / "recording_fine";
    touch(big / "rough-video.webm", 1'700'000'100);
    touch(fine / "rough-video.webm", 1'700'000'000);
    struct Case {
        const char* file;
        std::uint64_t most;
    };
    // Each text the listing reads, with its limit in bytes.
    const Case cases[] = {
        {"rough-transcript.txt", kStudioTextMostBytes},
        {"studio-script.txt", kStudioTextMostBytes},
        {"studio-segments.json", kStudioSegmentsMostBytes},
        {"timeline.json", kStudioTimelineMostBytes},
    };
    for (const auto& c : cases) {
        touch(big / c.file, 1'700'000'100, "");
        // One MiB past each limit.
        fs::resize_file(big / c.file, c.most + (1 << 20)); // sparse: no disk used
    }
    touch(fine / "rough-transcript.txt", 1'700'000'000, "um so this is it");
    touch(fine / "studio-script.txt", 1'700'000'000, "This is it.");
    touch(fine / "timeline.json", 1'700'000'000, R"({"projectName":"Acme"})");
    // Exactly at the limit is still read.
    touch(fine / "studio-segments.json", 1'700'000'000, "[]");
    // Zero-filled up to exactly the limit.
    fs::resize_file(fine / "studio-segments.json", kStudioSegmentsMostBytes);

    auto listed = test::call_command("list_audio_enhancement_items", json::object());
    ASSERT_TRUE(listed) << listed.error();
    const json* oversized = find_item(*listed, "recording_big");
    const json* normal = find_item(*listed, "recording_fine");
    ASSERT_TRUE(oversized && normal) << listed->dump();

    EXPECT_EQ((*oversized)["transcript"], "");
    EXPECT_EQ((*oversized)["polishedScript"], "");
    EXPECT_EQ((*oversized)["studioSegments"], json::array());
    // The oversized timeline is not read, so the project name stays empty.
    EXPECT_EQ((*oversized)["projectName"], "");
    // The paths still show the files are there.
    EXPECT_NE((*oversized)["transcriptPath"], "");
    // Each message gives the file's size and its limit through size_text.
    std::vector<std::string> expected;
    for (const auto& c : cases)
        expected.push_back(std::string(c.file) + " is " + size_text(c.most + (1 << 20)) +
                           ", more than the " + size_text(c.most) +
                           " the studio reads of it; it was left unread.");
    std::vector<std::string> said = (*oversized)["unreadFiles"];
    std::sort(expected.begin(), expected.end());
    // Both sides are sorted because the test does not fix the order in which unread files are
    // named.
    std::sort(said.begin(), said.end());
    EXPECT_EQ(said, expected);

    EXPECT_EQ((*normal)["transcript"], "um so this is it");
    EXPECT_EQ((*normal)["polishedScript"], "This is it.");
    EXPECT_EQ((*normal)["projectName"], "Acme");
    // Within the limits no file is named.
    EXPECT_EQ((*normal)["unreadFiles"], json::array());
}
