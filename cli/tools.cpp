// `tools`: whether ffmpeg and ffprobe can be found, and installing them.
#include <iostream>

#include "cli/commands.h"
#include "host/tool_location.h"
#include "base/text.h"

namespace qx {

// Without arguments this means "status". The first argument is matched in any letter case, and
// further ones are not read.
CliResult cmd_tools(const std::vector<std::string>& args, const OptionMap&) {
  const std::string word = args.empty() ? std::string("status") : unicode_lower(args[0]);
  if (word == "status") {
    host::print_tools_status(host::tools_status(), std::cout);
    return cli_ok();
  }
  if (word == "install") {
    Result<host::ToolsStatus> installed = host::install_tools(std::cout);
    if (!installed) return cli_fail(installed.error());
    std::cout << "  安装完成\n";
    host::print_tools_status(*installed, std::cout);
    return cli_ok();
  }
  // args[0] exists here, since an empty list became "status" above. It is quoted as the user typed
  // it.
  return cli_fail("不认识的 tools 子命令「" + args[0] + "」。可用：status、install");
}

}  // namespace qx
