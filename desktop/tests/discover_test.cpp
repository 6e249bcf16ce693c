// Race host discovery without the machine's network: listening times,
// local addresses and probe targets from injected adapter lists, replies and
// the host list as values, and the socket road on loopback with injected
// targets (nothing is broadcast here; the real broadcast is tested inside
// network namespaces, discover_netns_test.cpp).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/bodies/discover.h"

namespace qx::desktop::discover {
namespace {

using namespace std::chrono_literals;

// With no value given the time is 1200 ms. A given value is clamped to 200 through 5000 ms, so 199
// becomes 200 and 10000 becomes 5000. UINT64_MAX is included because converting it to a signed
// millisecond count before clamping could turn it negative and land on the lower bound instead of
// the upper one.
TEST(DiscoveryListenTime, DefaultAndClamp) {
  struct Case {
    std::optional<uint64_t> given;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {{std::nullopt, 1200ms}, {0, 200ms},     {199, 200ms},       {200, 200ms},
                        {1500, 1500ms},         {5000, 5000ms}, {10000, 5000ms},    {UINT64_MAX, 5000ms}};
  for (const auto& c : cases) EXPECT_EQ(listen_time(c.given), c.expected) << c.given.value_or(0);
}

platform::NetAdapter adapter(std::vector<Ipv4> ipv4, bool up = true) {
  platform::NetAdapter a;
  a.up = up;
  a.ipv4 = std::move(ipv4);
  return a;
}

TEST(DiscoveryLocalAddresses, UnicastOutsideLoopbackAndLinkLocalOnceInAdapterOrder) {
  std::vector<platform::NetAdapter> adapters{
      adapter({{127, 0, 0, 1}}),
      adapter({{10, 0, 0, 5}, {169, 254, 3, 4}, {10, 0, 0, 5}}),
      adapter({{192, 168, 1, 7}, {127, 1, 2, 3}}),
      adapter({{172, 16, 0, 9}, {10, 0, 0, 5}}, false),
  };
  EXPECT_EQ(local_addresses(adapters),
            (std::vector<Ipv4>{{10, 0, 0, 5}, {192, 168, 1, 7}, {172, 16, 0, 9}}));
  // An adapter list that could not be obtained gives the same empty result as one holding only
  // link-local addresses, so callers need no separate case for it.
  EXPECT_TRUE(local_addresses(std::nullopt).empty());
  EXPECT_TRUE(local_addresses(std::vector<platform::NetAdapter>{adapter({{169, 254, 0, 1}})}).empty());
}

TEST(DiscoveryTargets, TenPortsOfBroadcastAndEachAddress) {
  // Each port gets the general broadcast address, then two targets per local address: the address
  // with its last byte set to 255, and the address itself. Two addresses make 1 + 2 * 2 = 5
  // targets per port, and ten ports make 50.
  auto targets = probe_targets({{10, 0, 0, 5}, {192, 168, 1, 7}}, kFirstPort, kPortCount);
  ASSERT_EQ(targets.size(), 50u);
  const std::vector<Target> first_port{{{255, 255, 255, 255}, 8755},
                                       {{10, 0, 0, 255}, 8755},
                                       {{10, 0, 0, 5}, 8755},
                                       {{192, 168, 1, 255}, 8755},
                                       {{192, 168, 1, 7}, 8755}};
  EXPECT_EQ(std::vector<Target>(targets.begin(), targets.begin() + 5), first_port);
  // The port is the outer order: all five targets of one port come before the next port. Index 4
  // still has port 8755, index 5 has 8756 and index 49 has 8764.
  for (size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(targets[i].port, 8755 + i / 5) << i;

  // Without a local address the general broadcast remains, so probing still has one target on each
  // port from 8755 to 8764.
  auto alone = probe_targets({}, kFirstPort, kPortCount);
  ASSERT_EQ(alone.size(), 10u);
  for (const auto& t : alone) EXPECT_EQ(t.address, (Ipv4{255, 255, 255, 255}));
  EXPECT_EQ(alone.back().port, 8764);
}

// A datagram is listed only if it is one whole JSON object whose "t" is text starting with
// "lapforge/host/"; what follows that prefix, even nothing, does not matter. A missing or wrongly
// typed name, race or port takes its default rather than refusing the reply.
TEST(DiscoveryReplies, FieldsDefaultsAndRefusals) {
  const Ipv4 sender{192, 168, 1, 20};
  struct Case {
    std::string datagram;
    bool listed;
    std::string name, race;
    uint16_t port;
    std::string key;
  };
  // A whole port number is reduced to 16 bits, so 70000 gives 70000 - 65536 = 4464, while text,
  // negative and fractional ports fall back to 8765. Without a textual id the key is the name, a
  // hyphen and the port. A host given as "" stays empty, which makes the key "-9000", whereas an
  // absent or null host gets the default name.
  const Case cases[] = {
      {R"({"t":"lapforge/host/1"})", true, "比赛主机", "", 8765, "比赛主机-8765"},
      {R"({"t":"lapforge/host/","host":"","port":9000})", true, "", "", 9000, "-9000"},
      {R"({"t":"lapforge/host/2","host":"Hall","race":"Heat 3","port":8800,"id":"hx"})", true, "Hall", "Heat 3",
       8800, "hx"},
      {R"({"t":"lapforge/host/1","port":70000})", true, "比赛主机", "", 4464, "比赛主机-4464"},
      {R"({"t":"lapforge/host/1","port":"8800"})", true, "比赛主机", "", 8765, "比赛主机-8765"},
      {R"({"t":"lapforge/host/1","port":-1,"race":7,"host":null,"id":5})", true, "比赛主机", "", 8765,
       "比赛主机-8765"},
      {R"({"t":"lapforge/host/1","port":8800.5})", true, "比赛主机", "", 8765, "比赛主机-8765"},
      {R"({"t":"lapforge/host"})", false, "", "", 0, ""},
      {R"({"t":"Lapforge/host/1"})", false, "", "", 0, ""},
      {R"({"t":7})", false, "", "", 0, ""},
      {R"({"host":"x"})", false, "", "", 0, ""},
      {R"(["lapforge/host/1"])", false, "", "", 0, ""},
      {"lapforge/host/1", false, "", "", 0, ""},
      {R"({"t":"lapforge/host/1"} trailing)", false, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    auto reply = read_reply(c.datagram, sender);
    ASSERT_EQ(reply.has_value(), c.listed) << c.datagram;
    // For refused datagrams the remaining columns of the row are only placeholders, so the field
    // checks are skipped.
    if (!reply) continue;
    EXPECT_EQ(reply->host.name, c.name) << c.datagram;
    EXPECT_EQ(reply->host.race, c.race) << c.datagram;
    EXPECT_EQ(reply->host.port, c.port) << c.datagram;
    EXPECT_EQ(reply->host.address, "192.168.1.20");
    EXPECT_EQ(reply->host.raw, c.datagram);
    EXPECT_EQ(reply->key, c.key) << c.datagram;
  }
  // Undecodable bytes are replaced in both the name and the raw text.
  auto lossy = read_reply("{\"t\":\"lapforge/host/1\",\"host\":\"A\xff\"}", sender);
  ASSERT_TRUE(lossy.has_value());
  // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD, which is the three bytes EF BF BD.
  EXPECT_EQ(lossy->host.name, "A\xEF\xBF\xBD");
  EXPECT_EQ(lossy->host.raw, "{\"t\":\"lapforge/host/1\",\"host\":\"A\xEF\xBF\xBD\"}");
}

// One LAN host answering with ever new ids once made tens of thousands of
// entries: the list holds kMaxHosts and says it is full, so listening stops.
TEST(DiscoveryHostList, ManyIdsFillTheListOnlyUpToTheCap) {
  HostList list;
  // Every id differs, so no entry is dropped as a duplicate and the list grows by one each round.
  // The bound of 5000 only ends the loop if full() never turns true; the check after it then
  // fails.
  for (int i = 0; i < 5000 && !list.full(); ++i) {
    auto r = read_reply(R"({"t":"lapforge/host/1","host":"Flood","id":"h)" + std::to_string(i) + R"("})",
                        {10, 0, 0, 9});
    ASSERT_TRUE(r.has_value());
    list.add(std::move(*r));
  }
  EXPECT_TRUE(list.full());
  // This reply has a new key and another sender, so only the cap can keep it out. add() on a full
  // list leaves the entries as they are, which the name check at the end confirms.
  auto r = read_reply(R"({"t":"lapforge/host/1","host":"Late","id":"late"})", {10, 0, 0, 10});
  list.add(std::move(*r));
  auto hosts = list.sorted();
  ASSERT_EQ(hosts.size(), kMaxHosts);
  for (const auto& h : hosts) EXPECT_EQ(h.name, "Flood");
}

// Text fields are limited in bytes but cut between characters. The race is 100 characters of three
// bytes: 42 of them take 126 bytes, and a 43rd would need 129, which is over the limit. The key is
// built from the id after cutting, so ids that differ only beyond the limit count as the same
// host.
TEST(DiscoveryReply, LongFieldsAreCutAtACharacterBoundary) {
  const std::string long_name(200, 'n');
  std::string race;
  for (int i = 0; i < 100; ++i) race += "门";  // three bytes each
  const std::string id(300, 'i');
  std::string datagram = R"({"t":"lapforge/host/1","host":")" + long_name + R"(","race":")" + race +
                         R"(","id":")" + id + R"(","pad":")" + std::string(3000, 'p') + R"("})";
  auto r = read_reply(datagram, {10, 0, 0, 1});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->host.name, std::string(kMaxFieldBytes, 'n'));
  EXPECT_EQ(r->host.race.size(), 126u) << "42 whole characters";
  EXPECT_EQ(r->key, std::string(kMaxFieldBytes, 'i'));
  // Shortening applies to the stored raw text only. The fields are read from the full datagram,
  // since a JSON text cut in the middle would not parse.
  EXPECT_EQ(r->host.raw, datagram.substr(0, kMaxRawBytes));
}

TEST(DiscoveryHostList, FirstReplyOfAKeyKeptThenSortedByNameAndPort) {
  HostList list;
  // The assertion inside the lambda returns from the lambda alone; after a failed parse the test
  // goes on and the final comparison reports the missing host.
  auto add = [&](const std::string& datagram, Ipv4 from) {
    auto r = read_reply(datagram, from);
    ASSERT_TRUE(r.has_value()) << datagram;
    list.add(std::move(*r));
  };
  // The same host without an id from two addresses: listed once, the first.
  add(R"({"t":"lapforge/host/1","host":"Gate","port":9000})", {10, 0, 0, 1});
  add(R"({"t":"lapforge/host/1","host":"Gate","port":9000})", {192, 168, 1, 1});
  // Different ids with the same name and port: both.
  add(R"({"t":"lapforge/host/1","host":"Twin","port":9000,"id":"one"})", {10, 0, 0, 2});
  add(R"({"t":"lapforge/host/1","host":"Twin","port":9000,"id":"two"})", {10, 0, 0, 3});
  add(R"({"t":"lapforge/host/1","host":"Twin","port":9001,"id":"one"})", {10, 0, 0, 4});  // a later "one"
  add(R"({"t":"lapforge/host/1","host":"Gate","port":8000})", {10, 0, 0, 5});
  add(R"({"t":"lapforge/host/1","host":"Ga","port":9999})", {10, 0, 0, 6});
  add(R"({"t":"lapforge/host/1","host":"比赛","port":1})", {10, 0, 0, 7});
  add(R"({"t":"lapforge/host/1","host":"Zed","port":1})", {10, 0, 0, 8});
  auto sorted = list.sorted();
  std::vector<std::string> seen;
  for (const auto& h : sorted) seen.push_back(h.name + ":" + std::to_string(h.port) + "@" + h.address);
  // Names compare by bytes: "Ga" precedes "Gate" because it is a prefix, and the Chinese name
  // comes after "Zed" because its UTF-8 bytes are above ASCII. Gate on 8000 precedes Gate on 9000
  // although it arrived later. The two Twin entries tie on name and port and appear in order of
  // arrival.
  EXPECT_EQ(seen, (std::vector<std::string>{"Ga:9999@10.0.0.6", "Gate:8000@10.0.0.5", "Gate:9000@10.0.0.1",
                                            "Twin:9000@10.0.0.2", "Twin:9000@10.0.0.3", "Zed:1@10.0.0.8",
                                            "比赛:1@10.0.0.7"}));
  json::Value j = to_json(sorted.front());
  EXPECT_EQ(j.find("name")->text, "Ga");
  EXPECT_EQ(j.find("race")->text, "");
  EXPECT_EQ(j.find("port")->whole, 9999);
  EXPECT_EQ(j.find("address")->text, "10.0.0.6");
  EXPECT_EQ(j.find("raw")->text, R"({"t":"lapforge/host/1","host":"Ga","port":9999})");
  EXPECT_EQ(to_json(sorted).items.size(), sorted.size());
}

// A UDP socket on 127.0.0.1 that records datagrams and answers each with a
// host's reply, from a loopback address.
class LoopbackHost {
 public:
  LoopbackHost() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address was zeroed, so the port is 0 and the kernel picks a free one; getsockname then
    // reads back which. This lets several hosts run at once without fixed port numbers.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    port_ = ntohs(a.sin_port);
    // The thread starts last because serve() reads the descriptor set above.
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the thread must have ended before the descriptor is closed, or serve()
  // could poll a number the system has already given to another file.
  ~LoopbackHost() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  // Returns a copy made under the lock, because the serving thread may append at the same moment.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    // A second way out besides stop_, so the thread ends after ten seconds at the latest.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit on each poll is what lets the loop notice stop_ soon, even when no
      // datagram arrives.
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[8192];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      {
        // The datagram is recorded before the answer goes out, so a sender that has seen a reply
        // can rely on its probe being in received().
        std::lock_guard lock(mutex_);
        received_.emplace_back(buffer, static_cast<size_t>(n));
      }
      // A well-formed reply that read_reply would accept. If it is not listed, the reason is
      // therefore the sender's address and not its content.
      const std::string reply = R"({"t":"lapforge/host/1","host":"Local","id":"loop"})";
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  bool ok_ = false;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::thread thread_;
};

TEST(DiscoveryOnLoopback, ProbeReachesEachTargetOnceAndLoopbackRepliesAreSkipped) {
  LoopbackHost hosts[3];
  std::vector<Target> targets;
  for (auto& h : hosts) {
    ASSERT_TRUE(h.ok());
    targets.push_back({{127, 0, 0, 1}, h.port()});
  }
  // listen_time(0) clamps to 200 ms, the shortest listening time, which keeps the test quick.
  auto found = probe_and_collect(targets, listen_time(0));
  EXPECT_TRUE(found.empty()) << "a reply from 127.x.x.x is this machine's own, not a race host";
  for (auto& h : hosts) {
    // Comparing with a list of exactly one probe text catches a target that was missed as well as
    // one that was probed twice.
    EXPECT_EQ(h.received(), std::vector<std::string>{"lapforge/discover/1"});
  }
}

}  // namespace
}  // namespace qx::desktop::discover
