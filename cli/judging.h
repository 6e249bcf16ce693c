// The judging runs of qx-cli (sample, test, run) as the dispatcher calls them,
// and the front helpers they build on: the option accessors and CliResult,
// track resolution, the gate selector, the time parser and the report forms.
#pragma once

#include <string>
#include <vector>

#include "cli/option_parse.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/track_resolve.h"

namespace qx {

CliResult cmd_sample(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_test(const std::vector<std::string>& args, const OptionMap& opts);
CliResult cmd_run(const std::vector<std::string>& args, const OptionMap& opts);

}  // namespace qx
