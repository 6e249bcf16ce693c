/*
 * Turns a track name into a file in the tracks folder and lists, reads, writes or deletes it
 * there. Reading, writing and deleting first pass the name through resolve, which cleans it and
 * finds the folder; listing walks the folder itself and moves older files to the newer extension
 * on the way. Listing and writing both report through track_summary, so the same document gives
 * the same counts from either. Failures come back as error values, while reading or deleting a
 * missing track is an ordinary result.
 */
#include "desktop/bodies/track_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

#include "base/text.h"
#include "desktop/bodies/data_store.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;
using platform::path_text;

namespace {

// Whole numbers a double holds exactly.
constexpr double kMaxExactWhole = 9007199254740991.0;

// Works on UTF-8 bytes: C2 85 (U+0085) is refused, C2 A0 (a no-break space) passes. Continuation
// bytes are 0x80 or above, so the first test cannot hit the middle of a character.
bool has_control_character(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

// Follows links, so a link to a regular file counts. An error counts as "no".
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Looks at the entry itself and not at a link's target, so a dangling link also takes the name.
bool name_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// 0 stands for an unreadable or pre-1970 time, which puts the track at the end of a newest-first
// list.
int64_t written_ms(const fs::path& file) {
  std::error_code ec;
  auto written = fs::last_write_time(file, ec);
  if (ec) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::file_clock::to_sys(written).time_since_epoch())
                .count();
  return ms > 0 ? static_cast<int64_t>(ms) : 0;
}

// savedAt as a whole number of ms: qx-cli writes it in its float form
// ("1734567890123.0"), the page as an integer.
std::optional<int64_t> whole_ms(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  if (v->integer) return v->whole >= 0 ? std::optional<int64_t>(v->whole) : std::nullopt;
  const double n = v->number;
  // The range is tested before the cast because converting a double that does not fit an int64_t
  // is undefined. 1.5, -1 and 9007199254740992.0 all give nothing, and the caller falls back to
  // the file time.
  if (!std::isfinite(n) || n < 0 || n != std::floor(n) || n > kMaxExactWhole) return std::nullopt;
  return static_cast<int64_t>(n);
}

uint64_t list_length(const json::Value* v) { return v && v->is_array() ? v->items.size() : 0; }

struct Resolved {
  fs::path dir;
  std::string stem;
};

// The name is checked before the folder is asked for, so a refused name creates nothing on disk.
Result<Resolved> resolve(const DesktopEnv& env, std::string_view name) {
  auto stem = sanitize_track_name(name);
  if (!stem) return Error{stem.error()};
  auto dir = tracks_dir(env);
  if (!dir) return Error{dir.error()};
  return Resolved{dir.value(), stem.value()};
}

}  // namespace

json::Value track_summary_json(const TrackSummary& s) {
  json::Value v = json::Value::object();
  v.set("name", json::Value::from_string(s.name));
  v.set("path", json::Value::from_string(s.path));
  v.set("savedAt", json::Value::from_int(s.savedAt));
  v.set("gates", json::Value::from_int(static_cast<int64_t>(s.gates)));
  v.set("frames", json::Value::from_int(static_cast<int64_t>(s.frames)));
  return v;
}

Result<fs::path> tracks_dir(const DesktopEnv& env) { return data_folder(env, "tracks", "创建赛道目录失败"); }

Result<std::string> sanitize_track_name(std::string_view name) {
  if (has_control_character(name)) return Error{"赛道名不能包含控制字符"};
  std::string text = clean_file_name(name);
  if (text.empty()) return Error{"赛道名不能为空"};
  return text;
}

// One extension is taken off, not two: "a.track.json" gives "a", "a.track.json.race" gives
// "a.track.json".
std::string track_file_stem(std::string_view file_name) {
  if (file_name.ends_with(kTrackExtension)) return std::string(file_name.substr(0, file_name.size() - kTrackExtension.size()));
  if (file_name.ends_with(kOlderTrackExtension)) {
    return std::string(file_name.substr(0, file_name.size() - kOlderTrackExtension.size()));
  }
  return std::string(file_name);
}

// Accepts any JSON value. A document such as [] still gets a summary: the name from the file, the
// time from the file system, and zero counts.
TrackSummary track_summary(const json::Value& doc, const fs::path& file) {
  TrackSummary s;
  const json::Value* name = doc.is_object() ? doc.find("name") : nullptr;
  if (name && name->is_string() && !trim_white_space(name->text).empty()) {
    s.name = std::string(trim_white_space(name->text));
  } else {
    s.name = track_file_stem(path_text(file.filename()));
  }
  s.path = path_text(file);
  auto saved = whole_ms(doc.is_object() ? doc.find("savedAt") : nullptr);
  s.savedAt = saved ? *saved : written_ms(file);
  const json::Value* gates = doc.is_object() ? doc.find("gates") : nullptr;
  s.gates = list_length(gates);
  if (gates && gates->is_array()) {
    for (const auto& gate : gates->items) {
      const json::Value* sigs = gate.is_object() ? gate.find("signatures") : nullptr;
      if (!sigs || !sigs->is_object()) continue;
      // A missing phase adds 0. Two gates with 2 "before" and 1 "cross" frame each give 6.
      for (const char* phase : {"before", "cross", "after"}) s.frames += list_length(sigs->find(phase));
    }
  }
  return s;
}

// The result may not exist, so callers test it before opening.
fs::path find_track_file(const fs::path& dir, std::string_view stem) {
  const fs::path race = dir / (std::string(stem) + std::string(kTrackExtension));
  if (is_regular(race)) return race;
  const fs::path older = dir / (std::string(stem) + std::string(kOlderTrackExtension));
  if (is_regular(older)) return older;
  return race;
}

Result<std::vector<TrackSummary>> list_tracks(const DesktopEnv& env) {
  auto dir = tracks_dir(env);
  if (!dir) return Error{dir.error()};
  std::error_code ec;
  fs::directory_iterator it(dir.value(), ec);
  if (ec) return Error{"读取赛道目录失败（" + path_text(dir.value()) + "）：" + ec.message()};
  // The names are taken before any older file is moved: a renamed file must
  // not turn up a second time later in the same enumeration.
  std::vector<fs::path> files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    if (it->is_regular_file(e)) files.push_back(it->path());
  }

  std::vector<TrackSummary> out;
  // A copy, because the path is changed below when the file is moved.
  for (fs::path file : files) {
    const std::string name = path_text(file.filename());
    if (name.ends_with(kOlderTrackExtension)) {
      const fs::path race = dir.value() / (track_file_stem(name) + std::string(kTrackExtension));
      if (name_taken(race)) continue;
      // A ".race" can appear between the test above and this call, so the rename itself has to
      // refuse to replace. After any other failure the track is still listed, from its older path.
      auto moved = platform::rename_no_replace(file, race);
      if (moved) {
        file = race;
      } else if (moved.error().code == EEXIST) {
        continue;  // a .race appeared meanwhile; it is the track now
      }
    } else if (!name.ends_with(kTrackExtension)) {
      continue;
    }
    auto text = platform::read_text_file(file);
    // A file that cannot be read or parsed is left out, so one bad file does not cost the page the
    // whole list.
    if (!text) continue;
    auto parsed = json::parse(text.value());
    if (!parsed.ok) continue;
    out.push_back(track_summary(parsed.value, file));
  }
  // Tracks with equal times keep the order in which the folder gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const TrackSummary& a, const TrackSummary& b) { return a.savedAt > b.savedAt; });
  return out;
}

Result<std::optional<std::string>> read_track(const DesktopEnv& env, std::string_view name) {
  auto where = resolve(env, name);
  if (!where) return Error{where.error()};
  const fs::path file = find_track_file(where->dir, where->stem);
  // A missing track is an empty optional, which the caller can tell apart from a file that exists
  // but cannot be read.
  if (!is_regular(file)) return std::optional<std::string>();
  auto text = platform::read_text_file(file);
  if (!text) return Error{"读取赛道文件失败（" + path_text(file) + "）：" + text.error()};
  return std::optional<std::string>(std::move(text).value());
}

Result<TrackSummary> write_track(const DesktopEnv& env, std::string_view name, std::string_view json) {
  auto where = resolve(env, name);
  if (!where) return Error{where.error()};
  const fs::path file = where->dir / (where->stem + std::string(kTrackExtension));
  // Parsed before anything is written, so text that is not JSON leaves the stored track as it was.
  // The given text is what gets saved, not a re-serialized form.
  auto parsed = json::parse(json);
  if (!parsed.ok) {
    return Error{"赛道内容不是合法 JSON：" + parsed.error.message + "（第 " + std::to_string(parsed.error.offset) +
                 " 字节）"};
  }
  // A crash leaves the old track or the new one; qx-cli saves the same way.
  if (auto saved = platform::replace_file(file, json); !saved) {
    return Error{(saved.renaming ? "保存赛道文件失败：" : "写入赛道文件失败：") + saved.error.message};
  }
  return track_summary(parsed.value, file);
}

// False means neither form existed. An error on the second file can follow the removal of the
// first.
Result<bool> delete_track(const DesktopEnv& env, std::string_view name) {
  auto where = resolve(env, name);
  if (!where) return Error{where.error()};
  // Both forms go: a ".track.json" left behind would come back as the track
  // at the next listing.
  bool deleted = false;
  for (std::string_view extension : {kTrackExtension, kOlderTrackExtension}) {
    const fs::path file = where->dir / (where->stem + std::string(extension));
    if (!is_regular(file)) continue;
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return Error{"删除赛道文件失败（" + path_text(file) + "）：" + ec.message()};
    deleted = true;
  }
  return deleted;
}

}  // namespace qx::desktop
