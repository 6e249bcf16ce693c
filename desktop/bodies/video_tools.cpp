/*
 * Connects the host's search for and installation of ffmpeg and ffprobe to the page. It turns the
 * host's status into JSON and its folder lookup into a Result, and hands the host's installer the
 * Chinese texts as callbacks, so the installing itself stays in host::install_tools.
 */
#include "desktop/bodies/video_tools.h"

#include <sstream>
#include <string>

#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

// Serves both tools_folder and the installer's callback, so both word this failure alike.
std::string no_tools_dir_text(const host::ToolsDir& dir) {
  return "创建组件目录失败（" + path_text(dir.path) + "）：" + dir.failure;
}

}  // namespace

json::Value tools_status_json(const host::ToolsStatus& s) {
  auto optional_text = [](const std::optional<std::string>& t) {
    return t ? json::Value::from_string(*t) : json::Value::null_value();
  };
  json::Value v = json::Value::object();
  v.set("ffmpeg", optional_text(s.ffmpeg));
  v.set("ffprobe", optional_text(s.ffprobe));
  v.set("ready", json::Value::from_bool(s.ready));
  // An empty "dir" tells the page that the folder could not be made; the reason itself is not
  // passed on here.
  v.set("dir", json::Value::from_string(s.dir.failure.empty() ? path_text(s.dir.path) : std::string()));
  v.set("winget", json::Value::from_bool(s.winget));
  return v;
}

Result<fs::path> tools_folder(const DesktopEnv& env) {
  host::ToolsDir dir = host::tools_dir(env);
  if (!dir.failure.empty()) return Error{no_tools_dir_text(dir)};
  return dir.path;
}

Result<host::ToolsStatus> install_tools(const DesktopEnv& env) {
  host::InstallTexts texts;
  texts.no_winget = [](const std::string&) {
    return std::string("本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg/ffprobe，放到程序目录。");
  };
  // winget's own lines are preferred; with none and code "1" the detail becomes "winget 返回失败（退出码
  // 1）".
  texts.not_installed = [](const std::string& lines, const std::string& code, const std::string&) {
    std::string detail = lines.empty() ? "winget 返回失败（退出码 " + code + "）" : lines;
    return "winget 未能装上 ffmpeg（" + detail + "）。可以再试一次，或手动下载后放到程序目录。";
  };
  texts.no_tools_dir = no_tools_dir_text;
  texts.still_missing = [](const std::string& dir) {
    return "组件已下载，但复制到 " + dir + " 后仍不可用。请检查目录权限。";
  };
  std::ostringstream unused;  // the desktop shows no progress lines
  return host::install_tools(texts, unused, env);
}

}  // namespace qx::desktop
