// Helpers of the desktop tests on top of the shared ones
// (host/tests/test_support.h): an environment of stub programs, child
// processes read with deadlines, and a check for zombies.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop_env.h"
#include "host/tests/test_support.h"

namespace qx::desktop::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using host::test::read_text;
using host::test::TempFolder;
using host::test::write_file;
using host::test::write_script;
// The names ending in ".tmp" in the folder, sorted.
std::vector<std::string> temporary_files(const fs::path& dir);
// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(const std::string& bytes);
// Waits (bounded) until the file exists and is not empty.
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit = std::chrono::seconds(15));

// A full disk for this process while it lives: files cannot grow beyond
// `bytes` (a limit that binds root too); writes past it fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  uint64_t saved_cur_ = 0;
  void (*saved_handler_)(int) = nullptr;
};

// A DesktopEnv inside a temporary folder: LOCALAPPDATA, HOME and a PATH of
// stubs (plus /bin:/usr/bin for the shell the stubs run in); its log lines
// are collected.
struct StubEnv {
  TempFolder root;
  fs::path local;     // LOCALAPPDATA
  fs::path stubs;     // first PATH entry
  fs::path program;   // the program folder
  DesktopEnv env;
  std::vector<std::string> log;
  StubEnv();
  fs::path data_dir() const { return local / "Kelmora" / "Quorvex"; }
};

// Children of this process that have exited and were not reaped.
std::vector<long> zombie_children();

// A child process with its standard output and error piped.
class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // ends a process that still runs

  // env entries "NAME=value" replace the whole environment; stdin is null.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  // The next whole line of standard output, until the deadline.
  std::optional<std::string> read_line(Clock::time_point deadline);
  // Waits for the exit (reading the output meanwhile); nullopt at the
  // deadline. The status is the exit code, or 128 + signal.
  std::optional<int> wait(Clock::time_point deadline);
  void terminate();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  long pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  long pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  size_t line_pos_ = 0;
  std::optional<int> status_;
};

// Runs a program to its end (bounded) and gives its status and output.
struct RunResult {
  std::optional<int> status;
  std::string out, err;
};
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              std::chrono::seconds limit = std::chrono::seconds(30));

// This process's environment with some variables replaced or removed
// (a value of nullopt removes).
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace qx::desktop::test
