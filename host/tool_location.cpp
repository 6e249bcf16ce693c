#include "host/tool_location.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "host/cache.h"
#include "host/video_tools.h"
#include "platform/os.h"
#include "platform/process.h"
#include "base/utf8.h"

namespace qx::host {

namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links; a folder does not count
}

// Starts `program` with one argument, output discarded: did it exit with 0?
bool runs(const std::string& program, const std::string& arg, const HostEnv& env) {
  platform::Command cmd{program, {arg}, &env.vars, platform::Stdio::null, platform::Stdio::null};
  auto status = platform::run(cmd);
  return status.ok() && status->success();
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::string exe_file_name(std::string_view name) { return platform::executable_file_name(name); }

std::optional<fs::path> exe_dir(const HostEnv& env) { return env.exe_dir; }

std::string tool_program(std::string_view name, const HostEnv& env) {
  std::string file = exe_file_name(name);
  std::vector<fs::path> candidates;
  if (env.exe_dir) candidates.push_back(*env.exe_dir / file);
  for (const auto& dir : data_dirs(env)) candidates.push_back(dir / "bin" / file);
  for (const auto& c : candidates) {
    if (is_file(c)) return platform::path_text(c);
  }
  return std::string(name);
}

std::optional<std::string> locate_tool(std::string_view name, const HostEnv& env) {
  std::string program = tool_program(name, env);
  if (program != name) return program;
  if (runs(program, "-version", env)) return program + "（PATH）";
  return std::nullopt;
}

Status check_ffmpeg(const HostEnv& env) {
  platform::Command cmd{tool_program("ffmpeg", env), {"-version"}, &env.vars, platform::Stdio::null,
                        platform::Stdio::null};
  auto status = platform::run(cmd);
  if (!status) {
    return Error{"找不到 ffmpeg：" + status.error().message + "（把它放到 PATH 里，或用桌面版自带的）"};
  }
  if (!status->success()) return Error{"ffmpeg 无法运行（`ffmpeg -version` 失败）"};
  return Done{};
}

fs::path tools_dir(const HostEnv& env) {
  if (env.exe_dir) {
    fs::path probe = *env.exe_dir / ".qx-write-test";
    bool writable = false;
    {
      std::ofstream f(probe, std::ios::binary | std::ios::trunc);
      writable = f.is_open();
    }
    if (writable) {
      std::error_code ec;
      fs::remove(probe, ec);  // a failed removal is ignored
      return *env.exe_dir;
    }
  }
  auto dirs = data_dirs(env);
  fs::path dir = dirs.empty() ? fs::path("bin") : dirs.front() / "bin";
  std::error_code ec;
  fs::create_directories(dir, ec);  // a failure shows later, when installing
  return dir;
}

ToolsStatus tools_status(const HostEnv& env) {
  ToolsStatus s;
  s.ffmpeg = locate_tool("ffmpeg", env);
  s.ffprobe = locate_tool("ffprobe", env);
  s.ready = s.ffmpeg.has_value() && s.ffprobe.has_value();
  s.dir = tools_dir(env);
  s.winget = find_winget(env).has_value();
  return s;
}

void print_heading(std::ostream& out, std::string_view title) {
  out << "\n=== " << title << " ===\n";
}

std::string tool_status_text(const std::optional<std::string>& where) {
  return where ? "✅ " + *where : std::string("❌ 未找到");
}

void print_tools_status(const ToolsStatus& status, std::ostream& out) {
  print_heading(out, "视频组件（ffmpeg / ffprobe）");
  out << "  ffmpeg    " << tool_status_text(status.ffmpeg) << "\n";
  out << "  ffprobe   " << tool_status_text(status.ffprobe) << "\n";
  out << "  安装目录  " << platform::path_text(status.dir) << "\n";
  out << (status.winget ? "  winget    可用\n" : "  winget    不可用（只能手动放文件）\n");
  out << (status.ready ? "  结论：采样 / 测试可用\n"
                       : "  结论：采样 / 测试不可用。可执行 qx-cli tools install 自动安装\n");
}

std::optional<std::string> find_winget(const HostEnv& env) {
  if (!env.package_manager) return std::nullopt;
  if (auto app = platform::package_manager_program(env.vars); app && is_file(*app)) {
    return platform::path_text(*app);
  }
  if (runs("winget", "--version", env)) return std::string("winget");
  return std::nullopt;
}

std::optional<fs::path> find_file(const std::optional<fs::path>& root, std::string_view name,
                                  int depth) {
  if (!root || depth <= 0) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> folders;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code e1, e2, e3;
    if (entry.path().filename() == name && entry.is_regular_file(e1)) return entry.path();
    // Linked folders are not entered: the search stays inside the package tree.
    if (entry.is_directory(e2) && !entry.is_symlink(e3)) folders.push_back(entry.path());
  }
  for (const auto& folder : folders) {
    if (auto hit = find_file(folder, name, depth - 1)) return hit;
  }
  return std::nullopt;
}

Result<ToolsStatus> install_tools(std::ostream& out, const HostEnv& env) {
  ToolsStatus status = tools_status(env);
  if (status.ready) return status;
  const std::string dir_text = platform::path_text(status.dir);

  auto winget = find_winget(env);
  if (!winget) {
    return Error{"本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg / ffprobe 放到：" +
                 dir_text};
  }
  out << "  正在通过 winget 安装 " << kFfmpegPackageId << "…（首次下载约 100 MB 内）\n";
  out.flush();

  platform::Command cmd{*winget, winget_install_args(kFfmpegPackageId), &env.vars};
  auto run = platform::capture(cmd);
  if (!run) return Error{"启动 winget 失败：" + run.error().message};

  std::optional<fs::path> root = platform::package_manager_packages(env.vars);
  std::error_code ec;
  if (root && !fs::is_directory(*root, ec)) root.reset();
  auto ffmpeg_src = find_file(root, exe_file_name("ffmpeg"), 6);
  auto ffprobe_src = find_file(root, exe_file_name("ffprobe"), 6);
  if (!ffmpeg_src || !ffprobe_src) {
    std::string lines = last_lines(utf8_lossy(run->out) + "\n" + utf8_lossy(run->err));
    std::string detail = lines.empty() ? "（退出码 " + exit_code_text(run->status) + "）" : "：" + lines;
    return Error{"winget 未能装上 ffmpeg" + detail + "。可重试，或手动把两个 exe 放到：" + dir_text};
  }

  fs::create_directories(status.dir, ec);
  if (ec) return Error{"创建安装目录失败：" + error_text(ec)};
  const std::pair<fs::path, fs::path> copies[] = {
      {*ffmpeg_src, status.dir / exe_file_name("ffmpeg")},
      {*ffprobe_src, status.dir / exe_file_name("ffprobe")},
  };
  for (const auto& [src, dest] : copies) {
    fs::copy_file(src, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      return Error{"复制 " + platform::path_text(src) + " 到 " + platform::path_text(dest) + " 失败：" +
                   error_text(ec)};
    }
  }

  ToolsStatus after = tools_status(env);
  if (after.ready) return after;
  return Error{"组件已下载并复制到 " + dir_text + "，但仍不可用：请检查目录权限或杀毒软件拦截"};
}

}  // namespace qx::host
