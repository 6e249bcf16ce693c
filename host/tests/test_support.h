// The one home of the helpers the native tests share: private temp folders,
// files and stub tools, environments that do not depend on the machine, and
// the generated test videos (made once per build folder). The desktop tests
// add their own on top (desktop/tests/test_support.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/decode.h"
#include "host/host_env.h"

namespace qx::host::test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it afterwards.
struct TempFolder {
  fs::path path;
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// Writes the bytes, creating the folders above.
void write_file(const fs::path& file, const std::string& bytes);
// Writes an executable /bin/sh script.
void write_script(const fs::path& file, const std::string& body);
std::string read_text(const fs::path& file);

// An environment of its own: PATH, LOCALAPPDATA and HOME inside `root`, no
// executable folder, no package manager. Stubs go into `path_dir`.
struct StubEnv {
  TempFolder root;
  fs::path path_dir;  // the only PATH entry: stubs use shell built-ins and absolute paths
  fs::path local;     // LOCALAPPDATA
  fs::path exe;       // a folder for the executable, used when env.exe_dir is set
  HostEnv env;
  StubEnv();
  fs::path data_bin() const;  // LOCALAPPDATA/Kelmora/Quorvex/bin
};

// An environment for the real ffmpeg and ffprobe from the system's PATH,
// with a data folder of its own so no installed copy is picked up.
const HostEnv& real_tools();

// The generated test video of that file name (made on first use).
fs::path video(const std::string& file);
// ffprobe's "csv=p=0" answer for the entries of every stream, one per line.
std::string probe_streams(const fs::path& file, const std::string& entries);

// The frame number an "index" picture carries in its stripes.
int frame_index(const RgbaFrame& frame);

// Whether this process has no child left, running or unreaped.
bool no_children_left();

// Every frame of a stream_frames scan.
std::vector<RgbaFrame> scan_all(const fs::path& file, const VideoInfo& info, double from, double to,
                                const HostEnv& env);

}  // namespace qx::host::test
