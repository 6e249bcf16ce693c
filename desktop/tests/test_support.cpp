/*
 * Runs child programs with piped output and bounded waits, and supplies the stub environment, file
 * size limit and small file checks that tests build on. A child is spawned into its own process
 * group; reading a line and waiting for the exit both go through pump, the one place that reads
 * the pipes, collects the text and marks a finished pipe with -1. The exit status is stored once,
 * and from then on nothing is signalled or waited for again. run chains these steps: start, wait,
 * terminate on timeout, then copy the output.
 */
#include "desktop/tests/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/environment.h"

extern char** environ;

namespace qx::desktop::test {

// Only the soft limit is lowered, so the destructor can raise it again without privileges. SIGXFSZ
// must be ignored before the limit applies, since its default action kills the process instead of
// letting the write fail with EFBIG.
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
  saved_cur_ = limit.rlim_cur;
  saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::abort();
}

// The limit goes back before the handler, so no write can meet the low limit while the signal is
// deadly again.
FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = saved_cur_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, saved_handler_);
}

std::vector<std::string> temporary_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // A name that is just ".tmp" does not count, as something must come before the suffix.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::error_code ec;
    // The error is tested last because a failing file_size returns the largest value, which would
    // pass the "> 0" test if the file vanished in between.
    if (fs::exists(file, ec) && fs::file_size(file, ec) > 0 && !ec) {
      // The writer may still be mid-line; give it a moment to finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

StubEnv::StubEnv() {
  local = root.path / "local";
  stubs = root.path / "stubs";
  program = root.path / "program";
  fs::create_directories(local);
  fs::create_directories(stubs);
  fs::create_directories(program);
  env.vars.set("LOCALAPPDATA", local.string());
  env.vars.set("HOME", (root.path / "home").string());
  // The stubs come first, so a stub hides a real program of the same name.
  env.vars.set("PATH", stubs.string() + ":/bin:/usr/bin");
  env.exe_dir = program;
  // The callback holds this object's address: copies of env log here too, so the StubEnv must
  // outlive them.
  env.log = [this](std::string_view line) { log.emplace_back(line); };
}

std::vector<long> zombie_children() {
  std::vector<long> out;
  const long self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(entry.path() / "stat");
    // The command name stands in parentheses and may itself contain spaces or ")", so the last one
    // is searched for. In "12 (a b) Z 7" the state is 2 characters after it and the parent's pid
    // 4.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    char state = stat[close + 2];
    long ppid = std::atol(stat.c_str() + close + 4);
    if (ppid == self && state == 'Z') out.push_back(std::atol(name.c_str()));
  }
  return out;
}

Process::~Process() {
  // Must run before the pipes are closed, because terminate still drains them through wait.
  if (pid_ > 0 && !status_) terminate();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

bool Process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of other children, while the dup2 copies on 1 and 2 stay
  // open in this one. The parent drops its own write ends after the spawn; otherwise reading would
  // never reach the end.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so terminate() ends the children it started too.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // The spawn call wants mutable char pointers. They point into these copies, which must not
  // change until it returns.
  std::vector<std::string> a = argv, e = env;
  std::vector<char*> cargv, cenv;
  for (auto& s : a) cargv.push_back(s.data());
  cargv.push_back(nullptr);
  for (auto& s : e) cenv.push_back(s.data());
  cenv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
  return true;
}

void Process::pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  // With both pipes finished the call still takes its time, so the loops in read_line and wait do
  // not spin.
  if (n == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  if (::poll(fds, n, timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    // Descriptor and buffer are both picked before the descriptor is set to -1, as the comparison
    // would fail afterwards.
    int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
    std::string& sink = fds[i].fd == out_fd_ ? out_ : err_;
    if (got > 0) {
      sink.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
  }
}

std::optional<std::string> Process::read_line(Clock::time_point deadline) {
  for (;;) {
    size_t nl = out_.find('\n', line_pos_);
    if (nl != std::string::npos) {
      std::string line = out_.substr(line_pos_, nl - line_pos_);
      line_pos_ = nl + 1;
      return line;
    }
    // Buffered lines are looked for first, so one is returned even past the deadline. Text without
    // a final newline is not given as a line but stays in out().
    if (out_fd_ < 0 || Clock::now() >= deadline) return std::nullopt;
    pump(50);
  }
}

std::optional<int> Process::wait(Clock::time_point deadline) {
  if (status_) return status_;
  for (;;) {
    int raw = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &raw, WNOHANG);
    if (r == pid_) {
      // Drain what is left in the pipes.
      for (int i = 0; i < 100 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) pump(20);
      // Exit code 3 gives 3, and death by SIGKILL (9) gives 137. The drain above is capped at 100
      // rounds because a grandchild may hold the pipes open.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // Reading while waiting keeps the child from blocking on a full pipe and so never exiting.
    pump(50);
  }
}

void Process::terminate() {
  // After reaping, the pid may belong to another process, so a known status stops any signal.
  if (pid_ <= 0 || status_) return;
  ::kill(-static_cast<pid_t>(pid_), SIGTERM);
  if (!wait(Clock::now() + std::chrono::seconds(5))) {
    ::kill(-static_cast<pid_t>(pid_), SIGKILL);
    wait(Clock::now() + std::chrono::seconds(5));
  }
}

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::chrono::seconds limit) {
  Process p;
  RunResult r;
  if (!p.start(argv, env)) return r;
  r.status = p.wait(Clock::now() + limit);
  // The status stays empty after a timeout even though terminate reaps the child; that is how
  // callers tell a timeout from an exit.
  if (!r.status) p.terminate();
  r.out = p.out();
  r.err = p.err();
  return r;
}

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes) {
  platform::Environment env = platform::Environment::current();
  for (const auto& [name, value] : changes) {
    if (value) env.set(name, *value);
    else env.unset(name);
  }
  return env.entries();
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xA5 becomes "a5".
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 15]);
  }
  return out;
}

}  // namespace qx::desktop::test
