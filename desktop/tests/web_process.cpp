/*
 * Reads /proc once to map each process to its parent and name, then climbs from the processes
 * named like WebKit's web process until one has the given root above it. The memory readers take a
 * pid and scan its status file. Nothing is kept between calls, so each answer is a fresh snapshot.
 */
#include "desktop/tests/web_process.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qx::desktop::test {

namespace fs = std::filesystem;

std::optional<long> web_process_of(long root) {
  std::map<long, long> parent;
  std::map<long, std::string> name;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // A name may hold spaces and parentheses itself, so it runs from the first "(" to the last
    // ")": "12 (a) b) S 7" gives the name "a) b" and the parent 7.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    long ppid = 0;
    rest >> state >> ppid;
    long pid = std::stol(pid_text);
    parent[pid] = ppid;
    name[pid] = line.substr(open + 1, close - open - 1);
  }
  for (const auto& [pid, comm] : name) {
    // The kernel cuts names to 15 characters, so the final "s" is absent here.
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;
    for (long p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0) {
      if (p == root) return pid;
    }
  }
  return std::nullopt;
}

namespace {

std::optional<uint64_t> status_bytes(long pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives these values in kB, hence the factor; stoull skips the blanks before the
    // number and stops at the unit.
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> peak_memory(long pid) { return status_bytes(pid, "VmHWM:"); }
std::optional<uint64_t> resident_memory(long pid) { return status_bytes(pid, "VmRSS:"); }

}  // namespace qx::desktop::test
