#include "desktop/bodies/data_store.h"

#include <system_error>

#include "base/text.h"
#include "platform/files.h"
#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

constexpr std::string_view kDeviceConfig = "quorvex.device.json";
constexpr std::string_view kLegacyConfig = "quorvex.config.json";

// The error_code overload keeps a failed status query from throwing: a missing path, a folder and
// a failed lookup all give false. Symbolic links are followed.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Appending with += adds to the last component, where / would start a new one:
// "quorvex.config.json" with ".bak" gives "quorvex.config.json.bak".
fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// The target is either the old file or the whole new one, never a part.
Result<Done> replace_config(const fs::path& target, std::string_view text) {
  auto replaced = platform::replace_file(target, text);
  if (!replaced) {
    return Error{(replaced.renaming ? "保存配置失败：" : "写入临时配置失败：") + replaced.error.message};
  }
  return Done{};
}

}  // namespace

// The data folder holds logs, recordings, the configuration and the client
// id: the folders made for it are this user's only.
Result<fs::path> private_folder(const fs::path& dir, std::string_view failure) {
  if (auto made = platform::create_private_folders(dir); !made) {
    return Error{std::string(failure) + "（" + path_text(dir) + "）：" + made.error().message};
  }
  return dir;
}

Result<fs::path> data_dir(const DesktopEnv& env) {
  auto base = platform::local_app_data_dir(env.vars);
  // A relative base would put the data wherever the program was started.
  if (!base || !base->is_absolute()) return Error{"无法获取本地应用数据目录（LOCALAPPDATA 未设置）"};
  return private_folder(*base / "Kelmora" / "Quorvex", "创建数据目录失败");
}

void keep_data_private(const DesktopEnv& env, const fs::path& web_data) {
  platform::keep_new_files_private();
  auto data = data_dir(env);
  if (!data) return;
  platform::make_tree_private(data.value());
  (void)private_folder(web_data, "创建网页数据目录失败");
}

Result<fs::path> data_folder(const DesktopEnv& env, std::string_view name, std::string_view failure) {
  auto data = data_dir(env);
  if (!data) return data;
  return private_folder(data.value() / std::string(name), failure);
}

Result<fs::path> logs_dir(const DesktopEnv& env) { return data_folder(env, "logs", "创建日志目录失败"); }

Result<fs::path> device_config_path(const DesktopEnv& env) {
  auto data = data_dir(env);
  if (!data) return data;
  return data.value() / std::string(kDeviceConfig);
}

// The order matters: characters are replaced first, then white space is trimmed, then dots go. "
// ..a/b. " becomes " ..a_b. ", then "..a_b.", then "a_b". A name of dots alone, such as "..", ends
// up empty and so can never stand for a parent folder.
std::string clean_file_name(std::string_view name) {
  std::string replaced(name);
  for (char& c : replaced) {
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  std::string_view text = trim_white_space(replaced);
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // The view points into the local string, so the text is copied out before that string goes away.
  return std::string(text);
}

std::string sanitize_file_name(std::string_view name) {
  std::string cleaned = clean_file_name(name);
  return cleaned.empty() ? "export.txt" : cleaned;
}

Result<std::string> safe_file_name(std::string_view name) {
  // The loop variable must be unsigned: the bytes of Chinese characters are 0x80 and above, and as
  // signed char they would be negative, fall below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return Error{"文件名不能包含控制字符"};
  }
  return sanitize_file_name(name);
}

Result<std::string> qx_app_dir(const DesktopEnv& env) {
  auto data = data_dir(env);
  if (!data) return Error{data.error()};
  return path_text(data.value());
}

// Only a missing data folder is an error here; a file that cannot be read is logged and answered
// as no configuration.
Result<std::optional<std::string>> qx_read_config(const DesktopEnv& env) {
  auto path = device_config_path(env);
  if (!path) return Error{path.error()};
  const fs::path& current = path.value();
  // Once the device file exists it decides the answer: if reading it fails, the legacy file is not
  // consulted.
  if (is_regular(current)) {
    auto text = platform::read_text_file(current);
    if (!text) {
      env.log("读取配置失败（" + path_text(current) + "）：" + text.error());
      return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(text).value());
  }
  const fs::path legacy = current.parent_path() / std::string(kLegacyConfig);
  if (!is_regular(legacy)) return std::optional<std::string>();
  auto text = platform::read_text_file(legacy);
  if (!text) {
    env.log("读取旧配置失败（" + path_text(legacy) + "）：" + text.error());
    return std::optional<std::string>();
  }
  // The old file is retired only once the new one is complete on disk, so a
  // failure leaves the old file in place and the next read tries again.
  if (auto written = replace_config(current, text.value()); !written) {
    env.log("迁移旧配置失败（" + path_text(current) + "）：" + written.error());
    // The text was already read, so the caller still gets its configuration although the move
    // failed.
    return std::optional<std::string>(std::move(text).value());
  }
  const fs::path backup = with_suffix(legacy, ".bak");
  // The answer does not depend on this rename. If it fails, the next read finds the device file
  // first and leaves the legacy one alone.
  if (platform::rename_file(legacy, backup)) {
    env.log("已迁移旧配置：" + path_text(legacy) + " → " + path_text(current) + "（备份 " +
            path_text(backup) + "）");
  }
  return std::optional<std::string>(std::move(text).value());
}

Result<Done> qx_write_config(const DesktopEnv& env, std::string_view json) {
  auto path = device_config_path(env);
  if (!path) return Error{path.error()};
  return replace_config(path.value(), json);
}

Result<std::string> qx_append_log(const DesktopEnv& env, std::string_view file, std::string_view lines) {
  auto name = safe_file_name(file);
  if (!name) return Error{name.error()};
  // The name is checked before this call, so a refused name creates no folder.
  auto dir = logs_dir(env);
  if (!dir) return Error{dir.error()};
  const fs::path target = dir.value() / name.value();
  auto out = platform::WriteFile::open(target, platform::WriteMode::append);
  if (!out) return Error{"打开判定日志失败（" + path_text(target) + "）：" + out.error().message};
  // The text goes out as given; no line end is added here, so the caller has to supply them.
  if (auto w = out->write_all(lines); !w) return Error{"写入判定日志失败：" + w.error().message};
  // A write error may show up only on closing, so that result counts as well.
  if (auto c = out->close(); !c) return Error{"写入判定日志失败：" + c.error().message};
  return path_text(target);
}

Result<std::string> qx_write_text(const DesktopEnv& env, std::string_view name, std::string_view content) {
  auto file_name = safe_file_name(name);
  if (!file_name) return Error{file_name.error()};
  auto dir = data_dir(env);
  if (!dir) return Error{dir.error()};
  const fs::path target = dir.value() / file_name.value();
  // An old export stays whole until the new one is complete.
  if (auto w = platform::replace_file(target, content); !w) return Error{"写入文件失败：" + w.error.message};
  return "已导出到 " + path_text(target);
}

}  // namespace qx::desktop
