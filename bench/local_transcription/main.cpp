// Speech to Text of a 10-minute take on this computer (PocketSphinx) beside the speech
// service's path through the loopback stand-in: wall time, this process's CPU time and
// the real-time factor (CPU seconds per second of take; the recogniser runs on one
// thread), and the share of the spoken words the local transcript has right.
//
//   bench_local_transcription [minutes=10]
#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/key_store.hpp"
#include "recording/library.hpp"
#include "studio/local_transcription.hpp"
#include "studio/transcript.hpp"
#include "support/fake_speech_service.hpp"
#include "support/festival_take.hpp"
#include "support/temp_home.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lumivane;
using namespace lumivane::studio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// KeyStore whose has flag chooses between no saved key, where read fails with a message, and a
// fixed key string. save and clear succeed without storing anything.
class Keys final : public platform::KeyStore {
  public:
    explicit Keys(bool has) : has_(has) {}
    bool has_key() override { return has_; }
    Status save(std::string_view) override { return {}; }
    Status clear() override { return {}; }
    Result<std::string> read() override {
        if (!has_)
            return fail(std::string("No narration key is saved on this computer."));
        return std::string("sk-bench-0123456789abcdef");
    }
    platform::KeyStoreTexts texts() const override { return {}; }

  private:
    bool has_;
};

// Setup steps call this: on failure it prints the message and exits with status 2. The message is
// built even when ok is true.
void must(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what.c_str());
        std::exit(2);
    }
}

// Sums user and system time for who, in seconds. Main passes RUSAGE_SELF, so child processes are
// not counted.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Five sentences spoken once per loop of the take. The reference transcript repeats them once per
// full loop.
const char* kParagraph = "The meeting starts at nine in the morning.\n"
                         "Please open the file and read the first page.\n"
                         "We will look at the new report next week.\n"
                         "Our team will talk about the plan for the next year.\n"
                         "Click the button at the top of the window to save your work.\n";

} // namespace

int main(int argc, char** argv) {
    int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
    must(minutes > 0, "minutes must be positive");
    const double seconds = minutes * 60.0;
    test::TempHome home;
    auto work = files::TempDir::create("lumivane-bench-stt-");
    must(bool(work), "no temp dir");
    fs::path wav = work->path() / "paragraph.wav";
    // An empty result from festival_wav is taken as success.
    must(test::festival_wav(wav, kParagraph).empty(), "text2wave failed");
    fs::path folder = recording::ensure_recordings_dir().value() / "bench-take";
    fs::create_directories(folder);
    fs::path take = folder / "recording.webm";
    std::printf("writing a %d-minute take (Festival's voice, looped)...\n", minutes);
    // Writes a gray 160x90 video at 5 fps with the paragraph's wav looped without end
    // (-stream_loop -1), and -t cuts the take to minutes*60 seconds.
    auto made = process::run({"ffmpeg",       "-v",
                              "error",        "-y",
                              "-f",           "lavfi",
                              "-i",           "color=c=gray:size=160x90:rate=5",
                              "-stream_loop", "-1",
                              "-i",           wav.string(),
                              "-af",          "apad=pad_dur=1",
                              "-t",           std::to_string(seconds),
                              "-c:v",         "libvpx",
                              "-b:v",         "50k",
                              "-c:a",         "libopus",
                              take.string()});
    must(made && made->success(), "ffmpeg could not write the take");
    // How many times the paragraph is heard, for the word score.
    double paragraph_seconds = media::media_duration_seconds(wav).value_or(1.0);
    std::string reference;
    for (double t = 0; t + paragraph_seconds <= seconds; t += paragraph_seconds)
        reference += kParagraph;

    // Local: extraction, decoding and recognition, as Speech to Text runs them.
    Keys none(false);
    double cpu0 = cpu_seconds(RUSAGE_SELF);
    auto start = Clock::now();
    // Called with a key store that reports no key and a default ServiceConfig. The CPU figure is
    // this process's only, not that of any child it waits for.
    auto local = prepare_recording_narration(none, ServiceConfig{}, take, json::object());
    double local_wall = std::chrono::duration<double>(Clock::now() - start).count();
    double local_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    // Checking local before calling error() means error() is called only on failure.
    must(bool(local), local ? "" : local.error());

    // The recogniser alone, on the already decoded samples.
    auto samples = read_speech_samples(local->audio_path).value();
    auto recogniser = LocalRecogniser::open().value();
    cpu0 = cpu_seconds(RUSAGE_SELF);
    start = Clock::now();
    auto alone = recogniser.transcribe(samples);
    double alone_wall = std::chrono::duration<double>(Clock::now() - start).count();
    double alone_cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
    must(bool(alone), "recogniser failed");

    // The service's path: extraction and upload to the loopback stand-in.
    test::FakeSpeechService fake;
    fake.answer_json(R"({"text":"Stand-in transcript."})");
    ServiceConfig config;
    config.base_url = fake.base_url();
    Keys key(true);
    start = Clock::now();
    auto service = prepare_recording_narration(key, config, take, json::object());
    double service_wall = std::chrono::duration<double>(Clock::now() - start).count();
    must(bool(service), service ? "" : service.error());

    double load[3] = {0, 0, 0};
    // All three load averages are required, otherwise the run exits with status 2.
    must(getloadavg(load, 3) == 3, "no load average");
    std::printf("take                         : %.0f s (%d min), load %.1f %.1f %.1f\n", seconds,
                minutes, load[0], load[1], load[2]);
    std::printf("local Speech to Text (all)   : %8.1f s wall, %8.1f s CPU (this process)\n",
                local_wall, local_cpu);
    std::printf("  recogniser alone           : %8.1f s wall, %8.1f s CPU\n", alone_wall,
                alone_cpu);
    // CPU seconds per second of take. For example, 150 s of CPU on a 600 s take is 0.250x.
    std::printf("  real-time factor (CPU)     : %8.3f x  (goal: at most 0.5 x on one core)\n",
                alone_cpu / seconds);
    std::printf("  real-time factor (wall)    : %8.3f x  (busy machine)\n", local_wall / seconds);
    // words_right's fraction is scaled to a percentage.
    std::printf("  words right                : %8.1f %%\n",
                100.0 * test::words_right(reference, local->transcript));
    std::printf("service path (loopback)      : %8.1f s wall (extraction and upload)\n",
                service_wall);
    return 0;
}
