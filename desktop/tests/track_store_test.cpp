// The track store on real files in a temporary LOCALAPPDATA: listing with the
// move of older files, summaries, names, safe writes, reads and deletes, and
// the four commands through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>

#include "desktop/bodies/track_store.h"
#include "desktop/commands/commands.h"
#include "desktop/commands/dispatcher.h"
#include "desktop/tests/test_support.h"
#include "platform/files.h"
#include "track/track_file.h"

namespace qx::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::StubEnv;
using test::write_file;

// The store's functions get the environment on each call, so what a test puts in the tracks folder
// is the state they work from.
class TrackStoreTest : public ::testing::Test {
 protected:
  fs::path tracks() const { return stub.data_dir() / "tracks"; }
  void put(const std::string& name, const std::string& text) { write_file(tracks() / name, text); }
  // File time in ms of a track file.
  int64_t file_ms(const std::string& name) {
    // The file clock's epoch is unspecified, so the time is converted to the system clock before
    // it is compared with savedAt, which counts milliseconds since 1970.
    auto t = fs::last_write_time(tracks() / name);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::file_clock::to_sys(t).time_since_epoch())
        .count();
  }
  // Listing is not a pure read: it also moves older files to their .race names. A failed listing
  // is recorded and gives an empty list, so the calling test goes on.
  std::vector<TrackSummary> listed() {
    auto list = list_tracks(stub.env);
    EXPECT_TRUE(list.ok()) << list.error();
    return list.ok() ? list.value() : std::vector<TrackSummary>{};
  }
  StubEnv stub;
};

// "a" exists in both forms and "b" only in the older one. The other entries must not be listed: an
// upper-case extension, a foreign one, text that does not parse, and a folder with a matching
// name.
TEST_F(TrackStoreTest, OlderFilesMoveToRaceOnlyWhenNoRaceExists) {
  put("a.race", R"({"name":"A new"})");
  put("a.track.json", R"({"name":"A old"})");
  put("b.track.json", R"({"name":"B"})");
  put("C.RACE", "{}");
  put("notes.txt", "{}");
  put("broken.race", "{not json");
  fs::create_directories(tracks() / "folder.race");

  auto list = listed();
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t.name);
  // Neither track has a savedAt, so their order depends on file times; sorting takes that out of
  // the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A new", "B"}));
  EXPECT_TRUE(fs::exists(tracks() / "a.track.json")) << "the older file stays when a.race exists";
  EXPECT_EQ(read_text(tracks() / "a.race"), R"({"name":"A new"})");
  EXPECT_FALSE(fs::exists(tracks() / "b.track.json")) << "moved, no copy left";
  EXPECT_EQ(read_text(tracks() / "b.race"), R"({"name":"B"})");
  for (const auto& t : list) {
    // The summary must carry the path after the move, since the older path no longer exists by the
    // time the caller uses it.
    if (t.name == "B") EXPECT_EQ(t.path, (tracks() / "b.race").string());
  }
  // Listing again finds the same tracks, once each.
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(TrackStoreTest, SummariesReadOnlyTheirFields) {
  struct Case {
    std::string file, text;
    std::string name;
    std::optional<int64_t> saved;  // nullopt: the file's time
    uint64_t gates, frames;
  };
  // A blank or missing name falls back to the file's stem. savedAt counts only as a whole number
  // from 0 up that fits: 0 and 1734567890123.0 are taken, while 1.5, -3, "1000" and 1e300 fall
  // back to the file's time. In frames.race all four gate entries count, even null signatures and
  // the bare 7; the frames are 2 + 1 from the first gate, where "x" is no array, and 3 from the
  // last, giving 6.
  const Case cases[] = {
      {"x.race", "{}", "x", std::nullopt, 0, 0},
      {"blank.race", R"({"name":"  ","savedAt":5})", "blank", 5, 0, 0},
      {"trim.race", R"({"name":"  赛道 1 ","savedAt":0})", "赛道 1", 0, 0, 0},
      {"half.race", R"({"savedAt":1.5})", "half", std::nullopt, 0, 0},
      {"neg.race", R"({"savedAt":-3})", "neg", std::nullopt, 0, 0},
      {"text.race", R"({"savedAt":"1000"})", "text", std::nullopt, 0, 0},
      // qx-cli writes every number that is not a count in its float form.
      {"cli.race", R"({"savedAt":1734567890123.0})", "cli", 1734567890123, 0, 0},
      {"huge.race", R"({"savedAt":1e300})", "huge", std::nullopt, 0, 0},
      {"frames.race",
       R"({"gates":[{"signatures":{"before":[1,2],"cross":[3],"after":"x"}},{"signatures":null},7,
                    {"signatures":{"cross":[[0],[1],[2]]}}],"savedAt":9})",
       "frames", 9, 4, 6},
      {"list.race", "[1,2]", "list", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) put(c.file, c.text);
  auto list = listed();
  // Every file parses as JSON, so each must appear, even list.race whose top level is an array.
  // Equal sizes also rule out extra entries.
  ASSERT_EQ(list.size(), std::size(cases));
  for (const auto& c : cases) {
    // Entries are found by path because the order follows the save times and not this table.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const TrackSummary& t) { return t.path == (tracks() / c.file).string(); });
    ASSERT_NE(it, list.end()) << c.file;
    EXPECT_EQ(it->name, c.name) << c.file;
    // The expected fallback is read from the file after listing, which works because listing
    // leaves the time of a .race file alone.
    EXPECT_EQ(it->savedAt, c.saved ? *c.saved : file_ms(c.file)) << c.file;
    EXPECT_EQ(it->gates, c.gates) << c.file;
    EXPECT_EQ(it->frames, c.frames) << c.file;
  }
}

TEST_F(TrackStoreTest, ListIsNewestFirstAndStableForEqualTimes) {
  put("old.race", R"({"savedAt":100})");
  put("new.race", R"({"savedAt":300})");
  put("mid1.race", R"({"savedAt":200})");
  put("mid2.race", R"({"savedAt":200})");
  // The enumeration order of equal times is the folder's own.
  std::vector<std::string> folder_order;
  // The order of a directory iterator is unspecified, so it is observed here instead of assumed.
  // The folder does not change before the listing, which therefore meets the two equal entries in
  // the same order.
  for (const auto& e : fs::directory_iterator(tracks())) {
    auto n = e.path().filename().string();
    // The first four characters are the stem, "mid1" or "mid2", which is also the listed name
    // because these files contain none.
    if (n.starts_with("mid")) folder_order.push_back(n.substr(0, 4));
  }
  auto list = listed();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "new");
  // Both have savedAt 200, so a sort that is not stable could swap them.
  EXPECT_EQ(list[1].name, folder_order[0]);
  EXPECT_EQ(list[2].name, folder_order[1]);
  EXPECT_EQ(list[3].name, "old");
}

TEST_F(TrackStoreTest, NamesAreSanitisedOrRefused) {
  // Outer spaces and dots are stripped, and each character that is special in paths becomes one
  // "_": "  a/b.  " loses its spaces, then the final dot, and ends as "a_b". Inner spaces and
  // letter case stay. An empty expected stem stands for a refusal, because nothing is left to name
  // a file.
  const std::pair<std::string, std::string> cases[] = {
      {"  a/b.  ", "a_b"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"..hidden..", "hidden"},
      {"Case", "Case"},
      {"赛道 一", "赛道 一"},
      {"...", ""},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [name, stem] : cases) {
    auto s = sanitize_track_name(name);
    if (stem.empty()) {
      ASSERT_FALSE(s.ok()) << name;
      EXPECT_EQ(s.error(), "赛道名不能为空");
    } else {
      ASSERT_TRUE(s.ok()) << name;
      EXPECT_EQ(s.value(), stem);
    }
  }
  // The length 3 keeps the zero byte and the "b" after it in the string. U+0085 takes two bytes in
  // UTF-8, so looking for bytes below 0x20 would miss it. The leading tab is refused, not trimmed
  // away like a space.
  for (const std::string bad : {std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f"), std::string("a\u0085b"),
                                std::string("\tx")}) {
    auto s = sanitize_track_name(bad);
    ASSERT_FALSE(s.ok()) << bad;
    EXPECT_EQ(s.error(), "赛道名不能包含控制字符");
  }
  EXPECT_EQ(track_file_stem("a.race"), "a");
  EXPECT_EQ(track_file_stem("a.track.json"), "a");
  // The suffix match is case-sensitive, in line with the listing, which passes over C.RACE.
  EXPECT_EQ(track_file_stem("a.RACE"), "a.RACE");
  EXPECT_EQ(track_file_stem(".race"), "");
}

TEST_F(TrackStoreTest, WriteGoesThroughTheTemporaryFileAndKeepsTextUnchanged) {
  const std::string text = "{\n  \"name\": \"甲\",\n  \"gates\": [{}],\n  \"savedAt\": 42\n}";
  auto written = write_track(stub.env, "  a/b.  ", text);
  ASSERT_TRUE(written.ok()) << written.error();
  // The path comes from the requested name, but the summary's name comes from the JSON text, so
  // the two can differ: "a_b" here against "甲".
  EXPECT_EQ(written->path, (tracks() / "a_b.race").string());
  EXPECT_EQ(written->name, "甲");
  EXPECT_EQ(written->gates, 1u);
  EXPECT_EQ(written->savedAt, 42);
  // The text is stored byte for byte; spacing and line breaks are not normalised by the JSON
  // check.
  EXPECT_EQ(read_text(tracks() / "a_b.race"), text);
  EXPECT_FALSE(fs::exists(tracks() / "a_b.race.tmp"));

  // A link left under a temporary name is never written through, and not the
  // store's to remove.
  test::TempFolder outside;
  const fs::path target = outside.path / "target";
  write_file(target, "outside");
  // This takes the temporary name a writer would naturally try first. The write must still
  // succeed, so it has to use another name when this one is occupied.
  fs::create_symlink(target, tracks() / "a_b.race.tmp");
  ASSERT_TRUE(write_track(stub.env, "a_b", "{\"v\":2}").ok());
  EXPECT_EQ(read_text(target), "outside");
  EXPECT_EQ(read_text(tracks() / "a_b.race"), "{\"v\":2}");

  // The text is cut off in the middle of the object, so it fails to parse and must be refused
  // before the existing track is replaced.
  auto bad = write_track(stub.env, "a_b", "{\"v\":");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("赛道内容不是合法 JSON：", 0), 0u) << bad.error();
  EXPECT_EQ(read_text(tracks() / "a_b.race"), "{\"v\":2}") << "the existing file stays as it was";
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tracks() / "a_b.race.tmp")));
  // The planted link is the only .tmp entry left, which shows that neither the successful writes
  // nor the refused one left a temporary file behind.
  EXPECT_EQ(test::temporary_files(tracks()), std::vector<std::string>{"a_b.race.tmp"});

  EXPECT_EQ(write_track(stub.env, "...", "{}").error(), "赛道名不能为空");
  EXPECT_EQ(write_track(stub.env, "a\rb", "{}").error(), "赛道名不能包含控制字符");
}

// A track file that is a link (kept elsewhere by the user) is written through
// and keeps its mode.
TEST_F(TrackStoreTest, ALinkedTrackIsWrittenThroughAndKeepsItsMode) {
  test::TempFolder elsewhere;
  const fs::path real = elsewhere.path / "real.race";
  write_file(real, "{}");
  // Owner-only differs from the mode a new file usually gets, so a replacement created without
  // copying the mode would be noticed.
  fs::permissions(real, fs::perms(0600));
  fs::create_directories(tracks());
  fs::create_symlink(real, tracks() / "a.race");
  ASSERT_TRUE(write_track(stub.env, "a", "{\"v\":2}").ok());
  // Renaming a temporary file onto the link's own path would put a regular file in its place; the
  // replacement has to happen at the link's target.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tracks() / "a.race")));
  EXPECT_EQ(read_text(real), "{\"v\":2}");
  EXPECT_EQ(fs::status(real).permissions(), fs::perms(0600));
}

TEST_F(TrackStoreTest, ReadAndDeleteFindRaceThenOlderFiles) {
  // A missing track is an ordinary result, not an error: reading gives nullopt and deleting gives
  // false.
  EXPECT_EQ(read_track(stub.env, "none").value(), std::nullopt);
  EXPECT_FALSE(delete_track(stub.env, "none").value());

  put("old.track.json", R"({"name":"old"})");
  auto text = read_track(stub.env, "old");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), std::optional<std::string>(R"({"name":"old"})"));
  EXPECT_TRUE(fs::exists(tracks() / "old.track.json")) << "read in place, not moved";

  // Neither text is JSON, so this also shows that reading returns the content without parsing it.
  put("both.race", "race");
  put("both.track.json", "older");
  EXPECT_EQ(read_track(stub.env, "both").value(), std::optional<std::string>("race"));
  // If only the .race file were deleted, the older file would answer the next read, and the next
  // listing would move it to both.race.
  EXPECT_TRUE(delete_track(stub.env, "both").value());
  EXPECT_FALSE(fs::exists(tracks() / "both.race"));
  EXPECT_FALSE(fs::exists(tracks() / "both.track.json")) << "the older file goes too";
  EXPECT_FALSE(delete_track(stub.env, "both").value());
  EXPECT_EQ(read_track(stub.env, "both").value(), std::nullopt) << "nothing comes back";

  // The bytes 0xff and 0xfe never occur in UTF-8, so the file exists but cannot be returned as
  // text. That is an error naming the file, unlike the nullopt for a missing one.
  put("bad.race", "\xff\xfe");
  auto bad = read_track(stub.env, "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("读取赛道文件失败（" + (tracks() / "bad.race").string() + "）：", 0), 0u);
}

TEST_F(TrackStoreTest, FolderFailuresNameTheFolder) {
  // A regular file at the folder's path makes creating the folder fail, for listing and writing
  // alike.
  write_file(tracks(), "a file where the folder should be");
  auto list = list_tracks(stub.env);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().rfind("创建赛道目录失败（" + tracks().string() + "）：", 0), 0u) << list.error();
  // Both operations must report the folder failure with the same words, so the full messages are
  // compared.
  EXPECT_EQ(write_track(stub.env, "a", "{}").error(), list.error());
}

TEST_F(TrackStoreTest, TheMoveNeverReplacesAnExistingRace) {
  put("m.track.json", "older");
  put("m.race", "newer");
  // The rename is called directly, without the listing around it, so its own refusal is tested:
  // the target's existence must be decided by the rename itself, since a file could appear after
  // an earlier check.
  auto moved = platform::rename_no_replace(tracks() / "m.track.json", tracks() / "m.race");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().code, EEXIST);
  EXPECT_EQ(read_text(tracks() / "m.race"), "newer");
  EXPECT_EQ(read_text(tracks() / "m.track.json"), "older");
  // The source survived the refusal, so the same file can still be moved to a free name.
  ASSERT_TRUE(platform::rename_no_replace(tracks() / "m.track.json", tracks() / "n.race").ok());
  EXPECT_EQ(read_text(tracks() / "n.race"), "older");
}

TEST_F(TrackStoreTest, ATrackSavedByQxCliListsWithItsSaveTime) {
  Track track;
  track.name = "命令行";
  Gate gate;
  gate.id = "g1";
  gate.label = "门1";
  track.gates.push_back(gate);
  SaveOptions options;
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1734567890123));
  // A fixed clock makes the saved time known, so it can be compared exactly below.
  options.now = [at] { return at; };
  // The folder is made by hand because no store function has run yet to create it.
  fs::create_directories(tracks());
  auto saved = save_track(track, (tracks() / "cli.race").string(), options);
  ASSERT_TRUE(saved.ok()) << saved.error();
  // Guards the test's premise: if the saver wrote a plain integer, the listing below would no
  // longer exercise the float form.
  ASSERT_NE(saved->text.find("1734567890123.0"), std::string::npos) << "qx-cli's float form";
  auto list = listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "命令行");
  EXPECT_EQ(list[0].savedAt, 1734567890123);
  EXPECT_EQ(list[0].gates, 1u);
}

TEST_F(TrackStoreTest, CommandsThroughTheDispatcher) {
  TaskPool pool(2);
  Dispatcher dispatcher(pool);
  register_commands(dispatcher, std::make_shared<CommandContext>(CommandContext{stub.env, IdentitySources{}}));
  // Arguments are given as JSON text and parsed here. The outcome starts as an error, so a command
  // that does not reply before invoke returns fails the checks that follow.
  auto call = [&](const std::string& name, const std::string& args) {
    CallOutcome out = Error{"no answer"};
    Invocation inv{name, json::parse(args).value, nullptr, nullptr, Reply([&](CallOutcome o) { out = std::move(o); })};
    EXPECT_TRUE(dispatcher.invoke(inv));
    return out;
  };
  // The track travels as a string inside the arguments, hence the escaped quotes; once unescaped,
  // it is the exact text the read command must return below.
  auto written = call("qx_write_track", R"({"name":"d","json":"{\"name\":\"D\",\"savedAt\":7}"})");
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->find("name")->text, "D");
  EXPECT_EQ(written->find("savedAt")->whole, 7);
  EXPECT_EQ(written->find("path")->text, (tracks() / "d.race").string());
  auto list = call("qx_list_tracks", "{}");
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].find("frames")->whole, 0);
  EXPECT_EQ(call("qx_read_track", R"({"name":"d"})")->text, "{\"name\":\"D\",\"savedAt\":7}");
  // Through the dispatcher, the store's nullopt for a missing track becomes a JSON null.
  EXPECT_TRUE(call("qx_read_track", R"({"name":"e"})")->is_null());
  EXPECT_TRUE(call("qx_delete_track", R"({"name":"d"})")->boolean);
  // The second delete finds nothing and answers false, so repeating the command is not an error.
  EXPECT_FALSE(call("qx_delete_track", R"({"name":"d"})")->boolean);
  EXPECT_EQ(call("qx_write_track", R"({"name":"...","json":"{}"})").error(), "赛道名不能为空");
  // Without its json argument the command must fail with a message naming that argument in
  // backticks.
  EXPECT_NE(call("qx_write_track", R"({"name":"d"})").error().find("`json`"), std::string::npos);
}

}  // namespace
}  // namespace qx::desktop
