/*
 * Finds ffmpeg, ffprobe and winget, reports what was found, and can fetch the two video tools
 * through winget and copy them into the tools folder. Lookup and installation are tied by place:
 * tool_file searches the program's folder and the data folders' "bin", and tools_dir prefers a
 * target among those, which is how a fresh copy is found by the next lookup. install_tools joins
 * the steps: status, winget run, search of the package folders, copy, status again. No result is
 * kept between calls, so a new status looks at the disk anew.
 */
#include "host/tool_location.h"

#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "host/cache.h"
#include "host/video_tools.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/process.h"

namespace qx::host {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

// The error_code overloads here and in is_folder do not throw: a missing or unreadable path counts
// as "no".
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links; a folder does not count
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Starts `program` with one argument, output discarded: did it exit with 0?
bool runs(const std::string& program, const std::string& arg, const HostEnv& env) {
  platform::Command cmd{program, {arg}, &env.vars, platform::Stdio::null, platform::Stdio::null};
  auto status = platform::run(cmd);
  // A program that cannot be started and one that exits non-zero both give false; check_ffmpeg is
  // the place that tells the two apart.
  return status.ok() && status->success();
}

// A file named `file` beside the program, else in the data folder's "bin".
std::optional<fs::path> tool_file(const std::string& file, const HostEnv& env) {
  // The order of this list is the order of preference: a copy beside the program hides one in a
  // data folder, and an earlier data folder hides a later one.
  std::vector<fs::path> candidates;
  if (env.exe_dir) candidates.push_back(*env.exe_dir / file);
  for (const auto& dir : data_dirs(env)) candidates.push_back(dir / "bin" / file);
  for (const auto& c : candidates) {
    if (is_file(c)) return c;
  }
  return std::nullopt;
}

// Through the one atomic replace, so the target is the old file or a
// complete copy.
Status copy_tool(const fs::path& source, const fs::path& target) {
  if (auto copied = platform::replace_with_copy(target, source); !copied) {
    return Error{"复制 " + path_text(source) + " 到 " + path_text(target) + " 失败：" + copied.error.message};
  }
  return Done{};
}

}  // namespace

std::string exe_file_name(std::string_view name) { return platform::executable_file_name(name); }

std::optional<fs::path> exe_dir(const HostEnv& env) { return env.exe_dir; }

// Starts no process, so a bare name comes back untested and a missing tool shows only when the
// caller starts it.
std::string tool_program(std::string_view name, const HostEnv& env) {
  if (auto file = tool_file(exe_file_name(name), env)) return path_text(*file);
  return std::string(name);
}

std::optional<std::string> find_tool(std::string_view name, const HostEnv& env) {
  // A file is accepted on being there, without a trial run; only the bare name is tried, at the
  // cost of one child process.
  if (auto file = tool_file(exe_file_name(name), env)) return path_text(*file);
  if (runs(std::string(name), "-version", env)) return std::string(name);
  return std::nullopt;
}

std::optional<std::string> locate_tool(std::string_view name, const HostEnv& env) {
  auto where = find_tool(name, env);
  // Equality marks a search path hit, because find_tool then hands back the name unchanged, while
  // a file comes back with its folder.
  if (where && *where == name) return *where + "（PATH）";
  return where;
}

Status check_ffmpeg(const HostEnv& env) {
  platform::Command cmd{tool_program("ffmpeg", env), {"-version"}, &env.vars, platform::Stdio::null,
                        platform::Stdio::null};
  auto status = platform::run(cmd);
  // No status at all means the program did not start, and the system's reason goes into the
  // message; a status without success means it started and then failed.
  if (!status) {
    return Error{"找不到 ffmpeg：" + status.error().message + "（把它放到 PATH 里，或用桌面版自带的）"};
  }
  if (!status->success()) return Error{"ffmpeg 无法运行（`ffmpeg -version` 失败）"};
  return Done{};
}

ToolsDir tools_dir(const HostEnv& env) {
  if (env.exe_dir) {
    // Creating a real file is the test for write access. Since tools_status calls this function,
    // even a plain status report touches the disk: it writes and removes this file, or creates the
    // data folder's "bin".
    const fs::path probe = *env.exe_dir / ".qx-write-test";
    if (platform::write_file(probe, "", platform::WriteMode::replace)) {
      std::error_code ec;
      fs::remove(probe, ec);  // a failed removal is ignored
      return {*env.exe_dir, ""};
    }
  }
  auto dirs = data_dirs(env);
  ToolsDir dir{dirs.empty() ? fs::path("bin") : dirs.front() / "bin", ""};
  // The path stays set when creation fails, so that messages can still name the folder; callers
  // have to look at `failure` before copying into it.
  if (auto made = platform::create_private_folders(dir.path); !made) dir.failure = made.error().message;
  return dir;
}

// Can start up to three child processes in turn, for ffmpeg, ffprobe and winget, where no file was
// found and the bare name has to be tried.
ToolsStatus tools_status(const HostEnv& env) {
  ToolsStatus s;
  s.ffmpeg = find_tool("ffmpeg", env);
  s.ffprobe = find_tool("ffprobe", env);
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
  // The bare name of a tool found on the search path is shown as such.
  auto shown = [](const std::optional<std::string>& where, std::string_view name) {
    return where && *where == name ? std::optional<std::string>(*where + "（PATH）") : where;
  };
  print_heading(out, "视频组件（ffmpeg / ffprobe）");
  out << "  ffmpeg    " << tool_status_text(shown(status.ffmpeg, "ffmpeg")) << "\n";
  out << "  ffprobe   " << tool_status_text(shown(status.ffprobe, "ffprobe")) << "\n";
  out << "  安装目录  " << path_text(status.dir.path) << "\n";
  out << (status.winget ? "  winget    可用\n" : "  winget    不可用（只能手动放文件）\n");
  out << (status.ready ? "  结论：采样 / 测试可用\n"
                       : "  结论：采样 / 测试不可用。可执行 qx-cli tools install 自动安装\n");
}

std::optional<std::string> find_winget(const HostEnv& env) {
  // With the flag off, nothing is looked up or started, and install_tools ends with its no_winget
  // text.
  if (!env.package_manager) return std::nullopt;
  if (auto app = platform::package_manager_program(env.vars); app && is_file(*app)) return path_text(*app);
  if (runs("winget", "--version", env)) return std::string("winget");
  return std::nullopt;
}

std::vector<std::optional<fs::path>> find_files(const std::vector<fs::path>& roots,
                                                const std::vector<std::string>& names, int depth) {
  std::vector<std::optional<fs::path>> found(names.size());
  size_t missing = names.size();
  std::vector<fs::path> level = roots;
  // Each pass handles one level and gathers the next in `below`. With depth 2 and root "a", the
  // first pass sees "a/x" and the second "a/b/x"; depth 0 finds nothing. The walk ends early once
  // no name is missing.
  for (int d = 0; d < depth && missing > 0 && !level.empty(); ++d) {
    std::vector<fs::path> below;
    for (const fs::path& folder : level) {
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      // A folder that cannot be opened is skipped, and the others on this level are still
      // searched.
      if (ec) continue;
      for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code e1, e2, e3;
        for (size_t n = 0; n < names.size(); ++n) {
          // The test of found[n] keeps the first hit and lets `missing` drop once per slot at
          // most. Among folders of one level, the one visited first wins. A link to a regular file
          // counts as a file.
          if (!found[n] && entry.path().filename() == names[n] && entry.is_regular_file(e1)) {
            found[n] = entry.path();
            --missing;
          }
        }
        // Linked folders are not entered: the search stays inside the tree.
        if (entry.is_directory(e2) && !entry.is_symlink(e3)) below.push_back(entry.path());
      }
    }
    level = std::move(below);
  }
  return found;
}

std::optional<fs::path> find_file(const std::optional<fs::path>& root, std::string_view name, int depth) {
  if (!root) return std::nullopt;
  // With one name there is one slot, so front() exists even when nothing was found.
  return find_files({*root}, {std::string(name)}, depth).front();
}

std::vector<std::optional<fs::path>> find_package_files(const fs::path& packages, std::string_view package_id,
                                                        const std::vector<std::string>& names) {
  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  // An unreadable or absent package tree still gives one empty slot per name, so callers can index
  // the answer without checking its size.
  if (ec) return std::vector<std::optional<fs::path>>(names.size());
  std::vector<fs::path> folders;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string folder = path_text(it->path().filename());
    // The length test comes first, so the character after the id exists when it is read. For the
    // id "A.Tool" (6 characters), "a.tool_src" matches because index 6 holds "_", while
    // "A.Tool.Extra" has "." there and is another package.
    const bool ours = ascii_iequal(folder, package_id) ||
                      (folder.size() > package_id.size() && folder[package_id.size()] == '_' &&
                       ascii_iequal(std::string_view(folder).substr(0, package_id.size()), package_id));
    std::error_code e1, e2;
    if (ours && it->is_directory(e1) && !it->is_symlink(e2)) folders.push_back(it->path());
  }
  // The package tree is searched to depth 6 from its root; a package folder
  // is its first level.
  return find_files(folders, names, 5);
}

std::optional<fs::path> find_package_file(const fs::path& packages, std::string_view package_id,
                                          std::string_view name) {
  return find_package_files(packages, package_id, {std::string(name)}).front();
}

Result<ToolsStatus> install_tools(const InstallTexts& texts, std::ostream& progress, const HostEnv& env) {
  ToolsStatus status = tools_status(env);
  // Nothing is started or copied when both tools are there. When only one is missing, the steps
  // below still fetch and copy both.
  if (status.ready) return status;
  const std::string dir_text = path_text(status.dir.path);

  auto winget = find_winget(env);
  if (!winget) return Error{texts.no_winget(dir_text)};
  if (!texts.progress.empty()) {
    progress << texts.progress;
    // The flush matters because the capture below blocks until winget ends; buffered text might
    // otherwise appear only afterwards.
    progress.flush();
  }

  platform::Command cmd{*winget, winget_install_args(kFfmpegPackageId), &env.vars, platform::Stdio::pipe,
                        platform::Stdio::pipe};
  auto run = platform::capture(cmd);
  if (!run) return Error{"启动 winget 失败：" + run.error().message};

  std::optional<fs::path> ffmpeg_src, ffprobe_src;
  // The exit code does not decide success; the files found do. A run that ends non-zero still goes
  // on to the copy when both executables are in the package folders.
  if (auto packages = platform::package_manager_packages(env.vars); packages && is_folder(*packages)) {
    auto found = find_package_files(*packages, kFfmpegPackageId, {exe_file_name("ffmpeg"), exe_file_name("ffprobe")});
    ffmpeg_src = found[0];
    ffprobe_src = found[1];
  }
  if (!ffmpeg_src || !ffprobe_src) {
    // Standard output goes first, so with three or more error lines only those survive the cut to
    // three. The added line break keeps the last output line and the first error line apart.
    std::string lines = last_lines(utf8_lossy(run->out) + "\n" + utf8_lossy(run->err));
    return Error{texts.not_installed(lines, exit_code_text(run->status), dir_text)};
  }

  ToolsDir dir = tools_dir(env);
  if (!dir.failure.empty()) return Error{texts.no_tools_dir(dir)};
  const std::pair<fs::path, fs::path> copies[] = {
      {*ffmpeg_src, dir.path / exe_file_name("ffmpeg")},
      {*ffprobe_src, dir.path / exe_file_name("ffprobe")},
  };
  // Stops at the first failure; an ffmpeg already copied stays in place when ffprobe fails.
  for (const auto& [source, target] : copies) {
    if (auto copied = copy_tool(source, target); !copied) return Error{copied.error()};
  }
  // Looks again through the normal lookup instead of trusting the copy, so success means that
  // later starts will find both tools.
  ToolsStatus after = tools_status(env);
  if (!after.ready) return Error{texts.still_missing(path_text(dir.path))};
  return after;
}

Result<ToolsStatus> install_tools(std::ostream& out, const HostEnv& env) {
  // All four functions need a value, since install_tools calls them without a check and an empty
  // std::function throws when called.
  InstallTexts texts;
  texts.no_winget = [](const std::string& dir) {
    return "本机没有 winget（应用安装程序），无法自动安装。请手动下载 ffmpeg / ffprobe 放到：" + dir;
  };
  texts.not_installed = [](const std::string& lines, const std::string& code, const std::string& dir) {
    // The exit code is shown only when winget printed nothing usable; otherwise its own lines say
    // more.
    std::string detail = lines.empty() ? "（退出码 " + code + "）" : "：" + lines;
    return "winget 未能装上 ffmpeg" + detail + "。可重试，或手动把两个 exe 放到：" + dir;
  };
  texts.no_tools_dir = [](const ToolsDir& dir) { return "创建安装目录失败：" + dir.failure; };
  texts.still_missing = [](const std::string& dir) {
    return "组件已下载并复制到 " + dir + "，但仍不可用：请检查目录权限或杀毒软件拦截";
  };
  texts.progress = "  正在通过 winget 安装 " + std::string(kFfmpegPackageId) + "…（首次下载约 100 MB 内）\n";
  return install_tools(texts, out, env);
}

}  // namespace qx::host
