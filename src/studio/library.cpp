/*
 * Builds the studio's listing of recordings. It scans the recordings folder for take folders
 * holding a "rough-video" file and for flat recording files, then turns each into an
 * AudioEnhancementItem from the files that lie beside it. Generated narration MP3s and final-video
 * MP4s are recognised by name. Their names are parsed back into a voice, a style and a sequence
 * number, and the sequence also sets their order. A sparse parse of the timeline metadata supplies
 * the item's notes, its duration and the narration a render used. Items are built in parallel,
 * then sorted newest first and numbered.
 */
#include "studio/library.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "recording/library.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace lumivane::studio {

namespace {

// Kind tokens in generated file names; the voice and style follow them in the name.
constexpr std::string_view kNarrationToken = "studio-narration";
constexpr std::string_view kVideoToken = "final-video";
constexpr std::string_view kRemixToken = "studio-remix";
// A voice named "guided" marks a video cut with the guided clean take's own audio.
constexpr std::string_view kGuidedVoice = "guided";

// A take in its own folder is named "rough-video"; any other name is a flat recording lying among
// others.
bool is_current_layout(const fs::path& recording) {
    return recording.stem() == "rough-video";
}

// The text after the first `token` up to its next occurrence (or the end), without
// leading "-"; "" when the token is not there.
std::string rest_after(std::string_view stem, std::string_view token) {
    // For "rough-video-studio-narration-alloy-calm-02" with the token "studio-narration", this
    // gives "alloy-calm-02". A second copy of the token cuts the text there.
    auto at = stem.find(token);
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = stem.substr(at + token.size());
    if (auto again = rest.find(token); again != std::string_view::npos)
        rest = rest.substr(0, again);
    auto start = rest.find_first_not_of('-');
    return start == std::string_view::npos ? std::string() : std::string(rest.substr(start));
}

struct VoiceAndStyle {
    std::string voice;
    std::string style_slug;
    // The voice is slugified before titling; the style is titled as the slug it already is.
    std::string voice_title() const {
        return recording::title_from_slug(recording::slugify_label(voice));
    }
    std::string style_title() const { return recording::title_from_slug(style_slug); }
};

// The voice and style a generated name carries after its kind token; nothing when it
// carries none (a bare number suffix, as a second default take gets, carries none).
std::optional<VoiceAndStyle> voice_and_style(std::string_view rest) {
    if (rest.empty())
        return std::nullopt;
    // "alloy-calm-02" becomes "alloy-calm" and splits at the first dash into voice "alloy" and
    // style "calm". "05" strips to "" and gives nothing.
    std::string stripped = strip_variant_sequence_suffix(rest);
    if (stripped.empty())
        return std::nullopt;
    auto dash = stripped.find('-');
    if (dash == std::string::npos)
        return VoiceAndStyle{stripped, ""};
    return VoiceAndStyle{stripped.substr(0, dash), stripped.substr(dash + 1)};
}

std::string stem_or(const fs::path& path, std::string_view fallback) {
    // An empty stem is replaced by the kind token. rest_after finds nothing after it, so the name
    // gets its kind's default label.
    std::string stem = path.stem().string();
    return stem.empty() ? std::string(fallback) : stem;
}

std::string string_key(const json& metadata, std::string_view key) {
    if (!metadata.is_object())
        return {};
    auto it = metadata.find(std::string(key));
    if (it == metadata.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

// A whole, non-negative number of milliseconds under `key`, or 0 when there is none.
std::uint64_t millis_key(const json& metadata, std::string_view key) {
    if (!metadata.is_object())
        return 0;
    auto it = metadata.find(std::string(key));
    if (it == metadata.end() || !it->is_number())
        return 0;
    // 1234.6 gives 1235. A negative or non-finite value, one over 1e15, or a non-number gives 0.
    double value = it->get<double>();
    if (!std::isfinite(value) || value < 0 || value > 1e15)
        return 0;
    return static_cast<std::uint64_t>(std::llround(value));
}

// A take's file for its item, or "" when it is not there; a file too large (or that
// cannot be read) is left out, and why goes to the item's unread files.
std::string read_for_item(const std::string& path, std::uint64_t most,
                          std::vector<std::string>& unread) {
    if (path.empty())
        return {};
    // read_take_file applies the byte limit; its error text is kept for the page.
    auto text = read_take_file(path, most);
    if (!text) {
        unread.push_back(text.error());
        return {};
    }
    return std::move(*text);
}

// The few timeline keys an item shows, read without building the rest (a timeline's
// events are most of its text): the top-level scalars and the `remix` object's own
// scalars. Text that is not a JSON object gives an empty object.
class ListingMetadata {
  public:
    using string_t = json::string_t;
    // Holds the top-level keys with scalar values, an empty array for list values, and the scalars
    // of the "remix" object. A key whose value is any other object is left out.
    json fields = json::object();
    // Set when the root is an object; otherwise listing_metadata discards the result.
    bool object = false;

    // Every value goes through put, which keeps it only at the two levels described above.
    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    bool number_integer(json::number_integer_t v) { return put(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
    bool number_float(json::number_float_t v, const string_t&) { return put(json(v)); }
    bool string(string_t& v) { return put(json(std::move(v))); }
    bool binary(json::binary_t&) { return put(json(nullptr)); }
    // depth_ counts open containers: 0 before the root, 1 inside the root object, 2 inside "remix"
    // or any other nested container.
    bool start_object(std::size_t) {
        if (depth_ == 0)
            object = true;
        else if (depth_ == 1 && key_ == "remix") {
            fields[key_] = json::object();
            in_remix_ = true;
        }
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) {
        // Values inside the list sit at depth 2 and, outside "remix", are not kept, so the key
        // holds an empty array.
        if (depth_ == 1)
            fields[key_] = json::array(); // a list under a wanted key is no string
        ++depth_;
        return true;
    }
    bool key(string_t& k) {
        // Keys of deeper containers are ignored, so they never overwrite key_ or remix_key_.
        if (depth_ == 1)
            key_ = std::move(k);
        else if (depth_ == 2 && in_remix_)
            remix_key_ = std::move(k);
        return true;
    }
    bool end_object() {
        --depth_;
        // Back at depth 1 means the object just closed was a root-level value, so collecting
        // "remix" keys stops.
        if (depth_ == 1)
            in_remix_ = false;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // Returning false stops sax_parse at the first syntax error and makes it return false.
        return false;
    }

  private:
    bool put(json value) {
        if (depth_ == 1)
            fields[key_] = std::move(value);
        else if (depth_ == 2 && in_remix_)
            fields["remix"][remix_key_] = std::move(value);
        return true;
    }
    int depth_ = 0;
    bool in_remix_ = false;
    std::string key_;
    std::string remix_key_;
};

// Invalid JSON, a root that is not an object, or a throw during parsing all give null. string_key
// and millis_key read null as having no keys.
json listing_metadata(std::string_view text) {
    ListingMetadata reader;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &reader);
    } catch (const json::exception&) {
        ok = false;
    }
    if (!ok || !reader.object)
        return json();
    return std::move(reader.fields);
}

// A file beside the recording: its name and full path.
struct FolderFile {
    std::string name;
    fs::path path;
};

// The regular files of one folder, listed once: the takes, the videos and the artifacts
// of a recording are all picked from it.
struct Folder {
    std::vector<FolderFile> files;
    std::unordered_set<std::string> names;
    void add(fs::path path) {
        std::string name = path.filename().string();
        names.insert(name);
        files.push_back({std::move(name), std::move(path)});
    }
    // The path when a regular file of that name is in this folder, else "".
    std::string path_if_present(const fs::path& path) const {
        // Only the file name is looked up, so the argument must be a path in this same folder.
        return names.contains(path.filename().string()) ? path.string() : std::string();
    }
};

// An empty file is no voice or video: a generation in progress holds its name with one,
// and an app killed meanwhile leaves it behind.
bool empty_file(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // A size that cannot be read counts as not empty.
    return !ec && size == 0;
}

// The regular files in `folder`; an unreadable folder gives none.
Folder folder_files(const fs::path& folder) {
    Folder out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error opening the folder or advancing through it stops the listing and returns what was
    // gathered.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        out.add(it->path());
    }
    return out;
}

template <typename Variant> void order_variants(std::vector<Variant>& variants) {
    // The highest sequence comes first; among equal sequences, the newer modified_at comes first.
    // stable_sort keeps folder order on full ties.
    std::stable_sort(variants.begin(), variants.end(), [](const Variant& a, const Variant& b) {
        if (a.sequence != b.sequence)
            return a.sequence > b.sequence;
        return modified_after(a.modified_at, b.modified_at);
    });
}

std::string voice_source_label(const std::optional<VoiceAndStyle>& vs) {
    // No voice means the take's original audio, and "guided" means the guided take's own audio.
    // Otherwise the label is the voice title, followed by " - " and the style title when there is
    // a style.
    if (!vs || vs->voice.empty())
        return "Voice: original mix";
    if (vs->voice == kGuidedVoice)
        return "Voice: guided clean take audio";
    if (!vs->style_slug.empty())
        return "Voice: " + vs->voice_title() + " - " + vs->style_title();
    return "Voice: " + vs->voice_title();
}

FinalVideoVariant final_video_variant(const fs::path& path, const json& metadata) {
    FinalVideoVariant v;
    VariantLabel label = final_video_label_from_path(path);
    v.label = label.label;
    v.voice = label.voice;
    v.narration_style = label.narration_style;
    v.sequence = media_variant_sequence(path);
    v.path = path.string();
    v.modified_at = recording::modified_at_seconds(path);
    // The render that made this file says which narration it used.
    if (metadata.is_object()) {
        auto remix = metadata.find("remix");
        if (remix != metadata.end() && remix->is_object()) {
            std::string output = string_key(*remix, "outputPath");
            std::string narration = string_key(*remix, "narrationPath");
            if (!output.empty() && fs::path(output) == path && !text::trim(narration).empty()) {
                v.narration_path = narration;
                v.voice_source_label =
                    "Voice: " + narration_variant_label_from_path(fs::path(narration)).label;
                return v;
            }
        }
    }
    // Otherwise the voice is read from the name after "final-video", or after "studio-remix" as
    // the flat layout names it.
    std::string stem = stem_or(path, kVideoToken);
    std::string rest = rest_after(stem, kVideoToken);
    if (rest.empty())
        rest = rest_after(stem, kRemixToken);
    v.voice_source_label = voice_source_label(voice_and_style(rest));
    return v;
}

AudioEnhancementItem build_item(const fs::path& video, std::string name, std::string modified_at,
                                const Folder& folder) {
    using recording::recording_artifact_path;
    const auto& beside = folder.files;
    AudioEnhancementItem item;
    item.recording_path = video.string();
    item.file_name = std::move(name);
    item.modified_at = std::move(modified_at);

    // In a take folder, generated files start with the kind token itself. A flat recording's
    // generated files start with its stem, as in "demo-studio-narration-...".
    const bool current = is_current_layout(video);
    const std::string stem = video.stem().string();
    const std::string narration_prefix = stem + "-" + std::string(kNarrationToken);
    const std::string video_prefix = stem + "-" + std::string(kRemixToken);
    const fs::path default_narration = recording_artifact_path(video, recording::kStudioNarration);

    for (const auto& file : beside) {
        if (file.path.extension() != ".mp3")
            continue;
        bool take = current ? file.name.starts_with(kNarrationToken)
                            : file.name.starts_with(narration_prefix);
        // The default narration path counts even without the prefix; empty placeholder files are
        // skipped.
        if ((!take && file.path != default_narration) || empty_file(file.path))
            continue;
        VariantLabel label = narration_variant_label_from_path(file.path);
        item.studio_audio_paths.push_back({label.label, label.voice, label.narration_style,
                                           media_variant_sequence(file.path), file.path.string(),
                                           recording::modified_at_seconds(file.path)});
    }
    order_variants(item.studio_audio_paths);
    // After ordering, the first narration is the item's current one.
    if (!item.studio_audio_paths.empty())
        item.studio_audio_path = item.studio_audio_paths.front().path;

    // The metadata is read before the videos because final_video_variant needs its remix entry to
    // name each video's narration.
    json metadata;
    fs::path metadata_path = recording::recording_metadata_path(video);
    item.metadata_path = folder.path_if_present(metadata_path);
    if (!item.metadata_path.empty())
        metadata = listing_metadata(
            read_for_item(item.metadata_path, kStudioTimelineMostBytes, item.unread_files));

    for (const auto& file : beside) {
        if (file.path.extension() != ".mp4")
            continue;
        bool exported =
            current ? file.name.starts_with(kVideoToken) : file.name.starts_with(video_prefix);
        if (exported && !empty_file(file.path))
            item.remixed_video_paths.push_back(final_video_variant(file.path, metadata));
    }
    order_variants(item.remixed_video_paths);
    if (!item.remixed_video_paths.empty())
        item.remixed_video_path = item.remixed_video_paths.front().path;

    item.project_name = string_key(metadata, "projectName");
    item.use_case = string_key(metadata, "useCase");
    item.take_note = string_key(metadata, "takeNote");
    item.recording_notes = string_key(metadata, "recordingNotes");
    item.duration_ms = millis_key(metadata, "durationMs");
    item.recorded_at_ms = millis_key(metadata, "startedAtEpochMs");
    if (metadata.is_object()) {
        // Only a JSON true counts; the string "true" or a number does not.
        auto guided = metadata.find("guidedCleanTake");
        item.guided_clean_take =
            guided != metadata.end() && guided->is_boolean() && guided->get<bool>();
    }
    item.guided_source_recording_path = string_key(metadata, "guidedSourceRecordingPath");
    // Each artifact path is given only when a file of that name was in the folder listing.
    item.rough_audio_path =
        folder.path_if_present(recording_artifact_path(video, recording::kRoughAudio));
    item.transcript_path =
        folder.path_if_present(recording_artifact_path(video, recording::kRoughTranscript));
    item.polished_script_path =
        folder.path_if_present(recording_artifact_path(video, recording::kStudioScript));
    item.studio_segments_path =
        folder.path_if_present(recording_artifact_path(video, recording::kStudioSegments));
    item.transcript = read_for_item(item.transcript_path, kStudioTextMostBytes, item.unread_files);
    item.polished_script =
        read_for_item(item.polished_script_path, kStudioTextMostBytes, item.unread_files);
    // (a file that is not valid segments is the same as none, as everywhere in the studio)
    std::string segments =
        read_for_item(item.studio_segments_path, kStudioSegmentsMostBytes, item.unread_files);
    // Text that is not JSON, or not valid segments, leaves studio_segments at its default.
    if (!segments.empty()) {
        if (auto value = jsonio::parse(segments))
            if (auto parsed = segments_from_json(*value))
                item.studio_segments = std::move(*parsed);
    }
    return item;
}

// The recording inside a take folder: the first of these that is there.
std::optional<fs::path> take_folder_video(const fs::path& folder) {
    // When several are there, the order picks webm first, then mp4, mov and m4v.
    for (std::string_view name :
         {"rough-video.webm", "rough-video.mp4", "rough-video.mov", "rough-video.m4v"}) {
        fs::path candidate = folder / std::string(name);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec))
            return candidate;
    }
    return std::nullopt;
}

bool is_flat_recording(const fs::path& path) {
    // The extension compares case-insensitively, so "Take.MP4" counts.
    std::string ext = text::ascii_lower(path.extension().string());
    if (ext != ".mp4" && ext != ".mov" && ext != ".m4v" && ext != ".webm")
        return false;
    std::string stem = path.stem().string();
    // Exported videos lie beside flat recordings; they are not recordings themselves.
    return !stem.ends_with("-studio-remix") && stem != kVideoToken;
}

} // namespace

// Field names are the camelCase keys the page reads.
json to_json(const StudioNarrationVariant& v) {
    json out = json::object();
    out["label"] = v.label;
    out["voice"] = v.voice;
    out["narrationStyle"] = v.narration_style;
    out["sequence"] = v.sequence;
    out["path"] = v.path;
    out["modifiedAt"] = v.modified_at;
    return out;
}

json to_json(const FinalVideoVariant& v) {
    json out = json::object();
    out["label"] = v.label;
    out["voice"] = v.voice;
    out["narrationStyle"] = v.narration_style;
    out["voiceSourceLabel"] = v.voice_source_label;
    out["narrationPath"] = v.narration_path;
    out["sequence"] = v.sequence;
    out["path"] = v.path;
    out["modifiedAt"] = v.modified_at;
    return out;
}

json to_json(const AudioEnhancementItem& item) {
    json out = json::object();
    out["recordingPath"] = item.recording_path;
    out["fileName"] = item.file_name;
    out["modifiedAt"] = item.modified_at;
    // The sequence is the listing's numbering, newest highest.
    out["sequence"] = item.sequence;
    out["durationMs"] = item.duration_ms;
    out["recordedAtMs"] = item.recorded_at_ms;
    out["metadataPath"] = item.metadata_path;
    out["projectName"] = item.project_name;
    out["useCase"] = item.use_case;
    out["takeNote"] = item.take_note;
    out["recordingNotes"] = item.recording_notes;
    out["guidedCleanTake"] = item.guided_clean_take;
    out["guidedSourceRecordingPath"] = item.guided_source_recording_path;
    out["roughAudioPath"] = item.rough_audio_path;
    out["transcriptPath"] = item.transcript_path;
    out["polishedScriptPath"] = item.polished_script_path;
    out["studioSegmentsPath"] = item.studio_segments_path;
    out["studioAudioPath"] = item.studio_audio_path;
    json takes = json::array();
    for (const auto& v : item.studio_audio_paths)
        takes.push_back(to_json(v));
    out["studioAudioPaths"] = std::move(takes);
    out["remixedVideoPath"] = item.remixed_video_path;
    json videos = json::array();
    for (const auto& v : item.remixed_video_paths)
        videos.push_back(to_json(v));
    out["remixedVideoPaths"] = std::move(videos);
    out["transcript"] = item.transcript;
    out["polishedScript"] = item.polished_script;
    out["studioSegments"] = to_json(item.studio_segments);
    json unread = json::array();
    for (const auto& message : item.unread_files)
        unread.push_back(message);
    out["unreadFiles"] = std::move(unread);
    return out;
}

json to_json(const std::vector<AudioEnhancementItem>& items) {
    json out = json::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

// "...-narration-alloy-02" gives 2, and "...-0017" gives 17. A last part that is not 2 to 4 digits
// ("video", "7", "12345") gives 1, and "00" is raised to 1.
std::uint32_t media_variant_sequence(const fs::path& path) {
    std::string stem = path.stem().string();
    auto dash = stem.rfind('-');
    std::string_view last = dash == std::string::npos ? std::string_view(stem)
                                                      : std::string_view(stem).substr(dash + 1);
    if (last.size() < 2 || last.size() > 4)
        return 1;
    std::uint32_t value = 0;
    for (char c : last) {
        if (c < '0' || c > '9')
            return 1;
        value = value * 10 + std::uint32_t(c - '0');
    }
    return std::max<std::uint32_t>(value, 1);
}

// "alloy-calm-02" gives "alloy-calm". Empty pieces from doubled or edge dashes are dropped, so
// "alloy--calm-" gives "alloy-calm". A single digit, as in "alloy-2", stays.
std::string strip_variant_sequence_suffix(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto dash = text.find('-', pos);
        if (dash == std::string_view::npos)
            dash = text.size();
        if (dash > pos)
            pieces.push_back(text.substr(pos, dash - pos));
        pos = dash + 1;
    }
    if (!pieces.empty()) {
        std::string_view last = pieces.back();
        bool digits =
            std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits && last.size() > 1)
            pieces.pop_back();
    }
    std::string out;
    for (auto piece : pieces) {
        if (!out.empty())
            out.push_back('-');
        out += piece;
    }
    return out;
}

VariantLabel narration_variant_label_from_path(const fs::path& path) {
    // A name with nothing after "studio-narration" is the default take, labelled "Studio voice".
    auto vs = voice_and_style(rest_after(stem_or(path, kNarrationToken), kNarrationToken));
    if (!vs)
        return {"Studio voice", "", ""};
    std::string style = vs->style_title();
    std::string label = style.empty() ? vs->voice_title() : vs->voice_title() + " - " + style;
    return {std::move(label), vs->voice, std::move(style)};
}

VariantLabel final_video_label_from_path(const fs::path& path) {
    std::string stem = stem_or(path, kVideoToken);
    std::string rest = rest_after(stem, kVideoToken);
    if (rest.empty())
        rest = rest_after(stem, kRemixToken);
    auto vs = voice_and_style(rest);
    if (!vs)
        return {"Final video", "", ""};
    std::string style = vs->style_title();
    // With no style, the label reads "<voice> final video"; with one, it reads "<voice> -
    // <style>", the same form narrations use.
    std::string label =
        style.empty() ? vs->voice_title() + " final video" : vs->voice_title() + " - " + style;
    return {std::move(label), vs->voice, std::move(style)};
}

fs::path studio_narration_path_for_voice(const fs::path& recording, std::string_view voice,
                                         std::optional<std::string_view> style) {
    // A blank or absent style leaves the token as the voice slug alone.
    std::string token = recording::slugify_label(voice);
    if (style) {
        std::string trimmed = text::trim(*style);
        if (!trimmed.empty())
            token += "-" + recording::slugify_label(trimmed);
    }
    // The token follows "studio-narration" in the name, which is where
    // narration_variant_label_from_path reads the voice and style back.
    return recording::recording_artifact_path(
        recording, "studio-narration-" + token + ".mp3",
        std::string(recording::kStudioNarration.suffix) + "-" + token, "mp3");
}

fs::path final_video_path_for_narration(const fs::path& recording, const fs::path& narration) {
    std::string stem = narration.stem().string();
    std::string rest;
    // For "studio-narration-alloy-calm-02", the rest is "alloy-calm-02" and the take-folder name
    // becomes "final-video-alloy-calm-02.mp4", so the video's label shows the same voice and
    // style. Leading dashes are removed. Nothing after the token gives the default final video.
    if (auto at = stem.find(kNarrationToken); at != std::string::npos) {
        rest = stem.substr(at + kNarrationToken.size());
        rest.erase(0, rest.find_first_not_of('-') == std::string::npos
                          ? rest.size()
                          : rest.find_first_not_of('-'));
    }
    if (rest.empty())
        return recording::recording_artifact_path(recording, recording::kFinalVideo);
    return recording::recording_artifact_path(
        recording, "final-video-" + rest + ".mp4",
        std::string(recording::kFinalVideo.suffix) + "-" + rest, "mp4");
}

AudioEnhancementItem audio_enhancement_item(const fs::path& video, std::string name,
                                            std::string modified_at) {
    // Lists the video's own folder, which is where a take folder's generated files lie.
    return build_item(video, std::move(name), std::move(modified_at),
                      folder_files(video.parent_path()));
}

bool modified_after(std::string_view a, std::string_view b) {
    // Two all-digit strings compare by value, ignoring leading zeros: "100" is after "99", and
    // "0100" equals "100". Any other pair uses plain string order.
    auto numeric = [](std::string_view t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (numeric(a) && numeric(b)) {
        // The min keeps at least one character, so "000" becomes "0" rather than empty.
        a.remove_prefix(std::min(a.find_first_not_of('0'), a.size() - 1));
        b.remove_prefix(std::min(b.find_first_not_of('0'), b.size() - 1));
        if (a.size() != b.size())
            return a.size() > b.size();
    }
    return a > b;
}

Result<std::vector<AudioEnhancementItem>> list_audio_enhancement_items_in(const fs::path& folder) {
    struct Found {
        fs::path video;
        std::string name;
        std::string modified_at;
    };
    std::vector<Found> found;
    Folder top_files;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An unreadable folder fails the whole listing, and so does an error later while advancing.
    if (ec)
        return fail("Could not read LumiVane recordings folder: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        std::error_code type_ec;
        // A folder counts as a take only when take_folder_video finds a rough-video file in it;
        // other folders are skipped.
        if (it->is_directory(type_ec)) {
            auto video = take_folder_video(path);
            if (!video)
                continue;
            std::string name = path.filename().string();
            // A name that is not valid UTF-8 is shown as "Recording" so that it can go into JSON.
            found.push_back({*video, text::valid_utf8(name) ? name : "Recording",
                             recording::modified_at_seconds(*video)});
            continue;
        }
        if (type_ec)
            return fail("Could not read recording entry: " + type_ec.message());
        if (!it->is_regular_file(type_ec))
            continue;
        // Every top-level file is kept, not only recordings, because flat recordings find their
        // narrations, videos and artifacts in this one listing.
        top_files.add(path);
        if (!is_flat_recording(path))
            continue;
        std::string name = path.filename().string();
        found.push_back({path, text::valid_utf8(name) ? name : "Recording",
                         recording::modified_at_seconds(path)});
    }
    if (ec)
        return fail("Could not read recording entry: " + ec.message());

    // Items are independent: they are built side by side, each thread taking every
    // n-th recording.
    std::vector<AudioEnhancementItem> items(found.size());
    // Each index is written by one thread only, and found[i]'s strings are moved only there.
    // top_files is only read, and it is complete before any thread starts.
    auto build_from = [&](std::size_t first, std::size_t step) {
        for (std::size_t i = first; i < found.size(); i += step) {
            Found& f = found[i];
            items[i] =
                is_current_layout(f.video)
                    ? audio_enhancement_item(f.video, std::move(f.name), std::move(f.modified_at))
                    : build_item(f.video, std::move(f.name), std::move(f.modified_at), top_files);
        }
    };
    // Under 16 recordings, everything runs on this thread. Otherwise up to 4 threads are used, and
    // 1 when hardware_concurrency reports 0.
    const std::size_t threads =
        found.size() < 16 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(build_from, t, threads);
        // The calling thread takes the first share. The jthreads join when the block ends, before
        // sorting.
        build_from(0, threads);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const AudioEnhancementItem& a, const AudioEnhancementItem& b) {
                         return modified_after(a.modified_at, b.modified_at);
                     });
    // The newest gets the highest number: with 3 items, they are numbered 3, 2, 1.
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].sequence = static_cast<std::uint32_t>(items.size() - i);
    return items;
}

Result<std::vector<AudioEnhancementItem>> list_audio_enhancement_items() {
    fs::path dir = recording::recordings_dir();
    std::error_code ec;
    // A missing recordings folder is created, so it lists as empty rather than failing.
    fs::create_directories(dir, ec);
    if (ec)
        return fail("Could not open LumiVane recordings folder: " + ec.message());
    // Listed under its resolved path: the paths handed out are the ones the commands that
    // scope a recording produce, so they compare equal with what those commands store.
    fs::path resolved = fs::canonical(dir, ec);
    // If resolving fails, the unresolved path is listed instead.
    return list_audio_enhancement_items_in(ec ? dir : resolved);
}

} // namespace lumivane::studio
