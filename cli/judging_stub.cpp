// Placeholder bodies of the judging runs until their own files land.
#include "cli/judging.h"

namespace qx {

CliResult cmd_sample(const std::vector<std::string>&, const OptionMap&) { return cli_fail("尚未实现"); }
CliResult cmd_test(const std::vector<std::string>&, const OptionMap&) { return cli_fail("尚未实现"); }
CliResult cmd_run(const std::vector<std::string>&, const OptionMap&) { return cli_fail("尚未实现"); }

}  // namespace qx
