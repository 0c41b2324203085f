/*
 * Produces a take's studio narration MP3 from its reviewed script. generate_studio_narration saves
 * the script and picks a voice: a service voice when a key can be read, else one on this computer.
 * It then derives timing windows from the take's stored or freshly built segments. It voices each
 * timed segment with its pause appended or, when no segment has a valid window, the whole script
 * in chunks, and ffmpeg joins the pieces in a working folder. Only at the end is the result copied
 * whole to a claimed unique name and the clip paths noted back in the segments file;
 * preserve_guided_studio_narration claims and copies the same way.
 */
#include "studio/narration.hpp"

#include "core/files.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "studio/clip_cache.hpp"
#include "studio/library.hpp"
#include "studio/local_voice.hpp"
#include "studio/segmentation.hpp"
#include "studio/side_by_side.hpp"
#include "studio/speech.hpp"
#include "studio/text.hpp"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace lumivane::studio {

// Skips segments without a valid window, but each kept entry carries its position in `segments` as
// index, so after a skip the index and the output position differ; record_clip_paths uses that
// index to find the studio segment again. Milliseconds become seconds: 1500 → 1.5.
std::vector<TimedNarrationSegment>
timed_segments_from_studio_segments(const std::vector<StudioScriptSegment>& segments) {
    std::vector<TimedNarrationSegment> out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        if (!s.time_window.valid())
            continue;
        out.push_back({trim_text(s.revised_script), i, double(s.time_window.start_ms) / 1000.0,
                       double(s.time_window.end_ms) / 1000.0, s.pacing.target_wpm,
                       s.pacing.pause_after_ms, s.pacing.max_words});
    }
    return out;
}

json to_json(const StudioNarrationResult& r) {
    json j = json::object();
    j["narrationPath"] = r.narration_path;
    j["label"] = r.label;
    j["voice"] = r.voice;
    j["message"] = r.message;
    return j;
}

namespace {

std::string one_decimal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

// Zero-pads to at least three digits, so working names sort in order up to 999: 7 → "007", while
// 1234 stays "1234".
std::string three_digits(std::size_t n) {
    std::string s = std::to_string(n);
    if (s.size() < 3)
        s.insert(0, 3 - s.size(), '0');
    return s;
}

unsigned round_half_away(double value) {
    return unsigned(std::lround(value));
}

void report(const NarrationProgress& progress, std::string_view phase, std::string_view message,
            unsigned percent) {
    if (progress)
        progress(phase, message, percent);
}

// A working folder "{prefix}-{pid}-{ms}" under the system temporary directory, removed
// with its contents when the object goes (a failure to remove is ignored). Two folders
// asked for in the same millisecond get the next free millisecond.
class WorkFolder {
  public:
    // Creates the temporary directory if it is absent. The name uses the current millisecond; when
    // create_directory_exclusive reports false, the next millisecond is tried, up to 1000 times,
    // and then the call fails with the EEXIST message. Any other error ends the loop at once
    // through TRY.
    static Result<WorkFolder> create(std::string_view prefix) {
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec)
            return fail(ec.message());
        fs::create_directories(temp, ec);
        if (ec)
            return fail(ec.message());
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
        for (int attempt = 0; attempt < 1000; ++attempt) {
            fs::path p = temp / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(ms + attempt));
            if (TRY(files::create_directory_exclusive(p)))
                return WorkFolder(std::move(p));
        }
        return fail(files::os_error(EEXIST));
    }
    // Clears the moved-from path so that only one object removes the directory; move assignment is
    // deleted.
    WorkFolder(WorkFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    WorkFolder& operator=(WorkFolder&&) = delete;
    ~WorkFolder() {
        if (path_.empty())
            return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    explicit WorkFolder(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// Copies a kept clip into a working file under the step's own wording.
Status copy_clip(const fs::path& clip, const fs::path& to, std::string_view label) {
    auto bytes = files::read_no_follow(clip); // a clip is a take's file: links are not followed
    if (!bytes)
        return fail("Could not read " + std::string(label) + ": " + bytes.error());
    return media::write_bytes(to, *bytes, label);
}

// An output file claimed under the first free name; removed again unless kept.
class ClaimedOutput {
  public:
    // Starts unkept, so any early return in the caller deletes the claimed file; only keep() after
    // the final write leaves it. Without copying, the file is removed at most once.
    explicit ClaimedOutput(fs::path p) : path_(std::move(p)) {}
    ClaimedOutput(const ClaimedOutput&) = delete;
    ClaimedOutput& operator=(const ClaimedOutput&) = delete;
    ~ClaimedOutput() {
        if (kept_)
            return;
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    fs::path path_;
    bool kept_ = false;
};

constexpr std::string_view kVoicePhase = "Creating voice";

} // namespace

// With index 2, count 5, 150 wpm, max_words 40 and pause_after_ms 800, this appends "This is
// segment 3 of 5." and asks for about 150 words per minute and under about 40 words, noting about
// 0.8 seconds of silence after it. The count includes blank segments.
std::string timed_segment_instructions(std::string_view instructions,
                                       const TimedNarrationSegment& segment, std::size_t count) {
    return std::string(instructions) + "\n\nThis is segment " + std::to_string(segment.index + 1) +
           " of " + std::to_string(count) + ". Read at about " +
           std::to_string(segment.target_wpm) + " words per minute. Keep it under about " +
           std::to_string(segment.max_words) + " words when possible. LumiVane will append about " +
           one_decimal(segment.pause_after_ms / 1000.0) + " seconds of silence after this segment.";
}

std::string studio_segment_tts_instructions(std::optional<std::string_view> style,
                                            const TimedNarrationSegment& segment,
                                            const json& metadata,
                                            std::optional<std::string_view> pacing) {
    // Copies the take's metadata (a non-object becomes an empty object) and replaces its
    // durationMs with this window's length, clamped at zero: start 1.5 s and end 4.25 s give 2750.
    json window = metadata.is_object() ? metadata : json::object();
    window["durationMs"] = std::llround(std::max(segment.end - segment.start, 0.0) * 1000.0);
    return studio_tts_instructions(style, segment.text, window, pacing);
}

SpeechClipRequest
generated_segment_clip_request(std::string_view voice, std::optional<std::string_view> style,
                               const json& metadata, std::optional<std::string_view> pacing,
                               const TimedNarrationSegment& segment, std::size_t count) {
    std::string base = studio_segment_tts_instructions(style, segment, metadata, pacing);
    return {segment.text, std::string(voice), timed_segment_instructions(base, segment, count),
            segment.target_wpm};
}

namespace {

// The view borrows the optional's string, which must outlive it; here the strings live in the
// NarrationVoicing for the whole call.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s)
        return std::nullopt;
    return std::string_view(*s);
}

} // namespace

Result<std::vector<std::string>>
synthesize_timed_narration(const NarrationVoicing& voicing,
                           const std::vector<TimedNarrationSegment>& segments,
                           const fs::path& output) {
    if (segments.empty())
        return fail("No timeline narration segments are available.");
    auto work = WorkFolder::create("lumivane-timed-narration");
    if (!work)
        return fail("Could not prepare timed narration folder: " + work.error());

    const std::size_t n = segments.size();
    std::vector<std::size_t> spoken; // positions in `segments` with words to say
    for (std::size_t k = 0; k < n; ++k)
        if (!is_blank(segments[k].text))
            spoken.push_back(k);

    // Both vectors are sized for every segment and filled by position, so each parallel worker
    // writes only its own slot; blank segments keep an empty clip path and no part.
    std::vector<std::string> clips(n);
    std::vector<fs::path> parts(n);
    auto begin = [&](std::size_t j) {
        const auto& s = segments[spoken[j]];
        // Segment index 2 of 5 gives 20 + round(3 / 5 * 64) = 20 + 38 = 58; the cap of 84 keeps
        // this below the 90 reported when combining.
        unsigned percent =
            std::min(84u, 20 + round_half_away(double(s.index + 1) / double(n) * 64.0));
        report(voicing.progress, kVoicePhase,
               "Creating studio voice for segment " + std::to_string(s.index + 1) + " of " +
                   std::to_string(n) + "...",
               percent);
    };
    auto voice_one = [&](std::size_t j) -> Status {
        std::size_t k = spoken[j];
        const auto& s = segments[k];
        auto request = generated_segment_clip_request(voicing.voice, view(voicing.style),
                                                      voicing.metadata, view(voicing.pacing), s, n);
        auto clip = TRY(cached_speech_clip(voicing.recording, voicing.config, voicing.key, request,
                                           voicing.system));
        // Working names use the segment's index, which differs for each segment that
        // timed_segments_from_studio_segments builds, so workers never share a file.
        std::string nnn = three_digits(s.index);
        fs::path raw = work->path() / ("segment-" + nnn + "-raw.mp3");
        fs::path paused = work->path() / ("segment-" + nnn + "-pause.mp3");
        // Copies the cached clip and appends the pause to the copy only, so the cache keeps the
        // clip without the pause.
        TRY(copy_clip(clip.path, raw, "timed narration segment"));
        TRY(media::append_silence_to_audio(raw, paused, s.pause_after_ms / 1000.0));
        clips[k] = clip.path.string();
        parts[k] = paused;
        return {};
    };
    // A thread count of zero in the voicing means the default from side_by_side_threads().
    TRY(run_side_by_side(spoken.size(), voicing.threads ? voicing.threads : side_by_side_threads(),
                         begin, voice_one));
    // Checked after run_side_by_side, so all-blank segments, which give it zero items, fail here
    // with their own message.
    if (spoken.empty())
        return fail("No spoken narration segments are available.");

    // Lists the parts in segment order, whatever order the workers finished in.
    std::vector<fs::path> list;
    for (std::size_t k : spoken)
        list.push_back(parts[k]);
    fs::path list_path = work->path() / "timed-narration-concat.txt";
    TRY(media::write_concat_list(list_path, list));
    report(voicing.progress, "Combining voice",
           "Combining the studio voice segments into one voice file...", 90);
    // -safe 0 lets the list name absolute paths in the working folder; the parts are re-encoded,
    // as in the chunked path below.
    TRY(media::run_command({media::ffmpeg_path(), "-y", "-f", "concat", "-safe", "0", "-i",
                            list_path.string(), "-codec:a", "libmp3lame", "-b:a", "192k",
                            output.string()},
                           "FFmpeg timed narration concatenation"));
    return clips;
}

Status synthesize_chunked_narration(const NarrationVoicing& voicing, std::string_view script,
                                    std::uint32_t rate, const fs::path& output) {
    auto chunks = split_tts_chunks(script, 3900);
    if (chunks.empty())
        return fail("Reviewed narration script is empty.");
    const std::size_t m = chunks.size();
    auto begin = [&](std::size_t k) {
        unsigned percent = std::min(84u, 20 + round_half_away(double(k + 1) / double(m) * 64.0));
        report(voicing.progress, kVoicePhase,
               "Creating studio voice for part " + std::to_string(k + 1) + " of " +
                   std::to_string(m) + "...",
               percent);
    };
    auto request = [&](std::size_t k) {
        return SpeechClipRequest{chunks[k], voicing.voice, voicing.instructions, rate};
    };
    // A single chunk needs no joining: its cached clip is copied straight to `output`, with no
    // working folder.
    if (m == 1) {
        begin(0);
        auto clip = TRY(cached_speech_clip(voicing.recording, voicing.config, voicing.key,
                                           request(0), voicing.system));
        return copy_clip(clip.path, output, "studio narration");
    }

    auto work = WorkFolder::create("lumivane-narration");
    if (!work)
        return fail("Could not prepare narration folder: " + work.error());
    std::vector<fs::path> parts(m);
    for (std::size_t k = 0; k < m; ++k)
        parts[k] = work->path() / ("chunk-" + three_digits(k) + ".mp3");
    TRY(run_side_by_side(m, voicing.threads ? voicing.threads : side_by_side_threads(), begin,
                         [&](std::size_t k) -> Status {
                             auto clip =
                                 TRY(cached_speech_clip(voicing.recording, voicing.config,
                                                        voicing.key, request(k), voicing.system));
                             return copy_clip(clip.path, parts[k], "studio narration chunk");
                         }));
    fs::path list_path = work->path() / "concat.txt";
    // Swaps the list writer's prefix for this step's: "Could not prepare concat list: X" becomes
    // "Could not prepare narration concat list: X".
    if (auto w = media::write_concat_list(list_path, parts); !w) {
        std::string e = w.error();
        constexpr std::string_view kPrefix = "Could not prepare concat list: ";
        if (e.starts_with(kPrefix))
            e.erase(0, kPrefix.size());
        return fail("Could not prepare narration concat list: " + e);
    }
    report(voicing.progress, "Combining voice",
           "Combining the studio voice parts into one voice file...", 90);
    // Re-encoded rather than stream-copied: each part carries its encoder's priming and
    // padding, which a copy keeps at every joint (about 50 ms each) and a decode drops.
    return media::run_command({media::ffmpeg_path(), "-y", "-f", "concat", "-safe", "0", "-i",
                               list_path.string(), "-codec:a", "libmp3lame", "-b:a", "192k",
                               output.string()},
                              "FFmpeg narration concatenation");
}

namespace {

// Notes each voiced segment's clip in the take's segments file (matched by id and
// words), leaving everything else in the file as it is.
void record_clip_paths(const fs::path& recording, const std::vector<StudioScriptSegment>& used,
                       const std::vector<TimedNarrationSegment>& timed,
                       const std::vector<std::string>& clips) {
    auto stored = read_studio_segments_if_exists(recording);
    if (stored.empty())
        return;
    bool changed = false;
    for (std::size_t t = 0; t < timed.size(); ++t) {
        // timed[t].index points back into `used`, the list the timed segments were built from, and
        // clips[t] belongs to timed[t] because synthesize_timed_narration fills clips by the same
        // position.
        const auto& u = used[timed[t].index];
        for (auto& s : stored) {
            // Every stored segment with the same id and the same trimmed words gets the path; an
            // unspoken segment's empty path is written too if it differs.
            if (s.id != u.id || trim_text(s.revised_script) != timed[t].text)
                continue;
            if (s.tts_audio_cache_path != clips[t]) {
                s.tts_audio_cache_path = clips[t];
                changed = true;
            }
        }
    }
    // The file is rewritten only when a path changed, and a failed write does not fail the
    // narration.
    if (changed)
        (void)write_studio_segments(recording, stored);
}

} // namespace

NarrationVoiceChoice choose_narration_voice(platform::KeyStore* keys,
                                            const std::optional<std::string>& selection) {
    // A local menu value is taken before any key is read, so a local voice never needs one.
    std::string chosen = selection ? trim_text(*selection) : std::string();
    auto local_choice = [](LocalVoice local, std::string note) {
        return NarrationVoiceChoice{std::string(local_voice_selection(local)),
                                    std::string(local_voice_file_token(local)), "",
                                    std::move(note)};
    };
    if (auto local = local_voice_from_selection(chosen))
        return local_choice(*local, "");
    // A missing KeyStore counts as a failed read with an empty message.
    auto key = keys ? keys->read() : Result<std::string>(fail(std::string("")));
    if (!key) {
        LocalVoice fallback = default_local_voice();
        std::string note;
        // Writes a note only when a voice was asked for, so with no selection the fall-back is
        // silent; an empty key error becomes "No narration key is available."
        if (!chosen.empty()) {
            std::string why = key.error().empty() ? "No narration key is available." : key.error();
            note = why + " The studio used " + std::string(local_voice_name(fallback)) +
                   " on this computer instead.";
        }
        return local_choice(fallback, std::move(note));
    }
    // With a key and no selection the voice defaults to "openai:coral"; the mapped voice serves as
    // both the voice and the file token.
    std::string service = voice_from_selection(chosen.empty() ? "openai:coral" : chosen);
    return {service, service, std::move(*key), ""};
}

Result<StudioNarrationResult>
generate_studio_narration(platform::KeyStore& keys, const ServiceConfig& config,
                          const NarrationProgress& progress, const fs::path& recording,
                          std::string_view polished_script, std::optional<std::string> voice,
                          std::optional<std::string> style, std::optional<std::string> pacing,
                          platform::SystemSpeech* system) {
    std::string script = trim_text(polished_script);
    if (script.empty())
        return fail("Review or enter a narration script before generating studio voice.");
    fs::path scoped = TRY(recording::scoped_recording_path(recording));
    json metadata = TRY(recording::load_or_save_recording_metadata(scoped, json::object())).second;

    std::optional<std::string_view> pacing_name;
    if (pacing)
        pacing_name = *pacing;
    std::optional<std::string_view> style_text;
    if (style)
        style_text = *style;
    const auto& profile = narration_pacing_profile(pacing_name);

    report(progress, "Saving script", "Saving the reviewed script for the studio voice...", 8);
    fs::path script_path = recording::recording_artifact_path(scoped, recording::kStudioScript);
    // Saves the reviewed script before any voice is made, so it stays even when voicing fails.
    if (auto w = files::write_atomic(script_path, script); !w)
        return fail("Could not save reviewed narration script: " + w.error());

    auto choice = choose_narration_voice(&keys, voice);
    fs::path wanted = studio_narration_path_for_voice(scoped, choice.file_token, style_text);
    double duration = TRY(media::video_duration_seconds(scoped, metadata));
    std::string instructions =
        studio_tts_instructions(style_text, script, metadata, pacing_name, duration);

    report(progress, "Preparing timeline",
           "Building the narration timing windows from the reviewed script...", 16);
    // Normalises stored segments against the metadata, pacing profile and duration; without stored
    // segments they are built from the script text and paced with the profile.
    auto segments = read_studio_segments_if_exists(scoped);
    if (!segments.empty())
        segments = normalise_studio_segments(std::move(segments), metadata, profile, duration);
    else
        segments = apply_pacing_to_segments(
            studio_segments_from_text(metadata, "", script, duration), profile);
    auto timed = timed_segments_from_studio_segments(segments);

    // The name is claimed only now, so an unfinished generation leaves no file behind
    // and two generations at once never write the same file.
    auto claimed = recording::claim_unique_media_path(wanted);
    if (!claimed)
        return fail("Could not prepare studio voice file: " + claimed.error());
    ClaimedOutput output(*claimed);
    // The voice is made in a working folder and takes the claimed name whole at the end:
    // an app killed meanwhile leaves the claimed file empty, which the studio's list
    // leaves out, never a voice cut short.
    auto work = WorkFolder::create("lumivane-studio-voice");
    if (!work)
        return fail("Could not prepare studio voice file: " + work.error());
    const fs::path made = work->path() / "studio-narration.mp3";

    NarrationVoicing voicing{scoped, config,   choice.key, choice.voice, instructions,
                             style,  metadata, pacing,     progress};
    voicing.system = system;
    // Timed segments come first; the chunked path, paced only by the profile's target rate, runs
    // when no segment has a valid window.
    if (!timed.empty()) {
        auto clips = TRY(synthesize_timed_narration(voicing, timed, made));
        record_clip_paths(scoped, segments, timed, clips);
    } else {
        TRY(synthesize_chunked_narration(voicing, script, profile.target_wpm, made));
    }
    // Reads the finished voice back and writes it atomically over the claimed name; keep() follows
    // only a successful write, so any earlier failure removes the claimed file.
    auto bytes = files::read(made);
    if (!bytes)
        return fail("Could not read the studio voice file: " + bytes.error());
    if (auto w = files::write_atomic(output.path(), *bytes); !w)
        return fail("Could not save studio voice file: " + w.error());
    output.keep();

    std::string label = narration_variant_label_from_path(output.path()).label;
    std::string message = label + " voice file generated.";
    if (!choice.note.empty())
        message = choice.note + " " + message;
    StudioNarrationResult result{output.path().string(), label, choice.file_token, message};
    report(progress, "Complete", result.message, 100);
    return result;
}

Result<StudioNarrationResult> preserve_guided_studio_narration(const fs::path& recording,
                                                               const fs::path& narration) {
    fs::path scoped = TRY(recording::scoped_recording_path(recording));
    fs::path source = TRY(recording::scoped_recording_artifact_path(narration));
    fs::path folder = scoped.parent_path();
    if (folder.empty())
        return fail("Recording folder is not available.");
    std::string name = source.filename().string();
    // Keeps the source name only if it already looks like a studio narration MP3; any other file
    // becomes "studio-narration-guided-take.mp3", and claiming takes the first free variant of
    // that name.
    if (!(name.starts_with("studio-narration") && name.ends_with(".mp3")))
        name = "studio-narration-guided-take.mp3";
    auto claimed = recording::claim_unique_media_path(folder / name);
    if (!claimed)
        return fail("Could not preserve guided studio voice: " + claimed.error());
    ClaimedOutput output(*claimed);
    // Reads the source without following links and writes it atomically; the claimed file is
    // removed if either step fails.
    auto bytes = files::read_no_follow(source);
    if (!bytes)
        return fail("Could not preserve guided studio voice: " + bytes.error());
    if (auto w = files::write_atomic(output.path(), *bytes); !w)
        return fail("Could not preserve guided studio voice: " + w.error());
    output.keep();
    auto label = narration_variant_label_from_path(output.path());
    return StudioNarrationResult{output.path().string(), label.label, label.voice,
                                 label.label + " voice file preserved for this guided take."};
}

} // namespace lumivane::studio
