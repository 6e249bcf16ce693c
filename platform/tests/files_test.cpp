// The atomic replace and the private folders on real files in a private
// temporary folder.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os.h"

namespace qx::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new folder. The destructor passes an error_code so that a failed clean-up
// does not throw.
struct Folder {
  fs::path path = make_private_dir(temp_dir(), "qx-files-").value();
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next step reads it.
void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
// Counts direct entries only, without going into subfolders.
size_t entries(const fs::path& dir) {
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

// A tool copied into place keeps its executable bits; a later copy replaces
// the old one whole.
TEST(Files, ACopyReplacesTheTargetWithTheSourcesMode) {
  Folder f;
  const fs::path tool = f.path / "ffmpeg-new", target = f.path / "ffmpeg";
  put(tool, "#!/bin/sh\n");
  fs::permissions(tool, fs::perms(0755));
  ASSERT_TRUE(replace_with_copy(target, tool));
  EXPECT_EQ(text_of(target), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0755));

  // Rewriting the source in place keeps its mode and leaves the earlier copy alone, so the new
  // text can reach the target only through the second call.
  put(tool, "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(replace_with_copy(target, tool));
  EXPECT_EQ(text_of(target), "#!/bin/sh\nexit 0\n");

  // A missing source must fail before the target is touched: the old text stays, and the folder
  // holds just the tool and its copy.
  auto missing = replace_with_copy(target, f.path / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error.code, ENOENT);
  EXPECT_EQ(text_of(target), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(entries(f.path), 2u) << "no temporary file stays";
}

TEST(Files, PrivateFoldersAreMadeOnlyWhereMissing) {
  Folder f;
  // A mode other than 0700, so a call that wrongly tightened the existing folder would show.
  fs::permissions(f.path, fs::perms(0751));
  ASSERT_TRUE(create_private_folders(f.path / "a" / "b").ok());
  EXPECT_EQ(fs::status(f.path).permissions(), fs::perms(0751));
  EXPECT_EQ(fs::status(f.path / "a").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(f.path / "a" / "b").permissions(), fs::perms(0700));
  ASSERT_TRUE(create_private_folders(f.path / "a" / "b").ok()) << "an existing folder is no error";

  // A regular file in the middle of the path cannot hold a folder, and the system's own code for
  // that must come through.
  put(f.path / "file", "");
  auto blocked = create_private_folders(f.path / "file" / "c");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().code, ENOTDIR);
}

// Text files: the bytes when they are UTF-8, else why not.
TEST(Files, ATextFileIsReadOnlyWhenItIsUtf8) {
  Folder f;
  put(f.path / "ok", "赛道 a\n");
  // E9 opens a three-byte UTF-8 sequence, but the text ends there, so it is invalid.
  put(f.path / "latin1", "caf\xE9");
  put(f.path / "empty", "");
  EXPECT_EQ(read_text_file(f.path / "ok").value(), "赛道 a\n");
  // An empty file is a success with empty text, distinct from the missing file below.
  EXPECT_EQ(read_text_file(f.path / "empty").value(), "");
  EXPECT_EQ(read_text_file(f.path / "latin1").error(), "文件内容不是有效的 UTF-8 文本");
  auto missing = read_text_file(f.path / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), sys_error(ENOENT).message);
  // A folder is not readable as text and must give an error, not an empty string.
  EXPECT_FALSE(read_text_file(f.path));
}

}  // namespace
}  // namespace qx::platform
