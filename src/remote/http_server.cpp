/*
 * Serves the phone remote over POSIX sockets. start_server binds an IPv4 listener, makes the token
 * and URL, and starts one thread in Server::run. That thread is a poll loop that owns every
 * connection: it accepts, feeds arriving bytes to each connection's RequestReader, and calls
 * handle_request once the request is complete. It then writes the answer and lingers until the
 * client closes. Answers deferred to other threads return through the Mailbox, whose pipe wakes
 * the poll. read_request reads one request from a single socket by waiting, under the same limits.
 */
#include "remote/http_server.hpp"

#include "core/files.hpp"
#include "remote/discovery.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

namespace lumivane::remote {

namespace {

using Clock = std::chrono::steady_clock;

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for the socket to become readable; false on time-out or error.
bool wait_readable(int fd, Clock::time_point deadline) {
    // Polls in slices of at most 60 s so the int time-out cannot overflow. A slice that ends empty
    // just recomputes the time left, and EINTR retries.
    while (true) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (r > 0)
            return true;
        if (r == 0)
            continue;
        if (errno != EINTR)
            return false;
    }
}

// One read of at most a chunk without waiting; >0 bytes, 0 closed, -1 error, -2 nothing yet.
ssize_t read_chunk(int fd, char* buf) {
    while (true) {
        // MSG_DONTWAIT keeps this from blocking whatever the socket's mode, so read_request waits
        // only through poll, under its own deadline.
        ssize_t n = ::recv(fd, buf, kReadChunk, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        return -1;
    }
}

// Reads a chunk, waiting until `deadline` when nothing is there yet; -3 on time-out.
ssize_t read_chunk_until(int fd, char* buf, Clock::time_point deadline) {
    while (true) {
        ssize_t n = read_chunk(fd, buf);
        // Only "nothing yet" leads to a wait. The deadline is fixed, so repeated empty wake-ups
        // cannot stretch it.
        if (n != -2)
            return n;
        if (!wait_readable(fd, deadline))
            return -3;
    }
}

std::string address_text(const sockaddr_in& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(addr.sin_port));
}

UniqueFd bind_listener(const std::string& host, std::uint16_t port, int& err) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        err = errno;
        return fd;
    }
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // The host must be a dotted IPv4 literal; anything else fails with EINVAL. err is set only on
    // failure, when an empty UniqueFd is returned.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        err = EINVAL;
        return {};
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 128) != 0) {
        err = errno;
        return {};
    }
    return fd;
}

} // namespace

std::optional<ReadOutcome> read_request(int fd, const Limits& limits, const ServerContext* ctx) {
    RequestReader reader;
    // With no context, every body is read.
    auto wants = [ctx](std::string_view head) { return !ctx || body_wanted(*ctx, head); };
    char chunk[kReadChunk];
    // The head must be complete within limits.head of the start. Once in the body, each chunk must
    // arrive within body_idle, and the whole body within body_total of when its reading began.
    // Errors and time-outs give nullopt.
    auto head_deadline = Clock::now() + limits.head;
    Clock::time_point body_deadline{};
    while (true) {
        auto deadline = head_deadline;
        if (reader.state() == RequestReader::State::Body)
            deadline = std::min(Clock::now() + limits.body_idle, body_deadline);
        ssize_t n = read_chunk_until(fd, chunk, deadline);
        RequestReader::State state;
        // A close during the body ends it with what has arrived; a close during the head drops the
        // request.
        if (n == 0)
            state = reader.end_of_input();
        else if (n < 0)
            return std::nullopt;
        else
            state = reader.feed(std::string_view(chunk, std::size_t(n)), wants);
        if (state == RequestReader::State::Drop)
            return std::nullopt;
        if (state == RequestReader::State::Done)
            return ReadOutcome{reader.head(), reader.body()};
        // The body clock starts only once, on the first turn in Body state.
        if (state == RequestReader::State::Body && body_deadline == Clock::time_point{})
            body_deadline = Clock::now() + limits.body_total;
    }
}

// Filled from any thread and emptied by the server thread: answers are queued under the mutex, and
// one byte on the non-blocking pipe wakes the poll. If the pipe is full, its read end is already
// readable, so ignoring the write result loses no wake-up.
struct Server::Mailbox {
    UniqueFd wake_read, wake_write;
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Response>> answers;
    void post(std::uint64_t id, Response response) {
        {
            std::lock_guard lock(mutex);
            answers.emplace_back(id, std::move(response));
        }
        wake();
    }
    void wake() {
        char c = 1;
        [[maybe_unused]] auto n = ::write(wake_write.get(), &c, 1);
    }
};

StartResult start_server(ServerContext ctx, const ServerOptions& options) {
    StartResult result;
    int err = 0;
    UniqueFd listener;
    // Tries the kept port, then the configured one, then port 0 for any free port. err keeps the
    // last failure, and getsockname reads back the port actually bound.
    if (options.kept_port != 0)
        listener = bind_listener(options.host, options.kept_port, err);
    if (!listener)
        listener = bind_listener(options.host, options.port, err);
    if (!listener)
        listener = bind_listener(options.host, 0, err);
    if (!listener) {
        result.status.message = "Could not start phone remote server: " + files::os_error(err);
        return result;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const int fd = listener.get();
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        int e = errno;
        result.status.message = "Could not read phone remote server address: " + files::os_error(e);
        return result;
    }
    std::string lan = options.lan_address ? options.lan_address() : lan_address();
    // A kept token is reused when it is valid token text; otherwise one is made from fresh random
    // bytes and the LAN address.
    std::string token =
        is_token_text(options.kept_token)
            ? options.kept_token
            : make_token(options.random_bytes ? options.random_bytes() : read_urandom(), lan);

    auto server = std::unique_ptr<Server>(new Server());
    server->listener_ = std::move(listener);
    server->mailbox_ = std::make_shared<Server::Mailbox>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int e = errno;
        result.status.message = "Could not start phone remote server: " + files::os_error(e);
        return result;
    }
    server->mailbox_->wake_read.reset(wake[0]);
    server->mailbox_->wake_write.reset(wake[1]);
    server->port_ = ntohs(local.sin_port);
    // Uploads are converted off the server thread whenever state and converter exist and no
    // DeckImports was given.
    if (!ctx.imports && ctx.state && ctx.convert)
        ctx.imports = std::make_shared<DeckImports>(*ctx.state, ctx.convert, ctx.keep_deck);
    server->ctx_ = std::move(ctx);
    server->limits_ = options.limits;
    set_nonblocking(fd);
    // Hand over a connection only once its first bytes have arrived: browsers pre-connect,
    // and a connection that never speaks then costs nothing here.
    int defer_seconds =
        static_cast<int>(std::max<long long>(1, options.limits.head.count() / 1000));
    // The defer time is the head limit in whole seconds, at least 1: 2500 ms gives 2 and 300 ms
    // gives 1.
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    try {
        // The thread holds a raw pointer; the destructor's stop joins the thread before the Server
        // goes.
        server->thread_ = std::thread([s = server.get()] { s->run(); });
    } catch (const std::exception& e) {
        result.status.message = std::string("Could not start phone remote server: ") + e.what();
        return result; // the Server's destructor closes the listener
    }

    result.status.running = true;
    result.status.url = "http://" + lan + ":" + std::to_string(server->port_) + "/r/" + token + "/";
    result.status.bindAddr = address_text(local);
    result.status.token = token;
    result.status.port = server->port_;
    result.status.message =
        "Phone remote server is running. Open this URL on a phone on the same Wi-Fi or hotspot.";
    result.server = std::move(server);
    return result;
}

namespace {

// How long an answered connection is read from (and what arrives thrown away) before it
// is closed: closing with unread bytes would reset the connection and could destroy the
// answer in flight.
constexpr auto kLinger = std::chrono::milliseconds(2000);
// Reads per connection per turn, so one fast sender cannot hold the thread.
constexpr int kReadsPerTurn = 16;

// Phases run in order: Reading until the reader is Done, Waiting only for a deferred answer,
// Writing, then Lingering after the write side is shut. progress is the last time bytes moved, and
// it sets the idle deadlines.
struct Connection {
    enum class Phase { Reading, Waiting, Writing, Lingering };
    UniqueFd fd;
    std::uint32_t peer = 0;
    // Whether the connection counts toward its peer's share: an answered one no longer
    // does (it only waits for the client to close, for at most kLinger).
    bool counted = true;
    Clock::time_point opened, progress, body_started{};
    Phase phase = Phase::Reading;
    RequestReader reader;
    std::string out;
    std::size_t sent = 0;
};

std::uint32_t peer_of(const sockaddr_storage& addr) {
    // All non-IPv4 peers become peer 0 and share one count.
    if (addr.ss_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr);
    return 0;
}

} // namespace

void Server::run() {
    // Only the Mailbox is touched by other threads. Ids only grow, so map order is also opening
    // order.
    std::map<std::uint64_t, Connection> conns;
    std::map<std::uint32_t, std::size_t> per_peer;
    std::uint64_t next_id = 1;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;

    auto uncount = [&](Connection& c) {
        // The counted flag makes each connection leave its peer's count only once, however often
        // this runs. A peer whose count reaches zero is erased.
        if (!c.counted)
            return;
        c.counted = false;
        if (--per_peer[c.peer] == 0)
            per_peer.erase(c.peer);
    };
    auto close_conn = [&](std::map<std::uint64_t, Connection>::iterator it) {
        uncount(it->second);
        return conns.erase(it);
    };
    auto start_answer = [&](Connection& c, Response response) {
        c.out = response_bytes(response);
        c.sent = 0;
        c.phase = Connection::Phase::Writing;
        c.progress = Clock::now();
    };
    auto answer = [&](std::uint64_t id, Connection& c) {
        // A throwing route gives a 500 with its message. A deferred answer parks the connection in
        // Waiting and hands the route a send that posts to the mailbox by id. That send may run on
        // any thread, even at once on this one, and its answer is picked up on a later loop turn.
        Response response;
        try {
            response = handle_request(ctx_, c.reader.head(), c.reader.body());
        } catch (const std::exception& e) {
            response = {"500 Internal Server Error", "text/plain; charset=utf-8", e.what()};
        }
        if (!response.deferred) {
            start_answer(c, std::move(response));
            return;
        }
        c.phase = Connection::Phase::Waiting;
        auto deferred = std::move(response.deferred);
        deferred([mailbox = mailbox_, id](Response late) {
            // A late answer is never deferred again, so it is written directly.
            late.deferred = nullptr;
            mailbox->post(id, std::move(late));
        });
    };
    auto deadline_of = [&](const Connection& c) {
        // Head time counts from opening; body and write time count from the last progress, and the
        // body is also capped by its total. Waiting has no deadline, so a slow conversion is not
        // cut off.
        switch (c.phase) {
        case Connection::Phase::Reading:
            if (c.reader.state() == RequestReader::State::Body)
                return std::min(c.progress + limits_.body_idle,
                                c.body_started + limits_.body_total);
            return c.opened + limits_.head;
        case Connection::Phase::Waiting:
            return Clock::time_point::max();
        case Connection::Phase::Writing:
            return c.progress + limits_.write;
        case Connection::Phase::Lingering:
            return c.progress + kLinger;
        }
        return Clock::time_point::max();
    };
    auto accept_all = [&] {
        // At most 64 accepts happen per turn. A resource shortage sleeps 10 ms and ends the turn.
        // EINTR and aborted connections go on to the next attempt, and any other error, EAGAIN
        // included, ends the turn.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // back off
                if (errno == EINTR || errno == ECONNABORTED)
                    continue; // other accept errors are skipped
                return;
            }
            std::uint32_t peer = peer_of(addr);
            if (per_peer[peer] >= kMaxConnectionsPerPeer)
                continue; // over this peer's share: closed at once, without an answer
            if (conns.size() >= kMaxConnections) {
                // Make room by dropping an answered connection, or else the oldest one
                // still sending its head.
                auto oldest = conns.end();
                // Ids grow, so the first Lingering connection found is the oldest answered one.
                // Otherwise the earliest-opened connection still in its head goes. Connections
                // reading a body, waiting or writing are never evicted; if only those exist, the
                // newcomer is closed.
                for (auto it = conns.begin(); it != conns.end(); ++it) {
                    if (it->second.phase == Connection::Phase::Lingering) {
                        oldest = it;
                        break;
                    }
                    if (it->second.phase == Connection::Phase::Reading &&
                        it->second.reader.state() == RequestReader::State::Head &&
                        (oldest == conns.end() || it->second.opened < oldest->second.opened))
                        oldest = it;
                }
                if (oldest == conns.end())
                    continue;
                close_conn(oldest);
            }
            Connection c;
            c.fd = std::move(fd);
            c.peer = peer;
            c.opened = c.progress = Clock::now();
            ++per_peer[peer];
            conns.emplace(next_id++, std::move(c));
        }
    };
    // Reads what has arrived; false when the connection is to be closed.
    auto read_some = [&](std::uint64_t id, Connection& c) {
        char chunk[kReadChunk];
        auto wants = [this](std::string_view head) { return body_wanted(ctx_, head); };
        // EINTR counts toward the 16 reads. Bytes reach the reader only in Reading; in any later
        // phase they are read and thrown away, and a close or error ends the connection.
        for (int i = 0; i < kReadsPerTurn; ++i) {
            ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (c.phase == Connection::Phase::Lingering) {
                if (n <= 0)
                    return false;
                continue; // thrown away
            }
            if (c.phase != Connection::Phase::Reading)
                return n > 0; // nothing is read while the answer is on its way
            if (n < 0)
                return false;
            RequestReader::State state =
                n == 0 ? c.reader.end_of_input()
                       : c.reader.feed(std::string_view(chunk, std::size_t(n)), wants);
            c.progress = Clock::now();
            if (state == RequestReader::State::Drop)
                return false;
            if (state == RequestReader::State::Body && c.body_started == Clock::time_point{})
                c.body_started = c.progress;
            // Bytes after a complete request stay unread until later phases discard them, so each
            // connection carries one request.
            if (state == RequestReader::State::Done) {
                answer(id, c);
                return true;
            }
            if (n == 0)
                return false;
        }
        return true;
    };
    // Sends what the socket takes; false when the connection is to be closed.
    auto write_some = [&](Connection& c) {
        // EAGAIN keeps the connection until POLLOUT; an error or a zero-byte send closes it.
        while (c.sent < c.out.size()) {
            ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += std::size_t(n);
                c.progress = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        ::shutdown(c.fd.get(), SHUT_WR);
        c.out.clear();
        // Once the whole answer is sent and the write side shut, the connection lingers and no
        // longer counts toward its peer's share.
        c.phase = Connection::Phase::Lingering;
        uncount(c);
        c.progress = Clock::now();
        return true;
    };

    while (!stopping_.load()) {
        fds.clear();
        ids.clear();
        // Slots 0 and 1 are the wake pipe and the listener; slot i holds connection ids[i - 2].
        fds.push_back({mailbox_->wake_read.get(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto& [id, c] : conns) {
            // A Waiting connection asks for no events, but poll still reports hang-ups and errors.
            short events = c.phase == Connection::Phase::Writing   ? POLLOUT
                           : c.phase == Connection::Phase::Waiting ? 0
                                                                   : POLLIN;
            fds.push_back({c.fd.get(), events, 0});
            ids.push_back(id);
            next = std::min(next, deadline_of(c));
        }
        int timeout = -1;
        // Sleeps until the nearest deadline plus 1 ms, because the cast rounds down: 2.7 ms left
        // gives 3. The wait is capped at 60 s, and with no deadline poll blocks until an event.
        if (next != Clock::time_point::max()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            timeout = int(std::clamp<long long>(ms + 1, 0, 60000));
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // stop sets the flag before writing to the pipe, so a poll it wakes ends the loop here.
        if (stopping_.load())
            break;
        if (r > 0 && fds[0].revents) {
            char drain[256];
            // The queue is swapped out under the lock, so answers are written without holding it.
            while (::read(mailbox_->wake_read.get(), drain, sizeof drain) > 0) {
            }
            std::vector<std::pair<std::uint64_t, Response>> posted;
            {
                std::lock_guard lock(mailbox_->mutex);
                posted.swap(mailbox_->answers);
            }
            for (auto& [id, response] : posted) {
                auto it = conns.find(id);
                if (it == conns.end() || it->second.phase != Connection::Phase::Waiting)
                    continue; // the client has gone meanwhile
                start_answer(it->second, std::move(response));
                if (!write_some(it->second))
                    close_conn(it);
            }
        }
        // Requests in the order their bytes arrived on each connection; every connection
        // that is ready gets its turn.
        for (std::size_t i = 2; r > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            // The mailbox step may already have closed this connection.
            auto it = conns.find(ids[i - 2]);
            if (it == conns.end())
                continue;
            Connection& c = it->second;
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                keep = read_some(it->first, c);
            // An answer made by read_some goes out in the same turn.
            if (keep && c.phase == Connection::Phase::Writing)
                keep = write_some(c);
            // A client that hangs up while its answer is pending is closed, and the late answer is
            // then skipped.
            if (keep && c.phase == Connection::Phase::Waiting &&
                (fds[i].revents & (POLLHUP | POLLERR)))
                keep = false;
            if (!keep)
                close_conn(it);
        }
        // Accepted connections join the poll set on the next turn.
        if (r > 0 && fds[1].revents)
            accept_all();
        // Deadlines: a connection that took too long goes without an answer.
        now = Clock::now();
        for (auto it = conns.begin(); it != conns.end();) {
            if (deadline_of(it->second) <= now)
                it = close_conn(it);
            else
                ++it;
        }
    }
}

void Server::stop() {
    // Can run twice, as the destructor does after an explicit stop: a joined thread is no longer
    // joinable.
    stopping_.store(true);
    if (mailbox_)
        mailbox_->wake();
    if (thread_.joinable())
        thread_.join();
}

Server::~Server() {
    stop();
}

} // namespace lumivane::remote
