/*
 * Runs an HTTP server thread on a loopback port chosen at construction. serve() polls the
 * listening socket, accepts one connection, hands it to handle() and closes it before accepting
 * the next. handle() reads up to the blank line that ends the head, parses the request line and
 * headers, and reads on until Content-Length is met. Then, under the mutex, it logs the request
 * and picks its answer: the responder if one is set, else the front of the script, else a 500.
 * Tests queue answers with answer() or answer_json() before the client calls and read requests()
 * afterwards. stop_ ends the loop and cuts short every wait and delay.
 */
#pragma once
// A loopback stand-in for the speech and text service: a small HTTP/1.1 server on
// 127.0.0.1 that records every request it gets and answers each one with the next
// scripted answer (a 500 once the script runs out), or with what a responder makes of
// the request when one is set. One connection at a time.
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumivane::test {

// One parsed request as handle() recorded it; requests() hands out copies.
struct FakeRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;

    // Returns the first value whose name matches exactly, or an empty string. Pass the name in
    // lower case, because stored names are lower-cased while values keep their case.
    std::string header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name)
                return v;
        return {};
    }
};

// One scripted reply; its fields map directly onto the status line, headers and body that handle()
// writes.
struct FakeAnswer {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "application/json";
    std::string body;
    std::chrono::milliseconds delay{0}; // before answering (the server stops waiting on stop)
    bool cut_short = false;             // promise more body than is sent, then hang up
    std::vector<std::pair<std::string, std::string>> headers = {};
};

class FakeSpeechService {
  public:
    // The listening socket exists before the thread starts, so a client can connect as soon as the
    // constructor returns; the connection waits until serve() accepts it.
    FakeSpeechService() {
        fd_ = listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting stop_ first makes serve(), wait_readable() and any answer delay return within about
    // 50 ms, so join() does not hang. The socket is closed only after the thread is done with it.
    ~FakeSpeechService() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    FakeSpeechService(const FakeSpeechService&) = delete;
    FakeSpeechService& operator=(const FakeSpeechService&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Queued answers are used in order, one per request, across connections.
    void answer(FakeAnswer a) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(a));
    }
    // Builds an answer with zero delay, no extra headers and cut_short off.
    void answer_json(const std::string& body, int status = 200, const std::string& reason = "OK") {
        answer({status, reason, "application/json", body});
    }
    // Answers every request from now on by looking at it (the script is then unused).
    void respond(std::function<FakeAnswer(const FakeRequest&)> responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    // Returns a copy taken under the lock, so a test can read it while the server thread keeps
    // appending.
    std::vector<FakeRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Polls in 50 ms slices so stop_ is seen between them. Returns true once data or a connection
    // is waiting, and false on a poll error or once stop_ is set.
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            int r = poll(&p, 1, 50);
            if (r > 0)
                return true;
            if (r < 0)
                return false;
        }
        return false;
    }

    // A false wait or a failed accept just goes round again, where stop_ is checked once more.
    void serve() {
        while (!stop_) {
            if (!wait_readable(fd_))
                continue;
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            handle(c);
            close(c);
        }
    }

    static std::string lower(std::string s) {
        for (char& ch : s)
            if (ch >= 'A' && ch <= 'Z')
                ch = char(ch - 'A' + 'a');
        return s;
    }

    // Each recv adds up to 64 KiB, and the search for the end of the head runs over everything
    // read so far, so a head split across reads is still found.
    void handle(int c) {
        std::string data;
        char buffer[65536];
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (!wait_readable(c))
                return;
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            data.append(buffer, std::size_t(n));
        }
        FakeRequest request;
        std::string head = data.substr(0, head_end);
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto sp1 = first.find(' ');
        auto sp2 = first.find(' ', sp1 + 1);
        request.method = first.substr(0, sp1);
        request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t length = 0;
        // Header lines start after the request line's CRLF. If there is no CRLF, the head is only
        // the request line and there are no headers.
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto end = head.find("\r\n", pos);
            if (end == std::string::npos)
                end = head.size();
            std::string line = head.substr(pos, end - pos);
            auto colon = line.find(':');
            // A line without a colon becomes a header whose name is the whole line and whose value
            // is empty.
            std::string name = lower(line.substr(0, colon));
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            // Content-Length is the only header that steers parsing. Without it, the body is
            // whatever arrived together with the head.
            if (name == "content-length")
                length = std::stoul(value);
            request.headers.emplace_back(name, value);
            pos = end + 2;
        }
        // Body bytes that came in the same reads as the head are kept, and the loop below reads
        // until the body reaches Content-Length.
        request.body = data.substr(head_end + 4);
        while (request.body.size() < length) {
            if (!wait_readable(c))
                return;
            ssize_t n = recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.body.append(buffer, std::size_t(n));
        }
        // The default used when there is no responder and the script is empty.
        FakeAnswer a{500, "Internal Server Error", "text/plain", "no scripted answer"};
        {
            // Logging the request and choosing the answer happen in one locked step, so each
            // logged request lines up with the answer taken for it.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            if (responder_) {
                a = responder_(request);
            } else if (!script_.empty()) {
                a = std::move(script_.front());
                script_.pop_front();
            }
        }
        // The delay is slept in 20 ms steps, so a stop during it skips the answer entirely. For
        // example, a 2 s delay ends within about 20 ms of destruction.
        auto until = std::chrono::steady_clock::now() + a.delay;
        while (!stop_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (stop_)
            return;
        std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + a.reason + "\r\n";
        if (!a.content_type.empty())
            out += "Content-Type: " + a.content_type + "\r\n";
        for (const auto& [n, v] : a.headers)
            out += n + ": " + v + "\r\n";
        // With cut_short, the header promises 1000 more bytes than the body holds; a 10-byte body
        // is sent with Content-Length 1010, and the connection then closes.
        out += "Content-Length: " + std::to_string(a.body.size() + (a.cut_short ? 1000 : 0)) +
               "\r\nConnection: close\r\n\r\n" + a.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            // MSG_NOSIGNAL stops a client that has already hung up from raising SIGPIPE. After a
            // partial send the loop sends the rest.
            ssize_t n = send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += std::size_t(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    // Written by the destructor and read by the server thread, so it is atomic.
    std::atomic<bool> stop_{false};
    // Guards script_, responder_ and requests_; it is mutable so the const requests() can lock it.
    mutable std::mutex mutex_;
    std::deque<FakeAnswer> script_;
    std::function<FakeAnswer(const FakeRequest&)> responder_;
    std::vector<FakeRequest> requests_;
    std::thread thread_;
};

} // namespace lumivane::test
