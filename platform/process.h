// Child processes started from an argument list, never through a shell.
//
// Standard input is always the null device; standard output and error output
// are each the null device, a pipe to this process, or inherited. A Child owns
// its process from start to exit: reading, waiting and ending it all happen on
// the caller's thread. Both pipes are read together (poll), so a tool that
// writes much to one of them while this side waits on the other cannot stall.
// A Child that goes away while its process still runs ends the process and
// reaps it, so a reader that stops early leaves neither a running tool nor a
// zombie behind. One implementation file per system (process_posix.cpp here).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/sys_result.h"

namespace qx::platform {

enum class Stdio { null, pipe, inherit };

struct Command {
  // A path (anything holding a folder separator is used as it is), or a bare
  // name looked up on the PATH of the child's environment.
  std::string program;
  std::vector<std::string> args;  // passed unchanged, after the program name
  // The child's whole environment; nullptr gives it this process's own.
  const Environment* env = nullptr;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::null;
  // Wanted capacity of the standard-output pipe, 0 for the system's default.
  // A tool writing large frames stalls on every full pipe, so raw video asks
  // for more. Capped at what the system allows; a refusal is not an error.
  // (Linux sizes the pipe; a Windows form passes it as the pipe's size hint.)
  size_t pipe_bytes = 0;
};

struct ExitStatus {
  std::optional<int> code;  // exit code; nullopt when a signal ended the process
  int signal = 0;           // that signal, 0 otherwise
  bool success() const { return code.has_value() && *code == 0; }
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();  // ends and reaps a process that is still running

  // Starts the program; the error is the system's reason (program not found,
  // not executable, ...).
  static SysResult<Child> start(const Command& command);

  bool has_stdout() const { return out_fd_ >= 0; }
  // Reads up to `size` bytes of standard output; 0 means the stream ended.
  // Piped error output that arrives meanwhile is kept (error_output()).
  SysResult<size_t> read(void* data, size_t size);
  // Reads both pipes to their end (standard output into *out, dropped when out
  // is null), then waits for the exit.
  SysResult<ExitStatus> wait(std::string* out = nullptr);
  // Reads what both pipes hold now, without waiting (standard output appended
  // to *out, dropped when out is null). True once both have ended: wait()
  // then only reaps the process.
  SysResult<bool> gather(std::string* out = nullptr);
  // Ends the process now (a process that already exited counts as ended) and
  // reaps it. Its status is not reported.
  void kill();

  // Piped error output read so far.
  const std::string& error_output() const { return err_; }
  long pid() const { return pid_; }

 private:
  void close_pipes();
  // Reads what is ready on the error pipe; false when it failed.
  bool drain_error(int& error);
  // One poll of the open pipes (timeout as poll's) and one read of each ready
  // pipe; false when nothing was ready or no pipe is open.
  SysResult<bool> pump(std::string* out, int timeout_ms);

  long pid_ = -1;
  void* process_ = nullptr;  // the process handle where the system has one (Windows)
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

struct Captured {
  ExitStatus status;
  std::string out;  // standard output bytes
  std::string err;  // error output bytes
};

// Runs the program with standard output and error output piped, reads both
// whole and waits.
SysResult<Captured> capture(Command command);
// Runs the program with the streams the command names and waits; piped output
// is read and dropped.
SysResult<ExitStatus> run(Command command);

// The file a command's program resolves to: the program itself when it holds a
// folder separator, else the first executable regular file of that name on the
// PATH of `env` (this process's environment when null).
SysResult<std::string> resolve_program(std::string_view program, const Environment* env);

}  // namespace qx::platform
