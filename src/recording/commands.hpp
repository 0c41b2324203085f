#pragma once
#include "commands/command.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

#include <filesystem>

namespace lumivane::platform {
class FileReveal;
}

namespace lumivane::recording {

class TakeStreams;

// Adds this subsystem's commands to the table. The streamed-take commands share
// `streams`, which must outlive the table.
void register_commands(cmd::Table& table, TakeStreams& streams);

// The bodies of reveal_recording_file and open_recordings_folder.
Result<json> reveal_recording_file(const std::filesystem::path& path, platform::FileReveal& reveal);
Result<json> open_recordings_folder(platform::FileReveal& reveal);

} // namespace lumivane::recording
