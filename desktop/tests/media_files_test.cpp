// The files the media element may play: registered only as the local-file
// route would serve them, one random id per resolved file.
#include <gtest/gtest.h>

#include "desktop/webext/media_protocol.h"
#include "desktop/webview/media_files.h"
#include "desktop/tests/test_support.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_file;

TEST(MediaFilesTest, RegistersOnlyPlayableFilesUnderOneIdEach) {
  TempFolder root;
  const fs::path cache = root.path / "cache";
  write_file(cache / "0123456789abcdef.mp4", "cached");
  write_file(root.path / "picked.mp4", "picked");
  write_file(root.path / "other.mp4", "other");
  write_file(root.path / "line\nbreak.mp4", "odd name");
  // The link sits inside the cache folder but leads to other.mp4 outside it, so a check of the
  // unresolved path alone would let it through.
  fs::create_symlink(root.path / "other.mp4", cache / "link.mp4");
  LocalFiles allowed(cache);
  allowed.allow_picked(root.path / "picked.mp4");
  // This file is picked too, so its refusal below has to come from the newline in its name and not
  // from a missing permission.
  allowed.allow_picked(root.path / "line\nbreak.mp4");
  MediaFiles media;

  const std::string cached = (cache / "0123456789abcdef.mp4").string();
  // The embedded NUL matters because a C file call stops reading there and would see the valid
  // cached path. The relative path and the missing file test the spelling and the existence of a
  // file in the cache.
  for (const std::string& refused :
       {std::string(), (root.path / "other.mp4").string(), (cache / "link.mp4").string(),
        (cache / ".." / "other.mp4").string(), std::string("cache/0123456789abcdef.mp4"), cached + '\0',
        cached + "\n", (root.path / "line\nbreak.mp4").string(), (cache / "missing.mp4").string()}) {
    EXPECT_FALSE(media.register_file(allowed, refused)) << refused;
  }
  auto first = media.register_file(allowed, cached);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->path, fs::canonical(cached).string());
  EXPECT_EQ(media::id_of_url(media_url(*first)), first->id);
  // A detour through ".." resolves to the same canonical file, so the id must follow the resolved
  // file and not the text of the request.
  auto again = media.register_file(allowed, (cache / ".." / "cache" / "0123456789abcdef.mp4").string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id) << "the same file keeps its id";
  auto picked = media.register_file(allowed, (root.path / "picked.mp4").string());
  ASSERT_TRUE(picked);
  EXPECT_NE(picked->id, first->id);
  // Two entries for three successful calls: the repeat added none, and the refused paths left
  // nothing behind.
  EXPECT_EQ(media.entries().size(), 2u);
}

TEST(MediaFilesTest, ReadsOnlyWellFormedUrls) {
  const std::string id(32, 'a');
  EXPECT_EQ(media::id_of_url("quorvex-media://localhost/" + id), id);
  const std::string prefix = "quorvex-media://localhost/";
  // The lengths 31 and 33 sit on either side of the accepted 32. "../" plus 29 letters is again 32
  // characters, so that case fails on its characters and not on its length.
  for (const std::string& bad : {prefix + std::string(31, 'a'), prefix + id + "0", prefix + std::string(32, 'A'),
                                 "quorvex-media://other/" + id, "quorvex://localhost/" + id,
                                 prefix + "../" + std::string(29, 'a')}) {
    EXPECT_TRUE(media::id_of_url(bad).empty()) << bad;
  }
}

}  // namespace
}  // namespace qx::desktop
