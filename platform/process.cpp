// What both forms of child processes share: the waited-for runs.
#include "platform/process.h"

namespace qx::platform {

SysResult<Captured> capture(Command command) {
  command.out = Stdio::pipe;
  command.err = Stdio::pipe;
  auto child = Child::start(command);
  if (!child) return child.error();
  Captured result;
  auto status = child->wait(&result.out);
  if (!status) return status.error();
  result.status = status.value();
  result.err = child->error_output();
  return result;
}

SysResult<ExitStatus> run(Command command) {
  auto child = Child::start(command);
  if (!child) return child.error();
  return child->wait();
}

}  // namespace qx::platform
