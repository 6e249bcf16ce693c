/*
 * Creates recording files, appends base64 chunks to them and reports their size at the end. start
 * picks the folder and an unused name, then stores the folder and the normalized file path under
 * the mutex. append and finish get the path back as text and pass it through check_path, so start
 * has to come first. Only the folder of the latest start is accepted: after a start in another
 * folder, paths from the earlier one are refused.
 */
#include "desktop/bodies/recording.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

// More clashes than this in one folder is something else than recordings.
constexpr int kMaxNumberedNames = 999;

constexpr std::string_view kOutsideRoot = "录制路径不在录制目录内，已拒绝写入";

// Both kinds of slash separate, and empty and "." parts are dropped: "/data//rec/./a.mp4" gives
// "/", "data", "rec", "a.mp4". The leading "/" is kept as a part so that absolute and relative
// paths differ. ".." stays an ordinary part and is not resolved.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) out.emplace_back("/");
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find_first_of("/\\", pos);
    std::string_view part = path.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string normal_form(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // The root part is already a separator, so "/" and "data" join to "/data" rather than
    // "//data".
    if (!out.empty() && out != "/") out += '/';
    out += p;
  }
  return out;
}

// The result is a view into file_name, which must outlive it. It keeps the spelling found there,
// so upper-case letters in an extension survive. The strict size test demands at least one
// character before the extension.
std::optional<std::string_view> recording_extension(std::string_view file_name) {
  for (std::string_view ext : kRecordingExtensions) {
    if (file_name.size() > ext.size() && ascii_iends_with(file_name, ext)) {
      return file_name.substr(file_name.size() - ext.size());
    }
  }
  return std::nullopt;
}

int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<fs::path> default_recordings_dir(const DesktopEnv& env) {
  return data_folder(env, "recordings", "创建录制目录失败");
}

// Each symbol adds six bits, and a byte is taken out once eight are waiting: for "TWFu" the count
// runs 6, 12 to 4, 10 to 2, 8 to 0, giving "Man". Nothing carries over between calls and leftover
// bits are dropped, so each chunk must be encoded on its own or hold whole groups of four symbols.
Result<std::string> decode_base64_chunk(std::string_view chunk) {
  std::string out;
  out.reserve(chunk.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int pending = 0;
  for (unsigned char c : chunk) {
    if (c == '\n' || c == '\r' || c == '=') continue;
    int v = base64_value(c);
    if (v < 0) return Error{"录制数据解码失败：不是合法的 base64"};
    // Old bits fall off the top of the unsigned value harmlessly, since at most the low 12 are
    // still needed.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<char>((bits >> pending) & 0xFF));
    }
  }
  return out;
}

// This compares text only: separators and "." parts are evened out, but letter case counts and
// links are not resolved.
bool same_folder(std::string_view a, std::string_view b) { return components(a) == components(b); }

json::Value finished_recording_json(const FinishedRecording& f) {
  json::Value v = json::Value::object();
  v.set("path", json::Value::from_string(f.path));
  v.set("bytes", json::Value::from_int(static_cast<int64_t>(f.bytes)));
  return v;
}

RecordingSink& RecordingSink::process() {
  // The static is built once, on the first call, even when threads race for it; callers of
  // process() share its mutex, root and started paths.
  static RecordingSink sink;
  return sink;
}

Result<std::string> RecordingSink::start(const DesktopEnv& env, std::string_view name,
                                         const std::optional<std::string>& dir) {
  fs::path folder;
  // A missing folder and a blank one are treated alike: both lead to the default folder.
  const std::string_view wanted = dir ? trim_white_space(*dir) : std::string_view();
  if (!wanted.empty()) {
    folder = platform::path_from_text(wanted);
    if (!folder.is_absolute()) return Error{"录制目录必须是绝对路径"};
    if (auto made = private_folder(folder, "创建录制目录失败"); !made) return Error{made.error()};
  } else {
    auto fallback = default_recordings_dir(env);
    if (!fallback) return Error{fallback.error()};
    folder = fallback.value();
  }

  auto file_name = safe_file_name(name);
  if (!file_name) return Error{file_name.error()};
  auto ext = recording_extension(file_name.value());
  if (!ext) return Error{"录制文件只能是 .mp4 或 .webm 格式"};
  const std::string stem = file_name->substr(0, file_name->size() - ext->size());

  fs::path file;
  // Trying to create the file is also the test for a free name, so there is no gap between the
  // two. Clashes lead from the plain name to "-1", "-2" and so on up to "-999"; another error ends
  // the loop at once, as a new number would not cure it.
  for (int n = 0;; ++n) {
    file = folder / (n == 0 ? file_name.value() : stem + "-" + std::to_string(n) + std::string(*ext));
    auto created = platform::create_new_file(file);
    if (created) break;
    if (created.error().code != EEXIST || n == kMaxNumberedNames) {
      return Error{"创建录制文件失败：" + created.error().message};
    }
  }

  const std::string text = path_text(file);
  // The lock is taken only after the file exists: disk work does not hold it, and a failed start
  // leaves root_ and started_ as they were.
  std::lock_guard lock(mutex_);
  root_ = path_text(folder);
  started_.insert(normal_form(components(text)));
  return text;
}

Result<fs::path> RecordingSink::check_path(std::string_view path) {
  std::vector<std::string> parts = components(path);
  if (parts.size() < 2 || parts.back() == "/") return Error{std::string(kOutsideRoot)};
  const std::string normal = normal_form(parts);
  // With the file name removed, the remaining parts are the folder, which must equal the root's
  // parts exactly; a file in a subfolder does not match.
  parts.pop_back();
  std::lock_guard lock(mutex_);
  // Before any start nothing was created by this sink, so nothing matches.
  if (!root_ || components(*root_) != parts || started_.count(normal) == 0) return Error{std::string(kOutsideRoot)};
  return platform::path_from_text(path);
}

Result<Done> RecordingSink::append(std::string_view path, std::string_view chunk) {
  auto file = check_path(path);
  if (!file) return Error{file.error()};
  // The whole chunk is decoded before the file is touched, so an invalid chunk writes nothing.
  auto bytes = decode_base64_chunk(chunk);
  if (!bytes) return Error{bytes.error()};
  auto appended = platform::append_existing(file.value(), bytes.value());
  if (!appended.ok) {
    return Error{(appended.opening ? "打开录制文件失败：" : "写入录制数据失败：") + appended.error.message};
  }
  return Done{};
}

// The path stays in started_, so finish can be called again and does not stop later appends.
Result<FinishedRecording> RecordingSink::finish(std::string_view path) {
  auto file = check_path(path);
  if (!file) return Error{file.error()};
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link put in the file's place is refused as not
  // a regular file.
  auto status = fs::symlink_status(file.value(), ec);
  // A missing file may be reported as a status without an error, so it is turned into one here.
  // The later steps run only while ec is clear, which keeps the first cause for the message.
  if (!ec && !fs::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (!ec && !fs::is_regular_file(status)) ec = std::make_error_code(std::errc::invalid_argument);
  uint64_t size = ec ? 0 : fs::file_size(file.value(), ec);
  if (ec) return Error{"录制文件不存在：" + ec.message()};
  return FinishedRecording{std::string(path), size};
}

}  // namespace qx::desktop
