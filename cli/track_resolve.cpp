/*
 * Turns the user's track argument into a loaded track: it is resolved to one file, which is read
 * and then parsed, and the first failure ends the work with a message. The search goes from exact
 * to loose: the path as given, then the name in the tracks folder with and without a suffix, then
 * a comparison of stems over the folder's listing. File checks take an error code, so a path that
 * cannot be examined counts as absent and does not throw.
 */
#include "cli/track_resolve.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "host/cache.h"
#include "platform/os.h"
#include "base/text.h"
#include "base/utf8.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRaceExt = ".race";
constexpr std::string_view kOldExt = ".track.json";
constexpr size_t kMaxListedStems = 12;

bool is_track_file_name(std::string_view name) {
  std::string lower = unicode_lower(name);
  return lower.ends_with(kRaceExt) || lower.ends_with(kOldExt);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

double modified_ms(const fs::directory_entry& entry) {
  std::error_code ec;
  fs::file_time_type t = entry.last_write_time(ec);
  if (ec) return 0;
  // The file clock's epoch is not fixed by the standard, so the time is converted to the system
  // clock before counting from 1970.
  auto sys = std::chrono::file_clock::to_sys(t);
  double ms = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count());
  return ms > 0 ? ms : 0;
}

// The text a track file is opened by. The track module opens a path by its
// bytes; path_text puts U+FFFD in place of bytes that are not UTF-8 and would
// then name a file that does not exist.
std::string open_text(const fs::path& p) { return p.string(); }

std::string join_stems(const std::vector<std::string>& stems) {
  std::string out;
  // At most kMaxListedStems names are joined, which keeps the message short for a large folder.
  for (size_t i = 0; i < stems.size() && i < kMaxListedStems; ++i) out += (i ? "、" : "") + stems[i];
  return out;
}

}  // namespace

fs::path absolute_path(const fs::path& path) {
  if (path.is_absolute()) return path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // If the current folder cannot be read, the path stays relative.
  if (ec) return path;
  return cwd / path;
}

fs::path resolve_tracks_dir(const std::optional<std::string>& dir_option) {
  if (dir_option) {
    std::string_view d = trim_white_space(*dir_option);
    // A blank option counts as not given, and the search goes on to the environment variable.
    if (!d.empty()) return absolute_path(platform::path_from_text(d));
  }
  // The variable's value is used as it stands: it is neither trimmed nor made absolute.
  if (std::optional<std::string> env = host::HostEnv::process().vars.get("QX_TRACKS_DIR"); env && !env->empty())
    return platform::path_from_text(*env);
  std::vector<fs::path> candidates;
  for (const fs::path& d : host::data_dirs()) candidates.push_back(d / "tracks");
  for (const fs::path& c : candidates) {
    std::error_code ec;
    if (fs::is_directory(c, ec)) return c;
  }
  // No candidate exists at this point. The first one is still returned, so that messages can name
  // a folder.
  return candidates.empty() ? fs::path("tracks") : candidates.front();
}

std::string track_file_stem(std::string_view file_name) {
  std::string lower = unicode_lower(file_name);
  for (std::string_view ext : {kOldExt, kRaceExt}) {
    if (!lower.ends_with(ext)) continue;
    // Cut as many characters as the suffix has: a letter such as the Kelvin
    // sign lower-cases into ASCII but is longer in the original.
    size_t end = file_name.size();
    for (size_t chars = 0; chars < ext.size() && end > 0; ++chars) {
      // Continuation bytes have the form 10xxxxxx, so stepping back over them makes each round
      // remove one whole character.
      --end;
      while (end > 0 && (static_cast<unsigned char>(file_name[end]) & 0xC0) == 0x80) --end;
    }
    return std::string(file_name.substr(0, end));
  }
  return std::string(file_name);
}

std::vector<TrackFileEntry> list_track_files(const fs::path& dir) {
  std::vector<TrackFileEntry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the listing but keeps the entries found so far.
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code sec;
    // symlink_status does not follow links, so a link to a track is not listed. is_file does
    // follow them, so the same link can still be opened by its exact name.
    fs::file_status st = entry.symlink_status(sec);
    if (sec || !fs::is_regular_file(st)) continue;
    std::string name = platform::path_text(entry.path().filename());
    if (!is_track_file_name(name)) continue;
    TrackFileEntry e;
    e.path = open_text(entry.path());
    e.name = name;
    e.stem = track_file_stem(name);
    std::error_code zec;
    uintmax_t size = entry.file_size(zec);
    // A size that cannot be read becomes 0 and the file stays in the list.
    e.size = zec ? 0 : static_cast<uint64_t>(size);
    e.modified = modified_ms(entry);
    out.push_back(std::move(e));
  }
  // Newest first; equal times by name so the order does not depend on the
  // directory's own listing order.
  std::sort(out.begin(), out.end(), [](const TrackFileEntry& a, const TrackFileEntry& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.name < b.name;
  });
  return out;
}

Result<std::string> resolve_track_path(const std::optional<std::string>& arg,
                                       const std::optional<std::string>& dir_option) {
  const fs::path dir = resolve_tracks_dir(dir_option);
  const std::string dir_text = platform::path_text(dir);
  const std::string a(arg ? trim_white_space(*arg) : std::string_view());
  if (a.empty()) return Error{"请给出赛道文件名（可用 qx-cli list 查看 " + dir_text + " 里的赛道）"};

  // The current folder comes before the tracks folder: a file of that name here wins over one
  // there.
  const fs::path abs = absolute_path(platform::path_from_text(a));
  if (is_file(abs)) return open_text(abs);

  // A slash or backslash marks the argument as a path. Only the two suffixes are tried on it, and
  // the tracks folder is not searched.
  if (a.find('/') != std::string::npos || a.find('\\') != std::string::npos) {
    for (std::string_view ext : {kRaceExt, kOldExt}) {
      fs::path p = abs;
      // += extends the file name itself, where / would add another path component.
      p += platform::path_from_text(ext);
      if (is_file(p)) return open_text(p);
    }
    return Error{"找不到赛道文件：" + platform::path_text(abs)};
  }

  // The name as typed goes first, so "x.race" is found before "x.race.race" is tried. With "x"
  // alone, ".race" wins over ".track.json".
  for (const std::string& candidate : {a, a + std::string(kRaceExt), a + std::string(kOldExt)}) {
    fs::path p = dir / platform::path_from_text(candidate);
    if (is_file(p)) return open_text(p);
  }

  const std::vector<TrackFileEntry> files = list_track_files(dir);
  // The key loses its suffix and its case, as the stems do below: "Foo.RACE" is looked up as
  // "foo".
  const std::string key = unicode_lower(track_file_stem(a));
  // These point into files, which must stay unchanged while they are in use.
  std::vector<const TrackFileEntry*> equal, containing;
  for (const TrackFileEntry& f : files) {
    std::string s = unicode_lower(f.stem);
    if (s == key) equal.push_back(&f);
    if (s.find(key) != std::string::npos) containing.push_back(&f);
  }
  // An equal stem also contains the key, so it is tested first: "ABC" finds "abc" even when "abcd"
  // is there too. Several equal stems are not decided here.
  if (equal.size() == 1) return equal.front()->path;
  if (containing.size() == 1) return containing.front()->path;

  std::string msg = "在 " + dir_text + " 里找不到赛道「" + a + "」";
  if (files.empty()) return Error{msg + "（目录里没有任何 .race 文件）"};
  std::vector<std::string> stems;
  // When several stems contain the key, only those are listed; otherwise the user sees the
  // folder's stems, newest first.
  if (containing.size() >= 2) {
    for (const TrackFileEntry* f : containing) stems.push_back(f->stem);
  } else {
    for (const TrackFileEntry& f : files) stems.push_back(f.stem);
  }
  return Error{msg + "。现有：" + join_stems(stems)};
}

Result<std::string> resolve_track_path(const std::optional<std::string>& arg, const OptionMap& opts) {
  return resolve_track_path(arg, option_value(opts, "dir"));
}

size_t utf16_length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    // Eight ASCII bytes are eight units, so they are counted in one step.
    if (ascii_word_at(text, i)) {
      n += 8;
      i += 8;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence; a byte that cannot lead one counts alone.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is counted byte by byte, which also keeps i from
    // passing the end.
    if (i + len > text.size()) len = 1;
    // Four-byte characters lie above U+FFFF and take a surrogate pair. "门a" followed by one such
    // character is 8 bytes and 1 + 1 + 2 = 4 units.
    n += len == 4 ? 2 : 1;
    i += len;
  }
  return n;
}

Result<LoadedTrack> load_track_arg(const std::vector<std::string>& args, const OptionMap& opts) {
  Result<std::string> path = resolve_track_path(args.empty() ? std::nullopt : std::optional(args[0]), opts);
  if (!path) return Error{path.error()};
  Result<std::string> text = read_track_text(*path);
  if (!text) return Error{"读取赛道文件失败（" + *path + "）：" + text.error()};
  Result<Track> track = parse_track_text(*text);
  if (!track) return Error{track.error() + "（" + *path + "）"};
  LoadedTrack out;
  out.track = std::move(track).value();
  out.path = *path;
  // Measured on the text as read, so it can differ from the byte size that list_track_files gives.
  out.size = utf16_length(*text);
  return out;
}

}  // namespace qx
