/*
 * Tests the SSDP-style discovery side of the phone server. It checks the exact NOTIFY and
 * search-response texts, the stage code taken from a SHA-256 of the URL, the JSON and XML device
 * documents, which M-SEARCH texts are answered and which senders count as local. The discovery
 * thread is then tested over real loopback UDP. LoopbackUdp serves both as the announcement target
 * that replaces the multicast group and as the phone. loopback_options points announcements at
 * that socket, turns off group joining and shortens the turn to 20 ms. Expected datagrams get 3 s;
 * shorter timeouts are used to show silence.
 */
#include "core/digest.hpp"
#include "core/unique_fd.hpp"
#include "remote/discovery.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

using namespace lumivane;
using namespace lumivane::remote;

namespace {

// kUrl ends in a slash; routes and document locations built from it drop or reuse that slash.
const std::string kUrl = "http://192.168.1.20:49369/r/abcdefghijklmnopqrstuvwxyz012345/";

// A UDP socket on loopback; every datagram in these tests stays on 127.0.0.1.
struct LoopbackUdp {
    int fd = -1;
    std::uint16_t port = 0;
    // Binding to port 0 lets the kernel pick a free loopback port, and getsockname reads it back
    // into `port`.
    LoopbackUdp() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~LoopbackUdp() { ::close(fd); }
    void send_to(std::uint16_t to, const std::string& text) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(to);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // Next datagram within the time, or nullopt.
    std::optional<std::string> receive(int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        // Poll returns 0 on timeout and a negative value on error; both mean no datagram.
        if (::poll(&p, 1, timeout_ms) <= 0)
            return std::nullopt;
        // A UDP datagram longer than the buffer is truncated by recv, and the rest is discarded.
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return std::nullopt;
        return std::string(buf, std::size_t(n));
    }
};

DiscoveryOptions loopback_options(std::uint16_t announce_port) {
    DiscoveryOptions o;
    o.bind_host = "127.0.0.1";
    // Port 0 gives the thread a free port, which the tests read back through `port()`.
    o.bind_port = 0;
    o.announce_host = "127.0.0.1";
    o.announce_port = announce_port;
    // With no group membership, announcements go only to the loopback announce host and port.
    o.join_group = false;
    o.turn = std::chrono::milliseconds(20);
    return o;
}

// The ST value is appended right after "ST: ", so a value with a leading space yields two spaces.
std::string msearch(const std::string& st) {
    return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
           "1\r\nST: " +
           st + "\r\n\r\n";
}

} // namespace

TEST(DiscoveryMessages, NotifyAndSearchResponseAreExact) {
    EXPECT_EQ(notify_message(kUrl),
              "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=120\r\n"
              "LOCATION: "
              "http://192.168.1.20:49369/r/abcdefghijklmnopqrstuvwxyz012345/lumivane-device.xml\r\n"
              "NT: urn:lumivane:service:remote:1\r\nNTS: ssdp:alive\r\n"
              "SERVER: LumiVane/0.1 UPnP/1.1 LumiVaneRemote/1.0\r\n"
              "USN: uuid:lumivane-remote-v1::urn:lumivane:service:remote:1\r\n\r\n");
    EXPECT_EQ(
        search_response(kUrl),
        "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nEXT:\r\n"
        "LOCATION: "
        "http://192.168.1.20:49369/r/abcdefghijklmnopqrstuvwxyz012345/lumivane-device.xml\r\n"
        "SERVER: LumiVane/0.1 UPnP/1.1 LumiVaneRemote/1.0\r\nST: urn:lumivane:service:remote:1\r\n"
        "USN: uuid:lumivane-remote-v1::urn:lumivane:service:remote:1\r\n\r\n");
    EXPECT_EQ(discovery_location("http://h:1/r/t///"), "http://h:1/r/t/lumivane-device.xml");
}

TEST(DiscoveryMessages, StageCodeMatchesBothDocuments) {
    std::string code = stage_code(kUrl);
    std::string digest = digest::sha256(kUrl);
    char expected[16];
    // The code is "LV-" followed by the first two digest bytes in uppercase hex: 3 + 4 = 7
    // characters, so every input, the empty one included, gives length 7.
    std::snprintf(expected, sizeof expected, "LV-%02X%02X", (unsigned char)digest[0],
                  (unsigned char)digest[1]);
    EXPECT_EQ(code, expected);
    EXPECT_EQ(device_json(kUrl)["stageName"], code);
    EXPECT_NE(device_xml(kUrl).find("<friendlyName>" + code + "</friendlyName>"),
              std::string::npos);
    EXPECT_EQ(stage_code("").size(), 7u);
}

TEST(DiscoveryMessages, StageJsonDocument) {
    const std::string b = "http://192.168.1.20:49369/r/abcdefghijklmnopqrstuvwxyz012345";
    // Compact output fixes the text and key order. Routes are built from `b`, which is kUrl
    // without its trailing slash.
    EXPECT_EQ(jsonio::compact(device_json(kUrl)),
              R"({"service":"LumiVane Stage","stageName":")" + stage_code(kUrl) +
                  R"(","version":1,"baseUrl":")" + kUrl + R"(","routes":{"remote":")" + b +
                  R"(/","controlPad":")" + b + R"(/pad","foldMode":")" + b +
                  R"(/fold","audience":")" + b + R"(/audience","state":")" + b +
                  R"(/state","commandNext":")" + b + R"(/command/NEXT","commandPrevious":")" + b +
                  R"(/command/PREV"}})");
}

TEST(DiscoveryMessages, DeviceXmlDocument) {
    const std::string b = "http://192.168.1.20:49369/r/abcdefghijklmnopqrstuvwxyz012345";
    std::string xml = device_xml(kUrl);
    EXPECT_TRUE(xml.starts_with(
        "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
        "  <specVersion>\n    <major>1</major>\n"));
    EXPECT_TRUE(xml.ends_with("    </lumivane:routes>\n  </device>\n</root>"));
    for (const std::string& line : std::vector<std::string>{
             "    <presentationURL>" + b + "/</presentationURL>\n",
             "    <lumivane:routes xmlns:lumivane=\"urn:lumivane:device-path\">\n",
             "      <lumivane:device>" + b + "/device.json</lumivane:device>\n",
             "      <lumivane:audience>" + b + "/audience</lumivane:audience>\n",
             "        <SCPDURL>/device.json</SCPDURL>\n"})
        EXPECT_NE(xml.find(line), std::string::npos) << line;
}

// The ST values ssdp:all, upnp:rootdevice and the service URN are answered, and lowercase method
// and header names are accepted. An unrelated ST, an extra space after "ST:", a NOTIFY, a missing
// MAN header or a space before the method is refused.
TEST(DiscoverySearchRule, Cases) {
    struct Case {
        std::string text;
        bool answered;
    };
    const Case cases[] = {
        {msearch("ssdp:all"), true},
        {msearch("upnp:rootdevice"), true},
        {msearch("urn:lumivane:service:remote:1"), true},
        {"m-search * http/1.1\r\nst: ssdp:all\r\nman: \"ssdp:discover\"\r\n\r\n", true},
        {msearch("urn:schemas-upnp-org:device:MediaRenderer:1"), false},
        {msearch(" ssdp:all"), false}, // two spaces after "ST:"
        {"NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: "
         "ssdp:alive\r\n\r\n",
         false},
        {"M-SEARCH * HTTP/1.1\r\nST: ssdp:all\r\n\r\n", false},
        {" M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches_search(c.text), c.answered) << c.text;
}

TEST(DiscoverySenders, OnlyLocalNetworksAreAnswered) {
    // Returns the address in host byte order, the same order as the subnet mask it is compared
    // with.
    auto ip = [](const char* text) {
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return ntohl(a.s_addr);
    };
    std::vector<Subnet> ours = {{ip("100.70.1.5"), ip("255.255.255.0")}};
    struct Case {
        const char* address;
        bool local;
    };
    // Loopback, link-local, 10/8, 172.16/12 (172.31 inside, 172.32 outside) and 192.168/16 count
    // as local without being in `ours`; public addresses do not.
    const Case cases[] = {{"127.0.0.1", true},    {"169.254.3.4", true},    {"10.20.30.40", true},
                          {"172.16.0.1", true},   {"172.31.255.254", true}, {"172.32.0.1", false},
                          {"192.168.43.7", true}, {"100.70.1.99", true},    {"100.70.2.1", false},
                          {"8.8.8.8", false},     {"203.0.113.5", false}};
    for (const auto& c : cases)
        EXPECT_EQ(is_local_sender(ip(c.address), ours), c.local) << c.address;
}

TEST(DiscoveryThread, AnnouncesAndAnswersOverRealUdp) {
    LoopbackUdp group; // stands in for the multicast group
    auto discovery = start_discovery_thread(kUrl, loopback_options(group.port));
    ASSERT_TRUE(discovery);
    // The first NOTIFY arrives without any search, right after the thread starts.
    auto first = group.receive(3000);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, notify_message(kUrl));

    LoopbackUdp phone;
    struct Case {
        std::string datagram;
        bool answered;
    };
    // Uppercase MAN and ST values are answered. An unrelated ST, another device's NOTIFY and a
    // header carrying a non-ASCII byte are not.
    const Case cases[] = {
        {"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"SSDP:DISCOVER\"\r\nST: "
         "SSDP:ALL\r\n\r\n",
         true},
        {msearch("urn:schemas-upnp-org:service:ContentDirectory:1"), false},
        {notify_message("http://10.0.0.9:1/r/x/"), false},
        {msearch("upnp:rootdevice"), true},
        {std::string(
             "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\nX: \xff\r\n\r\n"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        phone.send_to(discovery->port(), c.datagram);
        // Expected answers get 3 s; 400 ms of silence is taken as no answer.
        auto answer = phone.receive(c.answered ? 3000 : 400);
        if (c.answered) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, search_response(kUrl));
            EXPECT_NE(answer->find("\r\nST: urn:lumivane:service:remote:1\r\n"), std::string::npos);
        } else {
            // The streamed `*answer` is evaluated only when the expectation fails, that is, only
            // when an answer exists.
            EXPECT_FALSE(answer) << *answer;
        }
    }
}

TEST(DiscoveryThread, TakenPortFallsBackAndStillAnnounces) {
    LoopbackUdp group;
    LoopbackUdp owner; // somebody else holds the port
    DiscoveryOptions options = loopback_options(group.port);
    // `owner` holds this port without address reuse, so the thread cannot bind it.
    options.bind_port = owner.port;
    auto discovery = start_discovery_thread(kUrl, options);
    ASSERT_TRUE(discovery);
    // The thread falls back to another port instead of failing to start.
    EXPECT_NE(discovery->port(), owner.port);
    auto notify = group.receive(3000);
    ASSERT_TRUE(notify);
    EXPECT_EQ(*notify, notify_message(kUrl));
    // A search sent to the taken port reaches its owner, not us.
    LoopbackUdp phone;
    phone.send_to(owner.port, msearch("ssdp:all"));
    EXPECT_TRUE(owner.receive(1000));
    // The datagram reaches only the owner, and the thread sends nothing back to the phone.
    EXPECT_FALSE(phone.receive(300));
}

TEST(DiscoveryThread, ThePortIsSharedWithOtherDiscoverySoftware) {
    // Other UPnP software binds the port with address reuse, before and after us.
    auto sharing_socket = [](std::uint16_t port) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        int one = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return UniqueFd();
        return fd;
    };
    // Port 0 finds a free port, which the thread is then asked to share.
    UniqueFd before = sharing_socket(0);
    ASSERT_TRUE(before);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(::getsockname(before.get(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    const std::uint16_t port = ntohs(local.sin_port);

    LoopbackUdp group;
    DiscoveryOptions options = loopback_options(group.port);
    options.bind_host = "0.0.0.0";
    options.bind_port = port;
    auto discovery = start_discovery_thread(kUrl, options);
    ASSERT_TRUE(discovery);
    EXPECT_EQ(discovery->port(), port);
    // A second reusing bind succeeds while the thread holds the port, so the thread's socket
    // allows reuse as well.
    EXPECT_TRUE(sharing_socket(port)); // and a client started after us still starts
    EXPECT_TRUE(group.receive(3000));  // still announcing
}

TEST(DiscoveryThread, NoBindNoThread) {
    DiscoveryOptions options = loopback_options(9);
    options.bind_host = "203.0.113.9";
    EXPECT_FALSE(start_discovery_thread(kUrl, options));
}

TEST(LanAddress, IsAnIpv4AddressText) {
    // inet_pton returns 1 only for valid dotted IPv4 text.
    std::string lan = lan_address();
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, lan.c_str(), &a), 1) << lan;
}

// A new phone link is announced at once (not at the next 30 s turn) and answered from then on.
TEST(DiscoveryThread, ARenewedPhoneLinkIsAnnouncedAndAnswered) {
    const std::string renewed = "http://192.168.1.20:49369/r/ZYXWVUTSRQPONMLKJIHGFEDCBA987654/";
    LoopbackUdp group;
    DiscoveryOptions options = loopback_options(group.port);
    std::mutex mutex;
    std::string current = kUrl;
    // The thread calls this while running, so `current` is guarded by the same mutex the test
    // locks when it changes the value.
    options.current_url = [&] {
        std::lock_guard lock(mutex);
        return current;
    };
    auto discovery = start_discovery_thread(kUrl, options);
    ASSERT_TRUE(discovery);
    auto first = group.receive(3000);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, notify_message(kUrl));
    {
        std::lock_guard lock(mutex);
        current = renewed;
    }
    // The renewed URL is announced within 3 s, well before a 30 s turn would have passed.
    auto second = group.receive(3000);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, notify_message(renewed));
    LoopbackUdp phone;
    phone.send_to(discovery->port(), msearch("ssdp:all"));
    auto answer = phone.receive(3000);
    ASSERT_TRUE(answer);
    // Searches are answered with the renewed URL, not the one passed at start.
    EXPECT_EQ(*answer, search_response(renewed));
    discovery->stop(); // before the URL it reads goes
}
