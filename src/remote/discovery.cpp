/*
 * Finds the machine's LAN address and runs SSDP discovery so that phones on the local network can
 * find the stage. The text builders turn the phone URL into a NOTIFY announcement, an M-SEARCH
 * answer and the XML and JSON stage descriptions, all based on discovery_base and stage_code.
 * start_discovery_thread binds a non-blocking UDP socket, joins the SSDP group if asked, and
 * starts Discovery::run. Each turn of run announces when announce_every has passed, drains waiting
 * datagrams and answers matching searches from local senders. stop sets an atomic flag that the
 * loop reads once per turn and then joins the thread; the destructor calls stop.
 */
#include "remote/discovery.hpp"

#include "core/digest.hpp"
#include "core/text.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace lumivane::remote {

namespace {

// Any routable address outside the local network; connecting a UDP socket sends nothing.
constexpr const char* kProbeAddress = "8.8.8.8";
constexpr const char* kServer = "LumiVane/0.1 UPnP/1.1 LumiVaneRemote/1.0";

bool parse_ipv4(const std::string& host, in_addr& out) {
    return inet_pton(AF_INET, host.c_str(), &out) == 1;
}

sockaddr_in endpoint(const std::string& host, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    parse_ipv4(host, addr.sin_addr);
    return addr;
}

UniqueFd bind_udp(const std::string& host, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    // The SSDP port is shared the way UPnP stacks share it, so that other discovery
    // software on this machine and LumiVane can run side by side.
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in addr = endpoint(host, port);
    // A failed bind returns an empty UniqueFd, which callers test with !fd.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

// Packs four octets into a host-order address: ipv4(192, 168, 0, 0) is 0xC0A80000.
std::uint32_t ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d;
}

} // namespace

// Connecting a UDP socket only makes the kernel choose a route and a source address, which
// getsockname then reports. Each failure along the way answers 127.0.0.1.
std::string lan_address() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return "127.0.0.1";
    sockaddr_in any = endpoint("0.0.0.0", 0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        return "127.0.0.1";
    sockaddr_in probe = endpoint(kProbeAddress, 80);
    [[maybe_unused]] int connected =
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&probe), sizeof probe);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    int got = ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &len);
    fd.reset();
    if (got != 0)
        return "127.0.0.1";
    char buf[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf))
        return "127.0.0.1";
    return buf;
}

std::string discovery_base(std::string_view url) {
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return std::string(url);
}

std::string discovery_location(std::string_view url) {
    return discovery_base(url) + "/lumivane-device.xml";
}

std::string stage_code(std::string_view url) {
    // The 8-byte buffer holds the four hex digits plus the terminator, so the code is always 7
    // characters: "LV-" followed by four.
    std::string digest = digest::sha256(url);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X", static_cast<unsigned char>(digest[0]),
                  static_cast<unsigned char>(digest[1]));
    return std::string("LV-") + buf;
}

// An ssdp:alive NOTIFY for the multicast group. Its max-age of 120 stays valid across several of
// the default 30-second announcements.
std::string notify_message(std::string_view url) {
    return "NOTIFY * HTTP/1.1\r\n"
           "HOST: 239.255.255.250:1900\r\n"
           "CACHE-CONTROL: max-age=120\r\n"
           "LOCATION: " +
           discovery_location(url) +
           "\r\n"
           "NT: urn:lumivane:service:remote:1\r\n"
           "NTS: ssdp:alive\r\n"
           "SERVER: " +
           std::string(kServer) +
           "\r\n"
           "USN: " +
           std::string(kUsn) +
           "\r\n"
           "\r\n";
}

// The unicast reply to a matching M-SEARCH, carrying the same LOCATION and USN as the
// announcement.
std::string search_response(std::string_view url) {
    return "HTTP/1.1 200 OK\r\n"
           "CACHE-CONTROL: max-age=120\r\n"
           "EXT:\r\n"
           "LOCATION: " +
           discovery_location(url) +
           "\r\n"
           "SERVER: " +
           std::string(kServer) +
           "\r\n"
           "ST: urn:lumivane:service:remote:1\r\n"
           "USN: " +
           std::string(kUsn) +
           "\r\n"
           "\r\n";
}

std::string device_xml(std::string_view url) {
    std::string base = discovery_base(url);
    std::string code = stage_code(url);
    return "<?xml version=\"1.0\"?>\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
           "  <specVersion>\n"
           "    <major>1</major>\n"
           "    <minor>0</minor>\n"
           "  </specVersion>\n"
           "  <device>\n"
           "    <deviceType>urn:lumivane:device:remote:1</deviceType>\n"
           "    <friendlyName>" +
           code +
           "</friendlyName>\n"
           "    <manufacturer>LumiVane</manufacturer>\n"
           "    <modelName>LumiVane Stage</modelName>\n"
           "    <modelDescription>Nearby LumiVane presentation stage.</modelDescription>\n"
           "    <UDN>uuid:lumivane-remote-v1</UDN>\n"
           "    <presentationURL>" +
           base +
           "/</presentationURL>\n"
           "    <serviceList>\n"
           "      <service>\n"
           "        <serviceType>urn:lumivane:service:remote:1</serviceType>\n"
           "        <serviceId>urn:lumivane:serviceId:remote</serviceId>\n"
           "        <controlURL>/command</controlURL>\n"
           "        <eventSubURL>/state</eventSubURL>\n"
           "        <SCPDURL>/device.json</SCPDURL>\n"
           "      </service>\n"
           "    </serviceList>\n"
           "    <lumivane:routes xmlns:lumivane=\"urn:lumivane:device-path\">\n"
           "      <lumivane:device>" +
           base +
           "/device.json</lumivane:device>\n"
           "      <lumivane:remote>" +
           base +
           "/</lumivane:remote>\n"
           "      <lumivane:pad>" +
           base +
           "/pad</lumivane:pad>\n"
           "      <lumivane:fold>" +
           base +
           "/fold</lumivane:fold>\n"
           "      <lumivane:audience>" +
           base +
           "/audience</lumivane:audience>\n"
           "    </lumivane:routes>\n"
           "  </device>\n"
           "</root>";
}

// baseUrl is the URL exactly as given, while the routes use the trimmed base.
json device_json(std::string_view url) {
    std::string base = discovery_base(url);
    json routes = json::object();
    routes["remote"] = base + "/";
    routes["controlPad"] = base + "/pad";
    routes["foldMode"] = base + "/fold";
    routes["audience"] = base + "/audience";
    routes["state"] = base + "/state";
    routes["commandNext"] = base + "/command/NEXT";
    routes["commandPrevious"] = base + "/command/PREV";
    json out = json::object();
    out["service"] = "LumiVane Stage";
    out["stageName"] = stage_code(url);
    out["version"] = 1;
    out["baseUrl"] = std::string(url);
    out["routes"] = std::move(routes);
    return out;
}

bool matches_search(std::string_view datagram) {
    std::string text(datagram);
    // Only ASCII letters are lowered, so headers match in any case. The man and st headers must
    // still have exactly one space after the colon.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (!text.starts_with("m-search "))
        return false;
    if (text.find("man: \"ssdp:discover\"") == std::string::npos)
        return false;
    return text.find("st: ssdp:all") != std::string::npos ||
           text.find("st: upnp:rootdevice") != std::string::npos ||
           text.find("st: urn:lumivane:service:remote:1") != std::string::npos;
}

std::vector<Subnet> interface_subnets() {
    std::vector<Subnet> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // Only IPv4 interfaces that are up and have both an address and a netmask are kept.
        if (!it->ifa_addr || !it->ifa_netmask || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(it->ifa_flags & IFF_UP))
            continue;
        auto addr = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        auto mask = ntohl(reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr);
        out.push_back({addr, mask});
    }
    freeifaddrs(list);
    return out;
}

bool is_local_sender(std::uint32_t a, const std::vector<Subnet>& subnets) {
    struct Range {
        std::uint32_t net, mask;
    };
    static const Range ranges[] = {
        {ipv4(127, 0, 0, 0), ipv4(255, 0, 0, 0)},     // loopback
        {ipv4(169, 254, 0, 0), ipv4(255, 255, 0, 0)}, // link-local
        {ipv4(10, 0, 0, 0), ipv4(255, 0, 0, 0)},      // private
        {ipv4(172, 16, 0, 0), ipv4(255, 240, 0, 0)},  // private
        {ipv4(192, 168, 0, 0), ipv4(255, 255, 0, 0)}, // private
    };
    for (const auto& r : ranges)
        if ((a & r.mask) == r.net)
            return true;
    // A zero mask would match every address, so such subnets are skipped.
    for (const auto& s : subnets)
        if (s.mask != 0 && (a & s.mask) == (s.address & s.mask))
            return true;
    return false;
}

std::unique_ptr<Discovery> start_discovery_thread(const std::string& url,
                                                  const DiscoveryOptions& options) {
    // If the SSDP port cannot be bound, port 0 lets the kernel choose any free port. port_ records
    // whichever port was bound.
    UniqueFd socket = bind_udp(options.bind_host, options.bind_port);
    if (!socket)
        socket = bind_udp(options.bind_host, 0);
    if (!socket)
        return nullptr;
    const int fd = socket.get();
    if (options.join_group) {
        ip_mreq membership{};
        parse_ipv4(kSsdpGroup, membership.imr_multiaddr);
        membership.imr_interface.s_addr = htonl(INADDR_ANY);
        if (!options.multicast_interface.empty())
            parse_ipv4(options.multicast_interface, membership.imr_interface);
        // The result is not checked; the thread starts either way.
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership);
    }
    if (!options.multicast_interface.empty()) {
        in_addr iface{};
        if (parse_ipv4(options.multicast_interface, iface))
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    }
    // Non-blocking, so the drain loop in run stops with an error as soon as no datagram is
    // waiting, instead of blocking the thread.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    auto discovery = std::unique_ptr<Discovery>(new Discovery());
    discovery->socket_ = std::move(socket);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        discovery->port_ = ntohs(local.sin_port);
    try {
        // The thread holds a raw pointer to the Discovery. The destructor joins the thread through
        // stop before the object goes away, so the pointer stays valid for the thread's whole
        // life. The thread carries its own copies of url and options.
        discovery->thread_ =
            std::thread([d = discovery.get(), url, options] { d->run(url, options); });
    } catch (...) {
        // If the thread cannot start, discovery is destroyed here with an unjoinable thread_, so
        // stop returns at once.
        return nullptr;
    }
    return discovery;
}

void Discovery::run(std::string url, DiscoveryOptions options) {
    std::string notify = notify_message(url);
    std::string answer = search_response(url);
    const sockaddr_in group = endpoint(options.announce_host, options.announce_port);
    const std::vector<Subnet> subnets = interface_subnets();
    using Clock = std::chrono::steady_clock;
    // Starting one interval in the past makes the first turn announce at once. The same step is
    // repeated when the URL changes.
    auto last = Clock::now() - options.announce_every;
    char buf[2048];
    // stopping_ is read once per turn, so stop may wait up to one turn (250 ms by default) plus
    // the time spent sending.
    while (!stopping_.load()) {
        if (options.current_url) {
            // A renewed phone link is announced at once.
            std::string now = options.current_url();
            if (!now.empty() && now != url) {
                url = std::move(now);
                notify = notify_message(url);
                answer = search_response(url);
                last = Clock::now() - options.announce_every;
            }
        }
        if (Clock::now() - last >= options.announce_every) {
            ::sendto(socket_.get(), notify.data(), notify.size(), 0,
                     reinterpret_cast<const sockaddr*>(&group), sizeof group);
            last = Clock::now();
        }
        // Every datagram waiting is looked at in the same turn: a client searches with a
        // few datagrams at once, and other UPnP software on the network adds its own.
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            socklen_t from_len = sizeof from;
            ssize_t n = ::recvfrom(socket_.get(), buf, sizeof buf, 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_len);
            // An interrupted read is retried and still counts toward the 64 reads of this turn.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break; // nothing more waiting (or an error: go on next turn)
            if (n == 0 || from.sin_family != AF_INET)
                continue;
            std::string_view text(buf, std::size_t(n));
            std::uint32_t sender = ntohl(from.sin_addr.s_addr);
            // Answers go only to senders on a local network of ours, so the announcement
            // cannot be used to reflect traffic at a third party.
            bool allowed = options.loopback_senders_only ? (sender >> 24) == 127
                                                         : is_local_sender(sender, subnets);
            if (text::valid_utf8(text) && matches_search(text) && allowed)
                ::sendto(socket_.get(), answer.data(), answer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), from_len);
        }
        // Wait for the next datagram or the end of the turn, whichever comes first.
        pollfd p{socket_.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(options.turn.count()));
    }
}

// The first join leaves thread_ unjoinable, so a second call, such as the destructor's after an
// explicit stop, returns at once.
void Discovery::stop() {
    stopping_.store(true);
    if (thread_.joinable())
        thread_.join();
}

Discovery::~Discovery() {
    stop();
}

} // namespace lumivane::remote
