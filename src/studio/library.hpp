#pragma once
// The studio's view of the recordings folder: which files are recordings, which files
// beside a recording are its narration takes and final videos, how those are named,
// labelled, numbered and ordered.
#include "core/json.hpp"
#include "core/result.hpp"
#include "studio/segments.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::studio {

namespace fs = std::filesystem;

struct StudioNarrationVariant {
    std::string label;
    std::string voice;
    std::string narration_style;
    std::uint32_t sequence = 1;
    std::string path;
    std::string modified_at;
};

struct FinalVideoVariant {
    std::string label;
    std::string voice;
    std::string narration_style;
    std::string voice_source_label;
    std::string narration_path;
    std::uint32_t sequence = 1;
    std::string path;
    std::string modified_at;
};

struct AudioEnhancementItem {
    std::string recording_path;
    std::string file_name;
    std::string modified_at;
    std::uint32_t sequence = 0;
    // From the take's timeline: its length and when it started (0 when not written).
    std::uint64_t duration_ms = 0;
    std::uint64_t recorded_at_ms = 0;
    std::string metadata_path;
    std::string project_name;
    std::string use_case;
    std::string take_note;
    std::string recording_notes;
    bool guided_clean_take = false;
    std::string guided_source_recording_path;
    std::string rough_audio_path;
    std::string transcript_path;
    std::string polished_script_path;
    std::string studio_segments_path;
    std::string studio_audio_path;
    std::vector<StudioNarrationVariant> studio_audio_paths;
    std::string remixed_video_path;
    std::vector<FinalVideoVariant> remixed_video_paths;
    std::string transcript;
    std::string polished_script;
    std::vector<StudioScriptSegment> studio_segments;
    // Why a file of the take was left out of the item (too large, unreadable), one
    // sentence each naming the file.
    std::vector<std::string> unread_files;
};

json to_json(const StudioNarrationVariant& v);
json to_json(const FinalVideoVariant& v);
json to_json(const AudioEnhancementItem& item);
json to_json(const std::vector<AudioEnhancementItem>& items);

// The label triple read from a narration take's or a final video's file name.
struct VariantLabel {
    std::string label;
    std::string voice;
    std::string narration_style;
};

// The sequence number a generated name carries: its last "-" piece when that is 2 to 4
// ASCII digits (at least 1), else 1.
std::uint32_t media_variant_sequence(const fs::path& path);
// The text without a trailing "-NN…" number (two or more digits); empty pieces dropped.
std::string strip_variant_sequence_suffix(std::string_view text);
VariantLabel narration_variant_label_from_path(const fs::path& path);
VariantLabel final_video_label_from_path(const fs::path& path);

// Where a narration in `voice` (and optional style) goes beside the recording; not yet
// made unique.
fs::path studio_narration_path_for_voice(const fs::path& recording, std::string_view voice,
                                         std::optional<std::string_view> style = std::nullopt);
// Where the final video made with `narration` goes beside the recording; not yet made
// unique.
fs::path final_video_path_for_narration(const fs::path& recording, const fs::path& narration);

// One recording's item (sequence left at 0: the listing numbers them).
AudioEnhancementItem audio_enhancement_item(const fs::path& video, std::string name,
                                            std::string modified_at);

// Every recording in the recordings folder, newest first, numbered oldest = 1.
Result<std::vector<AudioEnhancementItem>> list_audio_enhancement_items();
// The same for any folder (the recordings folder is one).
Result<std::vector<AudioEnhancementItem>> list_audio_enhancement_items_in(const fs::path& folder);

// Whether modification time `a` is later than `b`: decimal seconds compared as numbers,
// so a nine-digit time is older than a ten-digit one; "" is older than anything.
bool modified_after(std::string_view a, std::string_view b);

} // namespace lumivane::studio
