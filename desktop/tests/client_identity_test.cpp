// Client identity and local address on fixed adapter lists and volume
// serials, in a temporary LOCALAPPDATA.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/bodies/client_identity.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using platform::NetAdapter;
using test::read_text;
using test::StubEnv;
using test::write_file;

// Builds one adapter for a test list. The defaults give an adapter that is up, has
// physical-looking names and holds no IPv4 address, so a call spells out only what makes its entry
// different.
NetAdapter adapter(uint32_t type, std::vector<uint8_t> mac, std::string description = "Intel(R) Ethernet",
                   std::string friendly = "以太网", bool up = true,
                   std::vector<std::array<uint8_t, 4>> ipv4 = {}) {
  NetAdapter a;
  a.if_type = type;
  a.physical_address = std::move(mac);
  a.description = std::move(description);
  a.friendly_name = std::move(friendly);
  a.up = up;
  a.ipv4 = std::move(ipv4);
  return a;
}

// Replaces both system queries with fixed answers, so results depend on the arguments alone.
// nullopt stands for a list or serial that cannot be read. The lambdas hold copies, so the sources
// outlive the arguments, and the volume path is ignored.
IdentitySources fixed(std::optional<std::vector<NetAdapter>> adapters, std::optional<uint32_t> serial) {
  return IdentitySources{[adapters] { return adapters; }, [serial](const fs::path&) { return serial; }};
}

// As upper-case hex this address sorts before kMacB (001A... before A0B1...), which the expected
// fingerprint below depends on.
const std::vector<uint8_t> kMacA = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::vector<uint8_t> kMacB = {0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5};

TEST(ClientIdentityTest, WorkedExample) {
  // With neither source readable, both parts become fixed words, so the id is one known constant.
  // Later tests use that constant to recognise a freshly computed id.
  EXPECT_EQ(identity_fingerprint(std::nullopt, std::nullopt), "no-physical-mac|no-vol|Quorvex");
  EXPECT_EQ(client_id_of("no-physical-mac|no-vol|Quorvex"), "2366cebc-a2dc-d9f9-eb44-3f4008cb251e");

  StubEnv s;
  auto id = qx_client_identity(s.env, fixed(std::nullopt, std::nullopt));
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(id->client_id, "2366cebc-a2dc-d9f9-eb44-3f4008cb251e");
  EXPECT_EQ(id->device_type, "Quorvex");
  // The first call also stores the id, and the exact comparison shows that no line end is written
  // after it.
  EXPECT_EQ(read_text(s.data_dir() / "client.id"), "2366cebc-a2dc-d9f9-eb44-3f4008cb251e");
}

TEST(ClientIdentityTest, FingerprintTakesPhysicalAdaptersOnceInSortedOrder) {
  const std::vector<NetAdapter> list = {
      adapter(71, kMacB, "Intel(R) Wi-Fi 6 AX201", "WLAN"),
      adapter(6, kMacA),
      adapter(6, kMacA, "Realtek PCIe GbE", "以太网 2"),        // same address twice
      adapter(6, {0, 0, 0, 0, 0, 0}),                           // all zero
      adapter(6, {1, 2, 3, 4, 5}),                              // not 6 bytes
      adapter(24, {9, 9, 9, 9, 9, 9}, "Loopback", "lo"),        // not Ethernet or Wi-Fi
      adapter(6, {7, 7, 7, 7, 7, 7}, "Hyper-V Virtual Ethernet Adapter", "vEthernet (Default Switch)"),
      adapter(6, {8, 8, 8, 8, 8, 8}, "TAP-Windows Adapter V9", "OpenVPN"),
      adapter(71, {6, 6, 6, 6, 6, 6}, "Intel(R) Wi-Fi 6", "tap-home"),  // "tap" in the friendly name
      adapter(6, {5, 5, 5, 5, 5, 5}, "Bluetooth Device (Personal Area Network)", "蓝牙网络连接"),
      adapter(6, {4, 4, 4, 4, 4, 4}, "Realtek", "x", /*up=*/false),      // down still counts
  };
  // Three addresses survive: kMacA once although listed twice, the 04 adapter that is down, and
  // kMacB. They are sorted as hex text and joined by commas. The serial 0x1A2B is padded to eight
  // upper-case digits, 00001A2B.
  const std::string expected = "001A2B3C4D5E,040404040404,A0B1C2D3E4F5|00001A2B|Quorvex";
  EXPECT_EQ(identity_fingerprint(list, 0x1A2B), expected);
  auto reversed = list;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(identity_fingerprint(reversed, 0x1A2B), expected) << "the system's order does not matter";
  // An empty list gives the same words as an unreadable one, while a known serial still enters the
  // fingerprint.
  EXPECT_EQ(identity_fingerprint(std::vector<NetAdapter>{}, 0xDEADBEEF), "no-physical-mac|DEADBEEF|Quorvex");
}

TEST(ClientIdentityTest, VirtualAdapterKeywords) {
  // One matching name is enough, whether it is the description or the friendly name. Two empty
  // names count as physical, so an adapter is not dropped merely for reporting nothing.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"Intel(R) Ethernet Connection I219-V", "以太网", false},
      {"Hyper-V Virtual Ethernet Adapter", "", true},
      {"VMware Virtual Ethernet Adapter for VMnet8", "VMware Network Adapter VMnet8", true},
      {"VirtualBox Host-Only Ethernet Adapter", "", true},
      {"WAN Miniport (IKEv2)", "VPN 连接", true},
      {"Realtek USB GbE", "Fortune", true},  // "tun" inside a word
      {"Microsoft Wi-Fi Direct Virtual Adapter", "本地连接* 2", true},
      {"Microsoft Kernel Debug Network Adapter", "", true},
      {"WFP Native MAC Layer LightWeight Filter", "", true},
      {"QoS Packet Scheduler", "", true},
      {"Realtek", "Metapath", true},  // "tap" inside a word: plain containment
      {"", "", false},
  };
  for (const auto& [description, friendly, expected] : cases) {
    EXPECT_EQ(is_virtual_adapter(description, friendly), expected) << description << " / " << friendly;
  }
  // Two upper-case digits per byte, leading zeros kept and no separator. The function accepts any
  // length; the six-byte rule belongs to the fingerprint.
  EXPECT_EQ(mac_to_hex({0x0a, 0xff, 0x00}), "0AFF00");
  EXPECT_EQ(mac_to_hex({}), "");
}

TEST(ClientIdentityTest, StoredIdIsReusedWhenShapedLikeAGuid) {
  struct Case {
    std::string stored;
    bool reused;
  };
  // A stored id is kept when, after trimming, it has 36 bytes and four dashes. The rows with three
  // and five dashes are both 36 bytes long, so they fail on the dash count alone.
  const Case cases[] = {
      {"ABCDEF01-2345-6789-ABCD-EF0123456789\n", true},  // upper case, line end trimmed
      {"  zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz  ", true},  // other characters are not tested
      {"abcdef01-2345-6789-abcd-ef0123456789-", false},   // 37 bytes
      {"abcdef01x2345-6789-abcd-ef0123456789", false},    // three dashes
      {"abcdef01-2345-6789-abcd-ef01234-6789", false},    // five dashes
      {"", false},
  };
  // These sources always compute the 2366cebc id, which no row stores, so the result shows whether
  // the file was used.
  const auto sources = fixed(std::nullopt, std::nullopt);
  for (const auto& c : cases) {
    StubEnv s;
    write_file(s.data_dir() / "client.id", c.stored);
    auto id = qx_client_identity(s.env, sources);
    ASSERT_TRUE(id.ok());
    if (c.reused) {
      // Repeats the trimming expected of the code: in the first row the last kept byte is at index
      // 35, so the line end at 36 is cut.
      std::string trimmed = c.stored;
      trimmed.erase(0, trimmed.find_first_not_of(" \n"));
      trimmed.erase(trimmed.find_last_not_of(" \n") + 1);
      EXPECT_EQ(id->client_id, trimmed);
      EXPECT_EQ(read_text(s.data_dir() / "client.id"), c.stored) << "a reused id is not rewritten";
    } else {
      EXPECT_EQ(id->client_id, "2366cebc-a2dc-d9f9-eb44-3f4008cb251e") << c.stored;
      // A rejected value is overwritten with the computed id, so the next call finds a well-shaped
      // one.
      EXPECT_EQ(read_text(s.data_dir() / "client.id"), id->client_id);
    }
  }
}

TEST(ClientIdentityTest, DeviceNameFromTheEnvironment) {
  struct Case {
    // nullopt leaves the variable unset, which differs from setting it to an empty string: an
    // empty computer name wins, an unset one passes the choice on to the user name.
    std::optional<std::string> computer, user;
    std::string expected;
  };
  const Case cases[] = {
      {"RACE-PC", "pilot", "RACE-PC"},
      {"", "pilot", ""},  // set but empty still counts
      {std::nullopt, "pilot", "pilot"},
      {std::string("\xff\xfe"), "pilot", "pilot"},  // not Unicode: as if unset
      {std::nullopt, std::nullopt, "Quorvex"},
  };
  for (const auto& c : cases) {
    StubEnv s;
    if (c.computer) s.env.vars.set("COMPUTERNAME", *c.computer);
    if (c.user) s.env.vars.set("USERNAME", *c.user);
    auto id = qx_client_identity(s.env, fixed(std::nullopt, std::nullopt));
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id->device_name, c.expected);
  }
}

TEST(ClientIdentityTest, UnwritableIdFileRejects) {
  StubEnv s;
  // A non-empty folder under the file's name can neither be read as an id nor be replaced by a
  // file.
  fs::create_directories(s.data_dir() / "client.id" / "x");
  auto id = qx_client_identity(s.env, fixed(std::nullopt, std::nullopt));
  ASSERT_FALSE(id.ok());
  // rfind from position 0 tests for a prefix. The text after it is left open because it depends on
  // the system. An id that cannot be stored fails the whole call instead of being returned
  // unsaved.
  EXPECT_EQ(id.error().rfind("写入客户端标识失败（" + (s.data_dir() / "client.id").string() + "）：", 0), 0u)
      << id.error();
}

TEST(ClientIdentityTest, ThisMachineGivesTheSameIdTwice) {
  StubEnv s;
  auto first = qx_client_identity(s.env, IdentitySources::system());
  ASSERT_TRUE(first.ok());
  // Without this removal the second call would only read back the stored id and prove nothing
  // about the computation being stable.
  fs::remove(s.data_dir() / "client.id");
  auto second = qx_client_identity(s.env, IdentitySources::system());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first->client_id, second->client_id);
  EXPECT_EQ(first->client_id.size(), 36u);
}

TEST(LocalIpTest, FirstUpPhysicalAdapterWithAnAddress) {
  const std::vector<NetAdapter> list = {
      adapter(6, kMacA, "Realtek", "down", /*up=*/false, {{{10, 0, 0, 1}}}),
      adapter(6, kMacA, "Hyper-V Virtual Ethernet Adapter", "vEthernet", true, {{{172, 16, 0, 1}}}),
      adapter(24, kMacA, "Loopback", "lo", true, {{{127, 0, 0, 1}}}),
      adapter(6, kMacA, "Realtek", "no IPv4", true, {}),
      adapter(71, kMacB, "Intel(R) Wi-Fi", "WLAN", true, {{{169, 254, 7, 9}}, {{192, 168, 1, 5}}}),
      adapter(6, kMacA, "Intel", "以太网", true, {{{192, 168, 1, 6}}}),
  };
  EXPECT_EQ(qx_local_ip(fixed(list, std::nullopt)), std::optional<std::string>("169.254.7.9"));
  // Only the four unsuitable entries remain here, so there is no answer, just as for an unreadable
  // list below.
  EXPECT_EQ(qx_local_ip(fixed(std::vector<NetAdapter>(list.begin(), list.begin() + 4), std::nullopt)),
            std::nullopt);
  EXPECT_EQ(qx_local_ip(fixed(std::nullopt, std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace qx::desktop
