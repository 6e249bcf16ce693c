// Race host discovery with real broadcasts, only inside two network
// namespaces this test creates and joins with a veth pair: a stand-in host
// in one, the program's qx_discover_hosts in the other. Nothing is sent on
// this machine's own interfaces: the probing process lives in a namespace
// whose only links are its loopback and the veth end (checked before it
// runs). The namespaces go away at the end, also when the test fails; the
// test skips when namespaces cannot be made (needs root or CAP_NET_ADMIN).
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>

#include "desktop/tests/test_support.h"
#include "json/json.h"

namespace qx::desktop {
namespace {

using namespace std::chrono_literals;
using test::run;
using test::RunResult;

const std::vector<std::string> kEnv = test::environment_with({});

RunResult ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  return run(args, kEnv, 20s);
}

// Two namespaces "a" (the host, 10.77.0.1/24) and "b" (the program,
// 10.77.0.2/24, its default route on the veth so that 255.255.255.255 goes
// there too).
class NamespacePair {
 public:
  NamespacePair() {
    const std::string id = std::to_string(::getpid());
    a = "qxdisc-a-" + id;
    b = "qxdisc-b-" + id;
  }
  ~NamespacePair() {
    for (const auto& ns : created_) ip({"netns", "del", ns});
  }

  // Empty when ready; otherwise why not.
  std::string make() {
    for (const auto& ns : {a, b}) {
      RunResult r = ip({"netns", "add", ns});
      if (r.status != 0) return "ip netns add " + ns + ": " + r.err;
      created_.push_back(ns);
    }
    const std::vector<std::vector<std::string>> steps{
        {"-n", a, "link", "add", "qxva", "type", "veth", "peer", "name", "qxvb", "netns", b},
        {"-n", a, "addr", "add", "10.77.0.1/24", "dev", "qxva"},
        {"-n", b, "addr", "add", "10.77.0.2/24", "dev", "qxvb"},
        {"-n", a, "link", "set", "lo", "up"},
        {"-n", b, "link", "set", "lo", "up"},
        {"-n", a, "link", "set", "qxva", "up"},
        {"-n", b, "link", "set", "qxvb", "up"},
        {"-n", b, "route", "add", "default", "dev", "qxvb"},
    };
    for (const auto& s : steps) {
      RunResult r = ip(s);
      if (r.status != 0) {
        std::string line = "ip";
        for (const auto& w : s) line += " " + w;
        return line + ": " + r.err;
      }
    }
    return {};
  }

  // The links of namespace b, by name.
  std::vector<std::string> links_of_b() {
    RunResult r = ip({"-n", b, "-o", "link", "show"});
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      // "2: qxvb@if3: <...>"
      size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      std::string name = line.substr(colon + 2, line.find_first_of(":@", colon + 2) - colon - 2);
      names.push_back(name);
    }
    return names;
  }

  std::string a, b;

 private:
  std::vector<std::string> created_;
};

TEST(DiscoveryInNamespaces, BroadcastFindsTheHostOnceAndListsItsFields) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root (or CAP_NET_ADMIN); discovery broadcast not tested";
  NamespacePair ns;
  if (std::string why = ns.make(); !why.empty()) {
    GTEST_SKIP() << "cannot create network namespaces, discovery broadcast not tested: " << why;
  }
  ASSERT_EQ(ns.links_of_b(), (std::vector<std::string>{"lo", "qxvb"}))
      << "the probing namespace must hold nothing but its loopback and the veth end";

  test::TempFolder dir;
  json::Value replies = json::Value::array();
  const std::string hall = R"({"t":"lapforge/host/1","host":"Timing Hall","race":"Heat 2","port":8765,"id":"hall"})";
  const std::string alpha = R"({"t":"lapforge/host/1","host":"Alpha","port":70000,"id":"alpha"})";
  const std::string no_id = R"({"t":"lapforge/host/1","host":"Gate Host","port":9000})";
  for (const std::string& r : {hall, alpha, no_id, std::string("not json"), std::string(R"({"t":"lapforge/hostx"})"),
                               // Valid JSON within its first 4096 bytes, but longer than a datagram may be.
                               std::string(R"({"t":"lapforge/host/1","host":"Too Long"})") + std::string(5000, ' ')}) {
    replies.push(json::Value::from_string(r));
  }
  test::write_file(dir.path / "replies.json", json::write_pretty(replies));
  const auto log = dir.path / "host.log";

  std::vector<std::string> host_argv{"ip", "netns", "exec", ns.a, QX_NETNS_HELPER, "host",
                                     (dir.path / "replies.json").string(), log.string(), "20"};
  for (int p = 8755; p <= 8764; ++p) host_argv.push_back(std::to_string(p));
  test::Process host;
  ASSERT_TRUE(host.start(host_argv, kEnv));
  auto ready = host.read_line(test::Clock::now() + 15s);
  ASSERT_EQ(ready, std::optional<std::string>("ready")) << host.err();

  RunResult found = run({"ip", "netns", "exec", ns.b, QX_NETNS_HELPER, "discover", "1500"}, kEnv, 30s);
  host.terminate();
  ASSERT_EQ(found.status, 0) << found.err;
  auto parsed = json::parse(found.out);
  ASSERT_TRUE(parsed.ok && parsed.value.is_array()) << found.out;

  std::vector<std::string> listed;
  for (const auto& h : parsed.value.items) {
    listed.push_back(h.find("name")->text + "|" + h.find("race")->text + "|" + std::to_string(h.find("port")->whole) +
                     "|" + h.find("address")->text);
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha||4464|10.77.0.1", "Gate Host||9000|10.77.0.1",
                                               "Timing Hall|Heat 2|8765|10.77.0.1"}));
  ASSERT_EQ(parsed.value.items.size(), 3u);
  EXPECT_EQ(parsed.value.items[2].find("raw")->text, hall);

  // The host heard the probe, exactly, on every port: once as the limited
  // broadcast and once as the /24 broadcast (the unicast probe to the
  // program's own address stays in its namespace).
  std::istringstream lines(test::read_text(log));
  std::multiset<std::string> heard;
  std::string line;
  while (std::getline(lines, line)) heard.insert(line);
  std::multiset<std::string> expected;
  for (int p = 8755; p <= 8764; ++p) {
    expected.insert(std::to_string(p) + " 255.255.255.255 lapforge/discover/1");
    expected.insert(std::to_string(p) + " 10.77.0.255 lapforge/discover/1");
  }
  EXPECT_EQ(heard, expected);
}

// One host answering every probe with ever new ids: the answer stops at the
// cap instead of growing with every datagram.
TEST(DiscoveryInNamespaces, AHostAnsweringWithManyIdsFillsTheListOnlyToTheCap) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root (or CAP_NET_ADMIN); discovery flood not tested";
  NamespacePair ns;
  if (std::string why = ns.make(); !why.empty()) {
    GTEST_SKIP() << "cannot create network namespaces, discovery flood not tested: " << why;
  }
  ASSERT_EQ(ns.links_of_b(), (std::vector<std::string>{"lo", "qxvb"}));
  test::TempFolder dir;
  json::Value replies = json::Value::array();
  for (int i = 0; i < 200; ++i) {
    replies.push(json::Value::from_string(R"({"t":"lapforge/host/1","host":"Flood","id":"f)" + std::to_string(i) +
                                          R"("})"));
  }
  test::write_file(dir.path / "replies.json", json::write_pretty(replies));
  std::vector<std::string> host_argv{"ip", "netns", "exec", ns.a, QX_NETNS_HELPER, "host",
                                     (dir.path / "replies.json").string(), (dir.path / "host.log").string(), "20"};
  for (int p = 8755; p <= 8764; ++p) host_argv.push_back(std::to_string(p));
  test::Process host;
  ASSERT_TRUE(host.start(host_argv, kEnv));
  ASSERT_EQ(host.read_line(test::Clock::now() + 15s), std::optional<std::string>("ready")) << host.err();

  RunResult found = run({"ip", "netns", "exec", ns.b, QX_NETNS_HELPER, "discover", "5000"}, kEnv, 30s);
  host.terminate();
  ASSERT_EQ(found.status, 0) << found.err;
  auto parsed = json::parse(found.out);
  ASSERT_TRUE(parsed.ok && parsed.value.is_array()) << found.out;
  EXPECT_EQ(parsed.value.items.size(), 64u);
}

}  // namespace
}  // namespace qx::desktop
