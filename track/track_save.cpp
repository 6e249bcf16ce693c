// Safe save of a track file through the platform's atomic replace: the text
// is complete and flushed to disk in a temporary file of its own before one
// rename replaces the target, so a crash, a full disk or a power cut leaves
// either the old file or the new one, never a torn or empty track. The backup
// is made the same way.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"
#include "platform/os.h"
#include "track/track_file.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

Error write_error(const std::string& path, const std::string& why) {
  return Error{"写入赛道文件失败（" + path + "）：" + why};
}

}  // namespace

std::string backup_path_for(const std::string& path, Clock::time_point at) {
  using namespace std::chrono;
  auto secs = floor<seconds>(at);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return path + "." + stamp + ".bak";
}

Result<SaveResult> save_track(const Track& track, const std::string& path, const SaveOptions& options) {
  Clock::time_point now = options.now ? options.now() : Clock::now();

  // A document without gates cannot be read back: writing one would replace
  // a readable track with a file that no longer loads.
  if (track.gates.empty()) return Error{"生成赛道内容失败：赛道里没有门"};

  Track copy = track;
  std::string_view trimmed = trim_white_space(copy.name);
  if (!trimmed.empty()) copy.name = std::string(trimmed);
  normalize_gates(copy.gates);
  copy.version = TRACK_FILE_VERSION;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  copy.savedAt = ms > 0 ? static_cast<double>(ms) : 0.0;
  copy.learnGapSeconds = normalize_gap_seconds(copy.learnGapSeconds);
  if (!copy.aspect) copy.aspect = Aspect::ratio_16_9;

  SaveResult result;
  result.text = json::write_pretty(track_to_json(copy));
  result.path = path;
  if (options.dry_run) return result;
  if (path.empty()) return write_error(path, "路径为空");

  // Text to path through the OS layer: on Windows a narrow string is not read
  // as UTF-8.
  const fs::path file = platform::path_from_text(path);
  if (options.backup) {
    auto exists = platform::file_exists(file);
    if (exists && exists.value()) {
      std::string backup = backup_path_for(path, now);
      if (auto copied = platform::replace_with_copy(platform::path_from_text(backup), file); !copied) {
        return Error{"备份原文件失败（" + backup + "）：" + copied.error.message};
      }
      result.backup_path = backup;
    } else if (!exists) {
      return Error{"备份原文件失败（" + backup_path_for(path, now) + "）：" + exists.error().message};
    }
  }

  fs::path parent = file.parent_path();
  if (!parent.empty()) {
    // Folders made here may be the data folder itself: this user's only.
    if (auto made = platform::create_private_folders(parent); !made) {
      return Error{"建不了目录 " + platform::path_text(parent) + "：" + made.error().message};
    }
  }

  if (auto saved = platform::replace_file(file, result.text); !saved) return write_error(path, saved.error.message);
  return result;
}

}  // namespace qx
