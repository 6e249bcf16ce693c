// What both forms of child processes share: ownership of a Child, gathering
// without waiting, and the waited-for runs.
#include <utility>

#include "platform/process.h"

namespace qx::platform {

// Hands a Child's process and pipes from one owner to another, and builds the run-to-completion
// helpers on start and wait. A moved-from Child is left with -1 and null, so destroying it cannot
// end the process its new owner holds.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, nullptr)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far must be ended before pid_ is overwritten, or nothing could reap it.
    kill();
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::exchange(other.process_, nullptr);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { kill(); }

SysResult<bool> Child::gather(std::string* out) {
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    // Timeout 0 keeps poll from waiting; one pass reads at most one chunk per pipe, hence the
    // loop.
    auto r = pump(out, 0);
    if (!r) return r.error();
    if (!r.value()) return false;
  }
  return true;
}

SysResult<Captured> capture(Command command) {
  command.out = Stdio::pipe;
  command.err = Stdio::pipe;
  auto child = Child::start(command);
  if (!child) return child.error();
  Captured result;
  auto status = child->wait(&result.out);
  if (!status) return status.error();
  result.status = status.value();
  // Complete by now, since wait() returns a status only after both pipes have ended.
  result.err = child->error_output();
  return result;
}

SysResult<ExitStatus> run(Command command) {
  auto child = Child::start(command);
  if (!child) return child.error();
  return child->wait();
}

}  // namespace qx::platform
