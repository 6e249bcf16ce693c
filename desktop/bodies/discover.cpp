/*
 * Sends one probe to a list of UDP targets, gathers the JSON answers for a limited time and
 * returns them sorted. discover_hosts drives it: the machine's addresses, or failing those the
 * routed one, become targets in probe_targets, and probe_and_collect sends to them. Each datagram
 * received there goes through read_reply into a HostList, which drops repeated keys. It all runs
 * on the calling thread, with sockets and lists local to the call. Failures shorten or empty the
 * list instead of being reported.
 */
#include "desktop/bodies/discover.h"

#include <algorithm>
#include <asio.hpp>
#include <set>

#include "base/utf8.h"

namespace qx::desktop::discover {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReceiveWait = std::chrono::milliseconds(200);
constexpr size_t kDatagramBytes = 4096;
// Only used to ask the routing table which local address faces the internet.
constexpr Ipv4 kRouteProbeAddress{8, 8, 8, 8};

// 127.x.x.x never leaves the machine, and 169.254.x.x is the range a machine assigns itself when
// it was given no address.
bool usable(const Ipv4& a) {
  if (a[0] == 127) return false;
  if (a[0] == 169 && a[1] == 254) return false;
  return true;
}

asio::ip::udp::endpoint endpoint_of(const Ipv4& address, uint16_t port) {
  return asio::ip::udp::endpoint(asio::ip::address_v4(address), port);
}

bool is_loopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
  return a.is_v6() && a.to_v6().is_loopback();
}

// At most `limit` bytes of UTF-8 text, never ending inside a character.
std::string capped(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be cut off, and it exists because the text is longer than the
  // limit. While it is a continuation byte (10xxxxxx), the cut lies inside a character and moves
  // back. With a limit of 4, the six bytes of "比赛" are cut at 3, leaving "比".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

std::string to_text(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

json::Value to_json(const DiscoveredHost& host) {
  json::Value v = json::Value::object();
  v.set("name", json::Value::from_string(host.name));
  v.set("race", json::Value::from_string(host.race));
  v.set("port", json::Value::from_int(host.port));
  v.set("address", json::Value::from_string(host.address));
  v.set("raw", json::Value::from_string(host.raw));
  return v;
}

json::Value to_json(const std::vector<DiscoveredHost>& hosts) {
  json::Value list = json::Value::array();
  for (const auto& h : hosts) list.push(to_json(h));
  return list;
}

std::chrono::milliseconds listen_time(std::optional<uint64_t> timeout_ms) {
  if (!timeout_ms) return std::chrono::milliseconds(1200);
  // Clamping is done in uint64_t before the conversion, so a huge request cannot overflow the
  // signed millisecond count: 50 gives 200 and 60000 gives 5000.
  return std::chrono::milliseconds(std::clamp<uint64_t>(*timeout_ms, 200, 5000));
}

std::vector<Ipv4> local_addresses(const std::optional<std::vector<platform::NetAdapter>>& adapters) {
  std::vector<Ipv4> out;
  if (!adapters) return out;
  for (const auto& adapter : *adapters) {
    for (const auto& a : adapter.ipv4) {
      // The linear search removes duplicates while keeping adapter order, which a sorted set would
      // lose.
      if (usable(a) && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
  }
  return out;
}

std::optional<Ipv4> preferred_route_address() {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  std::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  // Connecting a UDP socket makes the system choose a route and with it a source address, which
  // local_endpoint then reads back.
  socket.connect(endpoint_of(kRouteProbeAddress, 80), ec);
  if (ec) return std::nullopt;
  auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return std::nullopt;
  Ipv4 a = local.address().to_v4().to_bytes();
  if (!usable(a) || a == Ipv4{0, 0, 0, 0}) return std::nullopt;
  return a;
}

// The list grows with both inputs: two local addresses and ten ports give 10 * (1 + 2 * 2) = 50
// targets.
std::vector<Target> probe_targets(const std::vector<Ipv4>& local, uint16_t first_port, uint16_t port_count) {
  std::vector<Target> out;
  for (uint32_t i = 0; i < port_count; ++i) {
    const auto port = static_cast<uint16_t>(first_port + i);
    out.push_back({Ipv4{255, 255, 255, 255}, port});
    for (const auto& a : local) {
      // The /24 broadcast whatever the real mask: hosts on the usual home and
      // field networks hear it, and the unicast probe covers the rest.
      out.push_back({Ipv4{a[0], a[1], a[2], 255}, port});
      out.push_back({a, port});
    }
  }
  return out;
}

// Only "t" with the right prefix is required. The other fields fall back to a default when they
// are missing or of the wrong type, so an incomplete reply is still listed.
std::optional<HostReply> read_reply(std::string_view datagram, const Ipv4& sender) {
  std::string text = utf8_lossy(datagram);
  json::ParseResult parsed = json::parse(text);
  if (!parsed.ok || !parsed.value.is_object()) return std::nullopt;
  const json::Value& v = parsed.value;
  const json::Value* t = v.find("t");
  if (!t || !t->is_string() || !t->text.starts_with(kReplyPrefix)) return std::nullopt;

  HostReply reply;
  DiscoveredHost& host = reply.host;
  const json::Value* name = v.find("host");
  host.name = capped(name && name->is_string() ? name->text : std::string(kDefaultHostName), kMaxFieldBytes);
  const json::Value* port = v.find("port");
  // Only the low 16 bits of a whole number are kept: 74301 becomes 8765. A negative, fractional or
  // missing port gives the default.
  host.port = port && port->is_number() && port->integer && port->whole >= 0
                  ? static_cast<uint16_t>(static_cast<uint64_t>(port->whole) & 0xFFFF)
                  : kDefaultHostPort;
  const json::Value* race = v.find("race");
  host.race = capped(race && race->is_string() ? race->text : std::string(), kMaxFieldBytes);
  host.address = to_text(sender);
  host.raw = capped(std::move(text), kMaxRawBytes);
  const json::Value* id = v.find("id");
  // Without an id, the name and port form the key, for example "A-8765", so replies that agree in
  // both count as one host.
  reply.key = id && id->is_string() ? capped(id->text, kMaxFieldBytes) : host.name + "-" + std::to_string(host.port);
  return reply;
}

void HostList::add(HostReply reply) {
  // full() is tested first so that keys_ stops growing together with kept_. insert reports false
  // for a known key, which leaves the first reply in place.
  if (full() || !keys_.insert(reply.key).second) return;
  kept_.push_back(std::move(reply));
}

// The sort is stable, so hosts with equal name and port stay in order of arrival.
std::vector<DiscoveredHost> HostList::sorted() const {
  std::vector<DiscoveredHost> out;
  for (const auto& k : kept_) out.push_back(k.host);
  // std::string compares bytes as unsigned char: UTF-8 names sort by code point.
  std::stable_sort(out.begin(), out.end(), [](const DiscoveredHost& a, const DiscoveredHost& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.port < b.port;
  });
  return out;
}

std::vector<DiscoveredHost> probe_and_collect(const std::vector<Target>& targets,
                                              std::chrono::milliseconds listen) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  std::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return {};
  // Port 0 lets the system pick a free port; the probes leave from it and the replies are awaited
  // on it.
  socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) return {};
  socket.set_option(asio::socket_base::broadcast(true), ec);  // without it only the unicast probes go out

  for (const Target& t : targets) {
    std::error_code send_error;
    // A failed send is ignored, so one unreachable target does not keep the remaining ones from
    // being probed.
    socket.send_to(asio::buffer(kProbe.data(), kProbe.size()), endpoint_of(t.address, t.port), 0, send_error);
  }

  HostList hosts;
  // One byte more than a datagram may have, so an overlong one is seen as
  // such and dropped rather than read cut short.
  std::array<char, kDatagramBytes + 1> buffer;
  const auto deadline = Clock::now() + listen;
  while (Clock::now() < deadline && !hosts.full()) {
    asio::ip::udp::endpoint sender;
    bool done = false;
    std::error_code received_error;
    size_t size = 0;
    // The handler writes to locals of this loop pass by reference, so it must have run before the
    // pass ends. That is why a receive still pending after the wait is cancelled and drained
    // below.
    socket.async_receive_from(asio::buffer(buffer), sender, [&](const std::error_code& e, size_t n) {
      done = true;
      received_error = e;
      size = n;
    });
    // An io_context that ran out of work stays stopped, and without restart the next run_for would
    // return at once. run_for itself returns early when a datagram arrives, because no work is
    // left then.
    io.restart();
    io.run_for(kReceiveWait);
    if (!done) {
      std::error_code ignored;
      socket.cancel(ignored);
      io.restart();
      io.run();  // the cancelled receive completes at once
    }
    // A cancelled wait arrives here with an error set and simply goes back to the deadline check.
    if (!done || received_error || size > kDatagramBytes) continue;
    if (is_loopback(sender.address()) || !sender.address().is_v4()) continue;
    auto reply = read_reply(std::string_view(buffer.data(), size), sender.address().to_v4().to_bytes());
    if (reply) hosts.add(std::move(*reply));
  }
  return hosts.sorted();
}

std::vector<DiscoveredHost> discover_hosts(const std::optional<std::vector<platform::NetAdapter>>& adapters,
                                           std::chrono::milliseconds listen) {
  std::vector<Ipv4> local = local_addresses(adapters);
  if (local.empty()) {
    if (auto routed = preferred_route_address()) local.push_back(*routed);
  }
  return probe_and_collect(probe_targets(local, kFirstPort, kPortCount), listen);
}

}  // namespace qx::desktop::discover
