#pragma once
// The export of a guided clean take as it was recorded: H.264/AAC MP4, bounded in time.
#include "core/json.hpp"
#include "core/result.hpp"
#include "media/tools.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

namespace lumivane::studio {

namespace fs = std::filesystem;

// How long the guided clean-take export may run for a take of `seconds`: 4× the take
// plus a minute, between two and seven minutes.
std::chrono::seconds guided_export_time_limit(double seconds);

struct GuidedExportOptions {
    media::Tools tools;
    // The time limit; by default the one guided_export_time_limit gives.
    std::optional<std::chrono::milliseconds> limit;
};

// Exports a guided clean take to H.264/AAC MP4 as it was recorded.
Status export_guided_clean_take_mp4(const fs::path& video, const fs::path& output,
                                    const json& metadata, const GuidedExportOptions& options = {});

} // namespace lumivane::studio
