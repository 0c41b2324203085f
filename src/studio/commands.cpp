#include "studio/commands.hpp"

#include "studio/segmentation.hpp"

namespace lumivane::studio {

void register_commands(cmd::Table& table) {
    // Probes the take's duration with ffprobe (and possibly ffmpeg), so it runs on the
    // worker pool rather than holding up the windows.
    table.add({"save_recording_narration_segments",
               cmd::Mode::Task,
               {{"recordingPath", cmd::Type::String}, {"studioSegments", cmd::Type::Json}},
               [](const cmd::Args& a, cmd::Context&) -> Result<json> {
                   auto segments = segments_from_json(a.value("studioSegments"));
                   if (!segments)
                       return fail("invalid args `studioSegments` for command "
                                   "`save_recording_narration_segments`: " +
                                   segments.error());
                   return to_json(TRY(save_recording_narration_segments(a.str("recordingPath"),
                                                                        std::move(*segments))));
               }});
}

} // namespace lumivane::studio
