// The desktop track store: one ".race" file per track in DataDir's "tracks",
// listed, read, written and deleted for the page. A track file is text that
// must be JSON; the store reads only the fields it reports and never rewrites
// content. Older ".track.json" files are moved to ".race" when the store
// lists them, never over an existing ".race".
//
// Writes go through the platform's atomic replace (a temporary file of their
// own, flushed before the rename; a linked track file is written through), so
// qx-cli (which saves the same way) and this store only ever see whole files.
// Deleting a track removes its ".race" and ".track.json" files both. Names
// holding control characters are refused. Functions keep no state; they run
// on the main thread, one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "desktop/desktop_env.h"
#include "json/json.h"

namespace qx::desktop {

inline constexpr std::string_view kTrackExtension = ".race";
inline constexpr std::string_view kOlderTrackExtension = ".track.json";

struct TrackSummary {
  std::string name;
  std::string path;
  int64_t savedAt = 0;  // ms since 1970
  uint64_t gates = 0;
  uint64_t frames = 0;  // template frames over all gates and phases
};
// {"name", "path", "savedAt", "gates", "frames"}.
json::Value track_summary_json(const TrackSummary& summary);

// DataDir/tracks, created with its parents.
Result<std::filesystem::path> tracks_dir(const DesktopEnv& env);

// Trimmed, the nine characters \ / : * ? " < > | made "_", trimmed again,
// leading and trailing dots removed; empty is refused ("赛道名不能为空"), and
// so is a name with a control character.
Result<std::string> sanitize_track_name(std::string_view name);
// The file name without ".race", else without ".track.json", else as it is.
std::string track_file_stem(std::string_view file_name);

// What the listing reports of a parsed document and its file.
TrackSummary track_summary(const json::Value& document, const std::filesystem::path& file);

// The ".race" file of the stem when it exists, else its ".track.json" file
// when that exists, else the (missing) ".race" path.
std::filesystem::path find_track_file(const std::filesystem::path& dir, std::string_view stem);

// The desktop commands.
Result<std::vector<TrackSummary>> list_tracks(const DesktopEnv& env);  // newest savedAt first
Result<std::optional<std::string>> read_track(const DesktopEnv& env, std::string_view name);
Result<TrackSummary> write_track(const DesktopEnv& env, std::string_view name, std::string_view json);
Result<bool> delete_track(const DesktopEnv& env, std::string_view name);

}  // namespace qx::desktop
