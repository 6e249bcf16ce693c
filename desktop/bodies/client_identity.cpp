/*
 * Gives the installation a stable id and finds a local IPv4 address. qx_client_identity first
 * looks for a stored id; failing that, it turns the adapters and volume serial into a fingerprint,
 * hashes that into GUID form and writes it to disk for later runs. Both public lookups share the
 * same filter for physical, non-virtual adapters. The fingerprint text and the byte order of the
 * id must stay as they are, or a machine that lost its file would derive a different id.
 */
#include "desktop/bodies/client_identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/text.h"
#include "base/utf8.h"
#include "desktop/bodies/data_store.h"
#include "platform/files.h"
#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;

namespace {

// Entries must be lower-case, because they are searched for in lower-cased text. They match
// anywhere in it, even inside a longer word.
constexpr std::array<std::string_view, 15> kVirtualKeywords = {
    "vethernet", "virtual", "vmware", "virtualbox", "vpn", "tap", "tun", "wfp",
    "qos", "lldp", "deterministic", "wi-fi direct", "hyper-v", "bluetooth", "kernel debug"};

bool physical_kind(uint32_t if_type) {
  return if_type == platform::kIfTypeEthernet || if_type == platform::kIfTypeWireless;
}

// The list picks which bytes are printed and in what order: bytes 01 02 03 04 with {3, 2, 1, 0}
// give "04030201".
std::string hex_lower(const unsigned char* bytes, std::initializer_list<int> order) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (int i : order) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

std::string device_name(const platform::Environment& vars) {
  for (std::string_view name : {"COMPUTERNAME", "USERNAME"}) {
    // A variable that is unset or not valid UTF-8 is passed over for the next one, so the name can
    // go into JSON as text.
    if (auto v = vars.get(name); v && is_valid_utf8(*v)) return *v;
  }
  return "Quorvex";
}

// A stored id is taken as it stands when it has the GUID's length and dashes.
std::optional<std::string> stored_id(const fs::path& file) {
  auto bytes = platform::read_text_file(file);
  if (!bytes) return std::nullopt;
  // Trimming lets a file with a trailing newline still match the length of 36.
  std::string_view text = trim_white_space(bytes.value());
  // Only the length and the number of dashes are tested, not their positions or the hex digits.
  if (text.size() != 36 || std::count(text.begin(), text.end(), '-') != 4) return std::nullopt;
  return std::string(text);
}

}  // namespace

IdentitySources IdentitySources::system() {
  return IdentitySources{[] { return platform::network_adapters(); },
                         [](const fs::path& root) { return platform::volume_serial(root); }};
}

json::Value to_json(const ClientIdentity& identity) {
  json::Value v = json::Value::object();
  v.set("clientId", json::Value::from_string(identity.client_id));
  v.set("deviceName", json::Value::from_string(identity.device_name));
  v.set("deviceType", json::Value::from_string(identity.device_type));
  return v;
}

bool is_virtual_adapter(std::string_view description, std::string_view friendly_name) {
  for (std::string_view text : {description, friendly_name}) {
    const std::string lower = unicode_lower(text);
    for (std::string_view keyword : kVirtualKeywords) {
      if (lower.find(keyword) != std::string::npos) return true;
    }
  }
  return false;
}

std::string mac_to_hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string identity_fingerprint(const std::optional<std::vector<platform::NetAdapter>>& adapters,
                                 std::optional<uint32_t> volume_serial) {
  std::vector<std::string> macs;
  if (adapters) {
    for (const auto& a : *adapters) {
      if (a.physical_address.size() != 6 || !physical_kind(a.if_type)) continue;
      if (is_virtual_adapter(a.description, a.friendly_name)) continue;
      std::string hex = mac_to_hex(a.physical_address);
      if (hex == "000000000000") continue;
      macs.push_back(std::move(hex));
    }
  }
  // Sorting and removing duplicates makes the fingerprint independent of the order in which
  // adapters are listed and of an address appearing twice.
  std::sort(macs.begin(), macs.end());
  macs.erase(std::unique(macs.begin(), macs.end()), macs.end());
  std::string joined;
  for (const auto& m : macs) {
    if (!joined.empty()) joined.push_back(',');
    joined += m;
  }
  // Fixed words stand in for a missing part, so the text keeps its three fields and an id can be
  // derived even with no adapter and no serial.
  if (joined.empty()) joined = "no-physical-mac";

  std::string vol = "no-vol";
  if (volume_serial) {
    // Eight digits and the terminator. Padding keeps leading zeros, so serial 0x1A2B becomes
    // "00001A2B".
    char buffer[9];
    std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(*volume_serial));
    vol = buffer;
  }
  return joined + "|" + vol + "|Quorvex";
}

std::string client_id_of(std::string_view fingerprint) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(fingerprint.data(), fingerprint.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size < 16) {
    QX_FATAL("SHA-256 of the client fingerprint failed");
  }
  // The first three groups are reversed as in a GUID's little-endian fields: digest bytes 00 to 0f
  // give "03020100-0504-0706-0809-0a0b0c0d0e0f". The result has 36 characters and four dashes,
  // which is what stored_id accepts on the next run.
  return hex_lower(digest, {3, 2, 1, 0}) + "-" + hex_lower(digest, {5, 4}) + "-" +
         hex_lower(digest, {7, 6}) + "-" + hex_lower(digest, {8, 9}) + "-" +
         hex_lower(digest, {10, 11, 12, 13, 14, 15});
}

Result<ClientIdentity> qx_client_identity(const DesktopEnv& env, const IdentitySources& sources) {
  auto dir = data_dir(env);
  if (!dir) return Error{dir.error()};
  const fs::path file = dir.value() / "client.id";
  ClientIdentity identity;
  identity.device_name = device_name(env.vars);
  // A stored id wins before any hardware is queried, so replacing a network card doesn't change it
  // while the file remains.
  if (auto id = stored_id(file)) {
    identity.client_id = std::move(*id);
    return identity;
  }
  const auto serial = sources.volume_serial(platform::system_volume_root(env.vars));
  identity.client_id = client_id_of(identity_fingerprint(sources.adapters(), serial));
  // An id that can't be saved is reported as an error instead of being returned.
  if (auto w = platform::write_file(file, identity.client_id, platform::WriteMode::replace); !w) {
    return Error{"写入客户端标识失败（" + platform::path_text(file) + "）：" + w.error().message};
  }
  return identity;
}

std::optional<std::string> qx_local_ip(const IdentitySources& sources) {
  auto adapters = sources.adapters();
  if (!adapters) return std::nullopt;
  for (const auto& a : *adapters) {
    // Unlike the fingerprint, this requires the adapter to be up, since a disconnected one is
    // still part of the machine's identity but no use as a current address.
    if (!a.up || !physical_kind(a.if_type) || is_virtual_adapter(a.description, a.friendly_name)) continue;
    // An adapter without an IPv4 address doesn't end the search; the next one is tried.
    if (a.ipv4.empty()) continue;
    const auto& b = a.ipv4.front();
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  }
  return std::nullopt;
}

}  // namespace qx::desktop
