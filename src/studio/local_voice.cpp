/*
 * Turns text into an MP3 spoken by one of two voices on this computer. espeak-ng speech comes from
 * the system read-aloud object. Festival speech comes from text2wave with the HTS voice and a
 * speed factor derived from the wanted words per minute. Either way, the WAV bytes go through
 * encode_clip, which has ffmpeg trim the lead-in silence and encode MP3 in a throwaway folder. The
 * other functions map the voice enum to its menu value, file token, name and label, and check
 * whether Festival is installed.
 */
#include "studio/local_voice.hpp"

#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"

#include <cmath>
#include <system_error>

namespace lumivane::studio {

namespace {

constexpr std::string_view kFestivalVoiceFolder =
    "/usr/share/festival/voices/us/cmu_us_slt_arctic_hts";

// A speed factor as Scheme reads it ("1.111"), written from whole numbers so that the
// process's locale cannot turn the point into a comma.
std::string speed_factor(std::uint32_t rate) {
    // The rate over the voice's own pace, in thousandths: rate 200 gives 200 * 1000 / 180 =
    // 1111.1, rounded to 1111 and written "1.111"; rate 80 gives 444, written "0.444".
    long thousandths = std::lround(double(rate) * 1000.0 / kFestivalWordsPerMinute);
    std::string fraction = std::to_string(thousandths % 1000);
    // Pads the remainder to three digits, so 1005 thousandths reads "1.005" and not "1.5".
    fraction.insert(0, 3 - fraction.size(), '0');
    return std::to_string(thousandths / 1000) + "." + fraction;
}

// text2wave reads the words from the text file (its last argument, a path in the run's
// own folder). The HTS voice takes its speed from the synthesis engine's "-r" option, not
// from Festival's Duration_Stretch, which it leaves unused.
std::vector<std::string> festival_arguments(const std::string& program, std::string_view,
                                            std::uint32_t rate, const std::string& audio,
                                            const std::string& text) {
    // The second -eval appends the speed factor to hts_engine_params as a "-r" entry; the words
    // arrive only through the final file argument.
    return {program,
            "-eval",
            "(voice_cmu_us_slt_arctic_hts)",
            "-eval",
            "(set! hts_engine_params (append hts_engine_params (list (list \"-r\" " +
                speed_factor(rate) + "))))",
            "-o",
            audio,
            text};
}

void remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// WAV bytes to MP3 without the silence before the first word.
Result<std::string> encode_clip(std::string_view wav, std::string_view tool,
                                const LocalVoiceTools& tools) {
    std::error_code ec;
    // Every return after the folder exists goes through `done`, so the folder and both files are
    // removed on success and on failure alike.
    auto folder = platform::create_speech_folder(fs::temp_directory_path(ec));
    if (!folder)
        return fail("Could not prepare the studio voice folder: " + folder.error());
    const fs::path in = *folder / "speech.wav";
    const fs::path out = *folder / "speech.mp3";
    auto done = [&](Result<std::string> r) {
        remove_folder(*folder);
        return r;
    };
    if (auto w = files::write_atomic(in, wav); !w)
        return done(fail("Could not prepare the studio voice clip: " + w.error()));
    media::Tools media_tools;
    media_tools.ffmpeg = tools.ffmpeg;
    std::vector<std::string> argv{media_tools.ffmpeg_program(), "-y"};
    auto input = media::input_arguments(in);
    if (!input)
        return done(fail(input.error()));
    argv.insert(argv.end(), input->begin(), input->end());
    // silenceremove with start_periods=1 cuts only the stretch before the first sound above -50
    // dB; pauses later in the clip stay.
    argv.insert(argv.end(), {"-af", "silenceremove=start_periods=1:start_threshold=-50dB",
                             "-codec:a", "libmp3lame", "-b:a", "192k", "-f", "mp3", out.string()});
    if (auto r = media::run_command(argv, "FFmpeg studio voice encoding"); !r)
        return done(fail(r.error()));
    auto bytes = files::read(out);
    if (!bytes)
        return done(fail("Could not read the studio voice clip: " + bytes.error()));
    // An empty MP3 is reported as the tool speaking nothing, under the tool's name.
    if (bytes->empty())
        return done(fail(std::string(tool) + " spoke nothing for this segment."));
    return done(std::move(*bytes));
}

} // namespace

std::optional<LocalVoice> local_voice_from_selection(std::string_view selection) {
    if (selection == kEspeakSelection)
        return LocalVoice::Espeak;
    if (selection == kFestivalSelection)
        return LocalVoice::Festival;
    return std::nullopt;
}

std::string_view local_voice_selection(LocalVoice voice) {
    // Any voice other than Festival yields the espeak-ng value, here and in the three mappings
    // below.
    return voice == LocalVoice::Festival ? kFestivalSelection : kEspeakSelection;
}

std::string_view local_voice_file_token(LocalVoice voice) {
    return voice == LocalVoice::Festival ? "festival" : "espeak";
}

std::string_view local_voice_name(LocalVoice voice) {
    return voice == LocalVoice::Festival ? "Festival" : "espeak-ng";
}

std::string_view local_voice_label(LocalVoice voice) {
    return voice == LocalVoice::Festival ? "On this computer: Festival (US female, HTS)"
                                         : "On this computer: espeak-ng";
}

bool festival_installed() {
    std::error_code ec;
    // Needs both the voice folder and a text2wave on PATH; an error while checking the folder
    // counts as not installed.
    if (!fs::is_directory(kFestivalVoiceFolder, ec))
        return false;
    return process::find_on_path("text2wave").has_value();
}

LocalVoice default_local_voice() {
    return festival_installed() ? LocalVoice::Festival : LocalVoice::Espeak;
}

Result<std::string> synthesize_local_voice_mp3(LocalVoice voice, platform::SystemSpeech* system,
                                               std::string_view text, std::uint32_t rate,
                                               const LocalVoiceTools& tools) {
    // espeak-ng needs the system voice object; without one, the call fails rather than switching
    // to Festival.
    if (voice == LocalVoice::Espeak) {
        if (!system)
            return fail(std::string("The voice on this computer (espeak-ng) is not available."));
        auto audio = TRY(system->synthesize(text, rate, ""));
        return encode_clip(audio.data, "espeak-ng", tools);
    }
    auto wav = TRY(platform::run_speech_tool(
        {"Festival", festival_arguments, tools.text2wave, "speech.wav"}, text, rate, ""));
    return encode_clip(wav, "Festival", tools);
}

} // namespace lumivane::studio
