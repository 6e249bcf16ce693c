// Local files on the page's own origin: the page plays a chosen or prepared
// video from "quorvex://localhost/__video/" followed by the file's path text
// percent-encoded as one component (encodeURIComponent), so it can seek (byte
// ranges, 206) and read the pixels without a tainted canvas.
//
// Only two kinds of file are served: files with a video extension the user
// picked in the program's open dialog, and regular files directly inside the
// video cache folder. They go out as video types only (anything else as
// "application/octet-stream"), never sniffed, under a sandboxing policy; no
// frame may navigate to the route (the web view refuses it), so nothing
// served here runs as a document on the page's origin.
// Both are compared after resolving links, so a link placed in the cache
// folder, or a path that climbs out with "..", serves nothing. Everything
// else, existing or not, is "not found".
//
// serve_local_file is the whole route without the web view: request path,
// method and Range header in, status, headers and the open file slice out.
// LocalFiles is thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/desktop_env.h"
#include "platform/files.h"

namespace qx::desktop {

inline constexpr std::string_view kLocalFilePrefix = "/__video/";
// The Content-Security-Policy of every answer of the route.
inline constexpr std::string_view kLocalFilePolicy = "sandbox; default-src 'none'";

// The page path of a file: kLocalFilePrefix and the percent-encoded text.
std::string local_file_page_path(std::string_view path_text);

class LocalFiles {
 public:
  explicit LocalFiles(std::optional<std::filesystem::path> cache_folder);

  // A file picked in the open dialog (remembered with its links resolved).
  void allow_picked(const std::filesystem::path& file);
  // The file with its links resolved, when it may be served.
  std::optional<std::filesystem::path> allowed(const std::filesystem::path& file) const;

  // The program's own: the cache folder of this process's data folder.
  static LocalFiles& process();

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> cache_folder_;
  std::set<std::filesystem::path> picked_;
};

// What a Range header asks of a file of `size` bytes: 200 (no header, or one
// that is malformed or asks for several ranges: the whole file), 206 with the
// slice, or 416 when the range starts at or beyond the end.
struct ByteRange {
  int status = 200;
  uint64_t offset = 0;
  uint64_t length = 0;
};
ByteRange plan_range(std::optional<std::string_view> header, uint64_t size);

struct LocalFileResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                      // the text of a refusal
  std::optional<platform::ReadFile> file;   // the content: `length` bytes from `offset`
  uint64_t offset = 0;
  uint64_t length = 0;
};

// `path` is the request's path still percent-encoded (it begins with
// kLocalFilePrefix); `range` the Range header when the request has one.
LocalFileResponse serve_local_file(const LocalFiles& files, std::string_view path, std::string_view method,
                                   std::optional<std::string_view> range);

}  // namespace qx::desktop
