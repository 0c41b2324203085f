#pragma once
// The phone-remote HTTP/1.1 server: one listener and one thread, which reads the
// requests of many connections at once and answers each as soon as it is complete.
#include "core/result.hpp"
#include "core/unique_fd.hpp"
#include "remote/deck_import.hpp"
#include "remote/prompt_state.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumivane::platform {
class EventSink;
}

namespace lumivane::remote {

// Drives the presentation program directly: command "NEXT"/"PREV", target application.
using SlideNavigator = std::function<Status(const std::string& command, const std::string& target)>;

inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::size_t kMaxHead = 131072;
inline constexpr std::uint64_t kMaxBody = 52428800;
inline constexpr std::uint16_t kRemotePort = 49369;
// Connections held open at once from one peer address, and in all. A peer over its share
// is refused at once; when all are taken, the oldest one still sending its head goes.
inline constexpr std::size_t kMaxConnectionsPerPeer = 32;
inline constexpr std::size_t kMaxConnections = 256;

// What the request handler reaches.
struct ServerContext {
    RemoteState* state = nullptr;
    const StatusCell* status = nullptr;
    platform::EventSink* events = nullptr;
    DeckConverter convert;
    SlideNavigator navigate;
    // Runs uploads off the server thread (start_server makes one); without it an upload
    // is converted while the request waits.
    std::shared_ptr<DeckImports> imports;
};

// Time a connection may take. One stalled client must not hold the one server thread:
// its head has to arrive within `head`, each body read must make progress within
// `body_idle` and the whole body within `body_total`; writes give up after `write`.
struct Limits {
    std::chrono::milliseconds head{5000};
    std::chrono::milliseconds body_idle{15000};
    std::chrono::milliseconds body_total{300000};
    std::chrono::milliseconds write{15000};
};

struct Response {
    Response() = default;
    Response(std::string status_line, std::string type, std::string text)
        : status(std::move(status_line)), content_type(std::move(type)), body(std::move(text)) {}
    std::string status;       // "200 OK"
    std::string content_type; // "text/plain; charset=utf-8"
    std::string body;
    // Header lines ("Name: value\r\n" each) added after the fixed ones; only answers
    // to requests that asked for them carry any.
    std::string extra_headers;
    // An answer that is not ready yet: called once with a function that sends the real
    // answer (from any thread) and closes the connection. The server thread moves on.
    std::function<void(std::function<void(Response)> send)> deferred;
};

// ---- request parsing (pure) ----

// Position just after the first CR LF CR LF, or nullopt.
std::optional<std::size_t> head_end(std::string_view buffer);

// Body length from the head's Content-Length lines: nullopt = no readable line (no body).
std::optional<std::uint64_t> content_length(std::string_view head);

// Unsigned decimal with one optional leading "+"; nullopt when not such a number.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The request line's target, its path ("/" when missing) cut at "?", and its query.
struct RequestLine {
    std::string target;
    std::string path;
};
RequestLine parse_request_line(std::string_view head);

// Path after removing the "/r/{token}" prefix (when a status with that token exists).
std::string effective_path(std::string_view path, const RemoteServerStatus* status);

// Whether the request carries the token in its path prefix or as a "token" query item.
bool token_accepted(const RequestLine& line, const RemoteServerStatus* status);

// The X-File-Name header's decoded name, "deck.pdf" when missing or undecodable.
std::string upload_file_name(std::string_view head);

// Slide number from a path "/slide/{n}[.png]"; nullopt when not a number.
std::optional<std::uint64_t> slide_number(std::string_view path);

// Full response bytes: the fixed head followed by the body.
std::string response_bytes(const Response& response);

// Answers one complete request (head text and body bytes).
Response handle_request(const ServerContext& ctx, std::string_view head, std::string_view body);

// Whether a request's body is read at all: only an upload that carries the token needs
// its body; every other request is answered from its head, its body left unread.
bool body_wanted(const ServerContext& ctx, std::string_view head);

// One request read as its bytes arrive.
class RequestReader {
  public:
    enum class State { Head, Body, Done, Drop };
    // Hands over newly arrived bytes. Once the head is complete, `wants_body(head)` says
    // whether the body is read (true) or the request is done at once (false).
    template <typename F> State feed(std::string_view bytes, F&& wants_body) {
        if (state_ == State::Head) {
            buffer_.append(bytes);
            std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
            auto found = std::string_view(buffer_).substr(from).find("\r\n\r\n");
            scanned_ = buffer_.size();
            if (found == std::string_view::npos) {
                if (buffer_.size() > kMaxHead)
                    state_ = State::Drop;
                return state_;
            }
            std::size_t end = from + found + 4;
            if (end > kMaxHead)
                return state_ = State::Drop;
            head_ = head_text(std::string_view(buffer_).substr(0, end));
            std::uint64_t length = content_length(head_).value_or(0);
            if (length > kMaxBody)
                return state_ = State::Drop;
            if (length == 0 || !wants_body(std::string_view(head_))) {
                buffer_.clear();
                return state_ = State::Done;
            }
            length_ = std::size_t(length);
            body_ = buffer_.substr(end, length_);
            buffer_.clear();
            return state_ = body_.size() >= length_ ? State::Done : State::Body;
        }
        if (state_ == State::Body) {
            body_.append(bytes.substr(0, length_ - body_.size()));
            if (body_.size() >= length_)
                state_ = State::Done;
        }
        return state_;
    }
    // The peer closed: an unfinished head is dropped, an unfinished body ends there.
    State end_of_input() {
        if (state_ == State::Head)
            state_ = State::Drop;
        else if (state_ == State::Body)
            state_ = State::Done;
        return state_;
    }
    State state() const { return state_; }
    const std::string& head() const { return head_; }
    const std::string& body() const { return body_; }

  private:
    static std::string head_text(std::string_view bytes);
    State state_ = State::Head;
    std::string buffer_, head_, body_;
    std::size_t scanned_ = 0, length_ = 0;
};

// One request from a blocking or non-blocking socket, read with the limits' deadlines;
// nullopt means "close without an answer" (oversized, unfinished, timed out). With a
// context, a body is read only when body_wanted says so.
struct ReadOutcome {
    std::string head;
    std::string body;
};
std::optional<ReadOutcome> read_request(int fd, const Limits& limits,
                                        const ServerContext* ctx = nullptr);

// ---- the server ----

struct ServerOptions {
    std::string host = "0.0.0.0";
    std::uint16_t port = kRemotePort;
    Limits limits;
    // LAN address text for the phone URL (and the fallback token); default probe when empty.
    std::function<std::string()> lan_address;
    // Token source; reads /dev/urandom when empty. nullopt = randomness unavailable.
    std::function<std::optional<std::string>()> random_bytes;
};

class Server {
  public:
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    std::uint16_t port() const { return port_; }
    // Stops accepting, closes every connection and joins the thread. A server meant to
    // run for the life of the process is simply never destroyed.
    void stop();

    // Answers that arrive from other threads (deck uploads), and the stop signal.
    struct Mailbox;

  private:
    friend struct StartResult start_server(ServerContext ctx, const ServerOptions& options);
    Server() = default;
    void run();
    UniqueFd listener_;
    std::shared_ptr<Mailbox> mailbox_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    ServerContext ctx_;
    Limits limits_;
    std::thread thread_;
};

struct StartResult {
    RemoteServerStatus status;
    std::unique_ptr<Server> server; // null when not running
};

// Binds host:port (any free port when that fails), makes the token and the phone URL,
// and starts the server thread.
StartResult start_server(ServerContext ctx, const ServerOptions& options = {});

// The token: 24 random bytes, or the digest of "{pid}:{lan}:{nanos}", as URL-safe Base64.
std::string make_token(const std::optional<std::string>& random24, const std::string& lan_address);

} // namespace lumivane::remote
