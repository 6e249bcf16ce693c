// Where qx-cli finds tracks: the tracks folder ("--dir", else QX_TRACKS_DIR,
// else "tracks" in the data folder), the track files in it, and the user's
// track argument (a path, a file name or a short name) turned into one existing
// file. Nothing here creates or changes a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "base/result.h"
#include "track/track_file.h"

namespace qx {

struct TrackFileEntry {
  std::string path;  // the file's full path, as the bytes it is opened by
  std::string stem;  // the name without ".race" / ".track.json", case kept
  std::string name;
  uint64_t size = 0;
  double modified = 0;  // ms since 1970 of the last write; 0 when earlier
};

struct LoadedTrack {
  Track track;
  std::string path;
  size_t size = 0;  // the file's text in UTF-16 code units
};

std::filesystem::path resolve_tracks_dir(const std::optional<std::string>& dir_option);
// The ".race" and ".track.json" files of the folder (any case), newest first;
// empty when the folder cannot be read.
std::vector<TrackFileEntry> list_track_files(const std::filesystem::path& dir);
std::string track_file_stem(std::string_view file_name);
// The path unchanged when absolute, else joined onto the current folder.
std::filesystem::path absolute_path(const std::filesystem::path& path);

// One existing track file for the argument, or the message that shows the user
// what the folder holds.
Result<std::string> resolve_track_path(const std::optional<std::string>& arg,
                                       const std::optional<std::string>& dir_option);
// The same with the folder from the option "dir".
Result<std::string> resolve_track_path(const std::optional<std::string>& arg, const OptionMap& opts);

// The read-only commands' loader: the first positional resolved with "--dir",
// read and parsed; every failure names the file.
Result<LoadedTrack> load_track_arg(const std::vector<std::string>& args, const OptionMap& opts);

// Number of UTF-16 code units of UTF-8 text (a byte that is no UTF-8 counts one).
size_t utf16_length(std::string_view text);

}  // namespace qx
