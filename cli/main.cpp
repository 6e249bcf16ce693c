// qx-cli's entry: the arguments as UTF-8 text (on Windows split from the one
// wide command line), then the dispatcher's status.
#include "cli/dispatch.h"
#include "platform/os.h"

int main(int argc, char** argv) {
  qx::platform::use_utf8_console();
  return qx::dispatch(qx::platform::command_arguments(argc, argv));
}
