#include "desktop/entry.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "desktop/app.h"
#include "desktop/bodies/openers.h"
#include "platform/system.h"
#include "platform/os.h"
#include "platform/system.h"

namespace qx::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";

[[noreturn]] void run_cli(const std::vector<std::string>& tool_args) {
  auto dir = platform::executable_dir();
  std::error_code ec;
  fs::path tool = dir ? cli_tool_path(*dir) : fs::path();
  if (!dir || !fs::is_regular_file(tool, ec)) {
    print_console_line(
        "未找到命令行工具 qx-cli.exe：它应与 quorvex.exe 在同一目录（安装包会一起安装）。\n"
        "排查：确认安装目录完整，或重新运行安装包修复。");
    std::exit(2);
  }
  // The tool takes this process's place: it gets the caller's streams as they
  // are and its exit status becomes the program's.
  platform::SysError error = platform::replace_process(tool, tool_args);
  print_console_line(cli_start_error(platform::path_text(tool), error.message));
  std::exit(2);
}

}  // namespace

void print_console_line(std::string_view message) { platform::error_line(message); }

std::string cli_start_error(std::string_view tool_path, std::string_view error) {
  return "启动 " + std::string(tool_path) + " 失败：" + std::string(error);
}

void desktop_main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!args.empty() && args.front() == "cli") run_cli(std::vector<std::string>(args.begin() + 1, args.end()));
  // Capture without a prompt and playback without a gesture, unless the
  // caller chose otherwise (an empty value is a choice too). The GTK web view
  // gets the same behaviour from its settings.
  platform::set_process_variable_default(
      kBrowserArgsVar, "--use-fake-ui-for-media-stream --autoplay-policy=no-user-gesture-required");
  run_app();
}

}  // namespace qx::desktop
