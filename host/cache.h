// The data folder as qx-cli computes it, the video cache ids that name the
// desktop program's prepared copies, and the cache folders they live in.
//
// A VideoCacheId is 16 lower-case hex digits of SipHash-1-3 (both keys 0) over
// the video's path text (UTF-8), one 0xFF byte, the file size and the
// modification time in whole seconds since 1970, each as 8 bytes little-endian.
// Both programs compute the same id for the same path text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_env.h"

namespace qx::host {

// The candidate data folders (always exactly one): DataDir, computed only.
std::vector<std::filesystem::path> data_dirs(const HostEnv& env = HostEnv::process());
// "cache" in each data folder.
std::vector<std::filesystem::path> cache_dirs(const HostEnv& env = HostEnv::process());

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

// The id of a path text, size and modification time. Without a time (the
// desktop program's form for a file last written before 1970) the time word is
// left out of the hashed bytes.
std::string hash_cache_id(std::string_view path_text, uint64_t size, std::optional<uint64_t> mtime_seconds);
// The id of a file from its metadata (links followed); a time before 1970
// counts as 0.
Result<std::string> video_cache_id(const std::filesystem::path& video);

// Which file to decode for a video: its prepared copy when a cache folder
// holds one.
struct DecodeSource {
  std::filesystem::path path;
  std::string cache_id;  // empty when the id could not be computed
  bool cached = false;   // path is the cache file
};
DecodeSource decode_source(const std::filesystem::path& video, const HostEnv& env = HostEnv::process());

// One video file of a folder listing.
struct VideoDirEntry {
  std::string name;
  std::filesystem::path path;
  std::string ext;  // lower case, without the dot
  std::string cache_id;
  std::optional<std::filesystem::path> cache_file;
  bool cached = false;
  bool playable = false;  // the page plays it without preparation
};
// The video files directly inside `dir` (not recursive), sorted by name.
Result<std::vector<VideoDirEntry>> scan_video_dir(const std::filesystem::path& dir,
                                                  const std::vector<std::filesystem::path>& cache_folders);

// The id of a cache file name "{16 hex digits}.mp4" (any case), lower-cased.
std::optional<std::string> parse_cache_file_name(std::string_view name);

}  // namespace qx::host
