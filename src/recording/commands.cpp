#include "recording/commands.hpp"

#include "core/files.hpp"
#include "platform/file_reveal.hpp"
#include "recording/library.hpp"
#include "recording/take_stream.hpp"

namespace lumivane::recording {

namespace {

Result<platform::FileReveal*> reveal_service(cmd::Context& ctx) {
    if (!ctx.services.reveal)
        return fail("Showing files is not available in this build.");
    return ctx.services.reveal;
}

} // namespace

Result<json> reveal_recording_file(const fs::path& path, platform::FileReveal& reveal) {
    fs::path dir = TRY(ensure_recordings_dir());
    std::error_code ec;
    fs::path folder = fs::canonical(dir, ec);
    if (ec)
        return fail("Could not locate LumiVane recordings folder: " + files::os_error(ec.value()));
    fs::path file = fs::canonical(path, ec);
    if (ec)
        return fail("Could not locate the video file: " + files::os_error(ec.value()));
    if (!path_is_inside(file, folder))
        return fail("LumiVane can only reveal files inside the recordings folder.");
    TRY(reveal.reveal_file(file));
    return json(nullptr);
}

Result<json> open_recordings_folder(platform::FileReveal& reveal) {
    TRY(reveal.open_folder(TRY(ensure_recordings_dir())));
    return json(nullptr);
}

void register_commands(cmd::Table& table, TakeStreams& streams) {
    // Saving a take writes the whole video, which can be hundreds of megabytes: it runs
    // on the worker pool so the windows stay responsive.
    table.add({"save_recording",
               cmd::Mode::Task,
               // A streamed take is decoded straight into a file in the recordings
               // folder and then moved into its take folder: no copy of it is held in
               // memory and none is written twice.
               {{"fileName", cmd::Type::String}, {"data", cmd::Type::Bytes, spool_folder}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   auto* spooled = a.spooled("data");
                   return to_json(TRY(spooled
                                          ? save_recording(a.str("fileName"), *spooled)
                                          : save_recording(a.str("fileName"), a.bytes("data"))));
               }});
    // A take streamed while it is recorded: begun, fed one recorder chunk at a time (in
    // order: each names the offset it continues at), and finished into its folder.
    table.add({"begin_recording_stream",
               cmd::Mode::Main,
               {{"fileName", cmd::Type::String}, {"metadata", cmd::Type::Json}},
               [&streams](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   auto id = TRY(streams.begin(a.str("fileName"), a.value("metadata")));
                   return json::object({{"streamId", id}});
               }});
    table.add({"append_recording_chunk",
               cmd::Mode::Task,
               {{"streamId", cmd::Type::String},
                {"offset", cmd::Type::Number},
                {"data", cmd::Type::Bytes}},
               [&streams](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   double offset = a.number("offset");
                   if (!(offset >= 0) || offset > 9.0e15)
                       return fail("invalid args `offset` for command `append_recording_chunk`: "
                                   "not a byte offset");
                   auto size = TRY(
                       streams.append(a.str("streamId"), a.bytes("data"), std::uint64_t(offset)));
                   return json::object({{"size", size}});
               }});
    table.add({"finish_recording_stream",
               cmd::Mode::Task,
               {{"streamId", cmd::Type::String}},
               [&streams](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   return to_json(TRY(streams.finish(a.str("streamId"))));
               }});
    // Stop's one step: the take finished into its folder, made seekable, and its
    // timeline written (the three commands above and below, for callers that use them).
    table.add({"finish_recording_take",
               cmd::Mode::Task,
               {{"streamId", cmd::Type::String}, {"metadata", cmd::Type::Json}},
               [&streams](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   return to_json(
                       TRY(finish_recording(streams, a.str("streamId"), a.value("metadata"))));
               }});
    // Gives a saved take its duration and seek index (a stream copy); the take stays as
    // recorded when that fails.
    table.add({"make_recording_seekable",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   auto r = remux_take(TRY(scoped_recording_path(a.str("recordingPath"))));
                   return json::object({{"path", a.str("recordingPath")},
                                        {"seekable", bool(r)},
                                        {"message", r ? std::string(kReadyToSeek) : r.error()}});
               }});
    // Takes left unfinished by an earlier run, each saved as a take of its own.
    table.add({"recover_recordings",
               cmd::Mode::Task,
               {},
               [](const cmd::Args&, cmd::Context&) -> Result<json> {
                   json out = json::array();
                   for (auto& r : recover_take_streams()) {
                       if (!r) {
                           out.push_back(json::object({{"error", r.error()}}));
                           continue;
                       }
                       json item = to_json(r->saved);
                       item["metadataPath"] = r->metadata_path;
                       item["seekable"] = r->remux_error.empty();
                       out.push_back(item);
                   }
                   return out;
               }});
    table.add({"save_recording_metadata",
               cmd::Mode::Main,
               {{"recordingPath", cmd::Type::String}, {"metadata", cmd::Type::Json}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   return to_json(TRY(
                       save_recording_metadata(a.str("recordingPath"), a.take_value("metadata"))));
               }});
    table.add({"reveal_recording_file",
               cmd::Mode::Main,
               {{"path", cmd::Type::String}},
               [](const cmd::Args& a, cmd::Context& ctx) -> Result<json> {
                   return reveal_recording_file(a.str("path"), *TRY(reveal_service(ctx)));
               }});
    table.add({"open_recordings_folder",
               cmd::Mode::Main,
               {},
               [](const cmd::Args&, cmd::Context& ctx) -> Result<json> {
                   return open_recordings_folder(*TRY(reveal_service(ctx)));
               }});
}

} // namespace lumivane::recording
