/*
 * Builds a throwaway folder tree, starts the real binary inside it through env, and turns the
 * captured process result into a CliRun. The sandbox constructor copies the fixtures and then
 * fixes their modification times, so the tree is complete before a run; the destructor deletes it.
 * The program finds the tree only through its working folder and the variables that run sets.
 * Reports contain the random root path, so they go through normalized before they are compared
 * with a golden file.
 */
#include "cli/tests/cli_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os.h"
#include "platform/process.h"

namespace qx::testing {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored, which the "file unchanged" checks depend on. A file that
// cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void set_mtime(const fs::path& path, int64_t seconds) {
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  // The file clock may count from another epoch than the system clock, so the time is converted
  // rather than copied.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

CliSandbox::CliSandbox() {
  auto dir = platform::make_private_dir(platform::temp_dir(), "qx-cli-test-");
  // A fatal assertion cannot be used in a constructor. The failure is recorded and construction
  // goes on with a fallback root, so the paths are still set.
  if (!dir.ok()) ADD_FAILURE() << "no temporary folder: " << dir.error().message;
  root = dir.ok() ? dir.value() : fs::temp_directory_path() / "qx-cli-test-fallback";
  tracks = root / "tracks";
  home = root / "home";
  local = root / "local";
  fs::create_directories(tracks);
  fs::create_directories(home);
  fs::create_directories(local);
  for (const auto& entry : fs::directory_iterator(fs::path(QX_CLI_FIXTURES) / "tracks"))
    fs::copy_file(entry.path(), tracks / entry.path().filename());
  // A fixed listing order, newest first: 室内6门, 室内8门, long, Old, damaged.
  const std::pair<const char*, int64_t> times[] = {{"室内6门.race", 1734567890}, {"室内8门.race", 1734000000},
                                                   {"long.race", 1700000000},     {"Old.TRACK.JSON", 1600000000},
                                                   {"damaged.race", 1500000000},  {"notes.txt", 1400000000}};
  // This must follow the copying, which creates new files with times of their own.
  for (const auto& [name, t] : times) set_mtime(tracks / platform::path_from_text(name), t);
}

CliSandbox::~CliSandbox() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root, ec);
}

CliRun run_of(const platform::SysResult<platform::Captured>& r) {
  CliRun out;
  if (!r.ok()) {
    out.err = r.error().message;
    return out;
  }
  out.code = r->status.code.value_or(-1);
  out.out = r->out;
  out.err = r->err;
  return out;
}

CliRun CliSandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
  platform::Environment env;
  if (const char* path = std::getenv("PATH")) env.set("PATH", path);
  env.set("HOME", home.string());
  env.set("LOCALAPPDATA", local.string());
  env.set("XDG_DATA_HOME", (root / "xdg").string());
  env.set("TZ", "UTC");
  if (options.tracks_env) env.set("QX_TRACKS_DIR", tracks.string());
  // Extra variables are set last, so a test can replace one of the values above.
  for (const auto& [k, v] : options.env) env.set(k, v);

  // env -C runs the program in the given folder without a shell.
  platform::Command cmd;
  cmd.program = "/usr/bin/env";
  cmd.args = {"-C", options.cwd.value_or(root).string(), QX_CLI_PATH};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.env = &env;
  cmd.err = platform::Stdio::pipe;
  return run_of(platform::capture(cmd));
}

std::string CliSandbox::normalized(const std::string& text) const {
  std::string out = text;
  const std::string from = root.string();
  // The search resumes where the replacement was put, so later occurrences are replaced too.
  for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at))
    out.replace(at, from.size(), "<ROOT>");
  return out;
}

void expect_golden(const std::string& name, const std::string& actual) {
  const fs::path file = fs::path(QX_CLI_FIXTURES).parent_path() / "golden" / name;
  // Only the value "1" rewrites. The function then returns before comparing, so such a run says
  // nothing about the output being right.
  if (const char* update = std::getenv("QX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    write_file(file, actual);
    return;
  }
  // ASSERT leaves only this function; the calling test carries on after a missing golden.
  ASSERT_TRUE(fs::exists(file)) << "missing golden " << file;
  EXPECT_EQ(read_file(file), actual) << "golden " << name;
}

}  // namespace qx::testing
