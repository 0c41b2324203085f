/*
 * Registers the studio's commands in the command table. Each entry gives a name, whether it runs
 * on the main thread (Main) or the worker pool (Task), its typed arguments, and a handler that
 * returns JSON or an error. Handlers take the services they need from the context and fail with a
 * message when one is absent. Saving an export takes two steps: choose_export_file opens a save
 * dialog and records the user's pick in a process-wide set, and a later export command may write
 * only a path taken from that set, once. Progress of long steps is broadcast to every window as
 * events.
 */
#include "studio/commands.hpp"

#include "platform/event_sink.hpp"
#include "platform/system_speech.hpp"
#include "platform/window_host.hpp"
#include "recording/library.hpp"
#include "studio/library.hpp"
#include "studio/narration.hpp"
#include "studio/segmentation.hpp"
#include "studio/speech.hpp"
#include "studio/take_export.hpp"
#include "studio/time_warp.hpp"
#include "studio/transcript.hpp"

#include <algorithm>
#include <mutex>
#include <set>

namespace lumivane::studio {

namespace {

// Commands that need stored keys fail here, before doing any work, when the context has no key
// store.
Result<platform::KeyStore*> key_store(cmd::Context& context) {
    if (!context.services.key_store)
        return fail(std::string("Narration key storage is not available."));
    return context.services.key_store;
}

// Commands that read aloud fail here in the same way when there is no system speech service.
Result<platform::SystemSpeech*> system_speech(cmd::Context& context) {
    if (!context.services.speech)
        return fail(std::string("System speech is not available."));
    return context.services.speech;
}

// Sends a studio step's progress to every window as "lumivane://studio-video-progress"
// (the studio's one progress event), tagged with the take it belongs to.
NarrationProgress progress_events(cmd::Context& context, const std::string& recording) {
    // With no event sink this returns an empty function. export_progress_events tests for that;
    // the other callers pass the empty function on as it is.
    platform::EventSink* events = context.services.events;
    if (!events)
        return {};
    // The take is tagged with its scoped path when scoping succeeds, else with the argument as
    // given.
    fs::path scoped = recording::scoped_recording_path(recording).value_or(fs::path(recording));
    return [events, path = scoped.string()](std::string_view phase, std::string_view message,
                                            unsigned progress) {
        json payload = json::object();
        payload["recordingPath"] = path;
        payload["phase"] = phase;
        payload["message"] = message;
        // A progress value over 100, such as 250, is sent as 100.
        payload["progress"] = std::min(progress, 100u);
        events->emit_all("lumivane://studio-video-progress", payload);
    };
}

// The files the user chose in a save dialog during this run, each of which one export may
// write (a page cannot name a place of its own), and the folder the last one was in.
struct ExportTargets {
    // Guards both fields below: the dialog callback adds choices while export tasks on the worker
    // pool remove them.
    std::mutex mutex;
    // Paths are kept absolute and weakly canonical, the same form take_export_target looks up. A
    // path picked twice is stored once and can therefore be used once.
    std::set<fs::path> chosen;
    fs::path last_folder;
};

ExportTargets& export_targets() {
    // A single instance for the whole run, built on first use.
    static ExportTargets targets;
    return targets;
}

// Where the save dialog opens: where the last export went, else the Videos folder, else home.
fs::path export_folder() {
    fs::path last;
    {
        auto& targets = export_targets();
        std::lock_guard lock(targets.mutex);
        last = targets.last_folder;
    }
    std::error_code ec;
    // A last folder that has since been removed falls through to the Videos folder, then to home.
    if (!last.empty() && fs::is_directory(last, ec))
        return last;
    const fs::path home = files::home_dir();
    if (fs::is_directory(home / "Videos", ec))
        return home / "Videos";
    return home;
}

// Opens the save dialog and answers at once with the request's id; the choice follows as
// "lumivane://export-file-chosen" {requestId, outputPath (null when cancelled)}.
Result<json> choose_export_file(cmd::Context& context, const std::string& suggested,
                                const std::string& title) {
    if (!context.services.windows)
        return fail(std::string("Choosing where to save needs the desktop app."));
    // Only a name: a page offers no folder of its own.
    fs::path name = fs::path(suggested).filename();
    // The suggestion has already lost its directory parts: "../clips/My take.webm" becomes "My
    // take.webm", with stem "My take".
    std::string stem = name.stem().string();
    // An empty stem, or a hidden-file name such as ".mp4" whose whole name is its stem, gets the
    // default name.
    if (stem.empty() || stem.starts_with('.'))
        stem = "LumiVane video";
    const fs::path folder = export_folder();
    platform::SaveFileRequest request{title, folder.string(),
                                      free_export_path(folder, stem, ".mp4").filename().string(),
                                      "MP4 video", "mp4"};
    static unsigned next_request = 0;
    // Ids start at 1 and rise with each dialog in this run. The page matches the later event to
    // its request by this id.
    const unsigned id = ++next_request;
    platform::EventSink* events = context.services.events;
    TRY(context.services.windows->choose_save_file(
        context.window, request, [events, id](std::optional<std::string> chosen) {
            json out = json::object();
            out["requestId"] = id;
            out["outputPath"] = nullptr;
            std::error_code ec;
            // The choice is normalized the same way take_export_target normalizes an export's
            // outputPath. If normalizing fails, the event reports null, as it does for a cancel.
            fs::path target = chosen ? fs::weakly_canonical(fs::absolute(*chosen), ec) : fs::path();
            if (chosen && !ec) {
                auto& targets = export_targets();
                std::lock_guard lock(targets.mutex);
                targets.chosen.insert(target);
                // Remembered so that the next dialog opens in the same folder.
                targets.last_folder = target.parent_path();
                out["outputPath"] = target.string();
            }
            if (events)
                events->emit_all("lumivane://export-file-chosen", out);
        }));
    // Returned before the user answers; the outcome arrives only as the event sent from the
    // callback.
    json out = json::object();
    out["requestId"] = id;
    return out;
}

// The chosen file an export is to write, used up by it.
Result<fs::path> take_export_target(const std::string& output) {
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::absolute(output), ec);
    auto& targets = export_targets();
    std::lock_guard lock(targets.mutex);
    // erase returns 0 for a path that was never chosen or is already used. Each dialog choice
    // therefore allows one export, and writing the same file again needs a new dialog.
    if (ec || !targets.chosen.erase(target))
        return fail(std::string("Choose where to save the export first."));
    return target;
}

ExportProgress export_progress_events(cmd::Context& context, const std::string& recording,
                                      std::string phase) {
    auto events = progress_events(context, recording);
    if (!events)
        return {};
    // Each export reports under one fixed phase with an empty message.
    return [events, phase = std::move(phase)](unsigned percent) { events(phase, "", percent); };
}

} // namespace

void register_commands(cmd::Table& table) {
    table.add({"list_audio_enhancement_items",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context&) -> Result<json> {
                   // The whole listing is returned as a JSON array, one object per recording.
                   return to_json(TRY(list_audio_enhancement_items()));
               }});
    // Probes the take's duration with ffprobe (and possibly ffmpeg), so it runs on the
    // worker pool rather than holding up the windows.
    table.add({"save_recording_narration_segments",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String}, {"studioSegments", cmd::Type::Json}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   // Invalid segment JSON is reported with the command's name and the parser's own
                   // message.
                   auto segments = segments_from_json(a.value("studioSegments"));
                   if (!segments)
                       return fail("invalid args `studioSegments` for command "
                                   "`save_recording_narration_segments`: " +
                                   segments.error());
                   return to_json(TRY(save_recording_narration_segments(a.str("recordingPath"),
                                                                        std::move(*segments))));
               }});
    table.add({"prepare_recording_narration",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String},
                {"metadata", cmd::Type::Json},
                {"transcriber", cmd::Type::OptString}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   // The key store is required before the transcriber or metadata is looked at.
                   auto* keys = TRY(key_store(c));
                   PrepareOptions options;
                   // The optional transcriber name goes to transcriber_from_name whether or not it
                   // was given.
                   options.transcriber = transcriber_from_name(a.opt_str("transcriber"));
                   options.progress = progress_events(c, a.str("recordingPath"));
                   return to_json(TRY(prepare_recording_narration(*keys, service_config(),
                                                                  a.str("recordingPath"),
                                                                  a.value("metadata"), options)));
               }});
    table.add(
        {"revise_recording_narration_script",
         cmd::Mode::Task,
         {{"recordingPath", cmd::Type::String},
          {"transcript", cmd::Type::String},
          {"metadata", cmd::Type::Json},
          {"narrationPacing", cmd::Type::OptString},
          {"polishedScript", cmd::Type::OptString},
          {"transcriber", cmd::Type::OptString}},
         [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
             auto* keys = TRY(key_store(c));
             return to_json(TRY(revise_recording_narration_script(
                 *keys, service_config(), a.str("recordingPath"), a.str("transcript"),
                 a.value("metadata"), a.opt_str("narrationPacing"), a.opt_str("polishedScript"),
                 transcriber_from_name(a.opt_str("transcriber")))));
         }});
    table.add({"save_recording_narration_script",
               cmd::Mode::Main,
               {{"recordingPath", cmd::Type::String}, {"polishedScript", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   return to_json(TRY(save_recording_narration_script(a.str("recordingPath"),
                                                                      a.str("polishedScript"))));
               }});
    table.add({"synthesize_script_speech",
               cmd::Mode::Task,
               {{"text", cmd::Type::String},
                {"rate", cmd::Type::OptU32},
                {"voice", cmd::Type::OptString}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   // Only system speech is required here. The key store pointer is passed on as it
                   // is and may be null.
                   auto* speech = TRY(system_speech(c));
                   return to_json(TRY(synthesize_script_speech(
                       c.services.key_store, *speech, service_config(), a.str("text"),
                       a.opt_u32("rate"), a.opt_str("voice"))));
               }});
    table.add(
        {"generate_studio_narration",
         cmd::Mode::Task,
         {{"recordingPath", cmd::Type::String},
          {"polishedScript", cmd::Type::String},
          {"voice", cmd::Type::OptString},
          {"narrationStyle", cmd::Type::OptString},
          {"narrationPacing", cmd::Type::OptString}},
         [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
             // This command requires the key store, unlike regenerate_time_warp_video. System
             // speech is passed as a pointer that may be null.
             auto* keys = TRY(key_store(c));
             return to_json(TRY(generate_studio_narration(
                 *keys, service_config(), progress_events(c, a.str("recordingPath")),
                 a.str("recordingPath"), a.str("polishedScript"), a.opt_str("voice"),
                 a.opt_str("narrationStyle"), a.opt_str("narrationPacing"), c.services.speech)));
         }});
    table.add({"preserve_guided_studio_narration",
               cmd::Mode::Main,
               {{"recordingPath", cmd::Type::String}, {"narrationPath", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   return to_json(TRY(preserve_guided_studio_narration(a.str("recordingPath"),
                                                                       a.str("narrationPath"))));
               }});
    table.add({"regenerate_time_warp_video",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String},
                {"metadata", cmd::Type::Json},
                {"polishedScript", cmd::Type::String},
                {"voice", cmd::Type::OptString},
                {"narrationStyle", cmd::Type::OptString},
                {"narrationPacing", cmd::Type::OptString},
                {"narrationPath", cmd::Type::OptString}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   TimeWarpRequest request{
                       a.str("recordingPath"),      a.value("metadata"),
                       a.str("polishedScript"),     a.opt_str("voice"),
                       a.opt_str("narrationStyle"), a.opt_str("narrationPacing"),
                       a.opt_str("narrationPath")};
                   // Both keys and speech may be null here. Progress goes out as
                   // StudioVideoProgress under kStudioVideoProgressEvent rather than through
                   // progress_events, and only when there is an event sink.
                   TimeWarpContext context;
                   context.keys = c.services.key_store;
                   context.speech = c.services.speech;
                   context.config = service_config();
                   if (auto* events = c.services.events)
                       context.progress = [events](const StudioVideoProgress& p) {
                           events->emit_all(std::string(kStudioVideoProgressEvent), to_json(p));
                       };
                   return to_json(TRY(regenerate_time_warp_video(request, context)));
               }});
    // Asks where an export is to be saved (the save dialog asks before replacing a file).
    table.add({"choose_export_file",
               cmd::Mode::Main,
               {{"suggestedName", cmd::Type::String}, {"title", cmd::Type::OptString}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   // Without a title, the dialog is titled "Export".
                   return choose_export_file(c, a.str("suggestedName"),
                                             a.opt_str("title").value_or("Export"));
               }});
    table.add({"export_take_mp4",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String}, {"outputPath", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   // The recording is scoped before the target is taken, so a bad recording path
                   // fails without using up the user's choice.
                   fs::path take = TRY(recording::scoped_recording_path(a.str("recordingPath")));
                   fs::path target = TRY(take_export_target(a.str("outputPath")));
                   FileExportOptions options;
                   options.progress =
                       export_progress_events(c, a.str("recordingPath"), "Exporting take");
                   // By this point the target is already used up, so a failed export needs a new
                   // choice in the save dialog.
                   TRY(export_take_mp4(take, target, options));
                   json out = json::object();
                   out["outputPath"] = target.string();
                   return out;
               }});
    table.add({"export_final_video",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String},
                {"videoPath", cmd::Type::String},
                {"outputPath", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context& c) -> Result<json> {
                   // Here the video itself is scoped as a recording artifact; recordingPath only
                   // tags the progress events.
                   fs::path video =
                       TRY(recording::scoped_recording_artifact_path(a.str("videoPath")));
                   fs::path target = TRY(take_export_target(a.str("outputPath")));
                   FileExportOptions options;
                   options.progress =
                       export_progress_events(c, a.str("recordingPath"), "Exporting final video");
                   TRY(export_final_video(video, target, options));
                   json out = json::object();
                   out["outputPath"] = target.string();
                   return out;
               }});
    // The read-aloud menu's entries and sentences that name the system voice.
    table.add({"system_speech_texts",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& c) -> Result<json> {
                   auto* speech = TRY(system_speech(c));
                   // The three labels are passed through as the system speech service gives them.
                   auto t = speech->texts();
                   json out = json::object();
                   out["local"] = t.local;
                   out["namedVoiceLabel"] = t.named_voice_label;
                   out["defaultVoiceLabel"] = t.default_voice_label;
                   return out;
               }});
}

} // namespace lumivane::studio
