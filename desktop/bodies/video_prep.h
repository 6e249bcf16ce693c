// Video preparation: a file the web view plays comes back as it is; a
// recording in another container is remuxed (or, when its codec needs it,
// transcoded to H.264) into "{VideoCacheId}.mp4" in the data folder's cache,
// under the same id qx-cli computes, so later runs of either program find it.
// Audio is always dropped.
//
// A conversion writes to a temporary name in the cache folder and is renamed
// to its cache name only once ffmpeg succeeded with a non-empty file; a failed
// or killed conversion leaves nothing that could later be taken for a cache
// hit. Conversions of one cache id run one at a time (a second request waits
// and then finds the first one's result); different ids run side by side.
// Callable from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/bodies/data_store.h"
#include "desktop/bodies/video_tools.h"
#include "desktop/desktop_env.h"
#include "json/json.h"

namespace qx::desktop {

// Extensions (lower case) the web view plays as they are, and those converted.
inline constexpr std::string_view kPlayedExtensions[] = {"mp4", "m4v", "webm", "ogg", "ogv", "mov"};
inline constexpr std::string_view kConvertedExtensions[] = {"ts", "m2ts", "mts", "mkv", "avi", "flv", "wmv", "mpg"};
// Whether a file name ends in one of those extensions (letter case ignored).
bool has_video_extension(const std::filesystem::path& file);
// Codecs an MP4 takes as they are.
inline constexpr std::string_view kCopiedCodecs[] = {"h264", "vp8", "vp9", "av1"};
// Cache files kept after a conversion.
inline constexpr size_t kCacheEntries = 12;

struct PrepareVideoResult {
  std::string path;  // the file to play
  bool remuxed = false;  // it is a file of the cache
  std::string message;
};
// {"path", "remuxed", "message"}.
json::Value prepare_video_json(const PrepareVideoResult& result);

// The cache folder's path, computed only (nothing is created): what the
// local-video route of the web view serves besides picked files.
std::optional<std::filesystem::path> cache_folder_path(const DesktopEnv& env);
// The cache folder, created when missing.
Result<std::filesystem::path> cache_dir(const DesktopEnv& env);

// The file's metadata can be read and its length is not 0.
bool is_nonempty_file(const std::filesystem::path& path);

// Runs ffmpeg (or another tool) with standard output and error captured.
// Failure texts: "启动 ffmpeg 失败：{error}"; the last three non-empty
// trimmed lines of its error output joined by " / "; "ffmpeg 返回失败（{code}）".
Result<Done> run_ffmpeg(const std::string& program, const std::vector<std::string>& args,
                           const DesktopEnv& env);

// Keeps the kCacheEntries most recently written entries of the folder and
// deletes the others; temporary files of conversions running in this
// process are neither counted nor deleted.
void prune_cache(const std::filesystem::path& folder);

// The body of qx_prepare_video; `path` is the page's text.
Result<PrepareVideoResult> prepare_video(std::string_view path, const DesktopEnv& env);

}  // namespace qx::desktop
