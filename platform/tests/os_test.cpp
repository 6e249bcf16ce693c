/*
 * Checks the OS layer on a POSIX system: where data folders lie, how private folders are made and
 * how bad bytes in text are replaced. Folder lookups get an Environment built inside each test, so
 * the variables of the machine running them don't matter there. The private-folder test does touch
 * the disk, below temp_dir(), and removes what it made.
 */
#include "platform/os.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/utf8.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

TEST(Os, LocalAppDataFolderFollowsTheEnvironment) {
  struct Case {
    const char* local;  // nullptr: unset
    const char* xdg;
    const char* home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/la", "/xdg", "/home/u", fs::path("/la")},
      {"", "/xdg", "/home/u", fs::path("")},  // set but empty still wins
      {nullptr, "/xdg", "/home/u", fs::path("/xdg")},
      {nullptr, "relative", "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, nullptr, "/home/u", fs::path("/home/u/.local/share")},
      {nullptr, nullptr, "", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    Environment env;
    // A null entry skips set(), which keeps "unset" apart from "set to an empty string"; the
    // second row depends on that difference.
    if (c.local) env.set("LOCALAPPDATA", c.local);
    if (c.xdg) env.set("XDG_DATA_HOME", c.xdg);
    if (c.home) env.set("HOME", c.home);
    EXPECT_EQ(local_app_data_dir(env), c.expected)
        << (c.local ? c.local : "-") << " " << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(Os, DataFolderIsKelmoraQuorvexBelowIt) {
  EXPECT_EQ(data_dir(Environment().set("LOCALAPPDATA", "/la")), fs::path("/la/Kelmora/Quorvex"));
  EXPECT_EQ(data_dir(Environment().set("HOME", "/home/u")),
            fs::path("/home/u/.local/share/Kelmora/Quorvex"));
  // With no variables at all local_app_data_dir gives nullopt, but data_dir still returns a path,
  // relative to the working directory.
  EXPECT_EQ(data_dir(Environment()), fs::path(".local/share/Kelmora/Quorvex"));
}

TEST(Os, ExecutableFolderIsWhereThisTestWasBuilt) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir.has_value());
  // Both sides are made canonical so that symbolic links in either spelling don't matter.
  EXPECT_EQ(fs::canonical(*dir), fs::canonical(QX_TEST_BINARY_DIR));
}

TEST(Os, PackageManagerPlacesAreInsideLocalAppData) {
  Environment env;
  EXPECT_FALSE(package_manager_program(env).has_value());
  EXPECT_FALSE(package_manager_packages(env).has_value());
  env.set("LOCALAPPDATA", "/la");
  // Only the text of the path is compared; no such file has to exist under /la.
  EXPECT_EQ(package_manager_program(env), fs::path("/la/Microsoft/WindowsApps/winget"));
  EXPECT_EQ(package_manager_packages(env), fs::path("/la/Microsoft/WinGet/Packages"));
  EXPECT_FALSE(has_package_manager());
  EXPECT_EQ(executable_file_name("ffmpeg"), "ffmpeg");
}

TEST(Os, PrivateFoldersAreNewAndOwnerOnly) {
  auto a = make_private_dir(temp_dir(), "qx-os-test-");
  auto b = make_private_dir(temp_dir(), "qx-os-test-");
  ASSERT_TRUE(a.ok() && b.ok());
  // The same parent and prefix twice must still give two different folders.
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a->filename().string().rfind("qx-os-test-", 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(a.value());
  fs::remove(b.value());

  // The parent is not created on demand, so a missing one is an error.
  auto missing = make_private_dir(temp_dir() / "qx-no-such-parent-folder", "x-");
  EXPECT_FALSE(missing.ok());
}

TEST(Os, TextOfInvalidBytesIsReplaced) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},                   // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong: two
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  // In the overlong row C0 can never begin a sequence and AF is then a stray continuation byte,
  // hence two replacements. In the surrogate row A0 is out of range after ED, so ED, A0 and 80 are
  // each replaced.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
  EXPECT_EQ(path_text(fs::path("/tmp/a\xFF.mp4")), "/tmp/a\xEF\xBF\xBD.mp4");
}

}  // namespace
}  // namespace qx::platform
