// The local-file route without a window: which files it serves, byte ranges
// and their headers, and refusals that say nothing about the file system.
#include <gtest/gtest.h>

#include "desktop/webview/local_files.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

// Three outcomes are pinned down: a range that can be met gives 206 with its offset and length,
// one that starts past the end or selects nothing gives 416, and a header that is malformed,
// reversed or lists several ranges is ignored and gives the whole file with 200.
TEST(ByteRangeTest, PlansEachFormOfTheHeader) {
  struct Case {
    std::optional<std::string> header;
    uint64_t size;
    int status;
    uint64_t offset, length;
  };
  // Both ends are inclusive, so 0-99 is 100 bytes. An end past the file is cut to its last byte:
  // 990-2000 of 1000 leaves 990 to 999, 10 bytes. A suffix counts from the end, so -10 starts at
  // 990, and -5000 covers the whole file. Numbers too large for 64 bits behave like very large
  // ones instead of making the header invalid.
  const Case cases[] = {
      {std::nullopt, 1000, 200, 0, 1000},
      {"bytes=0-99", 1000, 206, 0, 100},
      {"bytes=100-", 1000, 206, 100, 900},
      {"bytes=990-2000", 1000, 206, 990, 10},
      {"bytes=-10", 1000, 206, 990, 10},
      {"bytes=-5000", 1000, 206, 0, 1000},
      {"bytes=999-999", 1000, 206, 999, 1},
      {" Bytes=5-9 ", 1000, 206, 5, 5},
      {"bytes=0-99999999999999999999999", 1000, 206, 0, 1000},
      {"bytes=1000-", 1000, 416, 0, 0},
      {"bytes=99999999999999999999999-", 1000, 416, 0, 0},
      {"bytes=-0", 1000, 416, 0, 0},
      {"bytes=0-", 0, 416, 0, 0},
      {"bytes=-1", 0, 416, 0, 0},
      // Ignored: the whole file.
      {"bytes=5-1", 1000, 200, 0, 1000},
      {"bytes=0-1,5-6", 1000, 200, 0, 1000},
      {"bytes=a-b", 1000, 200, 0, 1000},
      {"bytes=+1-2", 1000, 200, 0, 1000},
      {"items=0-1", 1000, 200, 0, 1000},
      {"bytes = 0-1", 1000, 200, 0, 1000},
      {"bytes=", 1000, 200, 0, 1000},
      {"bytes=-", 1000, 200, 0, 1000},
  };
  for (const auto& c : cases) {
    auto plan = plan_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    SCOPED_TRACE(c.header.value_or("(none)") + " of " + std::to_string(c.size));
    EXPECT_EQ(plan.status, c.status);
    // The zeros in the 416 rows are only fillers; offset and length have no agreed value there.
    if (c.status != 416) {
      EXPECT_EQ(plan.offset, c.offset);
      EXPECT_EQ(plan.length, c.length);
    }
  }
}

// Compares names with exact case and returns the first match. "(none)" lets a test assert that a
// header is absent.
std::string header(const LocalFileResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "(none)";
}

// A response carries either an open file or a text body. Reading the file at the response's own
// offset and length checks the range that was planned, not just the headers.
std::string body(const LocalFileResponse& r) {
  if (!r.file) return r.body;
  auto bytes = r.file->read_at(r.offset, r.length);
  return bytes.ok() ? bytes.value() : "(read failed)";
}

// Sets up a cache file, a file beside the cache that was never picked, and one to pick whose path
// holds spaces, non-ASCII text and a percent sign. Byte i of the cache file has the value i, so a
// range shifted by one byte shows up in the comparison.
class LocalFilesTest : public ::testing::Test {
 protected:
  LocalFilesTest() : cache(root.path / "cache"), files(cache) {
    for (int i = 0; i < 256; ++i) content.push_back(static_cast<char>(i));
    write_file(cache / "0123456789abcdef.mp4", content);
    write_file(root.path / "secret.mp4", "secret");
    write_file(root.path / "picked dir" / "选的 视频%.webm", "picked");
  }
  // Builds the request path with local_file_page_path, so each request also tests that the
  // encoding and the route's decoding agree.
  LocalFileResponse get(const fs::path& file, std::optional<std::string> range = std::nullopt,
                        std::string method = "GET") {
    return serve_local_file(files, local_file_page_path(file.string()), method,
                            range ? std::optional<std::string_view>(*range) : std::nullopt);
  }
  // Members are initialised in this order: cache is built from root and files from cache, so root
  // must stay first.
  TempFolder root;
  fs::path cache;
  LocalFiles files;
  std::string content;
};

TEST_F(LocalFilesTest, CacheFilesAreServedWithRanges) {
  const fs::path video = cache / "0123456789abcdef.mp4";
  auto whole = get(video);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(body(whole), content);
  EXPECT_EQ(header(whole, "Content-Type"), "video/mp4");
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(whole, "Content-Length"), "256");
  EXPECT_EQ(header(whole, "Content-Range"), "(none)");

  auto part = get(video, "bytes=16-31");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.reason, "Partial Content");
  EXPECT_EQ(body(part), content.substr(16, 16));
  EXPECT_EQ(header(part, "Content-Range"), "bytes 16-31/256");
  EXPECT_EQ(header(part, "Content-Length"), "16");

  // The last 6 of 256 bytes start at 250.
  auto tail = get(video, "bytes=-6");
  EXPECT_EQ(body(tail), content.substr(250));
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 250-255/256");

  auto beyond = get(video, "bytes=256-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header(beyond, "Content-Range"), "bytes */256");
  EXPECT_FALSE(beyond.file.has_value());

  // HEAD gets the same status and length as GET would, with no file to send.
  auto head = get(video, "bytes=0-9", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(header(head, "Content-Length"), "10");
  EXPECT_FALSE(head.file.has_value());
  EXPECT_EQ(get(video, std::nullopt, "POST").status, 405);
}

// Admission is decided per request: the same path gives 404 before allow_picked and 200 after it.
TEST_F(LocalFilesTest, OnlyPickedAndCacheFilesAreServed) {
  const fs::path picked = root.path / "picked dir" / "选的 视频%.webm";
  EXPECT_EQ(get(picked).status, 404) << "not picked yet";
  files.allow_picked(picked);
  auto served = get(picked);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(body(served), "picked");
  EXPECT_EQ(header(served, "Content-Type"), "video/webm");

  // A link to a picked file serves it; a picked link serves its target.
  fs::create_symlink(picked, root.path / "alias.webm");
  // The alias itself was never picked; it is served because it resolves to a picked file.
  EXPECT_EQ(get(root.path / "alias.webm").status, 200);

  fs::create_directories(cache / "sub");
  write_file(cache / "sub" / "deeper.mp4", "deeper");
  fs::create_symlink(root.path / "secret.mp4", cache / "link.mp4");
  fs::create_directories(cache / "folder.mp4");
  // Each entry fails for its own reason: outside the cache, reached through "..", a link leading
  // out, in a subfolder, a folder with a video's name, missing, or a folder on its own. Only files
  // directly inside the cache count.
  const fs::path refused[] = {
      root.path / "secret.mp4",
      cache / ".." / "secret.mp4",
      cache / "link.mp4",
      cache / "sub" / "deeper.mp4",
      cache / "folder.mp4",
      cache / "missing.mp4",
      root.path / "picked dir",
  };
  for (const auto& p : refused) {
    auto r = get(p);
    EXPECT_EQ(r.status, 404) << p;
    EXPECT_EQ(r.body, "not found") << "no word about why: " << p;
    EXPECT_FALSE(r.file.has_value());
  }

  // Paths that are not absolute paths of files.
  const std::string raw[] = {
      "/__video/secret.mp4",                // relative
      "/__video/" ,                         // empty
      "/__video/%2Ftmp%00x.mp4",            // NUL
      "/__video/%2Ftmp%0Ax.mp4",            // line feed
      "/__video/%zz",                       // broken escape
      "/__video/%2",
      "/elsewhere/%2Ftmp",
  };
  for (const auto& path : raw) EXPECT_EQ(serve_local_file(files, path, "GET", std::nullopt).status, 404) << path;

  // The cache folder's own file, spelled with "." and doubled separators.
  const std::string dotted = "/__video/" + local_file_page_path((cache / "." / "0123456789abcdef.mp4").string()).substr(9);
  // Accepted although the text differs from the cache's plain path, so the folder check must not
  // compare raw text.
  EXPECT_EQ(serve_local_file(files, dotted, "GET", std::nullopt).status, 200);
}

// Separators are encoded too, so a whole path becomes one segment after the prefix. 视 is three
// UTF-8 bytes and becomes %E8%A7%86; in the Windows path the colon becomes %3A and each backslash
// %5C.
TEST_F(LocalFilesTest, PagePathsEncodeTheWholeText) {
  EXPECT_EQ(local_file_page_path("/a b/视.mp4"), "/__video/%2Fa%20b%2F%E8%A7%86.mp4");
  EXPECT_EQ(local_file_page_path("C:\\v\\x%.mkv"), "/__video/C%3A%5Cv%5Cx%25.mkv");
  // With no cache folder and nothing picked, even a file that the fixture's own LocalFiles would
  // serve gives 404.
  LocalFiles without_cache(std::nullopt);
  EXPECT_EQ(serve_local_file(without_cache, local_file_page_path((cache / "0123456789abcdef.mp4").string()), "GET",
                             std::nullopt)
                .status,
            404);
}

// A picked or cached document must not run as the page's own content.
TEST_F(LocalFilesTest, OnlyVideoFilesAreAdmittedAndOnlyAsVideoTypes) {
  // All six files hold the same markup, so the name alone decides: the extension must be a
  // video's, in either case, as clip.MP4 shows.
  const struct {
    const char* name;
    bool admitted;
  } picks[] = {{"page.html", false}, {"image.svg", false}, {"script.js", false}, {"no-extension", false},
               {"clip.MP4", true}, {"race.mkv", true}};
  for (const auto& p : picks) {
    const fs::path file = root.path / "picks" / p.name;
    write_file(file, "<script>parent.__QUORVEX__</script>");
    files.allow_picked(file);
    EXPECT_EQ(get(file).status, p.admitted ? 200 : 404) << p.name;
  }
  // A picked video name that links to a document is not admitted either.
  fs::create_symlink(root.path / "picks" / "page.html", root.path / "picks" / "linked.mp4");
  // The link is followed before the extension is checked, so page.html decides here, not
  // linked.mp4.
  files.allow_picked(root.path / "picks" / "linked.mp4");
  EXPECT_EQ(get(root.path / "picks" / "linked.mp4").status, 404);

  // Cache files aren't filtered by extension, so x.html gives 200, but as plain bytes that a
  // browser won't render as a document. An .mkv gets the same generic type.
  const struct {
    const char* name;
    const char* type;
  } served[] = {{"0123456789abcdef.mp4", "video/mp4"}, {"x.html", "application/octet-stream"},
                {"x.svg", "application/octet-stream"}, {"race.mkv", "application/octet-stream"}};
  for (const auto& c : served) {
    // Keeps the fixture's own .mp4 and writes only the files that don't exist yet.
    if (!fs::exists(cache / c.name)) write_file(cache / c.name, "<svg onload=alert(1)/>");
    auto r = get(cache / c.name);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(header(r, "Content-Type"), c.type) << c.name;
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(header(r, "Content-Security-Policy"), "sandbox; default-src 'none'") << c.name;
  }
  // Refusals carry the same protective headers as served files.
  auto refused = get(cache / "missing.html");
  EXPECT_EQ(header(refused, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(refused, "Content-Security-Policy"), "sandbox; default-src 'none'");
}

}  // namespace
}  // namespace qx::desktop
