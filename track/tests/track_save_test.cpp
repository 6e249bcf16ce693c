#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "track/track_file.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `save` with files limited to 4 KiB, a full disk simulated by a file
// size limit (which binds root too).
Result<SaveResult> with_full_disk(const std::function<Result<SaveResult>()>& save) {
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = save();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  return r;
}

Clock::time_point at_ms(int64_t ms) { return Clock::time_point(std::chrono::milliseconds(ms)); }

Track small_track() {
  Track t;
  Gate g;
  g.id = "g1";
  g.label = "门1";
  g.kind = GateKind::both;
  g.enabled = false;
  t.gates.push_back(g);
  return t;
}

class TrackSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qx_track_save_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Temporary files left in the folder (none after any save, failed or not).
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const std::string& n : names()) {
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".tmp") == 0) out.push_back(n);
    }
    return out;
  }

  fs::path dir_;
};

TEST_F(TrackSave, WritesANormalisedCopyAndLeavesTheCallersTrack) {
  Track t = small_track();
  t.name = "  名字 ";
  t.learnGapSeconds = 0.26;
  std::string path = (dir_ / "t.race").string();
  SaveOptions o;
  o.now = [] { return at_ms(1765780212345); };
  auto r = save_track(t, path, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().path, path);
  EXPECT_EQ(read_file(path), r.value().text);
  EXPECT_EQ(names(), std::vector<std::string>{"t.race"});  // no .tmp left behind

  auto back = load_track(path);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().name, "名字");
  EXPECT_EQ(back.value().version, 13u);
  EXPECT_EQ(back.value().savedAt, 1765780212345.0);
  EXPECT_EQ(back.value().aspect, Aspect::ratio_16_9);
  EXPECT_EQ(back.value().learnGapSeconds, 0.3);
  EXPECT_TRUE(back.value().gates[0].enabled);
  EXPECT_EQ(back.value().gates[0].kind, GateKind::both);
  EXPECT_NE(r.value().text.find("\"savedAt\": 1765780212345.0,"), std::string::npos);

  EXPECT_EQ(t.name, "  名字 ");  // the caller's track is untouched
  EXPECT_FALSE(t.gates[0].enabled);
  EXPECT_FALSE(t.aspect);

  Track blank = small_track();
  blank.name = "   ";  // trimming to nothing keeps the name as it was
  auto rb = save_track(blank, path, o);
  ASSERT_TRUE(rb.ok());
  EXPECT_EQ(load_track(path).value().name, "");  // the reader trims it
  EXPECT_NE(rb.value().text.find("\"name\": \"   \""), std::string::npos);
}

TEST_F(TrackSave, ClockBeforeEpochSavesZero) {
  SaveOptions o;
  o.dry_run = true;
  o.now = [] { return at_ms(-5000); };
  auto r = save_track(small_track(), (dir_ / "t.race").string(), o);
  ASSERT_TRUE(r.ok());
  EXPECT_NE(r.value().text.find("\"savedAt\": 0.0,"), std::string::npos);
}

TEST_F(TrackSave, CreatesMissingFolders) {
  fs::path path = dir_ / "a" / "b" / "t.race";
  auto r = save_track(small_track(), path.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(load_track(path.string()).ok());
}

TEST_F(TrackSave, BackupNamesCarryTheUtcTime) {
  EXPECT_EQ(backup_path_for("/t/x.race", at_ms(1765780212999)), "/t/x.race.20251215-063012.bak");
  EXPECT_EQ(backup_path_for("x.race", at_ms(0)), "x.race.19700101-000000.bak");
  // 15 December 2026, 06:30:12 UTC.
  EXPECT_EQ(backup_path_for("x.race", at_ms(1797316212000)), "x.race.20261215-063012.bak");
}

TEST_F(TrackSave, BackupCopiesTheOldFileFirst) {
  std::string path = (dir_ / "t.race").string();
  write_file(path, "old content");
  SaveOptions o;
  o.backup = true;
  o.now = [] { return at_ms(1765780212000); };
  auto r = save_track(small_track(), path, o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value().backup_path);
  EXPECT_EQ(*r.value().backup_path, path + ".20251215-063012.bak");
  EXPECT_EQ(read_file(*r.value().backup_path), "old content");
  EXPECT_EQ(read_file(path), r.value().text);

  // A second save in the same second overwrites that backup.
  o.now = [] { return at_ms(1765780212900); };
  auto again = save_track(small_track(), path, o);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again.value().backup_path, *r.value().backup_path);
  EXPECT_EQ(read_file(*again.value().backup_path), r.value().text);
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(TrackSave, BackupOfAMissingTargetIsNoError) {
  std::string path = (dir_ / "new.race").string();
  SaveOptions o;
  o.backup = true;
  auto r = save_track(small_track(), path, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().backup_path);
  EXPECT_EQ(names(), std::vector<std::string>{"new.race"});
}

TEST_F(TrackSave, DryRunTouchesNothing) {
  std::string path = (dir_ / "sub" / "t.race").string();
  fs::create_directories(dir_ / "sub");
  write_file(path, "old");
  SaveOptions o;
  o.dry_run = true;
  o.backup = true;
  auto r = save_track(small_track(), path, o);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r.value().backup_path);
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(fs::directory_iterator(dir_ / "sub")->path().filename(), "t.race");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 1);

  auto nowhere = save_track(small_track(), (dir_ / "x" / "y.race").string(), o);
  ASSERT_TRUE(nowhere.ok());
  EXPECT_FALSE(fs::exists(dir_ / "x"));  // no folder made either
}

// Failures that work as root: they come from the shape of the file system,
// not from permissions.
TEST_F(TrackSave, FailuresLeaveTheTargetAsItWas) {
  // Folder that is a file.
  write_file(dir_ / "plain", "x");
  auto r1 = save_track(small_track(), (dir_ / "plain" / "t.race").string());
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().rfind("建不了目录 " + (dir_ / "plain").string() + "：", 0), 0u) << r1.error();
  EXPECT_EQ(read_file(dir_ / "plain"), "x");

  // Another writer's temporary files (a folder and a file under names a
  // writer could use) are neither removed nor reused.
  std::string path = (dir_ / "t.race").string();
  write_file(path, "old");
  fs::create_directories(path + ".tmp/inner");
  write_file(path + ".4242-0000abcd.tmp", "someone else's");
  auto r2 = save_track(small_track(), path);
  ASSERT_TRUE(r2.ok()) << r2.error();
  EXPECT_EQ(read_file(path), r2.value().text);
  EXPECT_TRUE(fs::is_directory(path + ".tmp/inner"));
  EXPECT_EQ(read_file(path + ".4242-0000abcd.tmp"), "someone else's");
  fs::remove_all(path + ".tmp");
  fs::remove(path + ".4242-0000abcd.tmp");
  write_file(path, "old");

  // Target that is a non-empty folder: the rename fails and the temporary
  // file goes with the failure.
  fs::path folder = dir_ / "folder.race";
  fs::create_directories(folder / "keep");
  auto r3 = save_track(small_track(), folder.string());
  ASSERT_FALSE(r3.ok());
  EXPECT_EQ(r3.error().rfind("写入赛道文件失败（" + folder.string() + "）：", 0), 0u) << r3.error();
  EXPECT_TRUE(fs::is_directory(folder / "keep"));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  // Backup that cannot be written: a folder holds the backup's name.
  SaveOptions o;
  o.backup = true;
  o.now = [] { return at_ms(0); };
  fs::create_directories(path + ".19700101-000000.bak/inner");
  auto r4 = save_track(small_track(), path, o);
  ASSERT_FALSE(r4.ok());
  EXPECT_EQ(r4.error().rfind("备份原文件失败（" + path + ".19700101-000000.bak）：", 0), 0u) << r4.error();
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A full disk, simulated by a file size limit (which binds root too): the
// write of ".tmp" fails, the partial ".tmp" is removed and the old file stays.
TEST_F(TrackSave, FullDiskLeavesTheOldFile) {
  std::string path = (dir_ / "t.race").string();
  write_file(path, "old");
  Track big = small_track();
  big.gates[0].signatures.cross.resize(50);
  for (auto& s : big.gates[0].signatures.cross) s.gray.assign(500, 0.123456789);

  auto r = with_full_disk([&] { return save_track(big, path); });

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("写入赛道文件失败（" + path + "）：", 0), 0u) << r.error();
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// The same limit during the backup: the old backup stays whole, no partial
// copy is left, and the message names the system's own reason.
TEST_F(TrackSave, FullDiskDuringTheBackupLeavesNoTruncatedCopy) {
  std::string path = (dir_ / "t.race").string();
  write_file(path, std::string(64 * 1024, 'x'));
  SaveOptions o;
  o.backup = true;
  o.now = [] { return at_ms(0); };
  const std::string backup = path + ".19700101-000000.bak";
  write_file(backup, "earlier backup");

  auto r = with_full_disk([&] { return save_track(small_track(), path, o); });

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "备份原文件失败（" + backup + "）：" + std::strerror(EFBIG));
  EXPECT_EQ(read_file(backup), "earlier backup");
  EXPECT_EQ(read_file(path), std::string(64 * 1024, 'x'));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A symbolic link left under a name a writer might use must not redirect the
// write, and is not the saver's to remove.
TEST_F(TrackSave, StaleTmpLinkIsReplacedNotFollowed) {
  std::string path = (dir_ / "t.race").string();
  write_file(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", path + ".tmp");
  auto r = save_track(small_track(), path);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(read_file(dir_ / "victim"), "precious");
  EXPECT_EQ(read_file(path), r.value().text);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path + ".tmp")));
}

// A track file that is a link is saved into the file it leads to: the link
// stays a link, and the file keeps its permission bits (so does the backup).
TEST_F(TrackSave, ALinkedTrackIsWrittenThroughAndKeepsItsMode) {
  fs::create_directories(dir_ / "store");
  const fs::path real = dir_ / "store" / "real.race";
  write_file(real, "old");
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = (dir_ / "t.race").string();
  fs::create_symlink(fs::path("store") / "real.race", link);
  SaveOptions o;
  o.backup = true;
  o.now = [] { return at_ms(0); };
  auto r = save_track(small_track(), link, o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(read_file(real), r.value().text);
  const auto private_bits = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(real).permissions(), private_bits);
  EXPECT_EQ(read_file(*r.value().backup_path), "old");
  EXPECT_EQ(fs::status(*r.value().backup_path).permissions(), private_bits);
  EXPECT_EQ(names(), (std::vector<std::string>{"store", "t.race", "t.race.19700101-000000.bak"}));
}

// Folders the save creates are this user's only; an existing one keeps its
// mode.
TEST_F(TrackSave, CreatedFoldersArePrivate) {
  fs::create_directories(dir_ / "shared");
  fs::permissions(dir_ / "shared", fs::perms(0755));
  auto r = save_track(small_track(), (dir_ / "shared" / "new" / "t.race").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(fs::status(dir_ / "shared").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(dir_ / "shared" / "new").permissions(), fs::perms(0700));
}

TEST_F(TrackSave, TrackWithoutGatesIsNotWritten) {
  std::string path = (dir_ / "t.race").string();
  write_file(path, "old");
  auto r = save_track(Track{}, path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "生成赛道内容失败：赛道里没有门");
  EXPECT_EQ(read_file(path), "old");
}

TEST_F(TrackSave, EmptyPathIsRefused) {
  auto r = save_track(small_track(), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("写入赛道文件失败（）：", 0), 0u);
}

}  // namespace
}  // namespace qx
