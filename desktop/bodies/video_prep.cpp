/*
 * Turns a picked video into something the web view can play, converting through ffmpeg when the
 * extension calls for it. prepare_video sorts the input by extension, derives a cache id from
 * path, size and write time, takes that id's turn, and only then looks for a cached result. On a
 * miss it tries a stream copy and then a re-encode, both into a temporary file that is renamed on
 * success, after which the folder is pruned. The process-wide set of busy ids links the two
 * halves: conversions wait on it, and pruning reads it to spare their temporaries.
 */
#include "desktop/bodies/video_prep.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "host/cache.h"
#include "host/tool_location.h"
#include "host/video_tools.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/process.h"

namespace qx::desktop {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

// Sits between the cache id and the process id in a temporary name, as in
// "ab12.converting-4711.mp4". prune_cache recognises temporaries by this same text.
constexpr std::string_view kConverting = ".converting-";

// Cache ids with a conversion running in this process.
class Conversions {
 public:
  void acquire(const std::string& id) {
    std::unique_lock lock(mutex_);
    // The predicate is checked again after each wake-up, because a release of some other id wakes
    // this waiter too.
    idle_.wait(lock, [&] { return busy_.count(id) == 0; });
    busy_.insert(id);
  }
  void release(const std::string& id) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(id);
    }
    // Waiters for different ids share one condition variable, so waking a single one could pick a
    // thread whose id is still busy and leave the right one asleep.
    idle_.notify_all();
  }
  bool busy(const std::string& id) {
    std::lock_guard lock(mutex_);
    return busy_.count(id) != 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<std::string> busy_;
};

Conversions& conversions() {
  static Conversions c;
  return c;
}

// Holds an id for the length of a scope, so every return path of a conversion frees it. Not
// reentrant: a thread taking the same id twice would wait for itself. A copy would release the id
// a second time, hence no copying.
class ConversionTurn {
 public:
  explicit ConversionTurn(std::string id) : id_(std::move(id)) { conversions().acquire(id_); }
  ~ConversionTurn() { conversions().release(id_); }
  ConversionTurn(const ConversionTurn&) = delete;
  ConversionTurn& operator=(const ConversionTurn&) = delete;

 private:
  std::string id_;
};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// The extension in lower case; empty without one or when it is not text.
std::string extension_of(const fs::path& path) {
  const std::string ext = path.extension().string();
  // A name ending in a bare dot yields "." here, which counts as no extension.
  if (ext.size() < 2 || !is_valid_utf8(ext)) return {};
  return ascii_lower(std::string_view(ext).substr(1));
}

}  // namespace

bool has_video_extension(const fs::path& file) {
  const std::string ext = extension_of(file);
  return listed(kPlayedExtensions, ext) || listed(kConvertedExtensions, ext);
}

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// ffprobe lists a transport stream's video stream once per program and once
// on its own, blank lines between: the first line is the codec.
std::optional<std::string> probe_codec(const std::string& ffprobe, const std::string& input, const DesktopEnv& env) {
  // Gives nullopt when ffprobe cannot run, fails or prints nothing; the caller takes that as an
  // unknown codec, not as an error.
  platform::Command cmd{ffprobe,
                        {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
                         "csv=p=0", input},
                        &env.vars,
                        platform::Stdio::pipe,
                        platform::Stdio::pipe};
  auto run = platform::capture(cmd);
  if (!run || !run->status.success()) return std::nullopt;
  std::string_view out = host::trim(run->out);
  // For the output "h264\r\n\r\nh264" this cuts at the first line break and leaves "h264". With a
  // single line find_first_of gives npos and substr keeps it whole.
  std::string_view first = host::trim(out.substr(0, out.find_first_of("\r\n")));
  if (first.empty()) return std::nullopt;
  return utf8_lossy(first);
}

}  // namespace

json::Value prepare_video_json(const PrepareVideoResult& r) {
  json::Value v = json::Value::object();
  v.set("path", json::Value::from_string(r.path));
  v.set("remuxed", json::Value::from_bool(r.remuxed));
  v.set("message", json::Value::from_string(r.message));
  return v;
}

std::optional<fs::path> cache_folder_path(const DesktopEnv& env) {
  auto base = platform::local_app_data_dir(env.vars);
  // A relative base would make the result depend on the working directory.
  if (!base || !base->is_absolute()) return std::nullopt;
  return *base / "Kelmora" / "Quorvex" / "cache";
}

Result<fs::path> cache_dir(const DesktopEnv& env) {
  auto data = data_dir(env);
  if (!data) return Error{data.error()};
  const fs::path dir = data.value() / "cache";
  if (auto made = platform::create_private_folders(dir); !made) return Error{"创建缓存目录失败：" + made.error().message};
  return dir;
}

bool is_nonempty_file(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  // On failure file_size returns the largest value, not 0, so the error code has to be tested as
  // well.
  return !ec && size != 0;
}

Result<Done> run_ffmpeg(const std::string& program, const std::vector<std::string>& args, const DesktopEnv& env) {
  platform::Command cmd{program, args, &env.vars, platform::Stdio::pipe, platform::Stdio::pipe};
  auto run = platform::capture(cmd);
  if (!run) return Error{"启动 ffmpeg 失败：" + run.error().message};
  if (run->status.success()) return Done{};
  std::string detail = host::last_lines(utf8_lossy(run->err), 3);
  if (detail.empty()) detail = "ffmpeg 返回失败（" + host::exit_code_text(run->status) + "）";
  return Error{detail};
}

void prune_cache(const fs::path& folder) {
  struct Entry {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = path_text(it->path().filename());
    const size_t converting = name.find(kConverting);
    // The id is the part before the first dot: "ab12.converting-4711.mp4" asks about "ab12". A
    // temporary whose id is not busy here, such as one left by a killed run, is treated as an
    // ordinary entry and ages out.
    if (converting != std::string::npos && conversions().busy(name.substr(0, name.find('.')))) continue;
    std::error_code e;
    auto written = it->last_write_time(e);
    if (e) continue;
    entries.push_back({it->path(), written});
  }
  if (entries.size() <= kCacheEntries) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.written < b.written; });
  // Entries are sorted oldest first, so 15 entries with a limit of 12 delete indexes 0, 1 and 2. A
  // file that cannot be removed is skipped silently.
  for (size_t i = 0; i + kCacheEntries < entries.size(); ++i) remove_quietly(entries[i].path);
}

Result<PrepareVideoResult> prepare_video(std::string_view path, const DesktopEnv& env) {
  const fs::path input = platform::path_from_text(path);
  std::error_code ec;
  if (!fs::is_regular_file(input, ec)) return Error{"文件不存在：" + std::string(path)};

  const std::string ext = extension_of(input);
  if (listed(kPlayedExtensions, ext)) return PrepareVideoResult{std::string(path), false, "直接播放"};
  if (!listed(kConvertedExtensions, ext)) {
    return Error{"暂不支持 ." + ext + " 格式：请提供 MP4 / MOV / WebM / TS / M2TS / MKV 视频"};
  }

  const uint64_t size = fs::file_size(input, ec);
  fs::file_time_type written;
  // Asked only when the size was read, since a successful second call would clear the first one's
  // error.
  if (!ec) written = fs::last_write_time(input, ec);
  if (ec) return Error{"读取文件信息失败：" + ec.message()};
  const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
  std::optional<uint64_t> seconds;
  // A write time before 1970 has no unsigned form and leaves the seconds empty. Otherwise
  // fractions are dropped, so 1.9 s becomes 1.
  if (since_1970.count() >= 0) {
    seconds = static_cast<uint64_t>(std::chrono::floor<std::chrono::seconds>(since_1970).count());
  }
  const std::string id = host::hash_cache_id(path_text(input), size, seconds);

  auto cache = cache_dir(env);
  if (!cache) return Error{cache.error()};
  const fs::path target = cache.value() / (id + ".mp4");

  // A second request for the same video waits here and then finds the
  // first one's file.
  ConversionTurn turn(id);
  if (is_nonempty_file(target)) return PrepareVideoResult{path_text(target), true, "命中转换缓存"};

  auto ffmpeg = host::find_tool("ffmpeg", env);
  if (!ffmpeg) {
    return Error{"未找到 ffmpeg：导入 .ts / .mkv 等录像需要视频组件。可选择自动安装，或把 ffmpeg.exe 放到程序目录"};
  }
  // Relative names that ffmpeg would read as an option or a protocol get "./".
  const std::string input_arg = host::media_arg(input);
  // Stays empty without ffprobe, which is optional; the stream copy below is then simply tried.
  std::optional<std::string> codec;
  if (auto ffprobe = host::find_tool("ffprobe", env)) codec = probe_codec(*ffprobe, input_arg, env);

  // The process id keeps two programs converting the same video out of each other's file, while
  // the turn does so within this process. ffmpeg picks the container from the ".mp4" ending, so it
  // must come last.
  const fs::path tmp = cache.value() / (id + std::string(kConverting) + std::to_string(platform::process_id()) + ".mp4");
  const std::string tmp_arg = host::media_arg(tmp);
  remove_quietly(tmp);
  // Shared last step of both conversions. Pruning follows the rename so that the new file is
  // counted under its final name.
  auto keep = [&](std::string message) -> Result<PrepareVideoResult> {
    if (auto moved = platform::rename_file(tmp, target); !moved) {
      remove_quietly(tmp);
      return Error{"保存转换结果失败：" + moved.error().message};
    }
    prune_cache(cache.value());
    return PrepareVideoResult{path_text(target), true, std::move(message)};
  };

  // An "hevc" input skips the copy and is re-encoded at once; "h264" or an unknown codec tries the
  // copy first. A copy that fails or yields an empty file is not reported but falls through to the
  // re-encode.
  if (!codec || listed(kCopiedCodecs, *codec)) {
    auto remux = run_ffmpeg(*ffmpeg,
                            {"-y", "-hide_banner", "-loglevel", "error", "-i", input_arg, "-map", "0:v:0", "-an",
                             "-c:v", "copy", tmp_arg},
                            env);
    if (remux && is_nonempty_file(tmp)) return keep("已无损重封装为 MP4（未重新编码）");
    remove_quietly(tmp);
  }

  // yuv420p is forced because libx264 would otherwise keep a source's 4:2:2, 4:4:4 or 10-bit
  // format, which many H.264 decoders cannot play.
  auto transcode = run_ffmpeg(*ffmpeg,
                              {"-y", "-hide_banner", "-loglevel", "error", "-i", input_arg, "-map", "0:v:0", "-an",
                               "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p",
                               tmp_arg},
                              env);
  if (!transcode) {
    remove_quietly(tmp);
    return Error{"视频转码失败：" + transcode.error()};
  }
  if (!is_nonempty_file(tmp)) {
    remove_quietly(tmp);
    return Error{"视频转码失败：输出文件为空"};
  }
  return keep(codec ? "原编码 " + *codec + " WebView2 无法解码，已转码为 H.264 MP4" : "已转码为 H.264 MP4");
}

}  // namespace qx::desktop
