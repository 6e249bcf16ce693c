/*
 * Checks a server for a newer version and, when asked, downloads, verifies and starts its
 * installer. A check picks the manifest address, fetches and parses the manifest, compares
 * versions and keeps the found update in the Updater; an install must name that same update, so a
 * successful check has to come first. Both use HttpClient, which runs one blocking libcurl
 * transfer and passes the head and body to sinks that can refuse them. The kept update is guarded
 * by a mutex, and an atomic flag admits one install at a time.
 */
#include "desktop/bodies/updater.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <set>

#include "desktop/app_config.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/os.h"
#include "base/utf8.h"
#include "base/text.h"

#ifndef QX_DEFAULT_MANIFEST_URL
#error "QX_DEFAULT_MANIFEST_URL is a build setting (desktop/CMakeLists.txt)"
#endif
#ifndef QX_UPDATE_ALLOWED_ORIGINS
#error "QX_UPDATE_ALLOWED_ORIGINS is a build setting (desktop/CMakeLists.txt)"
#endif

namespace qx::desktop::updater {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBufferBytes = 65536;
// A manifest is a few hundred bytes; a server that sends more is not one.
constexpr size_t kManifestLimit = 1 << 20;

std::string path_text(const fs::path& p) { return platform::path_text(p); }

// The state of one transfer, shared with libcurl's callbacks.
struct Transfer {
  CURL* curl = nullptr;
  std::chrono::milliseconds timeout{0};
  const HttpClient::HeadSink* on_head = nullptr;
  const HttpClient::BodySink* on_body = nullptr;
  Clock::time_point started;
  // Has a meaning once head_done is set; until then on_tick measures from started.
  Clock::time_point last_data;
  // Set when the head of the final response is complete, not for a redirect or a 1xx answer. It
  // also decides whether a failure is reported as request or body.
  bool head_done = false;
  std::optional<std::string> timed_out;
  std::optional<std::string> caller_error;
  // An exception must not travel through libcurl's C frames, so the callbacks park it here and
  // HttpClient::get throws it again after the transfer.
  std::exception_ptr thrown;
  // The header block being read.
  bool location = false;
  bool chunked = false;
  std::optional<uint64_t> content_length;
  bool length_conflict = false;
};

// At most 19 digits are accepted: the largest such number, 9999999999999999999, fits in 64 bits,
// so the sum cannot overflow. Signs, inner spaces and empty text give nothing.
std::optional<uint64_t> parse_length(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Other 3xx answers, such as 304, go to the head sink like a final response.
bool followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gets one header line per call and collects what the blank line at the end needs. Returning
// anything but the number of bytes given makes libcurl abort the transfer, which is how a refusal
// by the sink stops it.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new head. Without this reset, the Location or length of a redirect
    // would be taken for the next response's.
    t.location = t.chunked = t.length_conflict = false;
    t.content_length.reset();
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return n;          // informational: the real head follows
    // head_done stays false here, so if the redirect then fails (too many, or to a scheme that is
    // not allowed) the error belongs to the request stage.
    if (followed_redirect(status) && t.location) return n;  // libcurl goes on to the new address
    t.head_done = true;
    t.last_data = Clock::now();
    // With chunked coding or contradictory lengths no length is passed on, and the sinks then
    // count on the bytes they receive.
    HttpHead head{status, t.chunked || t.length_conflict ? std::nullopt : t.content_length};
    try {
      t.caller_error = (*t.on_head)(head);
    } catch (...) {
      t.thrown = std::current_exception();
    }
    return t.caller_error || t.thrown ? 0 : n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string name = ascii_lower(trim_white_space(line.substr(0, colon)));
  const std::string_view value = trim_white_space(line.substr(colon + 1));
  if (name == "location") {
    t.location = !value.empty();
  } else if (name == "transfer-encoding") {
    if (ascii_lower(value).find("chunked") != std::string::npos) t.chunked = true;
  } else if (name == "content-length") {
    auto length = parse_length(value);
    // The same length sent twice is accepted; 100 followed by 200, or an unreadable value, marks a
    // conflict that lasts for the rest of this head.
    if (!length || (t.content_length && *t.content_length != *length)) t.length_conflict = true;
    else t.content_length = length;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Each piece restarts the time-out, so a slow but steady download may run for longer than the
  // limit in total.
  t.last_data = Clock::now();
  if (!t.head_done) return n;  // the body of a redirect being followed
  try {
    t.caller_error = (*t.on_body)(std::string_view(data, n));
  } catch (...) {
    t.thrown = std::current_exception();
  }
  return t.caller_error || t.thrown ? 0 : n;
}

// Called by libcurl at least once a second while a transfer waits, which is
// what bounds the head and every body read to the time-out.
int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const auto limit = std::to_string(t.timeout.count()) + " ms";
  // Measured from the start of the transfer, so connecting, redirects and the final head share one
  // time-out.
  if (!t.head_done && now - t.started > t.timeout) {
    t.timed_out = "no response head within " + limit;
    return 1;
  }
  if (t.head_done && now - t.last_data > t.timeout) {
    t.timed_out = "no data received for " + limit;
    return 1;
  }
  return 0;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Scheme, host and port as the server is reached: the same parser as the
// transfer's, so what is compared is what is connected to.
struct Origin {
  std::string scheme;
  std::string host;  // lower case, one trailing dot dropped (the same DNS name)
  long port = 0;     // the scheme's own when none is written
  bool operator==(const Origin&) const = default;
};

struct UrlParts {
  Origin origin;
  bool userinfo = false;
};

// Gives nothing for text that libcurl cannot parse or that has no host.
std::optional<UrlParts> url_parts(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // Schemes this libcurl was not built with still parse, so the caller can judge them by name.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&url](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    // An absent part is reported as an error code, which becomes an empty optional here; userinfo
    // below relies on that.
    if (curl_url_get(url.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string value(out);
    // The text belongs to libcurl and has to be released with its own function, hence the copy.
    curl_free(out);
    return value;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // Asks for the scheme's port when none is written, so an https address with and without ":443"
  // has the same origin.
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty()) return std::nullopt;
  UrlParts parts;
  parts.origin.scheme = ascii_lower(*scheme);
  parts.origin.host = ascii_lower(*host);
  // The size test keeps a host that is just "." from becoming empty.
  if (parts.origin.host.size() > 1 && parts.origin.host.back() == '.') parts.origin.host.pop_back();
  if (auto number = port ? parse_length(*port) : std::nullopt; number && *number <= 65535) {
    parts.origin.port = static_cast<long>(*number);
  }
  parts.userinfo = part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0) || part(CURLUPART_OPTIONS, 0);
  return parts;
}

// RFC 6761: no name under "invalid" ever resolves.
bool in_invalid_domain(std::string_view host) { return host == "invalid" || host.ends_with(".invalid"); }

constexpr const char* kNotConfigured = "本版本没有设置更新服务器";

}  // namespace

// ---- manifest and versions -------------------------------------------------

json::Value to_json(const UpdateCheck& check) {
  json::Value v = json::Value::object();
  v.set("currentVersion", json::Value::from_string(check.current_version));
  v.set("latestVersion", json::Value::from_string(check.latest_version));
  if (!check.update) {
    // The key is written as null when there is nothing newer, so the reader finds it in both
    // cases.
    v.set("update", json::Value::null_value());
    return v;
  }
  const UpdateInfo& u = *check.update;
  json::Value info = json::Value::object();
  info.set("version", json::Value::from_string(u.version));
  info.set("url", json::Value::from_string(u.url));
  info.set("sha256", json::Value::from_string(u.sha256));
  info.set("notes", json::Value::from_string(u.notes));
  info.set("publishedAt", json::Value::from_string(u.published_at));
  info.set("currentVersion", json::Value::from_string(u.current_version));
  v.set("update", std::move(info));
  return v;
}

// Takes the first four runs of digits and treats everything between them as a separator: "v1.10.2"
// gives {1, 10, 2}. Text without digits gives an empty list, which compares as all zeros.
std::vector<uint64_t> parse_version(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::vector<uint64_t> out;
  size_t i = 0;
  while (i < text.size() && out.size() < 4) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      const auto digit = static_cast<uint64_t>(text[i] - '0');
      // The bound is tested before multiplying, since unsigned overflow would wrap silently. A run
      // that is too large still has its digits consumed and then counts as 0, so it cannot pass
      // for a very new version.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      else value = value * 10 + digit;
    }
    out.push_back(overflow ? 0 : value);
  }
  return out;
}

bool is_newer(const std::vector<uint64_t>& latest, const std::vector<uint64_t>& current) {
  const size_t n = std::max(latest.size(), current.size());
  for (size_t i = 0; i < n; ++i) {
    const uint64_t a = i < latest.size() ? latest[i] : 0;
    const uint64_t b = i < current.size() ? current[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

// A full address is kept as it is, even a plain http one, which Updater::install refuses later.
// Anything else is placed in the manifest's folder: for a manifest at ".../app/latest.json",
// "./setup.exe" becomes ".../app/setup.exe".
std::string resolve_installer_url(std::string_view url, std::string_view manifest_address) {
  if (url.starts_with("http://") || url.starts_with("https://")) return std::string(url);
  const size_t slash = manifest_address.rfind('/');
  if (slash == std::string_view::npos) return std::string(url);
  std::string_view relative = url;
  while (relative.starts_with("./")) relative.remove_prefix(2);
  return std::string(manifest_address.substr(0, slash)) + "/" + std::string(relative);
}

Result<UpdateManifest> read_manifest(std::string_view body) {
  const std::string prefix = "更新清单格式错误：";
  // Bytes that are not valid UTF-8 are dealt with before parsing, so the texts taken from the
  // manifest can go on to the page as JSON.
  const std::string text = utf8_lossy(body);
  json::ParseResult parsed = json::parse(text);
  if (!parsed.ok) {
    return Error{prefix + parsed.error.message + " at byte " + std::to_string(parsed.error.offset)};
  }
  const json::Value& v = parsed.value;
  if (!v.is_object()) return Error{prefix + "the manifest is not a JSON object"};
  // One key twice could mean two different versions or checksums to two
  // readers; nothing in such a document is trusted.
  std::set<std::string_view> seen;
  for (const auto& [key, value] : v.members) {
    if (!seen.insert(key).second) return Error{prefix + "duplicate key `" + key + "`"};
  }
  if (v.has_duplicate_keys()) return Error{prefix + "duplicate key in a nested object"};

  UpdateManifest m;
  struct Field {
    const char* key;
    std::string* out;
    bool required;
  };
  // Each row ties a key to the member it fills. A missing optional key leaves that member empty; a
  // key that is present must be a string, so null is refused even for an optional one.
  const Field fields[] = {{"version", &m.version, true},
                          {"url", &m.url, true},
                          {"sha256", &m.sha256, false},
                          {"notes", &m.notes, false},
                          {"publishedAt", &m.published_at, false}};
  for (const Field& f : fields) {
    const json::Value* value = v.find(f.key);
    if (!value) {
      if (f.required) return Error{prefix + "missing field `" + f.key + "`"};
      continue;
    }
    if (!value->is_string()) return Error{prefix + "field `" + f.key + "` is not a text"};
    *f.out = value->text;
  }
  return m;
}

UpdateCheck compare_with(const UpdateManifest& manifest, std::string_view manifest_address,
                         std::string_view current_version) {
  UpdateCheck check{std::string(current_version), manifest.version, std::nullopt};
  // The latest version is reported even when there is no update to offer.
  if (!is_newer(parse_version(manifest.version), parse_version(current_version))) return check;
  check.update = UpdateInfo{manifest.version,
                            resolve_installer_url(manifest.url, manifest_address),
                            manifest.sha256,
                            manifest.notes,
                            manifest.published_at,
                            std::string(current_version)};
  return check;
}

// ---- HTTP client ----------------------------------------------------------

Result<HttpClient> http_client(const ClientSettings& settings) {
  // A function-local static, so the global setup runs once even with several threads. Its result
  // is kept as well: after a failure, later calls report the same error without another attempt.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return Error{std::string("初始化网络客户端失败：") + curl_easy_strerror(global)};
  CURL* handle = curl_easy_init();
  if (!handle) return Error{"初始化网络客户端失败：curl_easy_init failed"};
  return HttpClient(handle, settings);
}

// The source is left with a null handle, so its destructor does not free the one that moved here.
HttpClient::HttpClient(HttpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), settings_(std::move(other.settings_)) {}

HttpClient::~HttpClient() {
  if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

// Blocks until the transfer ends. No value means success; otherwise the stage tells whether the
// request, the body or a sink ended it. The sinks run on this thread during the call, and an
// exception from one of them leaves through this method.
std::optional<HttpFailure> HttpClient::get(const std::string& url, const HeadSink& head_sink,
                                           const BodySink& body_sink) {
  CURL* curl = static_cast<CURL*>(handle_);
  Transfer t;
  t.curl = curl;
  t.timeout = settings_.timeout;
  t.on_head = &head_sink;
  t.on_body = &body_sink;
  char error_text[CURL_ERROR_SIZE] = {};
  // libcurl adds "Accept: */*" by itself; an empty value removes it, so the
  // request carries only what HTTP needs (the host).
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Accept:"));

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Applies to the first address and, with the next option, to redirects too: a redirect to plain
  // http fails the transfer.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The given file replaces the default certificate file. The directory is cleared too, because
  // libcurl would otherwise accept certificates from either place.
  if (settings_.test_ca_file) {
    const std::string ca = settings_.test_ca_file->string();
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());  // libcurl copies the text
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  // Behind a proxy, the proxy's answer to CONNECT would otherwise reach on_header and be taken for
  // the server's head.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Keeps libcurl from using signals for its time-outs, which a program with several threads
  // needs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kBufferBytes));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only while this is 0; without it on_tick would not run and
  // a silent server could hold the transfer open.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

  t.started = Clock::now();
  const CURLcode code = curl_easy_perform(curl);
  // The handle must not point at this frame's state after it returns.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // The callbacks' own results come first: libcurl itself knows such an abort merely as a write
  // error, which would hide the reason.
  if (t.thrown) std::rethrow_exception(t.thrown);
  if (t.caller_error) return HttpFailure{HttpFailure::Stage::caller, *t.caller_error};
  if (code == CURLE_OK) return std::nullopt;
  // From the most specific text to the least: our own time-out, libcurl's detail for this
  // transfer, then the general text of the code.
  std::string text = t.timed_out ? *t.timed_out : error_text[0] ? std::string(error_text) : curl_easy_strerror(code);
  return HttpFailure{t.head_done ? HttpFailure::Stage::body : HttpFailure::Stage::request, std::move(text)};
}

Result<UpdateCheck> fetch_update_check(const std::string& address, const ClientSettings& settings,
                                       std::string_view current_version) {
  auto client = http_client(settings);
  if (!client) return Error{client.error()};
  std::string body;
  auto failure = client->get(
      address,
      [](const HttpHead& head) -> std::optional<std::string> {
        if (head.status < 200 || head.status > 299) return "更新服务器返回 HTTP " + std::to_string(head.status);
        return std::nullopt;
      },
      [&body](std::string_view bytes) -> std::optional<std::string> {
        // Tested before appending, so the body in memory never grows past the limit whatever
        // length the server announced.
        if (body.size() + bytes.size() > kManifestLimit) return std::string("读取更新清单失败：更新清单超过 1 MiB");
        body.append(bytes);
        return std::nullopt;
      });
  if (failure) {
    switch (failure->stage) {
      case HttpFailure::Stage::request: return Error{"连接更新服务器失败：" + failure->text};
      case HttpFailure::Stage::body: return Error{"读取更新清单失败：" + failure->text};
      // The sinks above word their errors in full, so no prefix is added.
      case HttpFailure::Stage::caller: return Error{failure->text};
    }
  }
  auto manifest = read_manifest(body);
  if (!manifest) return Error{manifest.error()};
  // A relative installer address is resolved against the address asked for, not the one a redirect
  // led to.
  return compare_with(*manifest, address, current_version);
}

// ---- installer ------------------------------------------------------------

std::string installer_file_name(std::string_view version) {
  std::string safe(version);
  for (char& c : safe) {
    // Separators become "_", so the version stays within one file name: "1.2/3" turns into
    // "1.2_3". strchr also finds the terminating zero of its list, so a zero byte is replaced too.
    if (std::strchr("\\/:*?\"<>|", c) || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  }
  return "Quorvex_v" + safe + "_x64_setup.exe";
}

// Returns a percent when it differs from the last one returned, so many small pieces do not flood
// the page with equal values. With a total of 300, 100 bytes give 33 and one byte more gives
// nothing.
std::optional<int> DownloadProgress::add(uint64_t bytes) {
  // Without a total no percent can be worked out.
  if (total_ == 0) return std::nullopt;
  done_ += bytes;
  uint64_t percent;
  // This case comes first: below it done_ is smaller than total_, so done_ * 100 fits whenever
  // total_ * 100 does. For larger totals the division is done first, at the cost of some
  // precision, and the result is capped at 100.
  if (done_ >= total_) percent = 100;
  else if (total_ > UINT64_MAX / 100) percent = done_ / (total_ / 100);
  else percent = done_ * 100 / total_;
  const int p = static_cast<int>(std::min<uint64_t>(percent, 100));
  if (p == last_) return std::nullopt;
  last_ = p;
  return p;
}

namespace {

// Lower-case hex of a finished digest.
std::string hex_digest(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx, digest, &size) != 1) return {};
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// A null pointer means the hash could not be set up; callers test it before use.
DigestContext sha256_context() {
  DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
  return ctx;
}

// "<name>.<pid>-<random>.part" beside the target: no other writer's name.
fs::path temporary_beside(const fs::path& path) {
  const std::string random = platform::random_hex(8).value_or(std::string(16, '0'));
  fs::path tmp = path;
  // += extends the file name and adds no folder level, so the later rename stays within one
  // folder.
  tmp += "." + std::to_string(platform::process_id()) + "-" + random + ".part";
  return tmp;
}

std::string limit_text(uint64_t limit) {
  // Whole MiB, rounded down: 1572864 is shown as "1 MiB", while 524288 is shown in bytes.
  return limit >= (uint64_t{1} << 20) ? std::to_string(limit >> 20) + " MiB" : std::to_string(limit) + " 字节";
}

}  // namespace

// Streams the body to the path and hashes the same bytes on the way, returning the hex digest
// without judging it; comparing is the caller's task. The path must belong to this download alone:
// an existing file is replaced, and once the request has begun a failure removes whatever is
// there.
Result<std::string> download_installer(const std::function<void(int percent)>& progress, const std::string& url,
                                       const fs::path& path, const ClientSettings& settings, uint64_t limit) {
  auto client = http_client(settings);
  if (!client) return Error{client.error()};
  DigestContext digest = sha256_context();
  if (!digest) return Error{"读取安装包失败：SHA-256 is not available"};
  const fs::path& tmp = path;
  const std::string too_large = "下载安装包失败：安装包超过 " + limit_text(limit);
  std::optional<platform::WriteFile> file;
  std::optional<DownloadProgress> meter;
  uint64_t received = 0;
  auto failure = client->get(
      url,
      [&](const HttpHead& head) -> std::optional<std::string> {
        if (head.status < 200 || head.status > 299) {
          return "下载安装包失败：服务器返回 HTTP " + std::to_string(head.status);
        }
        // Refuses early when the server announces too much. The count in the body sink is still
        // needed, since a length may be absent.
        if (head.content_length && *head.content_length > limit) return too_large;
        meter.emplace(head.content_length);
        // Opened after the status and length are accepted, so an error page never reaches the
        // disk. The body sink relies on file and meter being set here.
        auto opened = platform::WriteFile::open(tmp, platform::WriteMode::replace);
        if (!opened) return "创建安装包文件失败（" + path_text(tmp) + "）：" + opened.error().message;
        file.emplace(std::move(opened).value());
        return std::nullopt;
      },
      [&](std::string_view bytes) -> std::optional<std::string> {
        received += bytes.size();
        // Tested before the write, so the file does not grow past the limit.
        if (received > limit) return too_large;
        if (auto written = file->write_all(bytes); !written) return "写入安装包失败：" + written.error().message;
        EVP_DigestUpdate(digest.get(), bytes.data(), bytes.size());
        if (auto p = meter->add(bytes.size())) progress(*p);
        return std::nullopt;
      });
  // Stays empty until something fails. Transfer, close and digest must all succeed before the
  // digest is returned.
  std::optional<std::string> why;
  if (failure) {
    switch (failure->stage) {
      case HttpFailure::Stage::request: why = "下载安装包失败：" + failure->text; break;
      case HttpFailure::Stage::body: why = "下载中断：" + failure->text; break;
      case HttpFailure::Stage::caller: why = failure->text; break;
    }
  } else if (!file) {
    why = "下载安装包失败：no response";
  } else if (auto closed = file->close(); !closed) {
    // Closing is part of the result, because a write error may show up no earlier than this.
    why = "写入安装包失败：" + closed.error().message;
  }
  if (!why) {
    std::string hex = hex_digest(digest.get());
    if (!hex.empty()) return hex;
    why = "读取安装包失败：SHA-256 failed";
  }
  // Closed before the removal, since some systems do not delete an open file.
  file.reset();
  std::error_code ignored;
  fs::remove(tmp, ignored);
  return Error{*why};
}

// Reads in pieces so that a large installer is not held in memory. A file of 100000 bytes is
// hashed as 65536 and then 34464 bytes.
Result<std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message may change errno.
    const int e = errno;
    return Error{"打开安装包失败（" + path_text(path) + "）：" + platform::sys_error(e).message};
  }
  DigestContext ctx = sha256_context();
  if (!ctx) return Error{"读取安装包失败：SHA-256 is not available"};
  std::vector<char> buffer(kBufferBytes);
  while (true) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    // Hashed before the end-of-file test: the last read is usually short and sets both eof and
    // fail, yet its bytes count.
    if (got > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    if (in.eof()) break;
    if (!in) {
      const int e = errno;
      return Error{"读取安装包失败：" + platform::sys_error(e).message};
    }
  }
  std::string out = hex_digest(ctx.get());
  if (out.empty()) return Error{"读取安装包失败：SHA-256 failed"};
  return out;
}

// Letter case is ignored, as a manifest may write its hex digits in capitals while hex_digest
// writes small ones.
bool checksum_matches(std::string_view digest, std::string_view expected) { return ascii_iequal(digest, expected); }

bool is_sha256_text(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// ---- the commands' state ----------------------------------------------------

Result<std::string> Updater::manifest_address(const std::optional<std::string>& endpoint) const {
  const std::string_view trimmed = endpoint ? trim_white_space(*endpoint) : std::string_view();
  const std::string address(trimmed.empty() ? std::string_view(settings_.default_manifest_url) : trimmed);
  const auto parts = url_parts(address);
  if (!trimmed.empty()) {
    // The page's override decides which installer may run, so it must come
    // from a server that proved who it is and that the build names. A user
    // name or password is refused without echoing the address.
    if (parts && parts->userinfo) return Error{std::string("更新地址不能包含用户名或密码")};
    if (!ascii_istarts_with(address, "https://")) {
      return Error{"更新地址必须使用 HTTPS（https://）：" + address};
    }
    if (!parts) return Error{"更新地址格式错误：" + address};
    // Scheme, host and port must agree while the path is free, so an override may name another
    // manifest on an allowed server. A listed entry that does not parse or carries a user name
    // matches nothing.
    const auto same = [&parts](const std::string& other) {
      const auto o = url_parts(other);
      return o && !o->userinfo && o->origin == parts->origin;
    };
    if (!same(settings_.default_manifest_url) &&
        std::none_of(settings_.allowed_origins.begin(), settings_.allowed_origins.end(), same)) {
      return Error{"更新地址不在允许的更新服务器列表中：" + address};
    }
  }
  // Answered at once: a check must not wait on DNS for a name that cannot exist.
  if (!parts || in_invalid_domain(parts->origin.host)) return Error{std::string(kNotConfigured)};
  return address;
}

// A failed check leaves the earlier result in place. A successful one that finds nothing newer
// clears it, and an install is then refused until another check finds an update.
Result<UpdateCheck> Updater::check(const std::optional<std::string>& endpoint) {
  auto address = manifest_address(endpoint);
  if (!address) return Error{address.error()};
  auto check = fetch_update_check(*address, settings_.client, settings_.current_version);
  if (!check) return check;
  // Taken after the network work, so a slow server does not block an install that needs the same
  // mutex.
  std::lock_guard lock(mutex_);
  checked_ = check->update;
  return check;
}

// Tests run from cheap to costly and all come before the download. The values come from the page,
// so they must equal what the last check stored; the page cannot bring in an address or checksum
// of its own.
Result<Done> Updater::install(const DesktopEnv& env, const std::string& version, const std::string& url,
                                 const std::string& sha256, AppHandle* app) {
  const std::string_view expected = trim_white_space(sha256);
  if (expected.empty()) {
    return Error{"更新清单没有提供安装包的 SHA-256 校验值，无法确认安装包完整，已取消安装"};
  }
  if (!app) return Error{"command `install_update` needs the running application to report progress and exit"};
  // Reading and setting the flag is one atomic step, so of two simultaneous calls just one goes
  // on.
  if (installing_.exchange(true)) return Error{"已有更新正在安装，请等待它完成"};
  // Cleared again unless the installer started: then the program is ending
  // and nothing else may be installed.
  struct Release {
    // Works through the destructor, so the early returns below and an exception from the download
    // clear the flag too.
    std::atomic<bool>& flag;
    bool keep = false;
    ~Release() {
      if (!keep) flag = false;
    }
  } release{installing_};

  {
    // Held for the comparison alone. A check that finishes later may change the stored update, but
    // this install goes on with the arguments compared here.
    std::lock_guard lock(mutex_);
    if (!checked_ || checked_->version != version || checked_->url != url ||
        !checksum_matches(trim_white_space(checked_->sha256), expected)) {
      return Error{"要安装的更新与最近一次检查到的更新不一致，已拒绝安装，请重新检查更新"};
    }
  }
  // Checked before anything is downloaded: a checksum of another form can
  // never prove the installer whole.
  if (!is_sha256_text(expected)) {
    return Error{"更新清单里安装包的 SHA-256 校验值不是 64 位十六进制数字，无法确认安装包完整，已取消安装"};
  }
  if (!ascii_istarts_with(url, "https://")) return Error{"安装包地址不是 HTTPS 地址，已拒绝安装：" + url};

  auto outcome = install_checked(env, version, url, expected, sha256, *app);
  // Kept after success even if exit returns first, so a second install cannot start while the
  // program is closing.
  if (outcome) release.keep = true;
  return outcome;
}

// Expects arguments that install has already compared with the last check. expected is a trimmed
// view into sha256, so that string has to stay alive during the call; the untrimmed text is used
// for the log.
Result<Done> Updater::install_checked(const DesktopEnv& env, const std::string& version, const std::string& url,
                                         std::string_view expected, const std::string& sha256, AppHandle& app) {
  auto dir = data_folder(env, "updates", "创建更新目录失败");
  if (!dir) return Error{dir.error()};
  const fs::path updates = dir.value();
  std::error_code ec;
  const fs::path installer = updates / installer_file_name(version);

  // The download stays under a temporary name of its own until the hash
  // matches: the installer's name only ever holds a verified file.
  const fs::path unchecked = temporary_beside(installer);
  auto digest = download_installer(
      [&app](int percent) { app.emit("update://progress", json::Value::from_int(percent)); }, url, unchecked,
      settings_.client, settings_.installer_limit);
  // No cleanup is needed here: download_installer removes its partial file itself.
  if (!digest) return Error{digest.error()};
  if (!checksum_matches(*digest, expected)) {
    // The download succeeded, so the file is still there and has to be removed by this method.
    fs::remove(unchecked, ec);
    if (env.log) env.log("[更新] 安装包校验失败：清单 sha256=" + sha256 + "，实际=" + *digest);
    return Error{"安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包"};
  }

  if (auto moved = platform::rename_file(unchecked, installer); !moved) {
    fs::remove(unchecked, ec);
    return Error{"保存安装包失败：" + moved.error().message};
  }

  // Here the installer is a program file of its own (the Windows form needs
  // no mode bits; this one does).
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) return Error{"启动安装程序失败：" + ec.message()};
  platform::LaunchCommand command{path_text(installer), {}, &env.vars, std::nullopt};
  for (const char* arg : kInstallerArgs) command.args.emplace_back(arg);
  auto started = platform::launch_detached(command);
  if (!started) return Error{"启动安装程序失败：" + started.error().message};

  // Asked for after the launch has succeeded, so a failed start leaves the program running with an
  // error to show.
  app.exit(0);
  return Done{};
}

UpdaterSettings program_settings() {
  UpdaterSettings s;
  s.default_manifest_url = QX_DEFAULT_MANIFEST_URL;
  // Comma-separated: the build setting's list, checked when configuring.
  for (std::string_view rest = QX_UPDATE_ALLOWED_ORIGINS; !rest.empty();) {
    // The last entry has no comma after it, so its end is the end of the text. "a,,b" gives a and
    // b, as empty entries are skipped.
    const size_t comma = std::min(rest.find(','), rest.size());
    if (comma > 0) s.allowed_origins.emplace_back(rest.substr(0, comma));
    // Capped at what is left, because removing more than the view holds is undefined.
    rest.remove_prefix(std::min(comma + 1, rest.size()));
  }
  s.current_version = app_config().version;
  return s;
}

Updater& program_updater() {
  // Created on first use, once even with several threads. Sharing one object lets an install see
  // the update that a check stored.
  static Updater updater(program_settings());
  return updater;
}

}  // namespace qx::desktop::updater
