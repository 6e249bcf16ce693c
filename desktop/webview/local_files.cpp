/*
 * Turns a request path under kLocalFilePrefix into a status, headers and an open file.
 * serve_local_file checks method and prefix, decodes the rest, asks LocalFiles::allowed for the
 * resolved path, opens that and lets plan_range choose the slice. LocalFiles holds the state the
 * requests share: the picked files, guarded by a mutex, and a cache folder set at construction.
 * local_file_page_path builds the paths that serve_local_file takes apart.
 */
#include "desktop/webview/local_files.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "base/text.h"
#include "desktop/webview/assets.h"
#include "desktop/bodies/video_prep.h"
#include "platform/os.h"

namespace qx::desktop {

namespace fs = std::filesystem;

namespace {

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; a value beyond 64 bits reads as the largest one.
std::optional<uint64_t> digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Reading an overflow as the maximum keeps "bytes=0-99999999999999999999" a usable range:
  // plan_range clips the end to the file, and a start that large lies beyond the end and gives
  // 416.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoded text; nothing for a broken escape or a control character.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      // Both digits must lie inside the text: in "a%4" the sign is at 1, and 1 + 2 reaches the
      // size 3, so the escape is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<unsigned char>(hi * 16 + lo);
      // The decoded byte is not decoded again: "%2541" becomes "%41", not "A".
      i += 2;
    }
    // Tested after decoding, so "%00" is refused just like a raw zero byte. Bytes from 0x80 up
    // pass, which keeps UTF-8 names whole.
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Every answer of the route: the content is never sniffed into something
// active, and were a document shown from here, it would run sandboxed on an
// opaque origin without the page object's reach.
void add_guard_headers(LocalFileResponse& r) {
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Security-Policy", std::string(kLocalFilePolicy));
}

// Only video types: a cache entry of another kind is bytes, never a document.
std::string video_type(const fs::path& file) {
  std::string type = mime_for_path(platform::path_text(file.filename()));
  // rfind from position 0 can match only at the start, so this is a prefix test.
  return type.rfind("video/", 0) == 0 ? type : "application/octet-stream";
}

LocalFileResponse refusal(int status, std::string reason, std::string text) {
  LocalFileResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(text);
  r.length = r.body.size();
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Content-Length", std::to_string(r.length)},
               {"Cache-Control", "no-store"}};
  add_guard_headers(r);
  return r;
}

}  // namespace

// Works byte by byte, so a UTF-8 character gets one escape for each of its bytes: "/a é.mp4"
// becomes "%2Fa%20%C3%A9.mp4" after the prefix. The slash is escaped too, which keeps the whole
// path one component.
std::string local_file_page_path(std::string_view path_text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out(kLocalFilePrefix);
  for (unsigned char c : path_text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

LocalFiles::LocalFiles(std::optional<fs::path> cache_folder) : cache_folder_(std::move(cache_folder)) {}

void LocalFiles::allow_picked(const fs::path& file) {
  // A picked document or image would be served from the page's own origin.
  if (!has_video_extension(file)) return;
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  // The extension is checked again on the resolved name, because a link called clip.mp4 may lead
  // to a file of another kind. A file that fails a check is left out without an error.
  if (ec || !has_video_extension(real)) return;
  std::lock_guard lock(mutex_);
  picked_.insert(real);
}

// Callers must open the path returned here, not the one they passed in: the checks hold for the
// resolved path only.
std::optional<fs::path> LocalFiles::allowed(const fs::path& file) const {
  // canonical would resolve a relative path against the process's current folder, so the answer
  // would depend on where the program was started.
  if (!file.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (picked_.count(real)) return real;
  if (cache_folder_) {
    // Resolved at each request, so a cache folder created after construction counts from then on,
    // and one reached through a link still compares equal.
    fs::path cache = fs::canonical(*cache_folder_, ec);
    // Comparing the parent admits direct children only: with the cache at /c, /c/a.mp4 passes and
    // /c/sub/a.mp4 does not.
    if (!ec && real.parent_path() == cache) return real;
  }
  return std::nullopt;
}

LocalFiles& LocalFiles::process() {
  static LocalFiles files(cache_folder_path(process_env()));
  return files;
}

// A 206 from here has a length of at least 1. serve_local_file relies on that when it computes the
// last position as offset + length - 1, which would wrap for an empty slice at offset 0.
ByteRange plan_range(std::optional<std::string_view> header, uint64_t size) {
  const ByteRange whole{200, 0, size};
  if (!header) return whole;
  std::string_view h = trim_spaces(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (!ascii_istarts_with(h, kUnit)) return whole;
  std::string_view spec = trim_spaces(h.substr(kUnit.size()));
  // Several ranges would need a multipart answer; the whole file serves too.
  if (spec.find(',') != std::string_view::npos) return whole;
  size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim_spaces(spec.substr(0, dash));
  std::string_view last_text = trim_spaces(spec.substr(dash + 1));
  const ByteRange unsatisfiable{416, 0, 0};
  if (first_text.empty()) {
    auto suffix = digits(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // "bytes=-500" asks for the last 500 bytes: of 2000 bytes that is offset 1500, of 200 bytes
    // the whole file from 0. Without the minimum, size - length would wrap around in the second
    // case.
    uint64_t length = std::min(*suffix, size);
    return ByteRange{206, size - length, length};
  }
  auto first = digits(first_text);
  if (!first) return whole;
  std::optional<uint64_t> last;
  if (!last_text.empty()) {
    last = digits(last_text);
    if (!last || *last < *first) return whole;
  }
  // Catches an empty file as well, so size - 1 below cannot wrap.
  if (*first >= size) return unsatisfiable;
  // Positions are inclusive: "bytes=500-999" of an 800-byte file ends at 799 and gives 300 bytes
  // from offset 500.
  uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return ByteRange{206, *first, end - *first + 1};
}

LocalFileResponse serve_local_file(const LocalFiles& files, std::string_view path, std::string_view method,
                                   std::optional<std::string_view> range) {
  if (method != "GET" && method != "HEAD") {
    LocalFileResponse r = refusal(405, "Method Not Allowed", "method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  if (path.substr(0, kLocalFilePrefix.size()) != kLocalFilePrefix) return refusal(404, "Not Found", "not found");
  auto text = percent_decode(path.substr(kLocalFilePrefix.size()));
  if (!text || text->empty()) return refusal(404, "Not Found", "not found");
  auto real = files.allowed(platform::path_from_text(*text));
  if (!real) return refusal(404, "Not Found", "not found");
  auto file = platform::ReadFile::open(*real);
  if (!file) return refusal(404, "Not Found", "not found");

  const uint64_t size = file->size();
  // Planned from the size of the opened file, so the length and range headers describe the same
  // file that is handed out.
  const ByteRange plan = plan_range(range, size);
  LocalFileResponse r;
  r.headers = {{"Content-Type", video_type(*real)},
               {"Accept-Ranges", "bytes"},
               {"Cache-Control", "no-store"}};
  add_guard_headers(r);
  if (plan.status == 416) {
    r.status = 416;
    r.reason = "Range Not Satisfiable";
    // With no slice to name, the header gives a star and the full size, from which the client can
    // work out a valid range.
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    r.headers.emplace_back("Content-Length", "0");
    return r;
  }
  r.status = plan.status;
  r.reason = plan.status == 206 ? "Partial Content" : "OK";
  r.offset = plan.offset;
  r.length = plan.length;
  r.headers.emplace_back("Content-Length", std::to_string(plan.length));
  if (plan.status == 206) {
    r.headers.emplace_back("Content-Range", "bytes " + std::to_string(plan.offset) + "-" +
                                                std::to_string(plan.offset + plan.length - 1) + "/" +
                                                std::to_string(size));
  }
  // A HEAD answer has the same status, headers and length as GET but no file, so a nonzero length
  // does not prove there is content to read.
  if (method == "GET") r.file = std::move(file).value();
  return r;
}

}  // namespace qx::desktop
