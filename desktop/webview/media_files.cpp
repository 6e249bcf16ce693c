/*
 * Turns a path text into an id and a resolved path, kept in one mutex-guarded table keyed by that
 * path; the checks run before the table is touched, so a refused file leaves no entry.
 */
#include "desktop/webview/media_files.h"

#include "base/fatal.h"
#include "desktop/webext/media_protocol.h"
#include "platform/os.h"
#include "platform/system.h"

namespace qx::desktop {

namespace {

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string fresh_id() {
  auto id = platform::random_hex(media::kIdLength / 2);
  if (!id) QX_FATAL("no random bytes for a media id");
  return *id;
}

}  // namespace

std::optional<MediaEntry> MediaFiles::register_file(const LocalFiles& allowed, std::string_view path_text) {
  if (path_text.empty() || has_control_character(path_text)) return std::nullopt;
  auto real = allowed.allowed(platform::path_from_text(std::string(path_text)));
  if (!real) return std::nullopt;
  std::string path = platform::path_text(*real);
  // Resolving links can lead to a name the caller did not give, so the result is checked again.
  if (has_control_character(path)) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Inserts an empty id and fills it only for a new path, so asking twice for one file answers the
  // same id.
  auto [it, fresh] = id_by_path_.try_emplace(path);
  if (fresh) it->second = fresh_id();
  return MediaEntry{it->second, path};
}

std::vector<MediaEntry> MediaFiles::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<MediaEntry> out;
  for (const auto& [path, id] : id_by_path_) out.push_back({id, path});
  return out;
}

MediaFiles& MediaFiles::process() {
  static MediaFiles files;
  return files;
}

std::string media_url(const MediaEntry& entry) { return std::string(media::kUrlPrefix) + entry.id; }

}  // namespace qx::desktop
