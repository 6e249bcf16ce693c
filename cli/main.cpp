// qx-cli's entry. The process already has its arguments as a list here; a
// Windows build would split its one command-line string first (quotes group,
// backslashes escape quotes), which belongs in platform/ when it is written.
#include <string>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return qx::dispatch(args);
}
