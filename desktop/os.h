// The operating-system services the desktop program needs beyond platform/:
// programs started and let go, the process replaced by a tool, the network
// adapter list, the system volume's id, files written without following a
// link, a thread with a chosen stack, and random bytes. One implementation
// file per system (platform_linux.cpp here); nothing above this header knows
// the system.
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

namespace qx::desktop::os {

struct Done {};

struct LaunchCommand {
  std::string program;            // a path, or a bare name looked up on env's PATH
  std::vector<std::string> args;  // passed unchanged, no shell parses them
  const platform::Environment* env = nullptr;  // nullptr: this process's own
  std::optional<std::filesystem::path> cwd;    // the child's working folder
};

// Starts the program with its standard streams on the null device and lets it
// go: the caller never waits for it and it never stays behind as a zombie of
// this process. The error is why it could not be started (not found, not
// executable, no such working folder).
platform::SysResult<Done> launch_detached(const LaunchCommand& command);

// Replaces this process with the program, standard streams, environment and
// folder unchanged. Returns only when that failed, with the reason.
platform::SysError replace_process(const std::filesystem::path& program,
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
std::filesystem::path system_volume_root(const platform::Environment& env);
// The volume's 32-bit serial number; nullopt when the system has none for it.
// Linux: the file system id of the root.
std::optional<uint32_t> volume_serial(const std::filesystem::path& root);

enum class WriteMode { replace, append };

// A file open for writing. Never opened through a symbolic link at the final
// name; created when missing. Closed by close() or when it goes away.
class WriteFile {
 public:
  static platform::SysResult<WriteFile> open(const std::filesystem::path& path, WriteMode mode);
  WriteFile(WriteFile&& other) noexcept;
  WriteFile& operator=(WriteFile&& other) noexcept;
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;
  ~WriteFile();

  // All the bytes; in append mode they land at the end even when another
  // writer appends too.
  platform::SysResult<Done> write_all(std::string_view bytes);
  // Waits until the data is on the disk.
  platform::SysResult<Done> flush();
  platform::SysResult<Done> close();

 private:
  explicit WriteFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Open, write all, optionally flush, close.
platform::SysResult<Done> write_file(const std::filesystem::path& path, std::string_view bytes,
                                     WriteMode mode, bool flush = false);
// Moves a file over another one in the same folder, replacing it.
platform::SysResult<Done> rename_file(const std::filesystem::path& from,
                                      const std::filesystem::path& to);
// The whole content of a regular file.
platform::SysResult<std::string> read_file(const std::filesystem::path& path);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// False when the thread could not be created (`work` did not run).
bool run_on_thread(size_t stack_bytes, const std::function<void()>& work);

// Fills the buffer from the system's cryptographic random source.
bool random_bytes(void* data, size_t size);
// `count` such bytes as lower-case hexadecimal digits; nothing without them.
std::optional<std::string> random_hex(size_t count);

// Writes one line (a line end is added) to the error stream, ignoring
// failures.
void error_line(std::string_view text);

}  // namespace qx::desktop::os
