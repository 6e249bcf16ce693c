/*
 * Builds the surroundings tests run in: temporary folders, stub scripts, environments and
 * generated videos, plus readers for decoded frames. A stub environment owns its folder and
 * everything below it, so the paths it hands out die with it. The real-tool environment and the
 * video generation are set up once per process, on first use, and shared by later callers.
 */
#include "host/tests/test_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/os.h"
#include "platform/process.h"

namespace qx::host::test {

TempFolder::TempFolder() : path(platform::make_private_dir(platform::temp_dir(), "qx-test-").value()) {}

// The error-code overloads keep file system failures from throwing out of the destructor.
TempFolder::~TempFolder() {
  std::error_code ec;
  // A test may leave a folder unwritable; make it removable again.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code e;
    // Rights are added while the iterator stands on the folder, before the next increment tries to
    // enter it.
    if (it->is_directory(e)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e);
  }
  fs::remove_all(path, ec);
}

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void write_script(const fs::path& file, const std::string& body) {
  // The file is closed when this call returns, which matters because Linux refuses to execute a
  // file still open for writing.
  write_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The paths derive from the root, which must therefore stay declared before them in the struct.
StubEnv::StubEnv()
    : path_dir(root.path / "path"), local(root.path / "local"), exe(root.path / "exe") {
  fs::create_directories(path_dir);
  fs::create_directories(local);
  fs::create_directories(exe);
  env.vars.set("PATH", path_dir.string()).set("LOCALAPPDATA", local.string()).set("HOME", root.path.string());
}

fs::path StubEnv::data_bin() const { return local / "Kelmora" / "Quorvex" / "bin"; }

const HostEnv& real_tools() {
  static TempFolder* data = new TempFolder();  // lives as long as the process
  static const HostEnv env = [] {
    HostEnv e;
    e.vars = platform::Environment::current();
    e.vars.set("LOCALAPPDATA", data->path.string());
    return e;
  }();
  return env;
}

fs::path video(const std::string& file) {
  // A failed run is reported once, in the test that asked first. The path is returned anyway, so
  // later tests fail on the file itself.
  static const bool made = [] {
    auto r = platform::capture({"bash", {QX_MAKE_VIDEOS, QX_TEST_VIDEO_DIR}});
    if (!r.ok() || !r->status.success()) {
      ADD_FAILURE() << "making the test videos failed: " << (r.ok() ? r->err : r.error().message);
      return false;
    }
    return true;
  }();
  (void)made;
  return fs::path(QX_TEST_VIDEO_DIR) / file;
}

std::string probe_streams(const fs::path& file, const std::string& entries) {
  auto r = platform::capture(
      {"ffprobe", {"-v", "error", "-show_entries", "stream=" + entries, "-of", "csv=p=0", file.string()}});
  return r.ok() && r->status.success() ? r->out : "(ffprobe failed)";
}

// Eight vertical stripes hold the bits, lowest at the left, and each is sampled at its centre on
// the middle row. At width 64 the columns are 4, 12, up to 60; red above 128 in the first and
// third stripes alone gives 1 + 4 = 5. An empty frame gives -1.
int frame_index(const RgbaFrame& frame) {
  if (frame.width == 0 || frame.height == 0) return -1;
  const uint32_t row = frame.height / 2;
  int n = 0;
  for (int s = 0; s < 8; ++s) {
    uint32_t x = static_cast<uint32_t>((s * 2 + 1) * frame.width / 16);
    uint8_t r = frame.pixels[(static_cast<size_t>(row) * frame.width + x) * 4];
    if (r > 128) n |= 1 << s;
  }
  return n;
}

// A running child makes the call return 0 and a finished one its pid. Finding a finished child
// also reaps it, so a repeated call can answer differently.
bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

std::vector<RgbaFrame> scan_all(const fs::path& file, const VideoInfo& info, double from, double to,
                                const HostEnv& env) {
  std::vector<RgbaFrame> frames;
  auto n = stream_frames(
      file, info, from, to, [&](const RgbaFrame& f, size_t) { frames.push_back(f); }, env);
  EXPECT_TRUE(n.ok()) << n.error();
  return frames;
}

}  // namespace qx::host::test
