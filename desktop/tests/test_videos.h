// The generated test videos and a look at a file through ffprobe, from the
// shared test support.
#pragma once

#include <filesystem>
#include <string>

#include "host/tests/test_support.h"

namespace qx::desktop::test {

inline std::filesystem::path test_video(const std::string& file) { return host::test::video(file); }
using host::test::probe_streams;

}  // namespace qx::desktop::test
