// Finding race-timing hosts on the local network: one UDP probe datagram
// broadcast to a fixed range of ports, the hosts' JSON replies collected for a
// bounded time, each host listed once. Nothing is kept between calls; every
// call opens and closes its own sockets and no failure is reported (a socket
// that cannot be opened lists nothing, a bad datagram is skipped).
//
// The pieces that decide what is sent and what is listed are plain functions
// over values, so they can be checked without a network; probe_and_collect
// is the only part that touches sockets, and it sends to exactly the targets
// it is given.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/system.h"
#include "json/json.h"

namespace qx::desktop::discover {

inline constexpr std::string_view kProbe = "lapforge/discover/1";
inline constexpr std::string_view kReplyPrefix = "lapforge/host/";
inline constexpr uint16_t kFirstPort = 8755;
inline constexpr uint16_t kPortCount = 10;
inline constexpr uint16_t kDefaultHostPort = 8765;
inline constexpr std::string_view kDefaultHostName = "比赛主机";
// What one call lists at the most: a host that answers with ever new ids, or
// many senders, must not grow the answer without bound. Texts longer than
// their cap are cut at a character boundary.
inline constexpr size_t kMaxHosts = 64;
inline constexpr size_t kMaxFieldBytes = 128;  // name, race, id
inline constexpr size_t kMaxRawBytes = 1024;

using Ipv4 = std::array<uint8_t, 4>;
std::string to_text(const Ipv4& address);

struct DiscoveredHost {
  std::string name;
  std::string race;
  uint16_t port = 0;
  std::string address;  // the sender's address, dotted
  std::string raw;      // the reply datagram as text
};
json::Value to_json(const DiscoveredHost& host);
json::Value to_json(const std::vector<DiscoveredHost>& hosts);

// The listening time for the page's `timeoutMs`: 1200 ms when not given,
// otherwise clamped to 200..5000 ms.
std::chrono::milliseconds listen_time(std::optional<uint64_t> timeout_ms);

// Every IPv4 address of the adapters outside 127.0.0.0/8 and 169.254.0.0/16,
// each once, in adapter order; empty when the list could not be read.
std::vector<Ipv4> local_addresses(const std::optional<std::vector<platform::NetAdapter>>& adapters);
// The address the system would send from towards the public internet, when
// it is a usable IPv4 address (same ranges left out). A socket is connected
// for the route lookup only; no datagram is sent.
std::optional<Ipv4> preferred_route_address();

struct Target {
  Ipv4 address;
  uint16_t port = 0;
  bool operator==(const Target&) const = default;
};
// For each port of the range in turn: 255.255.255.255, then per local address
// its /24 broadcast address and the address itself.
std::vector<Target> probe_targets(const std::vector<Ipv4>& local, uint16_t first_port, uint16_t port_count);

// One reply read from a datagram and its sender: the listed host and the key
// that makes replies of the same host one entry. nullopt: not a host's reply.
struct HostReply {
  DiscoveredHost host;
  std::string key;
};
std::optional<HostReply> read_reply(std::string_view datagram, const Ipv4& sender);

// The replies of one call: the first reply of each key is kept, up to
// kMaxHosts of them.
class HostList {
 public:
  void add(HostReply reply);
  bool full() const { return kept_.size() >= kMaxHosts; }
  // By name (byte-wise, a shorter prefix first), then by port.
  std::vector<DiscoveredHost> sorted() const;

 private:
  std::vector<HostReply> kept_;
  std::unordered_set<std::string> keys_;
};

// Sends the probe once to each target from one broadcast-enabled socket,
// then reads replies until `listen` has passed (at most one more 200 ms
// receive wait) or the list is full. Datagrams from loopback senders are
// skipped.
std::vector<DiscoveredHost> probe_and_collect(const std::vector<Target>& targets,
                                              std::chrono::milliseconds listen);

// The whole discovery over the machine's adapters (their list from
// `adapters`; when it holds no usable address, the preferred route's).
std::vector<DiscoveredHost> discover_hosts(const std::optional<std::vector<platform::NetAdapter>>& adapters,
                                           std::chrono::milliseconds listen);

}  // namespace qx::desktop::discover
