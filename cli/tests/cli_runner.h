// Runs the real qx-cli binary in a sandbox: a private temporary folder holding
// a copy of the fixture tracks, its own home and local application-data
// folders, TZ=UTC and nothing else of this process's environment but PATH.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/process.h"

namespace qx::testing {

struct CliRun {
  int code = -1;  // exit status; -1 when the program could not run or was killed
  std::string out, err;
};

// A finished run as a CliRun; a start failure leaves code -1 and its reason in err.
CliRun run_of(const platform::SysResult<platform::Captured>& r);

struct RunOptions {
  bool tracks_env = true;                    // QX_TRACKS_DIR set to the sandbox's tracks folder
  std::optional<std::filesystem::path> cwd;  // the sandbox root when unset
  std::map<std::string, std::string> env;    // extra variables
};

class CliSandbox {
 public:
  CliSandbox();
  ~CliSandbox();
  CliSandbox(const CliSandbox&) = delete;
  CliSandbox& operator=(const CliSandbox&) = delete;

  std::filesystem::path root, tracks, home, local;
  // DataDir as qx-cli computes it with LOCALAPPDATA set to `local`.
  std::filesystem::path data_dir() const { return local / "Kelmora" / "Quorvex"; }
  std::filesystem::path track(const std::string& file) const { return tracks / platform::path_from_text(file); }

  CliRun run(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // The sandbox root replaced by "<ROOT>", so reports can be compared with goldens.
  std::string normalized(const std::string& text) const;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
// Sets the modification time to `seconds` after 1970.
void set_mtime(const std::filesystem::path& path, int64_t seconds);

// Compares with golden/<name>; QX_UPDATE_GOLDEN=1 rewrites the file instead.
void expect_golden(const std::string& name, const std::string& actual);

}  // namespace qx::testing
