#include "desktop/bodies/openers.h"

#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "platform/os.h"
#include "platform/system.h"

namespace qx::desktop {

namespace fs = std::filesystem;

namespace {

// Linux stand-ins for the Windows shell programs.
constexpr std::string_view kOpener = "xdg-open";
// Debian's choice of terminal first, then the one X always has.
constexpr std::string_view kTerminals[] = {"x-terminal-emulator", "xterm"};
// The terminal runs the tool once and then stays open with the user's shell,
// in the program folder. Constant text: nothing from the page reaches it.
constexpr std::string_view kTerminalScript = "./qx-cli; exec \"${SHELL:-/bin/sh}\"";

}  // namespace

fs::path cli_tool_path(const fs::path& program_dir) {
  return program_dir / platform::executable_file_name("qx-cli");
}

Result<Done> qx_open_url(const DesktopEnv& env, std::string_view url) {
  const std::string_view trimmed = trim_white_space(url);
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) {
    return Error{"只能打开以 http:// 或 https:// 开头的链接"};
  }
  auto started = platform::launch_detached({std::string(kOpener), {std::string(trimmed)}, &env.vars, {}});
  if (!started) return Error{"打开浏览器失败：" + started.error().message};
  return Done{};
}

Result<std::string> qx_open_logs_dir(const DesktopEnv& env) {
  auto dir = logs_dir(env);
  if (!dir) return Error{dir.error()};
  const std::string text = platform::path_text(dir.value());
  auto started = platform::launch_detached({std::string(kOpener), {dir.value().string()}, &env.vars, {}});
  if (!started) return Error{"打开日志目录失败：" + started.error().message};
  return text;
}

Result<std::string> qx_open_cli_terminal(const DesktopEnv& env) {
  if (!env.exe_dir) return Error{"取程序路径失败：系统没有给出本程序的路径"};
  const fs::path& dir = *env.exe_dir;
  if (dir.empty()) return Error{"取程序目录失败"};
  std::error_code ec;
  if (!fs::is_regular_file(cli_tool_path(dir), ec)) {
    return Error{"未找到命令行工具 qx-cli.exe：它应与 quorvex.exe 在同一目录（安装包会一起安装）"};
  }
  platform::SysError last;
  for (std::string_view terminal : kTerminals) {
    auto started = platform::launch_detached(
        {std::string(terminal), {"-e", "sh", "-c", std::string(kTerminalScript)}, &env.vars, dir});
    if (started) return platform::path_text(dir);
    last = started.error();
    if (last.code != ENOENT) break;  // found but failed: trying another would hide that
  }
  return Error{"启动命令行窗口失败：" + last.message};
}

}  // namespace qx::desktop
