// The inspection and editing commands of qx-cli. Each takes the positionals
// after its command word and the parsed options, writes its report to
// standard output and returns success or a CliError; the dispatcher alone
// prints failures and picks the exit status. Commands that change a track
// check everything before the first byte is written and save through the
// track module's safe save.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"

namespace qx {

CliResult cmd_list(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_show(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_marks(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_cache(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_params(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_set(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_unsample(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_retag(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_tools(const std::vector<std::string>& args, const OptionMap& opts);

}  // namespace qx
