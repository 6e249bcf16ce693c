// The generated test videos and a look at a file through ffprobe, from the
// shared test support.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/tests/test_support.h"
#include "platform/process.h"

namespace qx::desktop::test {

inline std::filesystem::path test_video(const std::string& file) { return host::test::video(file); }
using host::test::probe_streams;

// Runs ffmpeg quietly with these arguments; true when it succeeded.
inline bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto r = platform::capture({"ffmpeg", all});
  return r.ok() && r->status.success();
}

}  // namespace qx::desktop::test
