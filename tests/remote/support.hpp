/*
 * Test helpers for the phone-remote server. Plain blocking loopback sockets send one raw HTTP
 * request and read until the server closes. parse_answer splits the bytes into status line,
 * headers and body, and get/post build the requests. ServerHarness starts a real server on a free
 * port, wired to its own RemoteState, StatusCell, RecordingSink and a navigate callback that
 * records each call, so a test sends requests with ask() and checks what reached the desktop side.
 * make_pdf and convert_with_pdftoppm supply decks, and the converter runs the pdftoppm program.
 */
#pragma once
// Shared pieces of the phone-remote tests: a loopback client, a server harness, a
// generated PDF and a deck converter that runs the real pdftoppm.
#include "core/files.hpp"
#include "core/process.hpp"
#include "platform/event_sink.hpp"
#include "remote/http_server.hpp"
#include "support/pdf_writer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumivane::test {

inline int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // If the connect fails, the socket is closed and -1 is returned; round_trip turns that into
    // "<connect failed>".
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a send to a peer that has already closed return an error instead of
        // raising SIGPIPE, which would end the whole test process. Partial sends loop; an error or
        // a zero return stops the loop and leaves the rest unsent.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data.remove_prefix(std::size_t(n));
    }
}

// Reads until the peer closes (or the time runs out); everything received.
inline std::string read_to_end(int fd, int timeout_ms = 10000) {
    std::string out;
    char buf[65536];
    // One deadline covers the whole read, not each recv. Each poll waits only for the time left,
    // so a server that trickles bytes still ends the read after 10000 ms in total.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or error ends the read with whatever has arrived; recv returning 0 (peer
        // closed) is the normal end.
        if (::poll(&p, 1, int(left)) <= 0)
            break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, std::size_t(n));
    }
    return out;
}

// Whether the peer ends the connection (close or reset) within the time, having sent
// nothing; false when it answered or kept the connection open.
inline bool dropped_without_answer(int fd, int timeout_ms = 9000) {
    pollfd p{fd, POLLIN, 0};
    // Nothing readable within the time means the connection is still open, so the answer is false.
    if (::poll(&p, 1, timeout_ms) <= 0)
        return false;
    char c;
    // A readable socket where recv returns 0 or an error means close or reset. Reading one byte
    // means the server answered, which gives false.
    return ::recv(fd, &c, 1, 0) <= 0;
}

// One request over a fresh connection; the raw answer ("" when closed without one).
inline std::string round_trip(std::uint16_t port, std::string_view request,
                              bool half_close = false) {
    int fd = connect_loopback(port);
    if (fd < 0)
        return "<connect failed>";
    send_all(fd, request);
    // Shutting only the write side lets the server see the end of the request while the answer can
    // still be read.
    if (half_close)
        ::shutdown(fd, SHUT_WR);
    std::string out = read_to_end(fd);
    ::close(fd);
    return out;
}

// head keeps the status line and headers, including the closing blank line. headers is keyed by
// the exact name as sent, and a repeated header keeps only its last value, so tests search the raw
// text to check duplicates.
struct HttpAnswer {
    std::string status_line;
    std::map<std::string, std::string> headers;
    std::string head;
    std::string body;
};

inline HttpAnswer parse_answer(const std::string& raw) {
    HttpAnswer a;
    auto end = raw.find("\r\n\r\n");
    // With no blank line every field stays empty, so a status comparison against "" fails rather
    // than crashing.
    if (end == std::string::npos)
        return a;
    a.head = raw.substr(0, end + 4);
    a.body = raw.substr(end + 4);
    std::string_view rest(a.head);
    auto line_end = rest.find("\r\n");
    a.status_line = std::string(rest.substr(0, line_end));
    rest.remove_prefix(line_end + 2);
    while (!rest.empty()) {
        line_end = rest.find("\r\n");
        std::string_view line = rest.substr(0, line_end);
        rest.remove_prefix(line_end + 2);
        if (line.empty())
            break;
        // The name ends at the first ": "; the value keeps any later colons unchanged.
        auto colon = line.find(": ");
        a.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    }
    return a;
}

inline std::string get(const std::string& target, const std::string& extra_headers = "") {
    // The request ends with the blank line, so each header in extra_headers must carry its own
    // trailing \r\n.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra_headers + "\r\n";
}

inline std::string post(const std::string& target, std::string_view body,
                        const std::string& extra_headers = "") {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra_headers + "\r\n" + std::string(body);
}

// A PDF with `pages` small pages (72 x 54 pt), each filled with a different grey.
inline std::string make_pdf(int pages) {
    std::vector<PdfPage> list;
    for (int i = 0; i < pages; ++i) {
        char grey[16];
        // The grey runs from 0.00 on the first page to 1.00 on the last, and a single page gets
        // 0.50. For pages = 3 the greys are 0.00, 0.50, 1.00 and the rectangle widths 8, 14, 20,
        // so no two pages render alike.
        std::snprintf(grey, sizeof grey, "%.2f", pages > 1 ? double(i) / (pages - 1) : 0.5);
        list.push_back(
            {72, 54, std::string(grey) + " g 0 0 " + std::to_string(8 + 6 * i) + " 54 re f"});
    }
    return pdf_document(list);
}

// Renders a PDF with the real pdftoppm, one PNG per page in page order.
inline Result<std::vector<std::string>> convert_with_pdftoppm(std::string_view pdf) {
    auto dir = files::TempDir::create("lumivane-test-deck-");
    if (!dir)
        return fail(dir.error());
    auto input = dir->path() / "deck.pdf";
    if (auto w = files::write_atomic(input, pdf); !w)
        return fail(w.error());
    // pdftoppm renders at 180 dpi and writes one PNG per page, named from the "slide" prefix, into
    // the temporary directory.
    auto out = process::run(
        {"pdftoppm", "-png", "-r", "180", input.string(), (dir->path() / "slide").string()});
    if (!out)
        return fail("Could not run pdftoppm: " + out.error());
    if (!out->success()) {
        std::string err = out->error_text();
        return fail(err.empty() ? "pdftoppm could not render the PDF." : err);
    }
    std::vector<std::pair<long, std::filesystem::path>> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir->path())) {
        if (entry.path().extension() != ".png")
            continue;
        std::string stem = entry.path().stem().string();
        // The page number is taken after the last '-' of the stem and sorted as a number. The
        // result does not depend on directory order, and "slide-10" comes after "slide-9".
        found.emplace_back(std::stol(stem.substr(stem.rfind('-') + 1)), entry.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> slides;
    for (const auto& [n, path] : found) {
        auto data = files::read(path);
        if (!data)
            return fail(data.error());
        slides.push_back(std::move(*data));
    }
    if (slides.empty())
        return fail("The PDF did not produce any slide images.");
    return slides;
}

// Events the server sends to "the desktop".
struct RecordingSink : platform::EventSink {
    // emit is called from server threads, so this lock guards commands. on_command runs under the
    // same lock for every event, not only remote commands.
    std::mutex mutex;
    std::vector<std::string> commands;
    std::function<void(const std::string&)> on_command;
    void emit(const std::string& event, const json& payload,
              const std::optional<std::string>&) override {
        std::lock_guard lock(mutex);
        if (event == "lumivane://remote-command")
            commands.push_back(payload.get<std::string>());
        if (on_command)
            on_command(payload.get<std::string>());
    }
    // Returns a copy, so the test can look at it while the server keeps emitting.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return commands;
    }
};

// A real server on 127.0.0.1 (any free port) with its own state and status cell.
struct ServerHarness {
    remote::RemoteState state;
    remote::StatusCell cell;
    RecordingSink sink;
    bool with_sink = true;
    // Defaults to the real pdftoppm converter; a test may replace it before sending uploads.
    std::function<Result<std::vector<std::string>>(std::string_view)> convert =
        convert_with_pdftoppm;
    // A converter that reports progress; used instead of `convert` when set.
    remote::DeckConverter convert_reporting;
    std::mutex nav_mutex;
    std::vector<std::string> navigations;
    // Returned by every navigate call; the test sets it to choose success or failure.
    Status navigate_result;
    remote::RemoteServerStatus status;
    std::unique_ptr<remote::Server> server;

    explicit ServerHarness(bool sink_connected = true, remote::Limits limits = {})
        : with_sink(sink_connected) {
        remote::ServerContext ctx;
        ctx.state = &state;
        ctx.status = &cell;
        // A harness built without a sink hands the server no event target, as when no desktop is
        // listening.
        ctx.events = with_sink ? &sink : nullptr;
        // The callbacks capture this, so they rely on the harness fields. server is declared last,
        // so it is stopped in the destructor and destroyed before the fields it uses.
        ctx.convert = [this](std::string_view pdf, const remote::DeckProgress& progress) {
            return convert_reporting ? convert_reporting(pdf, progress) : convert(pdf);
        };
        ctx.navigate = [this](const std::string& command, const std::string& target) -> Status {
            std::lock_guard lock(nav_mutex);
            navigations.push_back(command + " " + target);
            return navigate_result;
        };
        remote::ServerOptions options;
        options.host = "127.0.0.1";
        // Port 0 lets the system pick a free port; port() reports the one chosen.
        options.port = 0;
        options.limits = limits;
        options.lan_address = [] { return std::string("127.0.0.1"); };
        auto started = remote::start_server(std::move(ctx), options);
        status = started.status;
        server = std::move(started.server);
        cell.set(status);
    }
    ~ServerHarness() {
        if (server)
            server->stop();
    }
    // Returns 0 when the server did not start, so every ask() then gets "<connect failed>".
    std::uint16_t port() const { return server ? server->port() : 0; }
    // Every route sits under the token from the start status.
    std::string prefix() const { return "/r/" + status.token; }
    std::string ask(const std::string& request, bool half_close = false) {
        return round_trip(port(), request, half_close);
    }
};

} // namespace lumivane::test
