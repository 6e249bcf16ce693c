// The generated test videos (tools/testvideo/make_videos.sh), made once per
// build folder with the real ffmpeg, and a look at a file through ffprobe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace qx::desktop::test {

inline std::filesystem::path test_video(const std::string& file) {
  static const bool made = [] {
    auto r = platform::capture({"bash", {QX_MAKE_VIDEOS, QX_TEST_VIDEO_DIR}});
    if (!r.ok() || !r->status.success()) {
      ADD_FAILURE() << "making the test videos failed: " << (r.ok() ? r->err : r.error().message);
      return false;
    }
    return true;
  }();
  (void)made;
  return std::filesystem::path(QX_TEST_VIDEO_DIR) / file;
}

// ffprobe's "csv=p=0" answer for the entries of every stream, one per line.
inline std::string probe_streams(const std::filesystem::path& file, const std::string& entries) {
  auto r = platform::capture(
      {"ffprobe", {"-v", "error", "-show_entries", "stream=" + entries, "-of", "csv=p=0", file.string()}});
  return r.ok() && r->status.success() ? r->out : "(ffprobe failed)";
}

}  // namespace qx::desktop::test
