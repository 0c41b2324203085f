// Following the voice: Festival's HTS voice reads a script into a voice-follow session in
// real time (100 ms of sound every 100 ms, as the page sends it). Prints the latency from
// each word's end in the sound to the first "voice-follow-words" event that has it
// (median, p95), and the processor time of the session while it listens.
//
//   bench_voice_follow [repeats=3]
#include "core/json.hpp"
#include "presenting/voice_follow.hpp"
#include "support/festival_take.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using namespace lumivane;
using namespace lumivane::presenting;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kScript =
    "Welcome to the quarterly review of the northern region. Our sales grew by a third "
    "since the spring, and the new stores opened on time. Next we look at the budget for "
    "the coming year. The team wants two more engineers and a bigger test lab. Customers "
    "told us that delivery was too slow in the winter months, so we moved two of the "
    "warehouses closer to the cities. Thank you all for your hard work this quarter.";

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " / " + b + " / " + c;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto speech = test::festival_timed_speech(kScript);
    if (!speech.error.empty() || speech.samples.empty()) {
        std::fprintf(stderr, "no speech: %s\n", speech.error.c_str());
        return 2;
    }
    // The script read `repeats` times with a 2 s pause between readings.
    std::vector<std::int16_t> audio(std::size_t(kVoiceRate), 0);
    std::vector<test::SpokenWord> words;
    for (int r = 0; r < repeats; ++r) {
        const double at = double(audio.size()) / kVoiceRate;
        for (auto w : speech.words) {
            w.start += at;
            w.end += at;
            words.push_back(w);
        }
        audio.insert(audio.end(), speech.samples.begin(), speech.samples.end());
        audio.insert(audio.end(), std::size_t(2 * kVoiceRate), 0);
    }
    const double seconds = double(audio.size()) / kVoiceRate;

    struct Seen {
        Clock::time_point when;
        json words;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    const double cpu_before = cpu_seconds();
    auto session = VoiceFollow::start(test::plain_words(kScript),
                                      [&](std::string_view event, const json& payload) {
                                          if (event != kVoiceWordsEvent)
                                              return;
                                          std::lock_guard lock(mutex);
                                          seen.push_back({Clock::now(), payload.at("words")});
                                      });
    if (!session) {
        std::fprintf(stderr, "%s\n", session.error().c_str());
        return 2;
    }
    // Real time: 100 ms of sound at each 100 ms tick from the start.
    constexpr std::size_t kPiece = kVoiceRate / 10;
    const Clock::time_point start = Clock::now();
    for (std::size_t at = 0, tick = 1; at < audio.size(); at += kPiece, ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * tick));
        (*session)->push_audio(std::span(audio).subspan(at, std::min(kPiece, audio.size() - at)));
    }
    (*session)->drain();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;

    // A word counts as shown when an event carries it with a start within 300 ms of where
    // it was spoken; its latency runs from its end in the sound (on the feeding clock).
    std::vector<double> latencies;
    for (const auto& w : words) {
        std::optional<Clock::time_point> first;
        for (const auto& s : seen) {
            for (const auto& h : s.words)
                if (h.at("word").get<std::string>() == w.word &&
                    std::abs(h.at("startMs").get<double>() - w.start * 1000) <= 300) {
                    first = s.when;
                    break;
                }
            if (first)
                break;
        }
        if (!first)
            continue;
        const auto spoken_end = start + std::chrono::microseconds(std::llround(w.end * 1e6));
        latencies.push_back(std::chrono::duration<double, std::milli>(*first - spoken_end).count());
    }

    std::printf("sound fed in real time  : %.1f s (%d readings of %zu words)\n", seconds, repeats,
                speech.words.size());
    std::printf("load average            : %s (2 cores shared with other helpers)\n",
                load().c_str());
    std::printf("words shown             : %zu of %zu\n", latencies.size(), words.size());
    std::printf("latency, word end->event: median %.0f ms, p95 %.0f ms, max %.0f ms "
                "(goal: median at most 400 ms)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.95),
                percentile(latencies, 1.0));
    std::printf("processor while listening: %.1f %% of one core (%.2f s CPU over %.1f s, loading "
                "included; goal: at most 50 %%)\n",
                100.0 * cpu / wall, cpu, wall);
    std::printf("audio dropped           : %lld ms\n",
                static_cast<long long>((*session)->dropped_ms()));
    return 0;
}
