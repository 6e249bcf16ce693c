// POSIX form of child processes: posix_spawn with file actions, pipes drained
// with poll, SIGKILL and waitpid to end a child early.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/process.h"

extern char** environ;

namespace qx::platform {

namespace {

constexpr size_t kChunk = 64 * 1024;

// glibc's default search path for execvp when PATH is unset.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Reads once, repeating reads the system interrupted.
ssize_t read_once(int fd, void* data, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Grows a pipe towards `bytes`, within the system's limit for unprivileged
// processes (/proc/sys/fs/pipe-max-size), so that root gets no more than
// anyone else. Best effort: the pipe keeps its size when the system refuses.
void size_pipe(int fd, size_t bytes) {
#ifdef F_SETPIPE_SZ
  if (bytes == 0) return;
  size_t limit = bytes;
  if (FILE* f = std::fopen("/proc/sys/fs/pipe-max-size", "re")) {
    unsigned long max = 0;
    if (std::fscanf(f, "%lu", &max) == 1 && max > 0 && max < limit) limit = max;
    std::fclose(f);
  }
  if (limit > static_cast<size_t>(INT_MAX)) limit = INT_MAX;
  (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(limit));
#else
  (void)fd;
  (void)bytes;
#endif
}

SysResult<ExitStatus> reap(long pid) {
  int raw = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &raw, 0);
    if (r >= 0) break;
    if (errno != EINTR) return sys_error(errno);
  }
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

// Owns the file actions and attributes of one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

SysResult<std::string> resolve_program(std::string_view program, const Environment* env) {
  if (program.empty()) return sys_error(ENOENT);
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::optional<std::string> path_var =
      env ? env->get("PATH") : (std::getenv("PATH") ? std::optional<std::string>(std::getenv("PATH"))
                                                    : std::nullopt);
  std::string search = path_var ? *path_var : std::string(kDefaultPath);
  int error = ENOENT;
  size_t pos = 0;
  for (;;) {
    size_t end = search.find(':', pos);
    std::string dir = search.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // An empty entry means the current folder, as for execvp.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return sys_error(error);
}

SysResult<Child> Child::start(const Command& command) {
  auto resolved = resolve_program(command.program, command.env);
  if (!resolved) return resolved.error();

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  // Close-on-exec, so that no other child inherits these ends and keeps a
  // pipe open past this child's exit.
  if (command.out == Stdio::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return sys_error(e);
  }
  if (command.out == Stdio::pipe) size_pipe(out_pipe[0], command.pipe_bytes);
  if (command.err == Stdio::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return sys_error(e);
  }

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  auto route = [&](Stdio mode, int target, int pipe_write) {
    if (mode == Stdio::pipe) {
      posix_spawn_file_actions_adddup2(&setup.actions, pipe_write, target);
    } else if (mode == Stdio::null) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
  };
  route(command.out, 1, out_pipe[1]);
  route(command.err, 2, err_pipe[1]);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors this process opened without close-on-exec stay out of the tool.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
#endif
  // The tool starts with every signal at its default and none blocked, whatever
  // this process ignores (a reader that closes the pipe ends it by SIGPIPE).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_entries;
  std::vector<char*> envp;
  char** envp_ptr = environ;
  if (command.env) {
    env_entries = command.env->entries();
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    envp_ptr = envp.data();
  }

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, resolved.value().c_str(), &setup.actions, &setup.attr, argv.data(),
                         envp_ptr);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return sys_error(rc);
  }
  Child child;
  child.pid_ = pid;
  child.out_fd_ = out_pipe[0];
  child.err_fd_ = err_pipe[0];
  return child;
}

bool Child::drain_error(int& error) {
  char buf[kChunk];
  ssize_t n = read_once(err_fd_, buf, sizeof buf);
  if (n < 0) {
    error = errno;
    return false;
  }
  if (n == 0) {
    close_fd(err_fd_);
  } else {
    err_.append(buf, static_cast<size_t>(n));
  }
  return true;
}

SysResult<size_t> Child::read(void* data, size_t size) {
  while (out_fd_ >= 0) {
    if (err_fd_ < 0) {
      ssize_t n = read_once(out_fd_, data, size);
      if (n < 0) return sys_error(errno);
      if (n == 0) close_fd(out_fd_);
      return static_cast<size_t>(n);
    }
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    if (fds[1].revents != 0) {
      int error = 0;
      if (!drain_error(error)) return sys_error(error);
    }
    if (fds[0].revents != 0) {
      ssize_t n = read_once(out_fd_, data, size);
      if (n < 0) return sys_error(errno);
      if (n == 0) close_fd(out_fd_);
      return static_cast<size_t>(n);
    }
  }
  return size_t{0};
}

SysResult<bool> Child::pump(std::string* out, int timeout_ms) {
  char buf[kChunk];
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1;
    if (out_fd_ >= 0) {
      out_slot = static_cast<int>(count);
      fds[count++] = {out_fd_, POLLIN, 0};
    }
    if (err_fd_ >= 0) {
      err_slot = static_cast<int>(count);
      fds[count++] = {err_fd_, POLLIN, 0};
    }
    if (count == 0) return false;
    int ready = ::poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return sys_error(errno);
    }
    if (ready == 0) return false;
    if (out_slot >= 0 && fds[out_slot].revents != 0) {
      ssize_t n = read_once(out_fd_, buf, sizeof buf);
      if (n < 0) return sys_error(errno);
      if (n == 0) {
        close_fd(out_fd_);
      } else if (out) {
        out->append(buf, static_cast<size_t>(n));
      }
    }
    if (err_slot >= 0 && fds[err_slot].revents != 0) {
      int error = 0;
      if (!drain_error(error)) return sys_error(error);
    }
    return true;
  }
}

SysResult<ExitStatus> Child::wait(std::string* out) {
  if (pid_ < 0) return sys_error(ECHILD);
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    auto r = pump(out, -1);
    if (!r) return r.error();
  }
  auto status = reap(pid_);
  if (status) pid_ = -1;
  return status;
}

void Child::close_pipes() {
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void Child::kill() {
  close_pipes();
  if (pid_ < 0) return;
  // An exited but unreaped child is still ours: the signal is harmless and
  // waitpid collects it.
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  (void)reap(pid_);
  pid_ = -1;
}

}  // namespace qx::platform
