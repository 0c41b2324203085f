#pragma once
// The phone-remote HTTP/1.1 server: one listener and one thread, which reads the
// requests of many connections at once and answers each as soon as it is complete.
// Request parsing, the token check and the routes have headers of their own
// (http_request, http_token, http_routes); this one brings them all.
#include "core/unique_fd.hpp"
#include "remote/http_request.hpp"
#include "remote/http_routes.hpp"
#include "remote/http_token.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lumivane::remote {

inline constexpr std::uint16_t kRemotePort = 49369;
// Connections held open at once from one peer address, and in all. A peer over its share
// is refused at once; when all are taken, the oldest one still sending its head goes.
inline constexpr std::size_t kMaxConnectionsPerPeer = 32;
inline constexpr std::size_t kMaxConnections = 256;

// Time a connection may take. One stalled client must not hold the one server thread:
// its head has to arrive within `head`, each body read must make progress within
// `body_idle` and the whole body within `body_total`; writes give up after `write`.
struct Limits {
    std::chrono::milliseconds head{5000};
    std::chrono::milliseconds body_idle{15000};
    std::chrono::milliseconds body_total{300000};
    std::chrono::milliseconds write{15000};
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
    // The port of the last run, tried before `port` (0: none).
    std::uint16_t kept_port = 0;
    // The token of the last run, used again when it has the form of one (else a new one
    // is made).
    std::string kept_token;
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

// Binds host:kept_port, else host:port, else any free port; takes the kept token or
// makes one, the phone URL, and starts the server thread.
StartResult start_server(ServerContext ctx, const ServerOptions& options = {});

} // namespace lumivane::remote
