// The files the page's media element may play through the web process's own
// source element (webext/): the program registers a file here, under a fresh
// random id, only when the local-file route would serve it (picked in the
// open dialog, or directly inside the video cache; links resolved) and its
// path holds no control character. The page names a file only by that id;
// the extension opens nothing else.
//
// The table only grows (one entry per distinct file the page asked for).
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/webview/local_files.h"

namespace qx::desktop {

struct MediaEntry {
  std::string id;
  std::string path;  // the resolved path, as the extension opens it
};

class MediaFiles {
 public:
  // The entry of the file (the same id for the same resolved file), or
  // nothing when the file may not be played.
  std::optional<MediaEntry> register_file(const LocalFiles& allowed, std::string_view path_text);
  std::vector<MediaEntry> entries() const;

  static MediaFiles& process();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> id_by_path_;
};

// The page's URL of a registered file.
std::string media_url(const MediaEntry& entry);

}  // namespace qx::desktop
