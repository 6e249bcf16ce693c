// The update check and installation: the version rule, manifests and
// installer addresses as plain values; then the whole road over real TLS on
// loopback (a test CA made by openssl, a small HTTPS server) with an
// "installer" that records its arguments; then the command bodies, directly
// and through the dispatcher.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/commands/command_bodies.h"
#include "desktop/tests/https_server.h"
#include "desktop/tests/test_support.h"
#include "desktop/bodies/updater.h"

namespace qx::desktop::updater {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;
using test::StubEnv;
using test::TempFolder;
using test::sha256_hex;
using test::TestResponse;

constexpr const char* kCurrent = "0.11.25";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// What the program asked of the application.
class FakeApp final : public AppHandle {
 public:
  void emit(const std::string& event, json::Value payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, std::move(payload));
  }
  void exit(int status) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(status);
  }
  std::vector<int> percents() {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [name, payload] : events_) {
      EXPECT_EQ(name, "update://progress");
      EXPECT_TRUE(payload.is_number() && payload.integer);
      out.push_back(static_cast<int>(payload.whole));
    }
    return out;
  }
  std::vector<int> exits() {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> events_;
  std::vector<int> exits_;
};

// ---- plain values -----------------------------------------------------------

TEST(UpdateVersionRule, ComparesNumbersPositionByPosition) {
  struct Case {
    const char* latest;
    bool update;
  };
  const Case cases[] = {
      {"0.11.25", false},    {"v0.11.25", false},   {"0.11.25.0", false}, {"0.11.25-0", false},
      {"0.11.25.1", true},   {"0.11.26", true},     {"0.12", true},       {"1", true},
      {"0.11.25-rc1", true}, {"0.11.24.9", false},  {"0.11", false},      {"beta", false},
      {"0.99999999999999999999999", false},  // the overflowing piece counts as 0
      {"  Vv0.11.26 ", true}, {"0.11.25.0.9", false},  // a fifth piece is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(parse_version(c.latest), parse_version(kCurrent)), c.update) << c.latest;
  }
  EXPECT_EQ(parse_version("1.2.3-rc1"), (std::vector<uint64_t>{1, 2, 3, 1}));
  EXPECT_EQ(parse_version("2024.10.05.7.9"), (std::vector<uint64_t>{2024, 10, 5, 7}));
  EXPECT_EQ(parse_version("18446744073709551615.18446744073709551616"),
            (std::vector<uint64_t>{UINT64_MAX, 0}));
  EXPECT_TRUE(parse_version("beta").empty());
}

TEST(UpdateInstallerAddress, RelativeUrlsJoinTheManifestFolder) {
  const std::string manifest = "https://u.example/download/quorvex/latest.json";
  struct Case {
    const char* url;
    std::string manifest;
    std::string expected;
  };
  const Case cases[] = {
      {"./Quorvex_setup.exe", manifest, "https://u.example/download/quorvex/Quorvex_setup.exe"},
      {"././a.exe", manifest, "https://u.example/download/quorvex/a.exe"},
      {"../old/a.exe", manifest, "https://u.example/download/quorvex/../old/a.exe"},
      {"/a.exe", manifest, "https://u.example/download/quorvex//a.exe"},
      {"https://cdn.example/A.exe?x=1", manifest, "https://cdn.example/A.exe?x=1"},
      {"HTTPS://cdn.example/a.exe", manifest, "https://u.example/download/quorvex/HTTPS://cdn.example/a.exe"},
      {"a.exe", "latest.json", "a.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_installer_url(c.url, c.manifest), c.expected) << c.url;
}

TEST(UpdateManifestDocument, FieldsTypesAndDuplicates) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"version":"1.0","url":"a.exe"})", nullptr},
      {" \n{\"version\":\"1.0\",\"url\":\"a.exe\",\"other\":[1,{\"x\":2}]}\n ", nullptr},
      {R"({"url":"a.exe"})", "missing field `version`"},
      {R"({"version":"1.0"})", "missing field `url`"},
      {R"({"version":"1.0","url":"a.exe","sha256":null})", "field `sha256` is not a text"},
      {R"({"version":1.0,"url":"a.exe"})", "field `version` is not a text"},
      {R"({"version":"1.0","url":"a.exe","notes":["x"]})", "field `notes` is not a text"},
      {R"({"version":"1.0","url":"a.exe","version":"9.0"})", "duplicate key `version`"},
      {R"({"version":"1.0","url":"a.exe","sha256":"aa","sha256":"bb"})", "duplicate key `sha256`"},
      {R"({"version":"1.0","url":"a.exe","extra":{"k":1,"k":2}})", "duplicate key"},
      {R"({"version":"1.0","url":"a.exe"} {})", "at byte"},
      {R"(["version","1.0"])", "not a JSON object"},
      {"", "at byte 0"},
  };
  for (const auto& c : cases) {
    auto m = read_manifest(c.body);
    if (!c.error) {
      EXPECT_TRUE(m.ok()) << c.body << " → " << m.error();
      continue;
    }
    ASSERT_FALSE(m.ok()) << c.body;
    EXPECT_TRUE(m.error().starts_with("更新清单格式错误：")) << m.error();
    EXPECT_NE(m.error().find(c.error), std::string::npos) << m.error();
  }
  auto absent = read_manifest(R"({"version":"1","url":"u","publishedAt":"2025-01-02"})");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(absent->sha256, "");
  EXPECT_EQ(absent->notes, "");
  EXPECT_EQ(absent->published_at, "2025-01-02");
  // Bytes that are not UTF-8 become U+FFFD rather than failing.
  auto lossy = read_manifest("{\"version\":\"1\",\"url\":\"u\",\"notes\":\"a\xff" "b\"}");
  ASSERT_TRUE(lossy.ok()) << lossy.error();
  EXPECT_EQ(lossy->notes, "a\xEF\xBF\xBD" "b");
}

TEST(UpdateInstallerFile, NameStaysInsideTheUpdatesFolder) {
  EXPECT_EQ(installer_file_name("0.12.0"), "Quorvex_v0.12.0_x64_setup.exe");
  EXPECT_EQ(installer_file_name("1/../../x\\y:z*?\"<>|"), "Quorvex_v1_.._.._x_y_z_______x64_setup.exe");
  EXPECT_EQ(installer_file_name(std::string("1\0\n2", 4)), "Quorvex_v1__2_x64_setup.exe");
}

TEST(UpdateDownloadProgress, WholePercentagesEachReportedOnce) {
  DownloadProgress p(1000);
  std::vector<int> sent;
  for (uint64_t piece : {300, 300, 300, 100}) {
    if (auto v = p.add(piece)) sent.push_back(*v);
  }
  EXPECT_EQ(sent, (std::vector<int>{30, 60, 90, 100}));

  DownloadProgress fine(1000);
  sent.clear();
  for (int i = 0; i < 1000; ++i) {
    if (auto v = fine.add(1)) sent.push_back(*v);
  }
  EXPECT_EQ(sent.size(), 100u) << "one event per whole percent, 0 never sent";
  EXPECT_EQ(sent.front(), 1);

  for (std::optional<uint64_t> total : {std::optional<uint64_t>(), std::optional<uint64_t>(0)}) {
    DownloadProgress none(total);
    EXPECT_FALSE(none.add(500).has_value());
  }
  DownloadProgress longer(10);  // more bytes than announced stay at 100
  EXPECT_EQ(longer.add(20), 100);
  EXPECT_FALSE(longer.add(5).has_value());
}

TEST(UpdateChecksum, FileDigestAndComparison) {
  TempFolder dir;
  test::write_file(dir.path / "abc", "abc");
  auto digest = sha256_file(dir.path / "abc");
  ASSERT_TRUE(digest.ok()) << digest.error();
  EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Larger than one read piece.
  const std::string big(200000, 'q');
  test::write_file(dir.path / "big", big);
  EXPECT_EQ(sha256_file(dir.path / "big").value(), sha256_hex(big));

  auto missing = sha256_file(dir.path / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("打开安装包失败（" + (dir.path / "none").string() + "）：")) << missing.error();

  EXPECT_TRUE(checksum_matches(*digest, upper(*digest)));
  EXPECT_FALSE(checksum_matches(*digest, digest->substr(1)));
  EXPECT_FALSE(checksum_matches(*digest, ""));
}

TEST(UpdateEndpoint, PageOverrideOnlyOnAllowedHttpsOrigins) {
  UpdaterSettings s;
  s.default_manifest_url = "https://default.example/download/quorvex/latest.json";
  s.allowed_origins = {"https://mirror.example:8443"};
  Updater u(s);
  enum class Kind { used, https, not_allowed, userinfo, malformed };
  struct Case {
    std::optional<std::string> endpoint;
    Kind kind;
    const char* address = nullptr;  // when used
  };
  const char* fallback = "https://default.example/download/quorvex/latest.json";
  const Case cases[] = {
      {std::nullopt, Kind::used, fallback},
      {"", Kind::used, fallback},
      {" \t\n", Kind::used, fallback},
      {"https://default.example/m.json", Kind::used, "https://default.example/m.json"},
      {"https://default.example:443/m.json", Kind::used, "https://default.example:443/m.json"},
      {"  HTTPS://DEFAULT.Example/m.json ", Kind::used, "HTTPS://DEFAULT.Example/m.json"},
      {"https://default.example./m.json", Kind::used, "https://default.example./m.json"},
      {"https://mirror.example:8443/m.json", Kind::used, "https://mirror.example:8443/m.json"},
      {"https://mine.example/m.json", Kind::not_allowed},
      {"https://default.example.mine.example/m.json", Kind::not_allowed},
      {"https://default.example:8443/m.json", Kind::not_allowed},
      {"https://mirror.example/m.json", Kind::not_allowed},
      {"https://user:secret-pw@default.example/m.json", Kind::userinfo},
      {"https://user@default.example/m.json", Kind::userinfo},
      {"https://default.example:secret-pw@mine.example/m.json", Kind::userinfo},
      {"http://user:secret-pw@default.example/m.json", Kind::userinfo},
      {"http://default.example/m.json", Kind::https},
      {"file:///etc/passwd", Kind::https},
      {"ftp://default.example/m.json", Kind::https},
      {"default.example/m.json", Kind::https},
      {"https:/default.example", Kind::https},
      {"https://", Kind::malformed},
  };
  for (const auto& c : cases) {
    const std::string shown = c.endpoint.value_or("(none)");
    auto a = u.manifest_address(c.endpoint);
    if (c.kind == Kind::used) {
      ASSERT_TRUE(a.ok()) << shown << " → " << a.error();
      EXPECT_EQ(*a, c.address);
      continue;
    }
    ASSERT_FALSE(a.ok()) << shown;
    const char* prefix = c.kind == Kind::https         ? "更新地址必须使用 HTTPS（https://）："
                         : c.kind == Kind::not_allowed ? "更新地址不在允许的更新服务器列表中："
                         : c.kind == Kind::userinfo    ? "更新地址不能包含用户名或密码"
                                                       : "更新地址格式错误：";
    EXPECT_TRUE(a.error().starts_with(prefix)) << shown << " → " << a.error();
    EXPECT_EQ(a.error().find("secret-pw"), std::string::npos) << a.error();
  }
}

TEST(UpdateEndpoint, NoUpdateServerAnswersAtOnce) {
  UpdaterSettings s;
  s.default_manifest_url = "https://updates.kelmora.invalid/download/quorvex/latest.json";
  s.allowed_origins = {"https://127.0.0.1:8443"};
  Updater u(s);
  struct Case {
    std::optional<std::string> endpoint;
    const char* error;  // nullptr: used
  };
  const Case cases[] = {
      {std::nullopt, "本版本没有设置更新服务器"},
      {"  ", "本版本没有设置更新服务器"},
      {"https://updates.kelmora.invalid/download/quorvex/latest.json", "本版本没有设置更新服务器"},
      {"https://UPDATES.kelmora.invalid./m.json", "本版本没有设置更新服务器"},
      {"https://127.0.0.1:8443/m.json", nullptr},
      {"https://mine.example/m.json", "更新地址不在允许的更新服务器列表中：https://mine.example/m.json"},
  };
  for (const auto& c : cases) {
    auto a = u.manifest_address(c.endpoint);
    if (!c.error) {
      EXPECT_TRUE(a.ok()) << a.error();
      continue;
    }
    ASSERT_FALSE(a.ok()) << c.endpoint.value_or("(none)");
    EXPECT_EQ(a.error(), c.error);
  }
  auto check = u.check(std::nullopt);
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), "本版本没有设置更新服务器");
}

TEST(UpdateProgramSettings, DefaultAddressIsHttpsAndTrustsOnlyBuiltInRoots) {
  UpdaterSettings s = program_settings();
  EXPECT_TRUE(s.default_manifest_url.starts_with("https://"));
  EXPECT_TRUE(s.default_manifest_url.ends_with("/download/quorvex/latest.json"));
  EXPECT_EQ(s.current_version, kCurrent);
  EXPECT_EQ(s.client.timeout, 20s);
  EXPECT_FALSE(s.client.test_ca_file.has_value());
  for (const auto& origin : s.allowed_origins) EXPECT_TRUE(origin.starts_with("https://")) << origin;
}

// ---- over TLS on loopback -----------------------------------------------------

class UpdateOverTls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_folder_ = new TempFolder();
    pki_ = new test::TestPki(test::TestPki::make(pki_folder_->path));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete pki_folder_;
  }

  void SetUp() override {
    ASSERT_TRUE(pki_->error.empty()) << pki_->error;
    // Loopback requests must reach the test server, never a proxy.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
    server_ = std::make_unique<HttpsServer>(pki_->server_cert, pki_->server_key);
    ASSERT_TRUE(server_->error().empty()) << server_->error();
  }

  HttpsServer& server() { return *server_; }
  static const test::TestPki& pki() { return *pki_; }

  UpdaterSettings settings(std::chrono::milliseconds timeout = 20s) const {
    UpdaterSettings s;
    s.default_manifest_url = "https://127.0.0.1:9/download/quorvex/latest.json";
    s.current_version = kCurrent;
    s.client.timeout = timeout;
    s.client.test_ca_file = pki_->ca_cert;
    s.allowed_origins = {server_->url("")};
    return s;
  }

  // A manifest at /download/quorvex/latest.json naming the installer.
  void publish(const std::string& version, const std::string& url, const std::optional<std::string>& sha256) {
    json::Value m = json::Value::object();
    m.set("version", json::Value::from_string(version));
    m.set("url", json::Value::from_string(url));
    if (sha256) m.set("sha256", json::Value::from_string(*sha256));
    m.set("notes", json::Value::from_string("修复若干问题"));
    m.set("publishedAt", json::Value::from_string("2025-06-01T08:00:00Z"));
    server().serve("/download/quorvex/latest.json", TestResponse{200, json::write_pretty(m), {}, false, false, {}});
  }
  std::string manifest_url() const { return server_->url("/download/quorvex/latest.json"); }
  // Publishes 0.12.0 at "./setup.exe" with `sha256`, checks, and installs
  // what the check found.
  Result<Done> install_published(const StubEnv& stub, const std::string& sha256, FakeApp& app,
                                    const UpdaterSettings& with) {
    publish("0.12.0", "./setup.exe", sha256);
    Updater u(with);
    auto check = u.check(manifest_url());
    if (!check.ok() || !check->update) return Error{"no update found: " + check.error()};
    return u.install(stub.env, "0.12.0", check->update->url, sha256, &app);
  }

  // An installer that writes its arguments, one a line, then waits (bounded)
  // for the test to let it finish.
  std::string installer_script(const test::fs::path& dir) const {
    const std::string d = dir.string();
    return "#!/bin/sh\n"
           "printf '%s\\n' \"$@\" > '" + d + "/args.tmp' && mv '" + d + "/args.tmp' '" + d + "/args'\n"
           "i=0; while [ ! -e '" + d + "/go' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
           "echo done > '" + d + "/finished'\n";
  }

  size_t requests_for(const std::string& target) {
    size_t n = 0;
    for (const auto& r : server().requests()) n += r.target == target;
    return n;
  }

 private:
  static inline TempFolder* pki_folder_ = nullptr;
  static inline test::TestPki* pki_ = nullptr;
  std::unique_ptr<HttpsServer> server_;
};

TEST_F(UpdateOverTls, CheckAnswersAndSendsNoHeadersOfItsOwn) {
  struct Case {
    const char* version;
    const char* url;
    bool update;
    std::string resolved;
  };
  const Case cases[] = {
      {"0.11.25", "./Quorvex_setup.exe", false, ""},
      {"v0.11.25.0", "./Quorvex_setup.exe", false, ""},
      {"0.11.26", "./Quorvex_setup.exe", true, server().url("/download/quorvex/Quorvex_setup.exe")},
      {"0.12", "https://cdn.example/Quorvex.exe", true, "https://cdn.example/Quorvex.exe"},
  };
  for (const auto& c : cases) {
    publish(c.version, c.url, "ab12");
    Updater u(settings());
    auto check = u.check(manifest_url());
    ASSERT_TRUE(check.ok()) << check.error();
    EXPECT_EQ(check->current_version, kCurrent);
    EXPECT_EQ(check->latest_version, c.version);
    ASSERT_EQ(check->update.has_value(), c.update) << c.version;
    json::Value answer = to_json(*check);
    if (!c.update) {
      EXPECT_TRUE(answer.find("update")->is_null());
      continue;
    }
    EXPECT_EQ(check->update->url, c.resolved);
    const json::Value& info = *answer.find("update");
    EXPECT_EQ(info.find("version")->text, c.version);
    EXPECT_EQ(info.find("url")->text, c.resolved);
    EXPECT_EQ(info.find("sha256")->text, "ab12");
    EXPECT_EQ(info.find("notes")->text, "修复若干问题");
    EXPECT_EQ(info.find("publishedAt")->text, "2025-06-01T08:00:00Z");
    EXPECT_EQ(info.find("currentVersion")->text, kCurrent);
  }
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) names.push_back(name);
    EXPECT_EQ(names, std::vector<std::string>{"Host"}) << "no user agent, accept, cookie or authorization";
  }
}

TEST_F(UpdateOverTls, CheckFailuresAreTheirOwnMessages) {
  const std::string too_big = "{\"version\":\"1\",\"url\":\"u\",\"notes\":\"" + std::string(1100000, 'x') + "\"}";
  struct Case {
    const char* name;
    TestResponse response;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {"status", TestResponse{404, "gone", {}, false, false, {}}, "更新服务器返回 HTTP 404"},
      {"status", TestResponse{500, "", {}, false, false, {}}, "更新服务器返回 HTTP 500"},
      {"duplicate", TestResponse{200, R"({"version":"1","url":"a","version":"2"})", {}, false, false, {}},
       "更新清单格式错误：duplicate key `version`"},
      {"null sha", TestResponse{200, R"({"version":"1","url":"a","sha256":null})", {}, false, false, {}},
       "更新清单格式错误："},
      {"not json", TestResponse{200, "<html>", {}, true, false, {}}, "更新清单格式错误："},
      {"too big", TestResponse{200, too_big, {}, true, false, {}}, "读取更新清单失败：更新清单超过 1 MiB"},
      {"redirect to http",
       TestResponse{302, "", {{"Location", "http://127.0.0.1:" + std::to_string(server().port()) + "/plain"}}, false,
                    false, {}},
       "连接更新服务器失败："},
  };
  for (const auto& c : cases) {
    server().serve("/m.json", c.response);
    Updater u(settings());
    auto check = u.check(server().url("/m.json"));
    ASSERT_FALSE(check.ok()) << c.name;
    EXPECT_TRUE(check.error().starts_with(c.expected_prefix)) << c.name << ": " << check.error();
  }
  EXPECT_EQ(requests_for("/plain"), 0u) << "a redirect never leaves HTTPS";

  // Redirects within HTTPS are followed.
  publish("0.11.25", "a.exe", std::nullopt);
  server().serve("/moved.json", TestResponse{302, "moved to the manifest", {{"Location", manifest_url()}}, false, false, {}});
  Updater u(settings());
  auto moved = u.check(server().url("/moved.json"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->latest_version, "0.11.25");
}

TEST_F(UpdateOverTls, CertificatesAreValidated) {
  struct Case {
    const char* name;
    test::fs::path cert, key;
    std::optional<test::fs::path> trusted;
  };
  const Case cases[] = {
      {"self-signed", pki().self_signed_cert, pki().self_signed_key, pki().ca_cert},
      {"another host's name", pki().other_name_cert, pki().other_name_key, pki().ca_cert},
      {"test CA not trusted: built-in roots only", pki().server_cert, pki().server_key, std::nullopt},
  };
  for (const auto& c : cases) {
    HttpsServer other(c.cert, c.key);
    ASSERT_TRUE(other.error().empty()) << other.error();
    other.serve("/m.json", TestResponse{200, R"({"version":"9","url":"a.exe"})", {}, false, false, {}});
    UpdaterSettings s = settings();
    s.client.test_ca_file = c.trusted;
    s.allowed_origins.push_back(other.url(""));
    Updater u(s);
    auto check = u.check(other.url("/m.json"));
    ASSERT_FALSE(check.ok()) << c.name;
    EXPECT_TRUE(check.error().starts_with("连接更新服务器失败：")) << c.name << ": " << check.error();
    EXPECT_TRUE(other.requests().empty()) << c.name << ": no request may reach an unproven server";
  }
}

TEST_F(UpdateOverTls, SilentServerTimesOutBeforeTheHead) {
  server().serve("/m.json", TestResponse{200, "{}", {}, false, true, {}});
  Updater u(settings(1000ms));
  auto check = u.check(server().url("/m.json"));
  server().release();
  ASSERT_FALSE(check.ok());
  EXPECT_TRUE(check.error().starts_with("连接更新服务器失败：no response head within 1000 ms")) << check.error();
}

TEST_F(UpdateOverTls, InstallDownloadsVerifiesStartsAndExits) {
  StubEnv stub;
  TempFolder marks;
  const std::string installer = installer_script(marks.path);
  const std::string digest = sha256_hex(installer);
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, false, false, {}});
  publish("0.12.0", "./setup.exe", digest);
  Updater u(settings());
  auto check = u.check(manifest_url());
  ASSERT_TRUE(check.ok() && check->update) << check.error();

  FakeApp app;
  // The checksum as a user might paste it: upper case, blanks around.
  auto installed = u.install(stub.env, "0.12.0", check->update->url, "  " + upper(digest) + "\n", &app);
  ASSERT_TRUE(installed.ok()) << installed.error();

  const auto file = stub.data_dir() / "updates" / "Quorvex_v0.12.0_x64_setup.exe";
  EXPECT_EQ(test::read_text(file), installer);
  auto percents = app.percents();
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end()) << "each percent once";
  EXPECT_EQ(app.exits(), std::vector<int>{0});

  ASSERT_TRUE(test::wait_for_file(marks.path / "args"));
  EXPECT_EQ(test::read_text(marks.path / "args"), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n");
  EXPECT_FALSE(test::fs::exists(marks.path / "finished")) << "install returned while the installer still runs";
  test::write_file(marks.path / "go", "1");
  EXPECT_TRUE(test::wait_for_file(marks.path / "finished"));
  EXPECT_TRUE(test::zombie_children().empty());

  // The program is ending: nothing more is installed.
  auto again = u.install(stub.env, "0.12.0", check->update->url, digest, &app);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(app.exits().size(), 1u);
}

TEST_F(UpdateOverTls, InstallOnlyWhatTheLastCheckDescribed) {
  StubEnv stub;
  const std::string installer = "#!/bin/sh\nexit 0\n";
  const std::string digest = sha256_hex(installer);
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, false, false, {}});
  const std::string url = server().url("/download/quorvex/setup.exe");
  FakeApp app;

  Updater unchecked(settings());
  auto before = unchecked.install(stub.env, "0.12.0", url, digest, &app);
  ASSERT_FALSE(before.ok());
  EXPECT_NE(before.error().find("最近一次检查"), std::string::npos) << before.error();

  publish("0.12.0", "./setup.exe", digest);
  Updater u(settings());
  ASSERT_TRUE(u.check(manifest_url()).ok());
  struct Case {
    const char* name;
    std::string version, url, sha256;
    const char* expected;
  };
  const Case cases[] = {
      {"no checksum", "0.12.0", url, "   ", "SHA-256 校验值"},
      {"empty checksum", "0.12.0", url, "", "SHA-256 校验值"},
      {"other version", "0.12.1", url, digest, "最近一次检查"},
      {"other address", "0.12.0", server().url("/evil.exe"), digest, "最近一次检查"},
      {"other checksum", "0.12.0", url, sha256_hex("evil"), "最近一次检查"},
      {"shortened checksum", "0.12.0", url, digest.substr(0, 63), "最近一次检查"},
  };
  for (const auto& c : cases) {
    auto r = u.install(stub.env, c.version, c.url, c.sha256, &app);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.expected), std::string::npos) << c.name << ": " << r.error();
  }
  auto no_app = u.install(stub.env, "0.12.0", url, digest, nullptr);
  EXPECT_FALSE(no_app.ok());
  EXPECT_EQ(requests_for("/download/quorvex/setup.exe"), 0u);
  EXPECT_EQ(requests_for("/evil.exe"), 0u);
  EXPECT_FALSE(test::fs::exists(stub.data_dir() / "updates"));
  EXPECT_TRUE(app.exits().empty());

  // A later check without an update leaves nothing to install.
  publish("0.11.25", "./setup.exe", digest);
  ASSERT_TRUE(u.check(manifest_url()).ok());
  EXPECT_FALSE(u.install(stub.env, "0.12.0", url, digest, &app).ok());

  // A manifest without a checksum offers an update that can never be installed.
  publish("0.12.0", "./setup.exe", std::nullopt);
  auto unsigned_check = u.check(manifest_url());
  ASSERT_TRUE(unsigned_check.ok() && unsigned_check->update);
  EXPECT_EQ(unsigned_check->update->sha256, "");
  EXPECT_FALSE(u.install(stub.env, "0.12.0", url, "", &app).ok());
  EXPECT_FALSE(u.install(stub.env, "0.12.0", url, digest, &app).ok());
  EXPECT_EQ(requests_for("/download/quorvex/setup.exe"), 0u);

  // A manifest naming a plain-http installer: refused before any download.
  publish("0.12.0", "http://127.0.0.1:9/setup.exe", digest);
  auto plain = u.check(manifest_url());
  ASSERT_TRUE(plain.ok() && plain->update);
  auto refused = u.install(stub.env, "0.12.0", "http://127.0.0.1:9/setup.exe", digest, &app);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("HTTPS"), std::string::npos) << refused.error();
}

TEST_F(UpdateOverTls, ChecksumMismatchDeletesTheInstaller) {
  const std::string installer = "#!/bin/sh\nexit 0\n";
  const std::string digest = sha256_hex(installer);
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, false, false, {}});
  for (const std::string& wrong : {sha256_hex("something else"), upper(sha256_hex("another"))}) {
    StubEnv stub;
    publish("0.12.0", "./setup.exe", wrong);
    Updater u(settings());
    auto check = u.check(manifest_url());
    ASSERT_TRUE(check.ok() && check->update);
    FakeApp app;
    auto r = u.install(stub.env, "0.12.0", check->update->url, wrong, &app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "安装包校验失败（服务器上的安装包与更新清单不一致），请稍后重试或联系管理员获取完整安装包");
    EXPECT_FALSE(test::fs::exists(stub.data_dir() / "updates" / "Quorvex_v0.12.0_x64_setup.exe"));
    ASSERT_EQ(stub.log.size(), 1u);
    EXPECT_EQ(stub.log[0], "[更新] 安装包校验失败：清单 sha256=" + wrong + "，实际=" + digest);
    EXPECT_TRUE(app.exits().empty());
  }
}

// A checksum that cannot be a SHA-256 is refused before the download starts.
TEST_F(UpdateOverTls, AChecksumOfAnotherFormIsRefusedBeforeDownloading) {
  const std::string digest = sha256_hex("#!/bin/sh\nexit 0\n");
  server().serve("/download/quorvex/setup.exe", TestResponse{200, "#!/bin/sh\nexit 0\n", {}, false, false, {}});
  for (const std::string& form : {digest.substr(0, 63), digest + "0", digest.substr(0, 63) + "g", std::string(64, 'x')}) {
    StubEnv stub;
    FakeApp app;
    auto r = install_published(stub, form, app, settings());
    ASSERT_FALSE(r.ok()) << form;
    EXPECT_EQ(r.error(), "更新清单里安装包的 SHA-256 校验值不是 64 位十六进制数字，无法确认安装包完整，已取消安装");
    EXPECT_FALSE(test::fs::exists(stub.data_dir() / "updates"));
  }
  EXPECT_EQ(requests_for("/download/quorvex/setup.exe"), 0u);
}

// Bigger than the limit, announced or only sent: refused, and no part of it
// stays behind.
TEST_F(UpdateOverTls, AnOversizedInstallerIsRefusedAndLeavesNothing) {
  const std::string installer(300000, 'i');
  const std::string digest = sha256_hex(installer);
  for (bool chunked : {false, true}) {
    StubEnv stub;
    server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, chunked, false, {}});
    UpdaterSettings limited = settings();
    limited.installer_limit = 100000;
    FakeApp app;
    auto r = install_published(stub, digest, app, limited);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "下载安装包失败：安装包超过 100000 字节") << chunked;
    EXPECT_TRUE(test::fs::is_empty(stub.data_dir() / "updates")) << chunked;
    EXPECT_TRUE(app.exits().empty());
  }
}

TEST_F(UpdateOverTls, DownloadFailuresAndWhatTheyLeave) {
  const std::string installer(300000, 'i');
  const std::string digest = sha256_hex(installer);
  struct Case {
    const char* name;
    TestResponse response;
    std::chrono::milliseconds timeout;
    const char* expected_prefix;
    bool file_left;
  };
  const Case cases[] = {
      {"status", TestResponse{404, "", {}, false, false, {}}, 20000ms, "下载安装包失败：服务器返回 HTTP 404", false},
      // The part that arrived is removed, never left under the installer's name.
      {"stall mid-body", TestResponse{200, installer, {}, false, false, 100000}, 1000ms,
       "下载中断：no data received for 1000 ms", false},
      {"not a program", TestResponse{200, installer, {}, false, false, {}}, 20000ms, "启动安装程序失败：", true},
  };
  for (const auto& c : cases) {
    StubEnv stub;
    server().serve("/download/quorvex/setup.exe", c.response);
    publish("0.12.0", "./setup.exe", digest);
    Updater u(settings(c.timeout));
    auto check = u.check(manifest_url());
    ASSERT_TRUE(check.ok() && check->update);
    FakeApp app;
    auto r = u.install(stub.env, "0.12.0", check->update->url, digest, &app);
    server().release();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << c.name << ": " << r.error();
    EXPECT_EQ(test::fs::exists(stub.data_dir() / "updates" / "Quorvex_v0.12.0_x64_setup.exe"), c.file_left)
        << c.name;
    size_t files = 0;
    for (const auto& e : test::fs::directory_iterator(stub.data_dir() / "updates")) files += !e.is_directory();
    EXPECT_EQ(files, c.file_left ? 1u : 0u) << c.name << ": no temporary file stays";
    EXPECT_TRUE(app.exits().empty()) << c.name;
    // A failed installation may be tried again.
    auto retry = u.install(stub.env, "0.12.0", check->update->url, "", &app);
    EXPECT_NE(retry.error().find("SHA-256"), std::string::npos) << "not refused as still running";
  }
}

TEST_F(UpdateOverTls, ChunkedDownloadSendsNoProgressAndVersionSeparatorsStayInside) {
  StubEnv stub;
  TempFolder marks;
  const std::string installer = installer_script(marks.path) + std::string(5000, '#') + "\n";
  const std::string digest = sha256_hex(installer);
  const std::string version = "1.0/../../escape";
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, true, false, {}});
  publish(version, "./setup.exe", digest);
  Updater u(settings());
  auto check = u.check(manifest_url());
  ASSERT_TRUE(check.ok() && check->update);
  FakeApp app;
  auto r = u.install(stub.env, version, check->update->url, digest, &app);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(app.percents().empty());
  EXPECT_EQ(test::read_text(stub.data_dir() / "updates" / "Quorvex_v1.0_.._.._escape_x64_setup.exe"), installer);
  EXPECT_FALSE(test::fs::exists(stub.data_dir() / "escape_x64_setup.exe"));
  ASSERT_TRUE(test::wait_for_file(marks.path / "args"));
  test::write_file(marks.path / "go", "1");
  EXPECT_TRUE(test::wait_for_file(marks.path / "finished"));
}

TEST_F(UpdateOverTls, SecondInstallWhileOneRunsIsRefused) {
  StubEnv stub;
  TempFolder marks;
  const std::string installer = installer_script(marks.path) + std::string(100000, '#') + "\n";
  const std::string digest = sha256_hex(installer);
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, false, false, 50000});
  publish("0.12.0", "./setup.exe", digest);
  Updater u(settings());
  auto check = u.check(manifest_url());
  ASSERT_TRUE(check.ok() && check->update);
  const std::string url = check->update->url;

  FakeApp app;
  auto first = std::async(std::launch::async, [&] { return u.install(stub.env, "0.12.0", url, digest, &app); });
  ASSERT_TRUE(server().wait_stalled(15s));
  auto second = u.install(stub.env, "0.12.0", url, digest, &app);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "已有更新正在安装，请等待它完成");
  server().release();
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  auto done = first.get();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(app.exits(), std::vector<int>{0});
  EXPECT_EQ(requests_for("/download/quorvex/setup.exe"), 1u);
  ASSERT_TRUE(test::wait_for_file(marks.path / "args"));
  test::write_file(marks.path / "go", "1");
  EXPECT_TRUE(test::wait_for_file(marks.path / "finished"));
}

TEST_F(UpdateOverTls, UpdatesFolderThatCannotBeMade) {
  StubEnv stub;
  const std::string installer = "#!/bin/sh\nexit 0\n";
  const std::string digest = sha256_hex(installer);
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, false, false, {}});
  publish("0.12.0", "./setup.exe", digest);
  test::write_file(stub.data_dir() / "updates", "a file in the way");
  Updater u(settings());
  auto check = u.check(manifest_url());
  ASSERT_TRUE(check.ok() && check->update);
  FakeApp app;
  auto r = u.install(stub.env, "0.12.0", check->update->url, digest, &app);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("创建更新目录失败（" + (stub.data_dir() / "updates").string() + "）：")) << r.error();
  EXPECT_EQ(requests_for("/download/quorvex/setup.exe"), 0u);
}

// ---- the command bodies -------------------------------------------------------

struct Answer {
  std::promise<CallOutcome> promise;
  Reply reply() {
    return Reply([this](CallOutcome o) { promise.set_value(std::move(o)); });
  }
};

class UpdateCommands : public UpdateOverTls {
 protected:
  UpdateCommands() : pool_(2), dispatcher_(pool_) {
    context_ = std::make_shared<CommandContext>(CommandContext{
        stub_.env, IdentitySources{[] { return std::optional<std::vector<platform::NetAdapter>>(); },
                                   [](const std::filesystem::path&) { return std::optional<uint32_t>(); }}});
    register_commands(dispatcher_, context_);
  }

  CallOutcome call(const std::string& name, const std::string& args, std::shared_ptr<AppHandle> app = nullptr) {
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed.ok) << args;
    Answer answer;
    auto future = answer.promise.get_future();
    Invocation inv{name, parsed.value, nullptr, std::move(app), answer.reply()};
    EXPECT_TRUE(dispatcher_.invoke(inv));
    if (future.wait_for(30s) != std::future_status::ready) return Error{"no answer"};
    return future.get();
  }

  StubEnv stub_;
  TaskPool pool_;
  Dispatcher dispatcher_;
  std::shared_ptr<CommandContext> context_;
};

TEST_F(UpdateCommands, ProgramBodiesRefuseBeforeAnyNetwork) {
  auto plain = bodies::check_update(*context_, std::string("http://127.0.0.1:9/download/quorvex/latest.json"));
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().starts_with("更新地址必须使用 HTTPS")) << plain.error();

  auto routed = call("check_update", R"({"endpoint":"http://127.0.0.1:9/m.json"})");
  ASSERT_FALSE(routed.ok());
  EXPECT_TRUE(routed.error().starts_with("更新地址必须使用 HTTPS")) << routed.error();
  auto elsewhere = call("check_update", R"({"endpoint":")" + server().url("/m.json") + R"("})");
  ASSERT_FALSE(elsewhere.ok());
  EXPECT_TRUE(elsewhere.error().starts_with("更新地址不在允许的更新服务器列表中：")) << elsewhere.error();
  // The page's silent check at start in a build without an update server.
  if (program_settings().default_manifest_url.find(".invalid/") != std::string::npos) {
    auto unset = call("check_update", "{}");
    ASSERT_FALSE(unset.ok());
    EXPECT_EQ(unset.error(), "本版本没有设置更新服务器");
  }

  auto app = std::make_shared<FakeApp>();
  auto blank = call("install_update", R"({"version":"1.0","url":"https://127.0.0.1:9/a.exe","sha256":"  "})", app);
  ASSERT_FALSE(blank.ok());
  EXPECT_NE(blank.error().find("SHA-256"), std::string::npos) << blank.error();
  auto unchecked = call("install_update", R"({"version":"1.0","url":"https://127.0.0.1:9/a.exe","sha256":"00"})", app);
  ASSERT_FALSE(unchecked.ok());
  EXPECT_NE(unchecked.error().find("最近一次检查"), std::string::npos) << unchecked.error();
  EXPECT_FALSE(test::fs::exists(stub_.data_dir() / "updates"));
  EXPECT_TRUE(app->exits().empty());
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(UpdateCommands, CheckThenInstallThroughTheDispatcher) {
  // The program's bodies with an Updater that trusts the test CA.
  auto u = std::make_shared<Updater>(settings());
  ASSERT_TRUE(dispatcher_.replace_body("check_update", [u](const Args& a, const Invocation&) -> CallOutcome {
    auto check = u->check(a.optional_text("endpoint"));
    if (!check) return Error{check.error()};
    return to_json(*check);
  }));
  ASSERT_TRUE(dispatcher_.replace_body("install_update", [u, this](const Args& a, const Invocation& call) {
    return null_outcome(u->install(context_->env, a.text("version"), a.text("url"), a.text("sha256"), call.app.get()));
  }));
  TempFolder marks;
  const std::string installer = installer_script(marks.path);
  const std::string digest = sha256_hex(installer);
  server().serve("/download/quorvex/setup.exe", TestResponse{200, installer, {}, false, false, {}});
  publish("0.12.0", "./setup.exe", digest);

  auto checked = call("check_update", R"({"endpoint":")" + manifest_url() + R"("})");
  ASSERT_TRUE(checked.ok()) << checked.error();
  const json::Value* update = checked.value().find("update");
  ASSERT_TRUE(update && update->is_object());
  const std::string url = update->find("url")->text;
  EXPECT_EQ(url, server().url("/download/quorvex/setup.exe"));

  auto app = std::make_shared<FakeApp>();
  json::Value args = json::Value::object();
  args.set("version", *update->find("version"));
  args.set("url", *update->find("url"));
  args.set("sha256", *update->find("sha256"));
  auto installed = call("install_update", json::write_pretty(args), app);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(installed.value().is_null());
  EXPECT_EQ(app->exits(), std::vector<int>{0});
  EXPECT_EQ(app->percents().back(), 100);
  ASSERT_TRUE(test::wait_for_file(marks.path / "args"));
  EXPECT_EQ(test::read_text(marks.path / "args"), "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n");
  test::write_file(marks.path / "go", "1");
  EXPECT_TRUE(test::wait_for_file(marks.path / "finished"));
}

}  // namespace
}  // namespace qx::desktop::updater
