// Track resolution called directly with an explicit folder; the environment
// cases (QX_TRACKS_DIR, the data folder) run through the binary in commands_test.
#include <gtest/gtest.h>

#include "cli/tests/cli_runner.h"
#include "cli/track_resolve.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testing::CliSandbox;
using testing::set_mtime;
using testing::write_file;

std::string resolved(const std::string& arg, const fs::path& dir) {
  Result<std::string> r = resolve_track_path(arg, std::optional<std::string>(dir.string()));
  return r.ok() ? "= " + fs::path(*r).filename().string() : r.error();
}

TEST(TrackFileStem, CutsEitherExtensionKeepingCase) {
  const std::pair<std::string, std::string> cases[] = {
      {"室内6门.race", "室内6门"}, {"Old.TRACK.JSON", "Old"}, {"a.RaCe", "a"},
      {"x.json", "x.json"},         {".race", ""},             {"b.track.json.race", "b.track.json"},
      {"trac\u212A.race", "trac\u212A"},  // a Kelvin sign before the extension stays
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(track_file_stem(name), stem) << name;
}

TEST(ListTrackFiles, NewestFirstSkippingOtherEntries) {
  CliSandbox box;
  fs::create_directory(box.tracks / "folder.race");
  fs::create_symlink(box.track("室内8门.race"), box.tracks / "link.race");
  std::vector<TrackFileEntry> files = list_track_files(box.tracks);
  std::vector<std::string> stems;
  for (const TrackFileEntry& f : files) stems.push_back(f.stem);
  EXPECT_EQ(stems, (std::vector<std::string>{"室内6门", "室内8门", "long", "Old", "damaged"}));
  EXPECT_EQ(files[0].modified, 1734567890000.0);
  EXPECT_EQ(files[0].size, fs::file_size(box.track("室内6门.race")));
  EXPECT_EQ(files[0].path, box.track("室内6门.race").string());
  EXPECT_TRUE(list_track_files(box.root / "missing").empty());
}

TEST(ResolveTrackPath, NamesStemsAndMessages) {
  CliSandbox box;
  const fs::path d = box.tracks;
  const std::string dir = d.string();
  const std::pair<std::string, std::string> cases[] = {
      {"室内6门.race", "= 室内6门.race"},
      {"室内6门", "= 室内6门.race"},
      {"  室内6门  ", "= 室内6门.race"},
      {"old", "= Old.TRACK.JSON"},       // stem equality ignores case
      {"ON", "= long.race"},             // the one stem that contains it
      {(d / "室内8门").string(), "= 室内8门.race"},  // a path gets the extension tried
      {"室内", "在 " + dir + " 里找不到赛道「室内」。现有：室内6门、室内8门"},
      {"zzz", "在 " + dir + " 里找不到赛道「zzz」。现有：室内6门、室内8门、long、Old、damaged"},
      {"", "请给出赛道文件名（可用 qx-cli list 查看 " + dir + " 里的赛道）"},
      {"   ", "请给出赛道文件名（可用 qx-cli list 查看 " + dir + " 里的赛道）"},
      {(d / "nope" / "x").string(), "找不到赛道文件：" + (d / "nope" / "x").string()},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(resolved(arg, d), want) << "arg " << arg;

  // The same file name as the folder but under a path is never searched for in the folder.
  EXPECT_EQ(resolved("sub/室内6门", d).rfind("找不到赛道文件：/", 0), 0u);

  fs::create_directory(box.root / "empty");
  EXPECT_EQ(resolved("x", box.root / "empty"),
            "在 " + (box.root / "empty").string() + " 里找不到赛道「x」（目录里没有任何 .race 文件）");
}

TEST(ResolveTrackPath, ListsAtMostTwelveStems) {
  CliSandbox box;
  const fs::path d = box.root / "many";
  fs::create_directory(d);
  for (int i = 0; i < 14; ++i) {
    fs::path f = d / ("赛道" + std::to_string(100 + i) + ".race");
    write_file(f, "{}");
    set_mtime(f, 1700000000 + i);
  }
  // Newest first: 赛道113 … 赛道102; 赛道101 and 赛道100 are left out.
  std::string want = "在 " + d.string() + " 里找不到赛道「zzz」。现有：";
  for (int i = 13; i >= 2; --i) want += (i == 13 ? "" : "、") + std::string("赛道") + std::to_string(100 + i);
  EXPECT_EQ(resolved("zzz", d), want);
  // Fourteen stems contain 赛道1: still only twelve are listed.
  EXPECT_EQ(resolved("赛道1", d), "在 " + d.string() + " 里找不到赛道「赛道1」。现有：" + want.substr(want.find("：") + 3));
}

TEST(LoadTrackArg, FailuresNameTheFile) {
  CliSandbox box;
  OptionMap o = parse_args({"--dir", box.tracks.string()}).options;
  Result<LoadedTrack> ok = load_track_arg({"室内8门"}, o);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->track.name, "室内8门");
  EXPECT_EQ(ok->size, utf16_length(testing::read_file(box.track("室内8门.race"))));
  Result<LoadedTrack> bad = load_track_arg({"damaged"}, o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("赛道文件不是合法 JSON：", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("（" + box.track("damaged.race").string() + "）"), std::string::npos);
}

TEST(Utf16Length, CountsSurrogatePairsTwice) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("室内"), 2u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // U+1F600
  EXPECT_EQ(utf16_length("\xFF"), 1u);
}

}  // namespace
}  // namespace qx
