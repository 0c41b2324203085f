#include "remote/startup.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lumivane;
using namespace lumivane::remote;
using namespace lumivane::test;

// The process-wide start (loopback-only, so nothing leaves the machine): the status is
// stored once, protected routes accept its token, and commands reach the sink.
TEST(RemoteStartServices, StoresTheStatusAndServes) {
    setenv("LUMIVANE_REMOTE_LOOPBACK", "1", 1);
    RecordingSink sink;
    RemoteProcessState state;
    RemoteServices running = start_services(sink, state); // stopped before both go
    RemoteServerStatus status = remote_server_status(state.REMOTE_SERVER);
    ASSERT_TRUE(status.running) << status.message;
    EXPECT_TRUE(status.bindAddr.starts_with("127.0.0.1:")) << status.bindAddr;
    EXPECT_TRUE(status.url.starts_with("http://127.0.0.1:")) << status.url;
    std::uint16_t port = std::uint16_t(std::stoi(status.bindAddr.substr(10)));
    EXPECT_EQ(parse_answer(round_trip(port, get("/r/" + status.token + "/command/PREV"))).body,
              "PREV");
    EXPECT_EQ(sink.seen(), std::vector<std::string>{"PREV"});
    HttpAnswer doc = parse_answer(round_trip(port, get("/device.json")));
    EXPECT_EQ(json::parse(doc.body)["baseUrl"], status.url);

    // The services belong to whoever started them: when they go, the server's thread
    // has stopped and its port takes no more connections.
    ASSERT_TRUE(running.server);
    running = {};
    EXPECT_EQ(round_trip(port, get("/device.json")), "<connect failed>");
    unsetenv("LUMIVANE_REMOTE_LOOPBACK");
}
