// The phone remote stays answerable while other connections idle, trickle or announce
// bodies they never send: the server reads every connection's request at once.
#include "support.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace lumivane;
using namespace lumivane::remote;
using namespace lumivane::test;

namespace {

// A connection from another loopback address (another "device" on the network).
UniqueFd connect_from(const char* source, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return {};
    return fd;
}

// Whether the server has closed the connection (it answers these with nothing).
bool closed_by_server(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

TEST(RemoteServerStarvation, PollsAreAnsweredWhileOthersHoldConnections) {
    ServerHarness h; // the default time limits: seconds per stalled connection
    const std::string state = get(h.prefix() + "/state");
    struct Case {
        std::string name;
        int connections;
        std::string sent; // what each of them sends, and then nothing more
    };
    const Case cases[] = {
        {"silent connections", 10, ""},
        {"heads that never end", 14, "GET /state HTTP/1.1\r\nHost: x\r\nX-A: "},
        {"a 50 MB body announced without the token", 1,
         "POST /deck HTTP/1.1\r\nContent-Length: 52428800\r\n\r\n%PDF"},
        {"a 50 MB body announced under a wrong token", 3,
         "POST /r/wrong/deck HTTP/1.1\r\nContent-Length: 52428800\r\n\r\n%PDF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<UniqueFd> held;
        for (int i = 0; i < c.connections; ++i) {
            held.push_back(connect_from("127.0.0.2", h.port()));
            ASSERT_TRUE(held.back());
            send_all(held.back().get(), c.sent);
        }
        // A phone polling meanwhile gets each answer without waiting its turn behind them
        // (each would otherwise hold the server for seconds).
        for (int poll = 0; poll < 5; ++poll) {
            int fd = connect_loopback(h.port());
            send_all(fd, state);
            HttpAnswer a = parse_answer(read_to_end(fd, 2500));
            ::close(fd);
            EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK") << "poll " << poll;
        }
    }
}

TEST(RemoteServerStarvation, BodiesAreReadOnlyForUploadsWithTheToken) {
    ServerHarness h;
    h.convert = [](std::string_view pdf) -> Result<std::vector<std::string>> {
        return std::vector<std::string>(pdf.size(), "png");
    };
    struct Case {
        std::string request;
        std::string status; // the answer, given before any of the body was sent
    };
    const Case cases[] = {
        {"POST /deck HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "HTTP/1.1 401 Unauthorized"},
        {"POST /r/nope/deck HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n",
         "HTTP/1.1 401 Unauthorized"},
        {"POST " + h.prefix() + "/state HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n",
         "HTTP/1.1 200 OK"},
        {"POST /health HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", "HTTP/1.1 200 OK"},
        {"OPTIONS " + h.prefix() + "/deck HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n",
         "HTTP/1.1 204 No Content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        int fd = connect_loopback(h.port());
        send_all(fd, c.request);
        EXPECT_EQ(parse_answer(read_to_end(fd, 3000)).status_line, c.status);
        ::close(fd);
    }
    // An upload with the token still waits for its body, and gets it whole.
    int fd = connect_loopback(h.port());
    send_all(fd, "POST " + h.prefix() + "/deck HTTP/1.1\r\nContent-Length: 6\r\n\r\n%PD");
    EXPECT_FALSE(closed_by_server(fd, 300));
    send_all(fd, "F-1");
    HttpAnswer a = parse_answer(read_to_end(fd, 5000));
    ::close(fd);
    EXPECT_EQ(a.body, R"({"ok":true,"slideCount":6,"message":"PDF converted to 6 slide images"})");
}

TEST(RemoteServerStarvation, ConnectionsPerPeerAreBounded) {
    ServerHarness h;
    std::vector<UniqueFd> held;
    for (std::size_t i = 0; i < kMaxConnectionsPerPeer + 8; ++i) {
        held.push_back(connect_from("127.0.0.3", h.port()));
        ASSERT_TRUE(held.back());
        send_all(held.back().get(), "G"); // begun, never finished
    }
    // Looked at all at once: one by one, the kept ones would reach their head time limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t refused = 0;
    for (auto& fd : held)
        refused += closed_by_server(fd.get(), 0) ? 1u : 0u;
    EXPECT_EQ(refused, 8u);
    // Another address is served as ever.
    EXPECT_EQ(parse_answer(h.ask(get("/health"))).body, "OK");
    // And the peer gets its share back once its connections are gone.
    held.clear();
    UniqueFd again = connect_from("127.0.0.3", h.port());
    send_all(again.get(), get("/health"));
    EXPECT_EQ(parse_answer(read_to_end(again.get(), 3000)).body, "OK");
}

TEST(RemoteServerStarvation, AnsweredConnectionsLeaveTheirPeersShare) {
    // A browser that keeps its answered connections open a moment (or a busy phone that
    // has not closed them yet) must not use up its own share: its next poll is answered.
    ServerHarness h;
    std::vector<UniqueFd> answered;
    for (std::size_t i = 0; i < kMaxConnectionsPerPeer + 4; ++i) {
        answered.push_back(connect_from("127.0.0.4", h.port()));
        ASSERT_TRUE(answered.back());
        send_all(answered.back().get(), get("/health"));
        // Read the answer but keep the connection open.
        std::string raw;
        char buf[4096];
        pollfd p{answered.back().get(), POLLIN, 0};
        while (raw.find("OK") == std::string::npos && ::poll(&p, 1, 3000) > 0) {
            ssize_t n = ::recv(answered.back().get(), buf, sizeof buf, 0);
            if (n <= 0)
                break;
            raw.append(buf, std::size_t(n));
        }
        ASSERT_EQ(parse_answer(raw).body, "OK") << "request " << i;
    }
}
