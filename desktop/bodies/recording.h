// The recording sink: the page records in the web view and hands the encoded
// bytes over in base64 chunks; the sink creates the file, appends the chunks
// and reports the size.
//
// A recording never replaces anything: its file is created exclusively (a
// numbered name when the name is taken, never through a link), and only with
// an extension the recorder writes (".mp4", ".webm"). Appends and finishes
// are accepted only for files this sink started, directly inside the folder of
// the most recent start (the recording root). The root and the started files
// sit behind one mutex, held only while they are read or changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/bodies/data_store.h"
#include "desktop/desktop_env.h"
#include "json/json.h"

namespace qx::desktop {

inline constexpr std::string_view kRecordingExtensions[] = {".mp4", ".webm"};

// DataDir/recordings, created with its parents.
Result<std::filesystem::path> default_recordings_dir(const DesktopEnv& env);

// The chunk's bytes: A-Z a-z 0-9 + / carry 6 bits each; line feeds, carriage
// returns and "=" are skipped wherever they stand; bits short of a byte at the
// end are dropped; any other character refuses the whole chunk.
Result<std::string> decode_base64_chunk(std::string_view chunk);

// Whether two folders are the same, compared component by component: both
// separators, "." ignored, letter case significant, ".." a component of its
// own (so a path that climbs out never matches).
bool same_folder(std::string_view a, std::string_view b);

struct FinishedRecording {
  std::string path;
  uint64_t bytes = 0;
};
// {"path", "bytes"}.
json::Value finished_recording_json(const FinishedRecording& finished);

class RecordingSink {
 public:
  // The file's path text. `dir`, when given and not blank, must be absolute.
  Result<std::string> start(const DesktopEnv& env, std::string_view name, const std::optional<std::string>& dir);
  Result<Done> append(std::string_view path, std::string_view chunk);
  Result<FinishedRecording> finish(std::string_view path);

  // The program's one sink.
  static RecordingSink& process();

 private:
  Result<std::filesystem::path> check_path(std::string_view path);

  std::mutex mutex_;
  std::optional<std::string> root_;  // folder text of the most recent start
  std::set<std::string> started_;    // file paths in the normal form of same_folder
};

}  // namespace qx::desktop
