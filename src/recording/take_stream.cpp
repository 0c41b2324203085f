#include "recording/take_stream.hpp"

#include "core/files.hpp"

#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace lumivane::recording {

namespace {

// Creating a take and looking for leftovers exclude each other within the process, so a
// take that has just been created (and is not locked yet) is never taken for a leftover.
std::mutex& scan_mutex() {
    static std::mutex m;
    return m;
}

constexpr std::size_t kRandomChars = 6;

std::string iso_now() {
    auto now = std::chrono::system_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    std::time_t secs = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return text;
}

// The safe file name a take will be saved under (the same rule as save_recording).
std::string take_file_name(std::string_view file_name) {
    std::string safe = safe_file_component(file_name);
    if (safe.empty())
        safe = "lumivane-recording.webm";
    if (!safe.ends_with(".webm"))
        safe += ".webm";
    return safe;
}

// The file name an in-progress take was started for; nullopt when `name` is not one.
std::optional<std::string> stream_file_name(const std::string& name) {
    if (!name.starts_with(kTakeStreamPrefix) || name.ends_with(".json"))
        return std::nullopt;
    std::size_t at = kTakeStreamPrefix.size();
    if (name.size() <= at + kRandomChars + 1 || name[at + kRandomChars] != '-')
        return std::nullopt;
    return name.substr(at + kRandomChars + 1);
}

// "lumivane-product-tour-2026-12-10T23-20-19-123Z.webm" → its recording mode and start.
std::pair<std::string, std::optional<std::int64_t>> mode_and_start(const std::string& name) {
    std::string mode = name.starts_with("lumivane-product-tour-") ? "tour" : "stage";
    auto dash = name.find("-20");
    if (dash == std::string::npos)
        return {mode, std::nullopt};
    int y, mo, d, h, mi, s, ms;
    if (std::sscanf(name.c_str() + dash + 1, "%4d-%2d-%2dT%2d-%2d-%2d-%3dZ", &y, &mo, &d, &h, &mi,
                    &s, &ms) != 7)
        return {mode, std::nullopt};
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return {mode, std::int64_t(timegm(&tm)) * 1000 + ms};
}

// The timeline of a recovered take from the metadata its leftover was started with. A
// field of the wrong type there is read as missing.
json recovered_timeline(json metadata, const std::string& name, std::int64_t duration_ms,
                        const RecordingSaveResult& saved, const std::string& remux_error) {
    auto [mode, started] = mode_and_start(name);
    auto fill = [&](const char* key, bool (json::*right_type)() const noexcept, json value) {
        auto it = metadata.find(key);
        if (it != metadata.end() && ((*it).*right_type)())
            return;
        if (value.is_null())
            metadata.erase(key);
        else
            metadata[key] = std::move(value);
    };
    fill("version", &json::is_number, 1);
    fill("app", &json::is_string, "LumiVane");
    fill("recordingMode", &json::is_string, mode);
    fill("startedAtEpochMs", &json::is_number, started ? json(*started) : json());
    fill("guidedCleanTake", &json::is_boolean, false);
    fill("guidedSourceRecordingPath", &json::is_string, "");
    metadata["savedAt"] = iso_now();
    metadata["durationMs"] = duration_ms;
    json events = json::array();
    if (auto it = metadata.find("events"); it != metadata.end() && it->is_array())
        events = std::move(*it);
    std::int64_t page = 0;
    if (auto it = metadata.find("pageIndex");
        it != metadata.end() && (it->is_number_unsigned() || it->is_number_integer()) &&
        it->get<std::int64_t>() >= 0)
        page = it->get<std::int64_t>();
    json stop = json::object();
    stop["type"] = "recording-stop";
    stop["label"] = "Recovered after LumiVane stopped unexpectedly";
    stop["atMs"] = duration_ms;
    stop["pageIndex"] = page;
    stop["promptViewMode"] = "prompt";
    stop["detail"] = json::object({{"reason", "recovered"}});
    events.push_back(std::move(stop));
    metadata["events"] = std::move(events);
    metadata["recordingPath"] = saved.path;
    metadata["recordingFolderPath"] = saved.folder_path;
    metadata["recovered"] = true;
    if (!remux_error.empty())
        metadata["recoveredRemuxError"] = remux_error;
    return metadata;
}

} // namespace

fs::path take_stream_metadata_path(const fs::path& take) {
    return fs::path(take.string() + ".json");
}

Result<std::unique_ptr<TakeStream>> TakeStream::begin(std::string_view file_name,
                                                      const json& metadata) {
    fs::path dir = TRY(ensure_recordings_dir());
    std::string name = take_file_name(file_name);
    std::lock_guard guard(scan_mutex());
    std::string suffix = "-" + name;
    std::string tmpl =
        (dir / (std::string(kTakeStreamPrefix) + std::string(kRandomChars, 'X') + suffix)).string();
    UniqueFd fd(::mkostemps(tmpl.data(), int(suffix.size()), O_CLOEXEC));
    if (!fd)
        return fail("Could not save recording: " + files::os_error(errno));
    // Held for as long as the take is written: a later start of LumiVane (or another
    // instance) leaves a locked take alone. A take that cannot be locked could be taken
    // for a leftover while it is recorded, so it is not started.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        std::string error = files::os_error(errno);
        std::error_code ec;
        fs::remove(tmpl, ec);
        return fail("Could not save recording: " + error);
    }
    std::unique_ptr<TakeStream> stream(new TakeStream(fs::path(tmpl), name, std::move(fd)));
    if (metadata.is_object())
        (void)files::write_atomic(take_stream_metadata_path(stream->path_),
                                  jsonio::pretty(metadata));
    return stream;
}

TakeStream::~TakeStream() = default;

Status TakeStream::append(std::string_view chunk, std::optional<std::uint64_t> expected_offset) {
    if (!fd_ || finished_)
        return fail("Could not save recording: the recording has already been saved.");
    if (expected_offset && *expected_offset != size_)
        return fail("Could not save recording: a piece arrived out of order (at " +
                    std::to_string(*expected_offset) + ", expected " + std::to_string(size_) +
                    ").");
    if (auto w = files::write_all(fd_.get(), chunk); !w) {
        // Keep the take whole up to the last chunk that was written completely.
        if (::ftruncate(fd_.get(), off_t(size_)) == 0)
            ::lseek(fd_.get(), off_t(size_), SEEK_SET);
        return fail("Could not save recording: " + w.error());
    }
    size_ += chunk.size();
    return {};
}

Result<FinishedTake> TakeStream::finish() {
    if (finished_)
        return fail("Could not save recording: the recording has already been saved.");
    // The file stays open (and locked) until it has been moved, so a look for
    // leftovers never takes it meanwhile.
    std::error_code ec;
    if (size_ == 0) {
        fs::remove(path_, ec);
        fs::remove(take_stream_metadata_path(path_), ec);
        fd_.reset();
        finished_ = true;
        return EmptyTake{};
    }
    auto saved = save_recording_as(file_name_, size_, [this](const fs::path& video) {
        return files::move_exclusive(path_, video);
    });
    if (!saved)
        return fail(saved.error()); // still in progress on disk: a later start recovers it
    fs::remove(take_stream_metadata_path(path_), ec);
    fd_.reset();
    finished_ = true;
    return *saved;
}

namespace {

std::optional<double> number_in(std::string_view text) {
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::vector<std::string_view> csv_fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (true) {
        auto comma = line.find(',');
        out.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos)
            return out;
        line.remove_prefix(comma + 1);
    }
}

// The sound's end, in seconds.
double sound_end(const std::vector<TakePacket>& audio) {
    return audio.empty() ? 0 : audio.back().start + audio.back().length;
}

} // namespace

Result<TakeTracks> read_take_tracks(const fs::path& video, const media::Tools& tools) {
    std::vector<std::string> argv{tools.ffprobe_program(), "-v", "error"};
    auto input = TRY(media::input_arguments(video));
    argv.insert(argv.end(), input.begin(), input.end());
    argv.insert(argv.end(),
                {"-show_entries",
                 "stream=index,codec_type:packet=stream_index,pts,pts_time,duration_time", "-of",
                 "csv"});
    auto run = process::run(argv, media::tool_options());
    if (!run)
        return fail("Could not start FFprobe: " + run.error());
    if (!run->success())
        return fail("FFprobe could not read the take's packets: " + run->error_text());
    // "stream,{index},{type}" for each stream, then "packet,{stream},{pts},{seconds},{length}"
    // (N/A where a value is missing, side data after them).
    std::optional<long> video_index, audio_index;
    std::vector<std::pair<long, TakePacket>> packets;
    std::string_view out = run->out;
    while (!out.empty()) {
        auto newline = out.find('\n');
        std::string_view line = out.substr(0, newline);
        out = newline == std::string_view::npos ? std::string_view() : out.substr(newline + 1);
        auto fields = csv_fields(line);
        if (fields.size() >= 3 && fields[0] == "stream") {
            auto index = number_in(fields[1]);
            if (!index)
                continue;
            if (fields[2] == "video" && !video_index)
                video_index = long(*index);
            if (fields[2] == "audio" && !audio_index)
                audio_index = long(*index);
        } else if (fields.size() >= 5 && fields[0] == "packet") {
            auto index = number_in(fields[1]);
            auto pts = number_in(fields[2]);
            auto start = number_in(fields[3]);
            if (!index || !pts || !start)
                continue;
            double length = number_in(fields[4]).value_or(0);
            packets.push_back({long(*index), {std::int64_t(*pts), *start, std::max(0.0, length)}});
        }
    }
    TakeTracks tracks;
    for (auto& [index, packet] : packets) {
        if (video_index && index == *video_index)
            tracks.video.push_back(packet);
        else if (audio_index && index == *audio_index)
            tracks.audio.push_back(packet);
    }
    auto by_start = [](const TakePacket& a, const TakePacket& b) { return a.start < b.start; };
    std::stable_sort(tracks.video.begin(), tracks.video.end(), by_start);
    std::stable_sort(tracks.audio.begin(), tracks.audio.end(), by_start);
    return tracks;
}

SoundPlan plan_take_sound(const TakeTracks& tracks) {
    SoundPlan plan;
    for (const auto& frame : tracks.video)
        plan.picture_end = std::max(plan.picture_end, frame.start + frame.length);
    if (tracks.video.empty() || tracks.audio.empty())
        return plan;
    // The gaps in the sound before the picture's end, and where the sound reaches. The
    // take's time starts at 0 with its first frame and sound.
    auto scan_gaps = [&] {
        double reached = 0;
        for (const auto& packet : tracks.audio) {
            if (packet.start >= plan.picture_end)
                break;
            if (packet.start - reached > kStampRoundingSeconds)
                plan.gaps.push_back({reached, packet.start - reached});
            reached = std::max(reached, packet.start + packet.length);
        }
        return reached;
    };
    scan_gaps();
    double missing = 0;
    for (const auto& gap : plan.gaps)
        missing += gap.seconds;
    if (missing <= kSoundGapSlackSeconds) {
        plan.gaps.clear();
        // Sound past the picture's end: the packets that begin there are left out while
        // that brings the sound's end nearer the picture's.
        std::size_t kept = tracks.audio.size();
        double end = sound_end(tracks.audio);
        while (kept > 1 && std::abs(tracks.audio[kept - 1].start - plan.picture_end) <
                               std::abs(end - plan.picture_end)) {
            --kept;
            end = tracks.audio[kept].start;
        }
        if (kept < tracks.audio.size())
            plan.drop_from = tracks.audio[kept].pts;
        // What is then still missing before the picture's end is filled.
        if (plan.picture_end - end <= kSoundGapSlackSeconds)
            return plan;
        plan.drop_from.reset();
    }
    plan.gaps.clear();
    const double reached = scan_gaps();
    if (plan.picture_end - reached > kStampRoundingSeconds)
        plan.gaps.push_back({reached, plan.picture_end - reached});
    plan.refill = true;
    return plan;
}

Result<SoundPlan> remux_take(const fs::path& video, const media::Tools& tools) {
    fs::path folder = video.parent_path().empty() ? fs::path(".") : video.parent_path();
    // The input format is given, never guessed from the bytes (see media::input_arguments).
    auto input = media::input_arguments(video);
    if (!input)
        return fail("Could not make the recording seekable: " + input.error());
    SoundPlan plan;
    if (auto tracks = read_take_tracks(video, tools))
        plan = plan_take_sound(*tracks);
    else
        return fail("Could not make the recording seekable: " + tracks.error());
    std::string tmpl = (folder / ".remux-XXXXXX.webm").string();
    if (UniqueFd fd(::mkostemps(tmpl.data(), 5, O_CLOEXEC)); !fd)
        return fail("Could not make the recording seekable: " + files::os_error(errno));
    fs::path temp(tmpl);
    // Writes the copy with its sound ending at `end` (seconds) where it is laid out again.
    auto write_copy = [&](double end) {
        std::vector<std::string> argv{tools.ffmpeg_program(),
                                      "-hide_banner",
                                      "-nostdin",
                                      "-loglevel",
                                      "error",
                                      "-y",
                                      "-copyts"};
        argv.insert(argv.end(), input->begin(), input->end());
        argv.insert(argv.end(), {"-map", "0", "-c", "copy"});
        if (plan.refill) {
            // The samples laid out by their timestamps from the take's start (silence in
            // every gap), carried on with silence to the picture's end and cut there. The
            // encoder's priming samples keep their place before 0 rather than pushing the
            // picture on.
            const std::string until = media::seconds_text(end);
            argv.insert(argv.end(),
                        {"-c:a", "libopus", "-b:a", "128k", "-af",
                         "aresample=async=1:min_hard_comp=0.01:first_pts=0,apad=whole_dur=" +
                             until + ",atrim=end=" + until,
                         "-avoid_negative_ts", "disabled"});
        } else if (plan.drop_from) {
            argv.insert(argv.end(), {"-bsf:a", "noise=drop=gte(pts\\," +
                                                   std::to_string(*plan.drop_from) + ")"});
        }
        argv.insert(argv.end(), {"-f", "webm", temp.string()});
        return media::run_long_command(argv, "ffmpeg");
    };
    auto run = write_copy(plan.picture_end);
    if (run && plan.refill) {
        // A file that gives its frames no length has its last frame's length read from the
        // frame rate a reader makes of it, which the new layout of the sound can change: the
        // sound is then carried on over that last frame too.
        if (auto out = read_take_tracks(temp, tools); out && !out->video.empty()) {
            double shown = 0;
            for (const auto& frame : out->video)
                shown = std::max(shown, frame.start + frame.length);
            if (shown - plan.picture_end > kStampRoundingSeconds)
                run = write_copy(shown);
        }
    }
    std::error_code ec;
    if (!run) {
        fs::remove(temp, ec);
        return fail("Could not make the recording seekable: " + run.error());
    }
    auto seconds = media::media_duration_seconds(temp, tools);
    if (!seconds || !(*seconds > 0)) {
        fs::remove(temp, ec);
        return fail("Could not make the recording seekable: the copy has no duration.");
    }
    // The copy keeps the take's own permissions.
    struct stat st {};
    if (::stat(video.c_str(), &st) == 0)
        ::chmod(temp.c_str(), st.st_mode & 07777);
    if (::rename(temp.c_str(), video.c_str()) != 0) {
        std::string error = files::os_error(errno);
        fs::remove(temp, ec);
        return fail("Could not make the recording seekable: " + error);
    }
    return plan;
}

std::vector<Result<RecoveredTake>> recover_take_streams(const media::Tools& tools) {
    std::vector<Result<RecoveredTake>> out;
    // Nothing can be left where no recordings folder is; looking never creates one.
    std::error_code missing;
    if (!fs::is_directory(recordings_dir(), missing))
        return out;
    auto dir = ensure_recordings_dir();
    if (!dir) {
        out.push_back(fail(dir.error()));
        return out;
    }
    std::lock_guard guard(scan_mutex());
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->is_symlink(sec))
            continue;
        if (stream_file_name(it->path().filename().string()))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
        std::string name = *stream_file_name(path.filename().string());
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd)
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) // still being written (or unlockable)
            continue;
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            // Its size is unknown: it is left as it is, never taken for an empty one.
            out.push_back(fail("Could not recover an unfinished recording " +
                               path.filename().string() + ": " + files::os_error(errno)));
            continue;
        }
        fs::path meta_path = take_stream_metadata_path(path);
        if (st.st_size == 0) {
            fs::remove(path, ec);
            fs::remove(meta_path, ec);
            continue;
        }
        auto saved = save_recording_as(name, std::uint64_t(st.st_size), [&](const fs::path& v) {
            return files::move_exclusive(path, v);
        });
        fd.reset();
        if (!saved) {
            out.push_back(fail(saved.error()));
            continue;
        }
        RecoveredTake take{*saved, {}, {}};
        fs::path video = saved->path;
        std::vector<SoundGap> gaps;
        if (auto r = remux_take(video, tools); !r)
            take.remux_error = r.error();
        else
            gaps = r->gaps;

        json metadata = json::object();
        if (auto text = files::read(meta_path)) {
            if (auto parsed = jsonio::parse(*text); parsed && parsed->is_object())
                metadata = std::move(*parsed);
        }
        auto duration = media::media_duration_seconds(video, tools);
        std::int64_t duration_ms = duration ? std::int64_t(*duration * 1000 + 0.5) : 0;
        fs::path timeline = recording_metadata_path(video);
        // The take has been moved already: whatever the leftover's metadata holds, the
        // take gets a timeline and the next leftover is still recovered.
        try {
            metadata = recovered_timeline(std::move(metadata), name, duration_ms, *saved,
                                          take.remux_error);
        } catch (const std::exception&) {
            metadata =
                recovered_timeline(json::object(), name, duration_ms, *saved, take.remux_error);
        }
        if (!gaps.empty())
            log_sound_gaps(metadata, gaps);
        if (auto w = files::write_atomic(timeline, jsonio::pretty(metadata)); w)
            take.metadata_path = timeline.string();
        fs::remove(meta_path, ec);
        out.push_back(std::move(take));
    }
    return out;
}

Result<std::string> TakeStreams::begin(std::string_view file_name, const json& metadata) {
    auto stream = TRY(TakeStream::begin(file_name, metadata));
    std::lock_guard guard(mutex_);
    std::string id = "take-" + std::to_string(next_++);
    streams_[id] =
        Entry{std::shared_ptr<TakeStream>(std::move(stream)), std::make_shared<std::mutex>()};
    return id;
}

Result<std::uint64_t> TakeStreams::append(const std::string& id, std::string_view chunk,
                                          std::optional<std::uint64_t> offset) {
    Entry entry;
    {
        std::lock_guard guard(mutex_);
        auto it = streams_.find(id);
        if (it == streams_.end())
            return fail("Could not save recording: no recording in progress under " + id + ".");
        entry = it->second;
    }
    std::lock_guard guard(*entry.lock);
    TRY(entry.stream->append(chunk, offset));
    return entry.stream->size();
}

Result<RecordingSaveResult> TakeStreams::finish(const std::string& id) {
    Entry entry;
    {
        std::lock_guard guard(mutex_);
        auto it = streams_.find(id);
        if (it == streams_.end())
            return fail("Could not save recording: no recording in progress under " + id + ".");
        entry = it->second;
    }
    std::lock_guard guard(*entry.lock);
    auto finished = entry.stream->finish();
    if (!finished)
        return fail(finished.error());
    {
        std::lock_guard guard2(mutex_);
        streams_.erase(id);
    }
    if (std::holds_alternative<EmptyTake>(*finished))
        return fail(std::string(kRecordingWasEmpty));
    return std::get<RecordingSaveResult>(std::move(*finished));
}

json log_sound_gaps(json& timeline, const std::vector<SoundGap>& gaps) {
    if (!timeline.contains("events") || !timeline["events"].is_array())
        timeline["events"] = json::array();
    auto ms = [](double seconds) { return std::int64_t(std::llround(seconds * 1000)); };
    json list = json::array();
    double total = 0;
    for (const auto& gap : gaps) {
        total += gap.seconds;
        if (list.size() < kSoundGapsListed)
            list.push_back(json::object({{"atMs", ms(gap.at)}, {"ms", ms(gap.seconds)}}));
    }
    json event =
        json::object({{"type", "sound-gaps"},
                      {"label", "Sound missing while recording; silence fills those moments"},
                      {"atMs", ms(gaps.front().at)},
                      {"detail", json::object({{"count", std::int64_t(gaps.size())},
                                               {"totalMs", ms(total)},
                                               {"gaps", list}})}});
    // In time order with the others (after those at the same moment).
    auto& events = timeline["events"];
    const std::int64_t at = event["atMs"].get<std::int64_t>();
    auto later = std::find_if(events.begin(), events.end(), [at](const json& e) {
        auto it = e.is_object() ? e.find("atMs") : e.end();
        return e.is_object() && it != e.end() && it->is_number() && it->get<double>() > double(at);
    });
    events.insert(later, event);
    return event;
}

json to_json(const FinishedRecording& r) {
    json out = to_json(r.saved);
    out["seekable"] = r.seekable;
    out["seekMessage"] = r.seek_message;
    out["metadataPath"] = r.metadata_path;
    out["metadataError"] = r.metadata_error;
    out["soundGaps"] = r.sound_gaps;
    return out;
}

Result<FinishedRecording> finish_recording(TakeStreams& streams, const std::string& id,
                                           const json& metadata, const media::Tools& tools) {
    FinishedRecording out;
    out.saved = TRY(streams.finish(id));
    auto seek = remux_take(out.saved.path, tools);
    out.seekable = bool(seek);
    out.seek_message = seek ? std::string(kReadyToSeek) : seek.error();
    json timeline = metadata.is_object() ? metadata : json::object();
    if (seek && !seek->gaps.empty())
        out.sound_gaps = log_sound_gaps(timeline, seek->gaps);
    timeline["recordingPath"] = out.saved.path;
    timeline["recordingFolderPath"] = out.saved.folder_path;
    if (auto saved = save_recording_metadata(out.saved.path, timeline))
        out.metadata_path = saved->path;
    else
        out.metadata_error = saved.error();
    return out;
}

} // namespace lumivane::recording
