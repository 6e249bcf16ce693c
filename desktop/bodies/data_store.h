// The data folder and the plain file access the page has inside it: the
// folder's path, the device configuration (stored as opaque text), appends to
// log files and exported text files. Every name the page passes becomes one
// file name inside its folder (sanitize_file_name), and names holding control
// characters are refused, so nothing is written outside DataDir.
//
// Errors are the Chinese texts the page shows. The functions run on the main
// thread, one at a time; nothing here takes a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/desktop_env.h"

namespace qx::desktop {

// DataDir ("Kelmora/Quorvex" below the local application-data folder, with
// the same fallbacks as qx-cli), created with its parents on every call.
Result<std::filesystem::path> data_dir(const DesktopEnv& env);
// A folder made as DataDir is (with its parents, this user's only); fails with
// "{failure}（{path}）：{system reason}".
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir, std::string_view failure);
// A folder in DataDir ("logs", "tracks", "recordings", "updates"), made the
// same way.
Result<std::filesystem::path> data_folder(const DesktopEnv& env, std::string_view name, std::string_view failure);
// Once at start-up, before the web view stores anything: the data folder and
// the web view's folder exist as this user's only, everything already in the
// data folder loses the access of group and others, and what the program and
// the web engine create later is private from the start.
void keep_data_private(const DesktopEnv& env, const std::filesystem::path& web_data);
// "logs" in it, created the same way.
Result<std::filesystem::path> logs_dir(const DesktopEnv& env);
// "quorvex.device.json" in it; the file itself is not touched.
Result<std::filesystem::path> device_config_path(const DesktopEnv& env);

// The nine characters \ / : * ? " < > | become "_", then white space is
// trimmed and leading and trailing dots removed; empty gives "export.txt".
std::string sanitize_file_name(std::string_view name);
// The same cleaning without the fallback: reserved characters become "_",
// surrounding white space and dots are dropped; may be empty.
std::string clean_file_name(std::string_view name);
// sanitize_file_name, after refusing a name with NUL or another control
// character ("文件名不能包含控制字符").
Result<std::string> safe_file_name(std::string_view name);

// The desktop commands of this module.
Result<std::string> qx_app_dir(const DesktopEnv& env);
// The configuration text; nullopt when there is none or it cannot be read.
Result<std::optional<std::string>> qx_read_config(const DesktopEnv& env);
Result<Done> qx_write_config(const DesktopEnv& env, std::string_view json);
// The log file's path text.
Result<std::string> qx_append_log(const DesktopEnv& env, std::string_view file, std::string_view lines);
// "已导出到 {path}".
Result<std::string> qx_write_text(const DesktopEnv& env, std::string_view name, std::string_view content);

}  // namespace qx::desktop
