// Voicing a 12-segment narration against a loopback speech service that answers every
// request after a fixed delay (as a remote service does), with segments voiced side by
// side against the same work done one segment after another. Each round starts from an
// empty clip folder, so every segment is requested.
//
//   bench_narration [rounds=3] [service delay ms=600]
#include "core/files.hpp"
#include "core/process.hpp"
#include "media/tools.hpp"
#include "recording/library.hpp"
#include "studio/narration.hpp"
#include "studio/side_by_side.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace lumivane;
using namespace lumivane::studio;

namespace {

// Answers every connection on its own thread: reads the request, waits, sends the clip.
class DelayedService {
  public:
    DelayedService(std::string clip, std::chrono::milliseconds delay)
        : clip_(std::move(clip)), delay_(delay) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 64);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                // Each connection gets its own detached thread, so the delays of requests made
                // side by side overlap instead of queuing.
                std::thread([this, c] { answer(c); }).detach();
            }
        });
    }
    // Shutting the socket down before closing it makes a blocked accept4 return an error, which
    // ends the accept loop so join() can return.
    ~DelayedService() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Counts every request over all rounds and both modes.
    int requests() const { return requests_; }

  private:
    // Reads until the blank line ending the headers has arrived, plus Content-Length body bytes.
    // With no Content-Length, length stays 0 and reading stops at the headers. A closed or failing
    // socket ends the read early, and the clip is still sent.
    void answer(int c) {
        std::string data;
        char buffer[65536];
        std::size_t length = 0, head = std::string::npos;
        while (head == std::string::npos || data.size() < head + 4 + length) {
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            data.append(buffer, std::size_t(n));
            if (head == std::string::npos && (head = data.find("\r\n\r\n")) != std::string::npos) {
                std::string lower = data.substr(0, head);
                // Lowercasing the header block lets any casing of Content-Length match. The 15
                // skipped characters are "content-length:", and stoul skips the space after them,
                // so "content-length: 230" gives 230.
                std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
                auto at = lower.find("content-length:");
                if (at != std::string::npos)
                    length = std::stoul(lower.substr(at + 15));
            }
        }
        // Counted once the request is read, before the delay.
        ++requests_;
        std::this_thread::sleep_for(delay_);
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " +
                          std::to_string(clip_.size()) + "\r\nConnection: close\r\n\r\n" + clip_;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL makes a write to a peer that has closed return an error instead of
            // raising SIGPIPE.
            ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        close(c);
    }

    std::string clip_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// espeak-ng writes a wav, and ffmpeg turns it into a 24 kHz mono 64 kbit/s MP3. If either tool
// fails, the bench exits with 2.
std::string make_clip(const fs::path& dir) {
    fs::path wav = dir / "clip.wav", mp3 = dir / "clip.mp3";
    auto s = process::run({"espeak-ng", "-v", "en-us", "-w", wav.string(),
                           "Open the billing settings and choose the yearly plan."});
    auto r = process::run({"ffmpeg", "-v", "error", "-y", "-i", wav.string(), "-ar", "24000", "-ac",
                           "1", "-c:a", "libmp3lame", "-b:a", "64k", mp3.string()});
    if (!s || !s->success() || !r || !r->success()) {
        std::fprintf(stderr, "could not make the clip (espeak-ng, ffmpeg)\n");
        std::exit(2);
    }
    return files::read(mp3).value();
}

// Takes the upper middle value for even counts: {1,2,3,4} gives 3. rounds is at least 1, so v is
// never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    int delay = argc > 2 ? std::max(0, std::atoi(argv[2])) : 600;
    auto dir = files::TempDir::create("lumivane-bench-narration-").value();
    DelayedService service(make_clip(dir.path()), std::chrono::milliseconds(delay));

    fs::path take = dir.path() / "recording_bench" / "rough-video.webm";
    fs::create_directories(take.parent_path());
    std::vector<TimedNarrationSegment> segments;
    // Twelve back-to-back 5 s segments: segment index 3 spans 15 to 20 s.
    for (std::size_t i = 0; i < 12; ++i)
        segments.push_back({"Segment " + std::to_string(i + 1) + " words for the voice.", i,
                            double(i) * 5, double(i + 1) * 5, 116, 450, 12});

    // Returns the wall seconds of one voicing. threads is passed through as given: main uses 0 for
    // side by side and 1 for one after another.
    auto run = [&](unsigned threads) {
        fs::remove_all(clip_cache_folder(take));
        NarrationVoicing voicing;
        voicing.recording = take;
        voicing.config.base_url = service.url();
        voicing.key = "sk-bench";
        voicing.voice = "coral";
        voicing.threads = threads;
        auto start = std::chrono::steady_clock::now();
        auto r = synthesize_timed_narration(voicing, segments, dir.path() / "voice.mp3");
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!r) {
            std::fprintf(stderr, "voicing failed: %s\n", r.error().c_str());
            std::exit(1);
        }
        return s;
    };

    std::vector<double> apart, one_by_one;
    // The two modes alternate within each round, so each pair runs under similar machine load.
    for (int i = 0; i < rounds; ++i) {
        apart.push_back(run(0));
        one_by_one.push_back(run(1));
    }
    std::printf("12 segments, service answers after %d ms, %u threads side by side\n", delay,
                side_by_side_threads());
    std::printf("side by side:     median %.2f s\n", median(apart));
    std::printf("one after another: median %.2f s\n", median(one_by_one));
    // Below 1 means side by side was faster. requests is the total over all runs, for example 3
    // rounds × 2 runs × 12 = 72 when every segment is requested.
    std::printf("ratio: %.2fx (%d requests)\n", median(apart) / median(one_by_one),
                service.requests());
    return 0;
}
