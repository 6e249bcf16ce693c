// Linux form of the OS services of system.h. Linux stands in for Windows
// during development: the adapter facts come from /sys/class/net and
// getifaddrs, the volume serial from the root file system's id.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>

#include "base/utf8.h"
#include "platform/process.h"
#include "platform/system.h"

extern char** environ;

namespace qx::platform {

namespace fs = std::filesystem;

namespace {

// The result points into `texts`, which must outlive it and stay unchanged. The closing null
// pointer is the end mark exec looks for.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls from here on: the parent has other threads.
[[noreturn]] void exec_grandchild(const char* program, char* const* argv, char* const* envp,
                                  const char* cwd, int report_fd) {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // If this process had a standard stream closed, open may return 0, 1 or 2 itself; closing that
    // would take the stream away again.
    if (null_fd > 2) ::close(null_fd);
  }
  // Ignored signals stay ignored across exec; the child must get defaults.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
  // The blocked-signal mask also survives exec, so it is emptied; otherwise the program could
  // start deaf to signals this thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  // A failed chdir skips the exec, so the program never runs in the wrong folder. execve returns
  // only on failure, so `error` is set on both paths.
  if (cwd && ::chdir(cwd) != 0) {
    error = errno;
  } else {
    ::execve(program, argv, envp);
    error = errno;
  }
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Gives the first line without its line end. A missing or unreadable file gives an empty string,
// which the callers turn into 0, not up or no address.
std::string read_small_file(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// "0a:1B:ff" gives 10, 27, 255. An empty text gives an empty list, not nullopt; a group of one
// digit or another separator is refused.
std::optional<std::vector<uint8_t>> parse_mac(const std::string& text) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t k = 0; k < 2; ++k) {
      char c = text[i + k];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      // For "1B": 1 first, then 1 * 16 + 11 = 27.
      value = value * 16 + digit;
    }
    bytes.push_back(static_cast<uint8_t>(value));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ':') return std::nullopt;
      ++i;
    }
  }
  return bytes;
}

}  // namespace

SysResult<Done> launch_detached(const LaunchCommand& command) {
  auto resolved = resolve_program(command.program, command.env);
  if (!resolved) return resolved.error();
  std::string program = resolved.value();

  // All strings and pointer arrays are built before the fork. Afterwards the child may not
  // allocate, since another thread could have held the heap's lock at that moment.
  std::vector<std::string> argv_text{command.program};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv = c_strings(argv_text);
  std::vector<std::string> env_text;
  std::vector<char*> envp;
  if (command.env) {
    env_text = command.env->entries();
    envp = c_strings(env_text);
  }
  std::string cwd = command.cwd ? command.cwd->string() : std::string();

  // Carries an errno back from either forked process. Close-on-exec keeps both ends out of the
  // started program.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return sys_error(errno);
  // Two forks: the middle process ends at once and is reaped here, so the
  // program is adopted by init and never becomes this process's zombie.
  pid_t middle = ::fork();
  if (middle < 0) {
    // Saved first, because close may change errno.
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return sys_error(e);
  }
  if (middle == 0) {
    ::close(report[0]);
    ::setsid();  // a terminal's Ctrl-C to this program does not reach the browser
    pid_t child = ::fork();
    if (child == 0) {
      exec_grandchild(program.c_str(), argv.data(), command.env ? envp.data() : environ,
                      command.cwd ? cwd.c_str() : nullptr, report[1]);
    }
    // Only the middle process gets here, as exec_grandchild never returns. A failed second fork is
    // reported through the same pipe.
    int error = child < 0 ? errno : 0;
    if (error) {
      ssize_t ignored = ::write(report[1], &error, sizeof error);
      (void)ignored;
    }
    ::_exit(0);
  }
  ::close(report[1]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The write end closes at exec (close-on-exec), so an empty read means the
  // program started.
  int error = 0;
  // This blocks until the exec succeeds or fails: a whole int is the errno of the failed step, 0
  // bytes mean every write end has closed. This process closed its own write end above, or the
  // read would never end.
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error) && error != 0) return sys_error(error);
  return Done{};
}

// execv does no PATH search and passes on the current environment. On success nothing after it
// runs, so buffered output must be flushed by the caller.
SysError replace_process(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = c_strings(argv_text);
  ::execv(program.c_str(), argv.data());
  return sys_error(errno);
}

std::optional<std::vector<NetAdapter>> network_adapters() {
  const fs::path root = "/sys/class/net";
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<long, NetAdapter>> found;
  // Maps the raw interface name to its position in `found`. The positions hold only until the
  // sort, so the addresses are attached before it.
  std::map<std::string, size_t> by_name;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::path dir = it->path();
    NetAdapter a;
    a.friendly_name = utf8_lossy(dir.filename().string());
    long index = std::atol(read_small_file(dir / "ifindex").c_str());
    long arp_type = std::atol(read_small_file(dir / "type").c_str());
    bool physical = fs::exists(dir / "device", ec);
    bool wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
    // Wireless is tested first because such interfaces usually report the Ethernet type as well.
    if (physical && wireless) a.if_type = kIfTypeWireless;
    else if (physical && arp_type == ARPHRD_ETHER) a.if_type = kIfTypeEthernet;
    else if (arp_type == ARPHRD_LOOPBACK) a.if_type = 24;  // software loopback
    else a.if_type = 53;                                   // a virtual adapter
    // Only the exact word counts; an interface whose state reads "unknown" is taken as down.
    a.up = read_small_file(dir / "operstate") == "up";
    if (auto mac = parse_mac(read_small_file(dir / "address"))) a.physical_address = *mac;
    if (physical) {
      // The link's last part is the driver's name: a target ending in drivers/e1000e gives
      // "e1000e". Virtual adapters keep an empty description.
      fs::path driver = fs::read_symlink(dir / "device" / "driver", ec);
      if (!ec) a.description = utf8_lossy(driver.filename().string());
    }
    by_name[dir.filename().string()] = found.size();
    found.emplace_back(index, std::move(a));
  }
  ifaddrs* list = nullptr;
  // If this fails, the adapters are still returned, just without IPv4 addresses.
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
      if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_name) continue;
      auto pos = by_name.find(ifa->ifa_name);
      if (pos == by_name.end()) continue;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
      std::array<uint8_t, 4> bytes;
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      found[pos->second].second.ipv4.push_back(bytes);
    }
    ::freeifaddrs(list);
  }
  // The kernel's own order: by interface index.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NetAdapter> out;
  out.reserve(found.size());
  for (auto& entry : found) out.push_back(std::move(entry.second));
  return out;
}

fs::path system_volume_root(const Environment&) { return "/"; }

std::optional<uint32_t> volume_serial(const fs::path& root) {
  struct statfs st {};
  if (::statfs(root.c_str(), &st) != 0) return std::nullopt;
  int words[2];
  std::memcpy(words, &st.f_fsid, sizeof words);
  // Folds the two words into one: 0x12340000 and 0x0000ABCD give 0x1234ABCD.
  uint32_t serial = static_cast<uint32_t>(words[0]) ^ static_cast<uint32_t>(words[1]);
  // The words are tested rather than the serial, since two equal non-zero words also fold to 0 and
  // that is a valid result.
  if (words[0] == 0 && words[1] == 0) return std::nullopt;
  return serial;
}

bool run_on_thread(size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  // A size below the system's minimum is refused here, and the function then returns false without
  // running `work`.
  bool ok = ::pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Passing the address of `work` is enough, because the join below keeps this call waiting until
  // the thread has finished with it.
  ok = ok && ::pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work)) == 0;
  ::pthread_attr_destroy(&attr);
  if (!ok) return false;
  ::pthread_join(thread, nullptr);
  return true;
}

void set_process_variable_default(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), /*overwrite=*/0);
}

void exit_now(int status) { ::_exit(status); }

void advise_huge_pages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const auto at = reinterpret_cast<uintptr_t>(data);
  // Rounds the start up and the end down to 2 MiB, so memory outside the buffer is never advised.
  // A 6 MiB buffer at 3 MiB gives 4 to 8 MiB; one without a whole huge page gives hi <= lo and is
  // skipped.
  const uintptr_t lo = (at + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t hi = (at + bytes) & ~(kHuge - 1);
  if (hi > lo) (void)::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

bool random_bytes(void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on until
    // the buffer is full. A size of 0 succeeds without a call.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> random_hex(size_t count) {
  std::vector<unsigned char> bytes(count);
  if (!random_bytes(bytes.data(), bytes.size())) return std::nullopt;
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: 0x3F becomes "3f", so the text is twice `count` long.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

void error_line(std::string_view text) {
  // Text and line end go out from one buffer, so lines from several threads are less likely to mix
  // than with two writes.
  std::string line(text);
  line.push_back('\n');
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace qx::platform
