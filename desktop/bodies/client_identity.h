// The installation's identity for the account service and the machine's local
// IPv4 address. The client id is kept in "client.id" in DataDir; when that is
// missing or malformed it is derived again from the physical network
// adapters and the system volume, so an unchanged machine gets the same id.
// Where the adapter list and the volume serial come from is injectable
// (IdentitySources), so the derivation can be checked on fixed facts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/desktop_env.h"
#include "json/json.h"
#include "platform/system.h"

namespace qx::desktop {

struct IdentitySources {
  // nullopt: the list cannot be read.
  std::function<std::optional<std::vector<platform::NetAdapter>>()> adapters;
  // The serial of the volume at that root; nullopt when the query fails.
  std::function<std::optional<uint32_t>(const std::filesystem::path& root)> volume_serial;

  static IdentitySources system();
};

struct ClientIdentity {
  std::string client_id;
  std::string device_name;
  std::string device_type = "Quorvex";
};
json::Value to_json(const ClientIdentity& identity);

// Whether either text (lower-cased) contains one of the virtual-adapter
// keywords (hypervisors, VPNs, tunnels, filter drivers, Bluetooth, ...).
bool is_virtual_adapter(std::string_view description, std::string_view friendly_name);
// Two upper-case hex digits per byte, no separators.
std::string mac_to_hex(const std::vector<uint8_t>& bytes);

// "{macs}|{vol}|Quorvex" from the adapter list and the volume serial.
std::string identity_fingerprint(const std::optional<std::vector<platform::NetAdapter>>& adapters,
                                 std::optional<uint32_t> volume_serial);
// The GUID-shaped id of a fingerprint: SHA-256, first 16 bytes, the first
// three groups byte-reversed.
std::string client_id_of(std::string_view fingerprint);

Result<ClientIdentity> qx_client_identity(const DesktopEnv& env, const IdentitySources& sources);
// The first unicast IPv4 address of the first up, physical adapter that has
// one, as dotted text; nullopt when none qualifies.
std::optional<std::string> qx_local_ip(const IdentitySources& sources);

}  // namespace qx::desktop
