/*
 * Runs real POSIX tools through capture, run and Child to check argument passing, pipe draining,
 * exit results, cleanup and program lookup. capture collects both streams in one call, while
 * Child::start leaves the reading and waiting to the test. Several tests end by asking the kernel
 * whether any child is left, so a child leaked by an earlier test in the same process would make
 * them fail too.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/os.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// A fresh private folder for one test, removed afterwards.
struct TempFolder {
  fs::path path;
  TempFolder() : path(make_private_dir(temp_dir(), "qx-platform-test-").value()) {}
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write_script(const fs::path& file, const std::string& body) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement; a
  // script still open for writing could not be executed.
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

// No child of this process is left, running or unreaped.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(Process, ArgumentsReachTheToolUnchangedWithoutAShell) {
  // printf repeats its format for every argument, so each one ends in a bar and the empty one
  // shows up as two bars in a row.
  auto r = capture({"printf", {"%s|", "a b", "$HOME", "*", "; rm -rf x", "", "\"q\""}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out, "a b|$HOME|*|; rm -rf x||\"q\"|");
}

TEST(Process, StandardInputIsTheNullDevice) {
  // cat would wait forever on an inherited terminal or pipe.
  auto r = capture({"cat", {}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(r->out, "");
}

TEST(Process, BothPipesAreDrainedTogether) {
  // Far more than a pipe buffer on each stream, the error stream first: a
  // reader that waited on standard output alone would block forever.
  const std::string script = "head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; echo tail >&2";
  auto r = capture({"sh", {"-c", script}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 2000000u);
  // 3000000 zero bytes plus the five of "tail" and its newline.
  EXPECT_EQ(r->err.size(), 3000005u);

  Command cmd{"sh", {"-c", script}};
  cmd.err = Stdio::pipe;
  auto child = Child::start(cmd);
  ASSERT_TRUE(child.ok());
  std::vector<char> buf(1 << 20);
  size_t total = 0;
  // The guard bounds the loop should read never report 0, which marks the end of the output.
  for (int guard = 0; guard < 100000; ++guard) {
    auto n = child->read(buf.data(), buf.size());
    ASSERT_TRUE(n.ok());
    if (n.value() == 0) break;
    total += n.value();
  }
  EXPECT_EQ(total, 2000000u);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
  // The loop read only standard output; the error bytes were gathered along the way and are
  // available after wait().
  EXPECT_EQ(child->error_output().size(), 3000005u);
}

TEST(Process, ExitCodesAndSignals) {
  auto seven = run({"sh", {"-c", "exit 7"}, nullptr, Stdio::null, Stdio::null});
  ASSERT_TRUE(seven.ok());
  EXPECT_EQ(seven->code, 7);
  EXPECT_FALSE(seven->success());

  auto killed = run({"sh", {"-c", "kill -9 $$"}, nullptr, Stdio::null, Stdio::null});
  ASSERT_TRUE(killed.ok());
  // A child ended by a signal has no exit code at all, rather than a made-up one.
  EXPECT_FALSE(killed->code.has_value());
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(Process, StopReadingEarlyEndsAndReapsTheTool) {
  long pid = -1;
  {
    // `yes` never ends by itself.
    auto child = Child::start({"yes", {}});
    ASSERT_TRUE(child.ok());
    // The pid is copied out because the Child is destroyed at the end of this block, and that is
    // what must end the tool.
    pid = child->pid();
    char buf[100];
    auto n = child->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    EXPECT_GT(n.value(), 0u);
  }
  // Signal 0 only tests whether the process exists. It would still succeed for an unreaped zombie,
  // so -1 shows that the child was reaped as well as ended.
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
  EXPECT_TRUE(no_children_left());

  // Ending a child that already exited is fine.
  auto child = Child::start({"true", {}});
  ASSERT_TRUE(child.ok());
  char buf[8];
  while (child->read(buf, sizeof buf).value() > 0) {
  }
  child->kill();
  // The Child is still in scope here, so kill() itself must have reaped it.
  EXPECT_TRUE(no_children_left());
}

TEST(Process, StartFailuresCarryTheSystemReason) {
  TempFolder dir;
  // A newly written file has no execute permission, which gives EACCES instead of ENOENT.
  fs::path plain = dir.path / "not-executable";
  std::ofstream(plain) << "data";

  struct Case {
    std::string program;
    int code;
  } cases[] = {
      {"qx-no-such-tool-anywhere", ENOENT},
      {(dir.path / "missing").string(), ENOENT},
      {plain.string(), EACCES},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    auto child = Child::start({c.program, {}});
    // The failure must come from start() itself, not later as an exit code of the child.
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_EQ(child.error().code, c.code) << c.program;
    EXPECT_FALSE(child.error().message.empty());
  }
  EXPECT_TRUE(no_children_left());
}

TEST(Process, BareNamesAreFoundOnTheGivenEnvironmentsPath) {
  TempFolder dir;
  // echo is built into the shell, so the stub works although the PATH it is given lists no system
  // folders.
  write_script(dir.path / "qx-stub-tool", "echo \"stub:$QX_MARK:$1\"");
  Environment env;
  // The first entry doesn't exist, so the search has to go on to the second.
  env.set("PATH", "/nonexistent:" + dir.path.string()).set("QX_MARK", "m1");

  Command cmd{"qx-stub-tool", {"arg"}};
  // The command holds only a pointer, so env must outlive its use.
  cmd.env = &env;
  auto r = capture(cmd);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->out, "stub:m1:arg\n");

  // This process's own PATH does not hold the stub.
  auto own = capture({"qx-stub-tool", {}});
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().code, ENOENT);

  auto resolved = resolve_program("qx-stub-tool", &env);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved.value(), (dir.path / "qx-stub-tool").string());
}

}  // namespace
}  // namespace qx::platform
