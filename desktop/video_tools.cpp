/*
 * Locates ffmpeg and ffprobe, reports what was found, and installs the pair through winget when
 * one is missing. No result is kept between calls: each status looks at the disk again and may
 * start child processes. install_tools() begins and ends with tools_status(), so success means
 * that the ordinary lookup finds both tools. In between it runs winget, searches the package tree
 * for the two executables and copies them into the folder chosen by tools_dir().
 */
#include "desktop/video_tools.h"

#include <system_error>
#include <vector>

#include "desktop/data_store.h"
#include "platform/files.h"
#include "host/tool_location.h"
#include "host/video_tools.h"
#include "platform/os.h"
#include "platform/process.h"
#include "base/utf8.h"

namespace qx::desktop {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Started with one argument, output captured and dropped: exit status 0?
bool runs(const std::string& program, const std::string& arg, const DesktopEnv& env) {
  // The command holds a pointer to the caller's variables, which must outlive the capture. A
  // program that cannot be started gives the same false as one that exits with a failure.
  platform::Command cmd{program, {arg}, &env.vars, platform::Stdio::pipe, platform::Stdio::pipe};
  auto run = platform::capture(cmd);
  return run.ok() && run->status.success();
}

// Folds only A to Z, independent of the locale; the bytes of non-ASCII UTF-8 characters must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Copies through "<target>.tmp" and a rename, so the target is the old file
// or a complete copy.
Result<Done> copy_tool(const fs::path& source, const fs::path& target) {
  // The temporary file sits beside the target, so the rename stays within one folder and never has
  // to move data between volumes.
  fs::path tmp = target;
  tmp += ".tmp";
  std::error_code ec;
  // Clears what an interrupted copy left behind. If that fails, the copy below refuses the
  // existing name and reports its own reason.
  fs::remove(tmp, ec);
  ec.clear();
  // Without overwrite the copy refuses anything left under the name,
  // a link included.
  fs::copy_file(source, tmp, fs::copy_options::none, ec);
  std::string why;
  if (ec) {
    why = ec.message();
  } else if (auto moved = platform::rename_file(tmp, target); !moved) {
    why = moved.error().message;
  }
  if (why.empty()) return Done{};
  std::error_code ignored;
  fs::remove(tmp, ignored);
  return Error{"复制 " + path_text(source) + " 到 " + path_text(target) + " 失败：" + why};
}

}  // namespace

ToolsSetup ToolsSetup::of(const DesktopEnv& env) {
  return ToolsSetup{env, platform::has_package_manager(), std::string(host::kFfmpegPackageId)};
}

json::Value tools_status_json(const ToolsStatus& s) {
  // A tool that was not found becomes JSON null, not an empty string.
  auto optional_text = [](const std::optional<std::string>& t) {
    return t ? json::Value::from_string(*t) : json::Value::null_value();
  };
  json::Value v = json::Value::object();
  v.set("ffmpeg", optional_text(s.ffmpeg));
  v.set("ffprobe", optional_text(s.ffprobe));
  v.set("ready", json::Value::from_bool(s.ready));
  v.set("dir", json::Value::from_string(s.dir));
  v.set("winget", json::Value::from_bool(s.winget));
  return v;
}

// The two file checks come first and start nothing: a file in either folder is accepted by its
// presence alone. Only the bare name is tried by running it. A data folder that cannot be
// determined is skipped, not reported.
std::optional<std::string> find_tool(std::string_view name, const ToolsSetup& setup) {
  const std::string file = host::exe_file_name(name);
  if (setup.env.exe_dir && is_file(*setup.env.exe_dir / file)) return path_text(*setup.env.exe_dir / file);
  if (auto data = data_dir(setup.env); data && is_file(data.value() / "bin" / file)) {
    return path_text(data.value() / "bin" / file);
  }
  if (runs(std::string(name), "-version", setup.env)) return std::string(name);
  return std::nullopt;
}

Result<fs::path> tools_dir(const ToolsSetup& setup) {
  if (setup.env.exe_dir) {
    const fs::path probe = *setup.env.exe_dir / ".qx-write-test";
    // Creating a file is the test for write access; the probe is removed again straight away.
    if (platform::write_file(probe, "", platform::WriteMode::replace)) {
      std::error_code ignored;
      fs::remove(probe, ignored);
      return *setup.env.exe_dir;
    }
  }
  auto data = data_dir(setup.env);
  if (!data) return Error{data.error()};
  const fs::path bin = data.value() / "bin";
  std::error_code ec;
  // A folder that already exists is no error here, so repeated calls return the same path.
  fs::create_directories(bin, ec);
  if (ec) return Error{"创建组件目录失败（" + path_text(bin) + "）：" + ec.message()};
  return bin;
}

std::optional<std::string> find_winget(const ToolsSetup& setup) {
  // With the switch off, no winget is looked up or started, and install_tools() then ends with its
  // error about winget being absent.
  if (!setup.package_manager) return std::nullopt;
  if (auto app = platform::package_manager_program(setup.env.vars); app && is_file(*app)) return path_text(*app);
  if (runs("winget", "--version", setup.env)) return std::string("winget");
  return std::nullopt;
}

ToolsStatus tools_status(const ToolsSetup& setup) {
  ToolsStatus s;
  s.ffmpeg = find_tool("ffmpeg", setup);
  s.ffprobe = find_tool("ffprobe", setup);
  s.ready = s.ffmpeg && s.ffprobe;
  // Asking for the status has side effects: tools_dir() writes its probe file and may create
  // "bin". When it fails, only dir stays empty and the rest of the status is still filled in.
  if (auto dir = tools_dir(setup)) s.dir = path_text(dir.value());
  s.winget = find_winget(setup).has_value();
  return s;
}

std::optional<fs::path> find_package_file(const fs::path& packages, std::string_view package_id,
                                          std::string_view name) {
  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string folder = path_text(it->path().filename());
    // For the id "Foo.Bar", both "foo.bar" and "Foo.Bar_src" match, while "Foo.Barista" does not,
    // as its next character is no underscore. The size comparison comes first so that the index
    // stays within the name.
    const bool ours = ascii_iequal(folder, package_id) ||
                      (folder.size() > package_id.size() && folder[package_id.size()] == '_' &&
                       ascii_iequal(std::string_view(folder).substr(0, package_id.size()), package_id));
    std::error_code e1, e2;
    // is_directory follows links, so links are excluded separately to keep the search inside the
    // package tree.
    if (ours && it->is_directory(e1) && !it->is_symlink(e2)) folders.push_back(it->path());
  }
  // The package tree is searched to depth 6 from its root; a package folder
  // is its first level.
  for (const auto& folder : folders) {
    // The depth is 5 because the package folder itself uses up the first of the 6 levels.
    if (auto hit = host::find_file(folder, name, 5)) return hit;
  }
  return std::nullopt;
}

Result<ToolsStatus> install_tools(const ToolsSetup& setup) {
  ToolsStatus status = tools_status(setup);
  // With both tools found already, winget is neither needed nor started.
  if (status.ready) return status;
  auto winget = find_winget(setup);
  if (!winget) {
    return Error{"本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg/ffprobe，放到程序目录。"};
  }
  platform::Command cmd{*winget, host::winget_install_args(setup.package_id), &setup.env.vars,
                        platform::Stdio::pipe, platform::Stdio::pipe};
  auto run = platform::capture(cmd);
  if (!run) return Error{"启动 winget 失败：" + run.error().message};

  // The files decide, not winget's exit status: when both executables are in the package tree, the
  // installation goes on even if winget reported a failure.
  std::optional<fs::path> ffmpeg_src, ffprobe_src;
  if (auto packages = platform::package_manager_packages(setup.env.vars); packages && is_folder(*packages)) {
    ffmpeg_src = find_package_file(*packages, setup.package_id, host::exe_file_name("ffmpeg"));
    ffprobe_src = find_package_file(*packages, setup.package_id, host::exe_file_name("ffprobe"));
  }
  if (!ffmpeg_src || !ffprobe_src) {
    // Error output is placed after normal output, so its closing lines are the ones preferred
    // among the last three. The exit code is given only when there is no text at all.
    std::string detail =
        host::last_lines(utf8_lossy(run->out) + "\n" + utf8_lossy(run->err), 3);
    if (detail.empty()) detail = "winget 返回失败（退出码 " + host::exit_code_text(run->status) + "）";
    return Error{"winget 未能装上 ffmpeg（" + detail + "）。可以再试一次，或手动下载后放到程序目录。"};
  }

  auto dir = tools_dir(setup);
  if (!dir) return Error{dir.error()};
  // Both sources are known to be set here. Both tools are copied even if one was found before, so
  // the pair comes from the same package id.
  const std::pair<fs::path, fs::path> copies[] = {
      {*ffmpeg_src, dir.value() / host::exe_file_name("ffmpeg")},
      {*ffprobe_src, dir.value() / host::exe_file_name("ffprobe")},
  };
  for (const auto& [source, target] : copies) {
    // The first failure ends the installation. If ffprobe fails, the new ffmpeg stays in place,
    // and a later call copies both again unless the lookup finds the pair by then.
    if (auto copied = copy_tool(source, target); !copied) return Error{copied.error()};
  }
  ToolsStatus after = tools_status(setup);
  if (!after.ready) return Error{"组件已下载，但复制到 " + path_text(dir.value()) + " 后仍不可用。请检查目录权限。"};
  return after;
}

}  // namespace qx::desktop
