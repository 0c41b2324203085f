// Phone-remote server figures, side by side in one run:
//  1. "/state" requests per second and p99 latency under wrk (Connection: close,
//     8 connections) against nginx (one worker) serving the same JSON body from a file.
//  2. Phone Next -> desktop page changed -> phone sees the new page, with the phone
//     pages' 700 ms poll, and the server's own part of that trip.
// All traffic stays on 127.0.0.1.
#include "remote/support.hpp"

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <regex>
#include <thread>

using namespace lumivane;
using namespace lumivane::remote;
using namespace lumivane::test;
using Clock = std::chrono::steady_clock;

namespace {

struct WrkFigures {
    double rps = 0;
    double p99_ms = 0;
    double p50_ms = 0;
    double p90_ms = 0;
    long errors = 0;
    std::string raw;
};

double to_ms(const std::string& value, const std::string& unit) {
    double v = std::stod(value);
    if (unit == "us")
        return v / 1000;
    if (unit == "s")
        return v * 1000;
    if (unit == "m")
        return v * 60000;
    return v;
}

WrkFigures run_wrk(const std::string& url, int seconds) {
    WrkFigures f;
    auto out = process::run(
        {"wrk",
         std::getenv("WRK_THREADS") ? std::string("-t") + std::getenv("WRK_THREADS")
                                    : std::string("-t2"),
         std::getenv("WRK_CONNECTIONS") ? std::string("-c") + std::getenv("WRK_CONNECTIONS")
                                        : std::string("-c8"),
         "-d" + std::to_string(seconds) + "s", "--latency", "-H", "Connection: close", url});
    if (!out) {
        f.raw = out.error();
        return f;
    }
    f.raw = out->out + out->err;
    std::smatch m;
    if (std::regex_search(f.raw, m, std::regex(R"(Requests/sec:\s+([0-9.]+))")))
        f.rps = std::stod(m[1]);
    if (std::regex_search(f.raw, m, std::regex(R"(\n\s+99%\s+([0-9.]+)(us|ms|s|m)\b)")))
        f.p99_ms = to_ms(m[1], m[2]);
    if (std::regex_search(f.raw, m, std::regex(R"(\n\s+50%\s+([0-9.]+)(us|ms|s|m)\b)")))
        f.p50_ms = to_ms(m[1], m[2]);
    if (std::regex_search(f.raw, m, std::regex(R"(\n\s+90%\s+([0-9.]+)(us|ms|s|m)\b)")))
        f.p90_ms = to_ms(m[1], m[2]);
    if (std::regex_search(
            f.raw, m,
            std::regex(R"(Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+))")))
        f.errors = std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    if (std::regex_search(f.raw, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))")))
        f.errors += std::stol(m[1]);
    return f;
}

std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

// A second client beside wrk: `connections` threads, each doing connect, request,
// read to the end, close, for `seconds`; every request's time from connect to the last
// byte. It reads the same way the phone pages' browsers do (one request a connection).
struct ClientFigures {
    double rps = 0, p50_ms = 0, p99_ms = 0, max_ms = 0;
    long failures = 0;
};

ClientFigures run_closing_clients(std::uint16_t port, const std::string& request, int connections,
                                  int seconds) {
    std::vector<std::vector<double>> per(static_cast<std::size_t>(connections));
    std::atomic<long> failures = 0;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&, c] {
            while (Clock::now() < until) {
                auto t0 = Clock::now();
                std::string answer = round_trip(port, request);
                if (answer.rfind("HTTP/1.1 200", 0) != 0)
                    ++failures;
                per[std::size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        });
    for (auto& t : threads)
        t.join();
    std::vector<double> all;
    for (auto& v : per)
        all.insert(all.end(), v.begin(), v.end());
    ClientFigures f;
    f.rps = double(all.size()) / seconds;
    f.p50_ms = percentile(all, 0.5);
    f.p99_ms = percentile(all, 0.99);
    f.max_ms = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    f.failures = failures;
    return f;
}

PromptUpdate realistic_prompt() {
    PromptUpdate u;
    for (int i = 0; i < 12; ++i) {
        std::string page;
        for (int line = 0; line < 8; ++line)
            page += "Welcome everyone, this is line " + std::to_string(line) + " of slide " +
                    std::to_string(i + 1) + ".\n";
        u.pages.push_back(page);
        u.notes.push_back("Speaker notes for slide " + std::to_string(i + 1) +
                          ": pause, smile, click.");
        u.titles.push_back("Slide title " + std::to_string(i + 1));
        u.cues.push_back("cue " + std::to_string(i + 1));
    }
    u.page_index = 3;
    u.wpm = 150;
    u.scroll_seconds = 24.5;
    return u;
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

std::uint64_t page_of(const std::string& raw) {
    auto a = parse_answer(raw);
    try {
        return json::parse(a.body)["pageIndex"].get<std::uint64_t>();
    } catch (...) {
        return UINT64_MAX;
    }
}

} // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    int trips = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    int desktop_ms = argc > 3 ? std::max(0, std::atoi(argv[3])) : 40;

    ServerHarness h;
    if (!h.status.running) {
        std::fprintf(stderr, "server did not start: %s\n", h.status.message.c_str());
        return 1;
    }
    if (auto s = h.state.update_prompt(realistic_prompt()); !s) {
        std::fprintf(stderr, "could not set the prompt: %s\n", s.error().c_str());
        return 1;
    }
    std::string body = parse_answer(h.ask(get(h.prefix() + "/state"))).body;

    // ---- 1. wrk against the server and against nginx ----
    auto dir = files::TempDir::create("lumivane-bench-nginx-");
    if (!dir)
        return 1;
    if (auto w = files::write_atomic(dir->path() / "state.json", body); !w) {
        std::fprintf(stderr, "could not write the nginx answer: %s\n", w.error().c_str());
        return 1;
    }
    std::filesystem::create_directories(dir->path() / "logs");
    std::uint16_t nginx_port = free_port();
    std::string conf =
        "user root;\nworker_processes 1;\ndaemon off;\npid " +
        (dir->path() / "nginx.pid").string() + ";\nerror_log " +
        (dir->path() / "logs/error.log").string() +
        ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n"
        " client_body_temp_path " +
        dir->path().string() +
        ";\n"
        " server {\n  listen 127.0.0.1:" +
        std::to_string(nginx_port) +
        ";\n  keepalive_timeout 0;\n  location = /state {\n   default_type \"application/json; "
        "charset=utf-8\";\n"
        "   add_header Cache-Control no-store;\n   add_header Access-Control-Allow-Origin *;\n"
        "   alias " +
        (dir->path() / "state.json").string() + ";\n  }\n }\n}\n";
    if (auto w = files::write_atomic(dir->path() / "nginx.conf", conf); !w) {
        std::fprintf(stderr, "could not write the nginx configuration: %s\n", w.error().c_str());
        return 1;
    }
    process::Options quiet;
    quiet.capture = false;
    auto nginx = process::Child::start(
        {"nginx", "-p", dir->path().string(), "-c", (dir->path() / "nginx.conf").string()}, quiet);
    if (!nginx) {
        std::fprintf(stderr, "could not start nginx: %s\n", nginx.error().c_str());
        return 1;
    }
    std::string nginx_body;
    for (int i = 0; i < 50 && nginx_body.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        nginx_body = parse_answer(round_trip(nginx_port, get("/state"))).body;
    }
    std::printf("state body: %zu bytes (nginx serves the same bytes: %s)\n", body.size(),
                nginx_body == body ? "yes" : "NO");

    std::string ours_url = "http://127.0.0.1:" + std::to_string(h.port()) + h.prefix() + "/state";
    std::string nginx_url = "http://127.0.0.1:" + std::to_string(nginx_port) + "/state";
    std::vector<WrkFigures> ours, theirs;
    for (int round = 0; round < 3; ++round) {
        ours.push_back(run_wrk(ours_url, seconds));
        theirs.push_back(run_wrk(nginx_url, seconds));
    }
    // The same comparison with the bench's own closing client, 8 connections.
    std::vector<ClientFigures> ours_own, theirs_own;
    for (int round = 0; round < 3; ++round) {
        ours_own.push_back(run_closing_clients(
            h.port(), get(h.prefix() + "/state", "Connection: close\r\n"), 8, seconds));
        theirs_own.push_back(
            run_closing_clients(nginx_port, get("/state", "Connection: close\r\n"), 8, seconds));
    }
    ::kill(nginx->pid(), SIGQUIT);
    nginx->wait_for(std::chrono::seconds(5));
    auto summary = [](const char* who, const std::vector<WrkFigures>& runs) {
        std::vector<double> rps, p99, p50, p90;
        long errors = 0;
        for (const auto& r : runs) {
            rps.push_back(r.rps);
            p99.push_back(r.p99_ms);
            p50.push_back(r.p50_ms);
            p90.push_back(r.p90_ms);
            errors += r.errors;
        }
        std::printf(
            "  %-16s %9.0f req/s   p50 %6.3f ms   p90 %6.3f ms   p99 %6.3f ms   errors %ld   "
            "(median of %zu runs)\n",
            who, median(rps), median(p50), median(p90), median(p99), errors, runs.size());
        return std::pair{median(rps), median(p99)};
    };
    std::printf("\n/state under wrk -t2 -c8 -d%ds, Connection: close\n", seconds);
    auto [our_rps, our_p99] = summary("LumiVane server", ours);
    auto [their_rps, their_p99] = summary("nginx (1 worker)", theirs);
    if (our_rps == 0 || their_rps == 0)
        std::printf("wrk output:\n%s\n%s\n", ours[0].raw.c_str(), theirs[0].raw.c_str());
    std::printf("  throughput ratio %.2fx nginx (goal >= 1.0x); p99 %.3f ms (goal < 5 ms)\n",
                their_rps > 0 ? our_rps / their_rps : 0.0, our_p99);

    auto own_summary = [](const char* who, const std::vector<ClientFigures>& runs) {
        std::vector<double> rps, p50, p99, mx;
        long failures = 0;
        for (const auto& r : runs) {
            rps.push_back(r.rps);
            p50.push_back(r.p50_ms);
            p99.push_back(r.p99_ms);
            mx.push_back(r.max_ms);
            failures += r.failures;
        }
        std::printf(
            "  %-16s %9.0f req/s   p50 %6.3f ms   p99 %6.3f ms   max %7.3f ms   failures %ld   "
            "(median of %zu runs)\n",
            who, median(rps), median(p50), median(p99), median(mx), failures, runs.size());
        return median(p99);
    };
    std::printf("\n/state under the bench's own client, 8 connections, one request each, %ds\n",
                seconds);
    double own_p99 = own_summary("LumiVane server", ours_own);
    own_summary("nginx (1 worker)", theirs_own);
    std::printf("  p99 %.3f ms (goal < 5 ms)\n", own_p99);

    // ---- 2. Phone Next -> desktop -> phone ----
    // The desktop (the main frontend) receives the command event, changes its page and
    // pushes its prompt state back after `desktop_ms`; the phone follows the Remote page:
    // it polls every 700 ms and once right after each command answer.
    h.sink.on_command = [&](const std::string& command) {
        std::thread([&, command] {
            std::this_thread::sleep_for(std::chrono::milliseconds(desktop_ms));
            auto s = h.state.snapshot();
            PromptUpdate u = realistic_prompt();
            u.page_index = command == "NEXT" ? s.page_index + 1 : s.page_index - 1;
            if (auto pushed = h.state.update_prompt(u); !pushed)
                std::fprintf(stderr, "the desktop could not push its prompt: %s\n",
                             pushed.error().c_str());
        }).detach();
    };
    std::vector<double> trip_ms, command_ms, state_ms;
    std::mt19937 rng(7);
    const std::string state_req = get(h.prefix() + "/state");
    for (int t = 0; t < trips; ++t) {
        if (auto s = h.state.update_prompt(realistic_prompt()); !s) { // page 3 again
            std::fprintf(stderr, "could not set the prompt: %s\n", s.error().c_str());
            return 1;
        }
        // The phone's poll timer runs with its own phase.
        auto phase = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 699)(rng));
        auto timer_start = Clock::now() - phase;
        auto clicked = Clock::now();
        std::string answer = h.ask(post(h.prefix() + "/command/NEXT", ""));
        command_ms.push_back(ms_since(clicked));
        std::uint64_t target = 4;
        // Immediate poll after the command answer.
        auto s0 = Clock::now();
        bool seen = page_of(h.ask(state_req)) == target;
        state_ms.push_back(ms_since(s0));
        std::int64_t tick = 1;
        while (!seen) {
            auto next_tick = timer_start + std::chrono::milliseconds(700 * tick++);
            if (next_tick <= Clock::now())
                continue;
            std::this_thread::sleep_until(next_tick);
            auto s = Clock::now();
            seen = page_of(h.ask(state_req)) == target;
            state_ms.push_back(ms_since(s));
        }
        trip_ms.push_back(ms_since(clicked));
        std::this_thread::sleep_for(std::chrono::milliseconds(desktop_ms + 20));
    }
    std::printf("\nPhone Next -> desktop page changed -> phone sees it (%d trips, desktop answers "
                "in %d ms, 700 ms poll)\n",
                trips, desktop_ms);
    std::printf("  end to end     median %7.1f ms   p90 %7.1f ms   (goal: median < 1000 ms)\n",
                median(trip_ms), percentile(trip_ms, 0.9));
    std::printf("  server's part  command route median %.3f ms, state route median %.3f ms, sum "
                "%.3f ms (goal < 2 ms)\n",
                median(command_ms), median(state_ms), median(command_ms) + median(state_ms));
    return 0;
}
