// Updates of the desktop program: the update check (fetch the server's
// manifest, compare its version with ours by our own numeric rule, resolve
// the installer's address) and the installation (download the installer into
// DataDir's "updates" with progress events, hashed while it streams into a
// temporary name and renamed only once its SHA-256 matches, start it in its
// silent mode, end the program).
//
// Every request goes over HTTPS with certificate validation and sends no
// headers of the program's own. An installation runs only what the same
// Updater's last successful check described, only with a checksum of the
// SHA-256 form (checked before anything is downloaded), of bounded size, and
// never beside another one. Errors are the Chinese texts the page shows.
//
// Thread-safety: an Updater may be used from several threads at once (checks
// run side by side; a second installation is refused while one runs).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/bodies/data_store.h"
#include "desktop/desktop_env.h"
#include "desktop/webview/webview.h"
#include "json/json.h"
#include "base/result.h"

namespace qx::desktop::updater {

namespace fs = std::filesystem;

struct UpdateManifest {
  std::string version;
  std::string url;
  std::string sha256;
  std::string notes;
  std::string published_at;
};

struct UpdateInfo {
  std::string version;
  std::string url;  // absolute
  std::string sha256;
  std::string notes;
  std::string published_at;
  std::string current_version;
};

struct UpdateCheck {
  std::string current_version;
  std::string latest_version;
  std::optional<UpdateInfo> update;
};
json::Value to_json(const UpdateCheck& check);

// At most four numbers: white space trimmed, leading "v"/"V"s dropped, split
// at every non-digit; a piece too large for 64 bits counts as 0.
std::vector<uint64_t> parse_version(std::string_view text);
// Position by position, a missing position counting as 0.
bool is_newer(const std::vector<uint64_t>& latest, const std::vector<uint64_t>& current);
// An absolute http(s) url stays; otherwise it is joined to the manifest
// address without its last segment ("./" prefixes dropped).
std::string resolve_installer_url(std::string_view url, std::string_view manifest_address);
// The manifest document; the error is the whole rejection text.
Result<UpdateManifest> read_manifest(std::string_view body);
// The answer for a manifest fetched from `manifest_address`.
UpdateCheck compare_with(const UpdateManifest& manifest, std::string_view manifest_address,
                         std::string_view current_version);

// The HTTP client of the check and the download.
struct ClientSettings {
  // Per request until the response head has arrived, and again for every
  // wait for body data.
  std::chrono::milliseconds timeout{20000};
  // Tests only: trust the certificate authority in this file instead of the
  // built-in roots. The program's own settings (program_updater) never set
  // it, and nothing the page, the environment or a file says can reach it.
  std::optional<fs::path> test_ca_file;
};

struct HttpHead {
  long status = 0;
  std::optional<uint64_t> content_length;  // when the server states it exactly
};

// One GET's outcome when it did not complete.
struct HttpFailure {
  enum class Stage { request, body, caller };
  Stage stage = Stage::request;  // request: before the response head arrived
  std::string text;              // the client's text, or the caller's own
};

class HttpClient {
 public:
  // A sink answers an error text to stop the transfer.
  using HeadSink = std::function<std::optional<std::string>(const HttpHead&)>;
  using BodySink = std::function<std::optional<std::string>(std::string_view bytes)>;

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&&) = delete;
  HttpClient(const HttpClient&) = delete;
  ~HttpClient();

  // HTTPS only, redirects included. The head sink sees the final response
  // head once; body pieces follow in order. nullopt: the transfer completed.
  std::optional<HttpFailure> get(const std::string& url, const HeadSink& on_head, const BodySink& on_body);

 private:
  friend Result<HttpClient> http_client(const ClientSettings& settings);
  HttpClient(void* handle, ClientSettings settings) : handle_(handle), settings_(std::move(settings)) {}
  void* handle_ = nullptr;
  ClientSettings settings_;
};
// "初始化网络客户端失败：{}" when it cannot be built.
Result<HttpClient> http_client(const ClientSettings& settings);

// GET the manifest and compare it with `current_version`.
Result<UpdateCheck> fetch_update_check(const std::string& address, const ClientSettings& settings,
                                       std::string_view current_version);

// "Quorvex_v{version}_x64_setup.exe" with every character that could leave
// the updates folder or break the name (\ / : * ? " < > | and controls) made "_".
std::string installer_file_name(std::string_view version);

// Whole percentages of a download of known size, each reported once.
class DownloadProgress {
 public:
  explicit DownloadProgress(std::optional<uint64_t> total) : total_(total.value_or(0)) {}
  // The new percentage after `bytes` more, when it changed.
  std::optional<int> add(uint64_t bytes);

 private:
  uint64_t total_;
  uint64_t done_ = 0;
  int last_ = 0;
};

// The largest installer downloaded; a server sending more is refused.
inline constexpr uint64_t kInstallerLimit = uint64_t{512} << 20;

// Streams the installer at `url` into `path` (the caller's temporary name,
// replaced), hashing it on the way, and gives its SHA-256 as 64 lower-case
// hex digits; a failure removes the file. More than `limit` bytes (announced
// or sent) is a failure.
Result<std::string> download_installer(const std::function<void(int percent)>& progress, const std::string& url,
                                       const fs::path& path, const ClientSettings& settings, uint64_t limit);
// The file's SHA-256 as 64 lower-case hex digits.
Result<std::string> sha256_file(const fs::path& path);
// Same length and equal ignoring ASCII case.
bool checksum_matches(std::string_view digest, std::string_view expected);
// Exactly 64 hex digits, either case: the form of a SHA-256 checksum.
bool is_sha256_text(std::string_view text);

struct UpdaterSettings {
  std::string default_manifest_url;
  // Further origins ("https://host[:port]") a page endpoint may name; the
  // default address's own origin is always allowed.
  std::vector<std::string> allowed_origins;
  std::string current_version;
  ClientSettings client;
  uint64_t installer_limit = kInstallerLimit;
};

inline constexpr const char* kInstallerArgs[] = {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART"};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The page's endpoint when it gives one (HTTPS, no user name or password,
  // on the default address's origin or an allowed one), else the default.
  // An address in the never-resolving "invalid" domain (the default of a
  // build without an update server) is answered with "本版本没有设置更新服务器"
  // before any network.
  Result<std::string> manifest_address(const std::optional<std::string>& endpoint) const;
  // A successful check becomes the one an installation must match.
  Result<UpdateCheck> check(const std::optional<std::string>& endpoint);
  // Download, verify, start the installer, then app->exit(0).
  Result<Done> install(const DesktopEnv& env, const std::string& version, const std::string& url,
                          const std::string& sha256, AppHandle* app);

 private:
  Result<Done> install_checked(const DesktopEnv& env, const std::string& version, const std::string& url,
                                  std::string_view expected, const std::string& sha256, AppHandle& app);

  const UpdaterSettings settings_;
  std::mutex mutex_;
  std::optional<UpdateInfo> checked_;  // the last successful check's update
  std::atomic<bool> installing_{false};
};

// The program's settings: DEFAULT_MANIFEST_URL and the allowed origins of
// the build, the program's version, the built-in roots, a 20-second time-out.
UpdaterSettings program_settings();
// The program's one Updater, shared by check_update and install_update.
Updater& program_updater();

}  // namespace qx::desktop::updater
