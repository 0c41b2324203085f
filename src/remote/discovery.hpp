#pragma once
// LAN discovery: the LAN address, SSDP announcements and answers, and the two
// stage-description documents.
#include "core/json.hpp"
#include "core/unique_fd.hpp"

#include <netinet/in.h>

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

namespace lumivane::remote {

inline constexpr const char* kServiceType = "urn:lumivane:service:remote:1";
inline constexpr const char* kUsn = "uuid:lumivane-remote-v1::urn:lumivane:service:remote:1";
inline constexpr const char* kUdn = "uuid:lumivane-remote-v1";
inline constexpr const char* kSsdpGroup = "239.255.255.250";
inline constexpr std::uint16_t kSsdpPort = 1900;

// The address of the interface that carries outgoing traffic, "127.0.0.1" when unknown.
std::string lan_address();

// Phone URL without trailing "/".
std::string discovery_base(std::string_view url);
std::string discovery_location(std::string_view url);
// "LV-" and the first two bytes of SHA-256(url) in upper-case hex.
std::string stage_code(std::string_view url);

std::string notify_message(std::string_view url);
std::string search_response(std::string_view url);
std::string device_xml(std::string_view url);
json device_json(std::string_view url);

// Whether a datagram is an M-SEARCH for us (ssdp:all, upnp:rootdevice or our type).
bool matches_search(std::string_view datagram);

// Whether an IPv4 sender lies on a local network of this machine: loopback,
// link-local, private ranges, or the subnet of one of our interfaces.
struct Subnet {
    std::uint32_t address; // host order
    std::uint32_t mask;    // host order
};
std::vector<Subnet> interface_subnets();
bool is_local_sender(std::uint32_t address_host_order, const std::vector<Subnet>& subnets);

struct DiscoveryOptions {
    std::string bind_host = "0.0.0.0";
    std::uint16_t bind_port = kSsdpPort;
    // Where NOTIFY goes (the SSDP group by default).
    std::string announce_host = kSsdpGroup;
    std::uint16_t announce_port = kSsdpPort;
    // Interface address for multicast membership and sending; empty = default interface.
    std::string multicast_interface;
    bool join_group = true;
    // Answer searches only from this machine (127.0.0.0/8), however the socket is bound.
    bool loopback_senders_only = false;
    std::chrono::milliseconds turn{250};
    std::chrono::seconds announce_every{30};
    // The phone URL as it is now, read every turn: when it changes (a new phone link),
    // the new one is announced and answered from then on. Empty: the URL never changes.
    std::function<std::string()> current_url;
};

class Discovery {
  public:
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;
    void stop();
    std::uint16_t port() const { return port_; }

  private:
    friend std::unique_ptr<Discovery> start_discovery_thread(const std::string&,
                                                             const DiscoveryOptions&);
    Discovery() = default;
    void run(std::string url, DiscoveryOptions options);
    UniqueFd socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Binds (the given port, else any free port) and starts the announce-and-answer thread;
// null when neither bind works.
std::unique_ptr<Discovery> start_discovery_thread(const std::string& url,
                                                  const DiscoveryOptions& options = {});

} // namespace lumivane::remote
