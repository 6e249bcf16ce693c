// The Windows forms of processes, the OS layer and files, with a Windows
// child (built beside the tests) as the tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "platform/os.h"
#include "platform/process.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Builds a command for the test child with the remaining Command fields at their defaults. The
// first argument selects the child's mode.
Command child(std::vector<std::string> args) { return Command{QX_TEST_CHILD, std::move(args)}; }

TEST(WindowsProcess, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args = {"plain", "", "two words", R"(C:\dir\)", R"(C:\a b\)", R"(say "hi")",
                                         R"(\")", R"(a\\"b)", "\"\"", "中文 路径", "--track=赛道"};
  std::vector<std::string> cmd = {"echo"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  auto r = capture(child(cmd));
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::string expected;
  // The child prints each argument in brackets, so an empty one is still visible as [].
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(r->out, expected);
  EXPECT_TRUE(r->status.success());
}

TEST(WindowsProcess, BothPipesAreDrainedTogether) {
  // The child writes whole chunks of 4096 bytes to each stream in turn; 4194304 is exactly 1024
  // chunks, so the sizes come out even.
  auto r = capture(child({"both", "4194304"}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->out.size(), 4194304u);
  EXPECT_EQ(r->err.size(), 4194304u);

  // Reading standard output alone must keep the error pipe moving too.
  Command cmd = child({"both", "1048576"});
  cmd.err = Stdio::pipe;
  auto started = Child::start(cmd);
  ASSERT_TRUE(started.ok());
  Child c = std::move(started.value());
  size_t total = 0;
  char buf[8192];
  for (;;) {
    auto n = c.read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    // A read of 0 bytes is the end of standard output, which comes once the child has closed it.
    if (n.value() == 0) break;
    total += n.value();
  }
  auto status = c.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(total, 1048576u);
  EXPECT_EQ(c.error_output().size(), 1048576u);
}

TEST(WindowsProcess, ExitCodesAndStartFailures) {
  auto seven = run({QX_TEST_CHILD, {"exit", "7"}, nullptr, Stdio::null, Stdio::null});
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven->code, 7);
  auto missing = run({"C:\\no\\such\\tool.exe", {}, nullptr, Stdio::null, Stdio::null});
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().message.empty());
  // Only PATH is replaced in the copy, so the lookup has just one folder from it to search, and
  // that one holds no such tool.
  Environment empty_path = Environment::current().set("PATH", "C:\\nowhere");
  EXPECT_FALSE(resolve_program("qx_no_such_tool", &empty_path).ok());
}

TEST(WindowsProcess, TheChildGetsTheGivenEnvironment) {
  Environment env = Environment::current().set("QX_VALUE", "值 value");
  Command cmd = child({"env", "QX_VALUE"});
  cmd.env = &env;
  auto r = capture(cmd);
  ASSERT_TRUE(r.ok());
  // The child reads the variable as UTF-16 and prints it as UTF-8 without a newline, so an exact
  // match covers the conversion in both directions.
  EXPECT_EQ(r->out, "值 value");
  // Names are matched without regard to case, as Windows does.
  EXPECT_EQ(env.get("qx_value"), "值 value");
}

TEST(WindowsProcess, StopReadingEarlyEndsTheChild) {
  long pid = -1;
  {
    auto started = Child::start(child({"forever"}));
    ASSERT_TRUE(started.ok());
    Child c = std::move(started.value());
    char buf[4096];
    // One successful read shows that the child was running and writing before it is dropped.
    ASSERT_TRUE(c.read(buf, sizeof buf).ok());
    // The pid must be saved before the block ends, since destroying c is what should end the
    // child.
    pid = c.pid();
  }
  // No handle means that the process object is already gone, which also counts as ended.
  // SYNCHRONIZE is the access right needed for waiting.
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process) {
    // A timeout of 0 only polls: WAIT_OBJECT_0 means the process has exited, while a running one
    // would give WAIT_TIMEOUT.
    EXPECT_EQ(::WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    ::CloseHandle(process);
  }
}

TEST(WindowsOs, DataFolderFollowsLocalAppDataThenTheProfile) {
  struct Case {
    const char* local;
    const char* profile;
    const char* home;
    fs::path expected;
  } cases[] = {
      {"C:\\L", "C:\\U", "C:\\H", fs::path("C:\\L\\Kelmora\\Quorvex")},
      {"", "C:\\U", nullptr, fs::path("Kelmora\\Quorvex")},  // set but empty still wins
      {nullptr, "C:\\U", "C:\\H", fs::path("C:\\U\\AppData\\Local\\Kelmora\\Quorvex")},
      {nullptr, nullptr, "C:\\H", fs::path("C:\\H\\AppData\\Local\\Kelmora\\Quorvex")},
      {nullptr, nullptr, nullptr, fs::path("AppData\\Local\\Kelmora\\Quorvex")},
  };
  for (const auto& c : cases) {
    Environment env;
    if (c.local) env.set("LOCALAPPDATA", c.local);
    if (c.profile) env.set("USERPROFILE", c.profile);
    if (c.home) env.set("HOME", c.home);
    // Normalising both sides puts the separators into one form, so the test doesn't depend on
    // which slash data_dir joins with.
    EXPECT_EQ(data_dir(env).lexically_normal(), c.expected.lexically_normal()) << path_text(data_dir(env));
  }
  EXPECT_EQ(executable_file_name("ffmpeg"), "ffmpeg.exe");
  EXPECT_TRUE(has_package_manager());
  Environment env;
  env.set("LOCALAPPDATA", "C:\\L");
  EXPECT_EQ(package_manager_program(env), fs::path("C:\\L\\Microsoft\\WindowsApps\\winget.exe"));
}

TEST(WindowsOs, ExecutableFolderAndTextOfPaths) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir.has_value());
  std::error_code ec;
  // equivalent compares the folders themselves and not their spelling, so differences in case
  // don't matter. With ec a failed lookup gives false instead of an exception.
  EXPECT_TRUE(fs::equivalent(*dir, fs::path(QX_TEST_BINARY_DIR), ec)) << path_text(*dir);
  EXPECT_EQ(path_text(path_from_text("C:\\赛道\\a.race")), "C:\\赛道\\a.race");
  // A high surrogate with no partner is legal in a Windows file name but has no UTF-8 form, so it
  // becomes U+FFFD.
  EXPECT_EQ(path_text(fs::path(std::wstring{L'a', static_cast<wchar_t>(0xD800)})), "a\xEF\xBF\xBD");
}

TEST(WindowsFiles, ReplaceRenameAndAppendWithChineseNames) {
  auto made = make_private_dir(temp_dir(), "qx-files-");
  ASSERT_TRUE(made.ok()) << made.error().message;
  const fs::path dir = made.value();
  // path_from_text is needed because a path built from a narrow string would be read in the active
  // code page, not as UTF-8.
  const fs::path target = dir / path_from_text("赛道.race");
  ASSERT_TRUE(replace_file(target, "one").ok);
  ASSERT_TRUE(replace_file(target, "two\n").ok);
  EXPECT_EQ(read_file(target).value(), "two\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no temporary left

  const fs::path other = dir / "other";
  ASSERT_TRUE(write_file(other, "x", WriteMode::replace, true).ok());
  // Both files exist, so the rename must refuse and leave the target's text alone. The failing
  // create_new_file below shows that the source also stayed in place.
  EXPECT_FALSE(rename_no_replace(other, target).ok());
  EXPECT_EQ(read_file(target).value(), "two\n");
  EXPECT_FALSE(create_new_file(other).ok());
  EXPECT_TRUE(append_existing(other, "yz").ok);
  EXPECT_EQ(read_file(other).value(), "xyz");
  // A missing file is not created; the result marks the opening step as the one that failed.
  EXPECT_TRUE(append_existing(dir / "missing", "a").opening);

  // The destination comes first and the source second.
  auto copy = replace_with_copy(dir / "copy", other);
  EXPECT_TRUE(copy.ok);
  auto opened = ReadFile::open(dir / "copy");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->size(), 3u);
  // Offset 1 and length 2 of "xyz".
  EXPECT_EQ(opened->read_at(1, 2).value(), "yz");

  ASSERT_TRUE(create_private_folders(dir / "a" / "b").ok());
  EXPECT_TRUE(file_exists(dir / "a" / "b").value());
  // A missing parent folder is still a plain "no", not an error.
  EXPECT_FALSE(file_exists(dir / "none" / "x").value());
  // other is a regular file, so no folder can be made below it.
  EXPECT_FALSE(create_private_folders(other / "sub").ok());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace qx::platform
