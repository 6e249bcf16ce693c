// Operating-system services beyond files and waited-for child processes:
// programs started and let go, the process replaced by a tool or ended at
// once, its environment's defaults, the network adapter list, the system
// volume's id, a thread with a chosen stack, memory hints, random bytes and
// the error stream. One implementation file per system
// (system_linux.cpp here); nothing above this layer knows the system.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/sys_result.h"

namespace qx::platform {

struct LaunchCommand {
  std::string program;                       // a path, or a bare name looked up on env's PATH
  std::vector<std::string> args;             // passed unchanged, no shell parses them
  const Environment* env = nullptr;          // nullptr: this process's own
  std::optional<std::filesystem::path> cwd;  // the child's working folder
};

// Starts the program with its standard streams on the null device and lets it
// go: the caller never waits for it and it never stays behind as a zombie of
// this process. The error is why it could not be started (not found, not
// executable, no such working folder).
SysResult<Done> launch_detached(const LaunchCommand& command);

// Replaces this process with the program, standard streams, environment and
// folder unchanged. Returns only when that failed, with the reason.
SysError replace_process(const std::filesystem::path& program,
                                   const std::vector<std::string>& args);

// One network adapter as the identity and local-address rules see it.
// if_type follows the Windows interface-type numbers: 6 Ethernet, 71 IEEE
// 802.11 wireless; other adapters carry other numbers.
struct NetAdapter {
  uint32_t if_type = 0;
  bool up = false;
  std::vector<uint8_t> physical_address;
  std::string description;    // UTF-8
  std::string friendly_name;  // UTF-8
  std::vector<std::array<uint8_t, 4>> ipv4;  // unicast IPv4 addresses, list order
};
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypeWireless = 71;

// The system's adapter list in its own order; nullopt when it cannot be read.
// Linux: an interface with a device behind it is physical (Ethernet, or
// wireless when it has wireless or phy80211); one without is virtual.
std::optional<std::vector<NetAdapter>> network_adapters();

// The root of the system volume, whose serial number enters the client id.
std::filesystem::path system_volume_root(const Environment& env);
// The volume's 32-bit serial number; nullopt when the system has none for it.
// Linux: the file system id of the root.
std::optional<uint32_t> volume_serial(const std::filesystem::path& root);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// False when the thread could not be created (`work` did not run).
bool run_on_thread(size_t stack_bytes, const std::function<void()>& work);

// Sets a variable of this process's own environment unless it is set already
// (even empty), so that libraries reading it at start-up see it. Only before
// other threads start: the environment is not thread-safe.
void set_process_variable_default(std::string_view name, std::string_view value);

// Ends the process at once with the status: no destructors, no exit
// handlers, nothing flushed (the caller flushes what must be written).
[[noreturn]] void exit_now(int status);

// Asks the system to back the whole huge pages inside the buffer with huge
// pages before they are first touched. A hint only; no effect where the system
// has none.
void advise_huge_pages(void* data, size_t bytes);

// Fills the buffer from the system's cryptographic random source.
bool random_bytes(void* data, size_t size);
// `count` such bytes as lower-case hexadecimal digits; nothing without them.
std::optional<std::string> random_hex(size_t count);

// Writes one line (a line end is added) to the error stream, ignoring
// failures.
void error_line(std::string_view text);

}  // namespace qx::platform
