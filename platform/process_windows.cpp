// Windows form of child processes: CreateProcessW with a command line quoted
// for the runtime's splitter, anonymous pipes drained by peeking at both,
// TerminateProcess to end a child early. Pipe handles are kept in the int
// slots of Child: Windows handles carry 32 significant bits.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/command_line.h"
#include "platform/os.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace qx::platform {

namespace {

constexpr DWORD kChunk = 64 * 1024;
// Below this a pipe makes a fast writer wait on every few kilobytes.
constexpr size_t kMinPipe = 64 * 1024;
// Keeps the requested size within the DWORD that CreatePipe takes: a pipe_bytes of 0 is raised to
// kMinPipe, and 1 GiB is cut to this.
constexpr size_t kMaxPipe = 64 * 1024 * 1024;

// Widened with its sign before the cast, the reverse of as_slot, so a handle that fits 32 bits
// survives the round trip.
HANDLE as_handle(int slot) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(slot)); }
int as_slot(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

// A negative slot means closed, so calling this twice is harmless. The read loops use the same
// sign test to see which streams are still open.
void close_slot(int& slot) {
  if (slot >= 0) {
    ::CloseHandle(as_handle(slot));
    slot = -1;
  }
}

// A missing path and a folder both give false, so the PATH search walks past a folder that carries
// the program's name.
bool is_file(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// Inheritable handles are made only while the process table is locked, so a
// child started on another thread never inherits this child's pipe ends.
std::mutex& start_lock() {
  static std::mutex lock;
  return lock;
}

// The handle is inheritable because it becomes one of the child's standard handles. Failure is
// INVALID_HANDLE_VALUE rather than null, and the callers test for that.
HANDLE open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

// How many bytes wait in the pipe; false when the writer is gone and the pipe
// is empty (the stream ended) or peeking failed (`error` then set).
bool available(int slot, DWORD& bytes, DWORD& error) {
  bytes = 0;
  error = 0;
  // Peeking never blocks. It succeeds with 0 bytes while the writer is merely idle, and goes on
  // succeeding after the writer has left until the buffered bytes are read.
  if (::PeekNamedPipe(as_handle(slot), nullptr, 0, nullptr, &bytes, nullptr)) return true;
  DWORD e = ::GetLastError();
  if (e != ERROR_BROKEN_PIPE) error = e;
  return false;
}

// One blocking read; 0 bytes when the stream ended.
SysResult<size_t> read_slot(int slot, void* data, size_t size) {
  DWORD got = 0;
  // ReadFile takes a 32-bit length. A plain cast of 4 GiB would ask for 0 bytes, which the callers
  // would take for the end of the stream; capped, they get a short read instead.
  DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (::ReadFile(as_handle(slot), data, want, &got, nullptr)) return static_cast<size_t>(got);
  DWORD e = ::GetLastError();
  if (e == ERROR_BROKEN_PIPE) return size_t{0};
  return win_error(e);
}

// Each entry ends with a null and one more null ends the block: A=1 and B=2 become A=1\0B=2\0\0.
std::wstring environment_block(const Environment& env) {
  std::wstring block;
  for (const auto& entry : env.entries()) {
    block += wide_from_utf8(entry);
    block += L'\0';
  }
  // Without entries the block still needs two nulls, so the one an entry would have brought is
  // added here.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

SysResult<std::string> resolve_program(std::string_view program, const Environment* env) {
  if (program.empty()) return win_error(ERROR_FILE_NOT_FOUND);
  // A name with a separator or drive colon is returned without checking that it exists; a wrong
  // path shows up when CreateProcessW fails.
  if (program.find_first_of("/\\:") != std::string_view::npos) return std::string(program);
  std::optional<std::string> path_var = env ? env->get("PATH") : Environment::current().get("PATH");
  // A bare name without an extension means the program's ".exe".
  std::string name(program);
  // Any dot counts as an extension: "ffmpeg" gets the executable suffix, while "tool.v2" is
  // searched for as it stands.
  if (name.find('.') == std::string::npos) name = executable_file_name(name);
  std::string search = path_var.value_or("");
  size_t pos = 0;
  for (;;) {
    size_t end = search.find(';', pos);
    std::string dir = search.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (!dir.empty()) {
      if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
      std::string candidate = dir + name;
      if (is_file(wide_from_utf8(candidate))) return candidate;
    }
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return win_error(ERROR_FILE_NOT_FOUND);
}

SysResult<Child> Child::start(const Command& command) {
  auto resolved = resolve_program(command.program, command.env);
  if (!resolved) return resolved.error();

  // Held until return, past close_child_ends, so the next start finds none of this child's
  // inheritable handles open.
  std::lock_guard<std::mutex> guard(start_lock());
  HANDLE out_read = nullptr, err_read = nullptr;
  HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
  auto close_child_ends = [&] {
    for (HANDLE* h : {&child_in, &child_out, &child_err}) {
      if (*h && *h != INVALID_HANDLE_VALUE) ::CloseHandle(*h);
      *h = nullptr;
    }
  };
  // The caller reads GetLastError before this runs, since the CloseHandle calls here may overwrite
  // it.
  auto fail = [&](DWORD e) -> SysResult<Child> {
    close_child_ends();
    if (out_read) ::CloseHandle(out_read);
    if (err_read) ::CloseHandle(err_read);
    return win_error(e);
  };
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  // Fills child_end with an inheritable handle for one output stream, and read_end only in pipe
  // mode. False leaves the reason in GetLastError for fail.
  auto route = [&](Stdio mode, DWORD std_id, size_t bytes, HANDLE& read_end, HANDLE& child_end) -> bool {
    if (mode == Stdio::pipe) {
      DWORD size = static_cast<DWORD>(std::clamp(bytes, kMinPipe, kMaxPipe));
      if (!::CreatePipe(&read_end, &child_end, &inheritable, size)) return false;
      // This side's end stays out of every child.
      return ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0) != 0;
    }
    if (mode == Stdio::null) {
      child_end = open_null(true);
      return child_end != INVALID_HANDLE_VALUE;
    }
    // The remaining mode shares this process's own stream. A process without a console may have
    // none, and the child then gets NUL; otherwise an inheritable duplicate is made, because the
    // original may not be inheritable.
    HANDLE own = ::GetStdHandle(std_id);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) {
      child_end = open_null(true);
      return child_end != INVALID_HANDLE_VALUE;
    }
    return ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &child_end, 0, TRUE,
                             DUPLICATE_SAME_ACCESS) != 0;
  };
  // The child's input is NUL in every mode, so a child that reads it sees the end of file instead
  // of waiting.
  child_in = open_null(false);
  if (child_in == INVALID_HANDLE_VALUE) return fail(::GetLastError());
  if (!route(command.out, STD_OUTPUT_HANDLE, command.pipe_bytes, out_read, child_out)) return fail(::GetLastError());
  if (!route(command.err, STD_ERROR_HANDLE, 0, err_read, child_err)) return fail(::GetLastError());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = child_err;

  // The child sees the program name as the caller wrote it, while app names the resolved file to
  // run, so Windows does no search of its own.
  std::wstring line = wide_from_utf8(build_command_line(command.program, command.args));
  std::wstring app = wide_from_utf8(resolved.value());
  std::wstring block;
  if (command.env) block = environment_block(*command.env);
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable line.data(). The TRUE lets
  // the child inherit the three standard handles.
  BOOL ok = ::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                             command.env ? block.data() : nullptr, nullptr, &startup, &info);
  if (!ok) return fail(::GetLastError());
  // While this process held a write end, the pipe would never report that its writer is gone and
  // the readers would wait forever.
  close_child_ends();
  ::CloseHandle(info.hThread);
  Child child;
  child.pid_ = static_cast<long>(info.dwProcessId);
  child.process_ = info.hProcess;
  child.out_fd_ = out_read ? as_slot(out_read) : -1;
  child.err_fd_ = err_read ? as_slot(err_read) : -1;
  return child;
}

// Moves what waits on the error pipe into err_ without blocking. The end of the stream closes the
// slot and counts as success; false means a real failure, with its code in `error`.
bool Child::drain_error(int& error) {
  DWORD bytes = 0, e = 0;
  if (!available(err_fd_, bytes, e)) {
    if (e != 0) {
      error = static_cast<int>(e);
      return false;
    }
    close_slot(err_fd_);
    return true;
  }
  char buf[kChunk];
  while (bytes > 0) {
    // Asks for no more than the peek reported, so this read finds its bytes ready.
    auto n = read_slot(err_fd_, buf, std::min<DWORD>(bytes, kChunk));
    if (!n) {
      error = n.error().code;
      return false;
    }
    if (n.value() == 0) {
      close_slot(err_fd_);
      break;
    }
    err_.append(buf, n.value());
    bytes -= static_cast<DWORD>(std::min<size_t>(bytes, n.value()));
  }
  return true;
}

SysResult<size_t> Child::read(void* data, size_t size) {
  while (out_fd_ >= 0) {
    // With the error pipe closed, nothing else needs draining, so a blocking read is fine.
    if (err_fd_ < 0) {
      auto n = read_slot(out_fd_, data, size);
      if (n && n.value() == 0) close_slot(out_fd_);
      return n;
    }
    int error = 0;
    // The error pipe is emptied on every round: a child stuck writing to a full one would never
    // produce more output.
    if (!drain_error(error)) return win_error(static_cast<DWORD>(error));
    DWORD bytes = 0, e = 0;
    if (!available(out_fd_, bytes, e)) {
      if (e != 0) return win_error(e);
      close_slot(out_fd_);
      return size_t{0};
    }
    if (bytes > 0) return read_slot(out_fd_, data, std::min<size_t>(size, bytes));
    // Nothing on either pipe yet: peeking cannot wait, so yield a moment.
    ::Sleep(1);
  }
  return size_t{0};
}

SysResult<bool> Child::pump(std::string* out, int timeout_ms) {
  char buf[kChunk];
  for (;;) {
    // True means that bytes moved or a stream ended, so call again; false means both streams are
    // closed, or that a zero timeout found nothing waiting.
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    // Waiting on a single pipe needs no peeking: a blocking read serves.
    if (timeout_ms < 0 && (out_fd_ < 0) != (err_fd_ < 0)) {
      int& slot = out_fd_ >= 0 ? out_fd_ : err_fd_;
      auto n = read_slot(slot, buf, sizeof buf);
      if (!n) return n.error();
      if (n.value() == 0) {
        close_slot(slot);
      } else if (&slot == &err_fd_) {
        err_.append(buf, n.value());
      } else if (out) {
        out->append(buf, n.value());
      }
      return true;
    }
    bool moved = false;
    if (out_fd_ >= 0) {
      DWORD bytes = 0, e = 0;
      if (!available(out_fd_, bytes, e)) {
        if (e != 0) return win_error(e);
        close_slot(out_fd_);
        moved = true;
      } else if (bytes > 0) {
        auto n = read_slot(out_fd_, buf, std::min<DWORD>(bytes, kChunk));
        if (!n) return n.error();
        // A null `out` discards the output, but it is still read so that the child can go on
        // writing.
        if (out) out->append(buf, n.value());
        moved = true;
      }
    }
    if (err_fd_ >= 0) {
      size_t before = err_.size();
      int error = 0;
      if (!drain_error(error)) return win_error(static_cast<DWORD>(error));
      // Closing the stream counts as progress even without new bytes, so the caller comes back and
      // sees the changed state.
      if (err_.size() != before || err_fd_ < 0) moved = true;
    }
    if (moved) return true;
    if (timeout_ms == 0) return false;
    ::Sleep(1);
  }
}

SysResult<ExitStatus> Child::wait(std::string* out) {
  if (!process_) return win_error(ERROR_INVALID_HANDLE);
  // The pipes are drained before waiting for the exit: a child blocked on a full pipe would never
  // end.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    auto r = pump(out, -1);
    if (!r) return r.error();
  }
  HANDLE process = static_cast<HANDLE>(process_);
  if (::WaitForSingleObject(process, INFINITE) == WAIT_FAILED) return last_error();
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return last_error();
  ::CloseHandle(process);
  // Cleared only after success, so a second wait gives ERROR_INVALID_HANDLE and a later kill
  // leaves the process alone.
  process_ = nullptr;
  pid_ = -1;
  ExitStatus status;
  // Codes above the int range turn negative: 0xC0000005, an access violation, becomes -1073741819.
  status.code = static_cast<int>(code);
  return status;
}

void Child::close_pipes() {
  close_slot(out_fd_);
  close_slot(err_fd_);
}

void Child::kill() {
  // Output still in the pipes is lost; error text already collected in err_ stays.
  close_pipes();
  if (!process_) return;
  HANDLE process = static_cast<HANDLE>(process_);
  // A process that has exited already refuses this harmlessly.
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
  ::CloseHandle(process);
  process_ = nullptr;
  pid_ = -1;
}

}  // namespace qx::platform
