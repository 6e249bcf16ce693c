/*
 * Checks the ids that tie a video to its prepared copy, from the hash up to the folder scan. A
 * second SipHash, held to published vectors first, then judges siphash13 over many lengths, and a
 * few fixed ids pin the exact values. The later tests write real files into temporary folders, set
 * their modification times and compare the id read from a file with one worked out from path, size
 * and seconds. That id plus ".mp4" is the name a prepared copy goes by, so lookup, scan and name
 * parsing all rest on it.
 */
#include "host/cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "host/tests/test_support.h"

namespace qx::host {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

// SipHash-c-d written from the paper's description, independently of the
// production code: the message is padded into whole words first, then
// compressed word by word.
uint64_t reference_siphash(const std::vector<uint8_t>& msg, uint64_t k0, uint64_t k1, int c, int d) {
  uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                   k1 ^ 0x7465646279746573ULL};
  // b must lie between 1 and 63, since shifting a 64-bit word by 64 is undefined; the rounds use
  // 13, 16, 17, 21 and 32.
  auto rot = [](uint64_t x, unsigned b) { return (x << b) | (x >> (64 - b)); };
  // Works on v in place. The two statements on a line touch different words and could swap, but
  // each line reads what the one before it wrote, so the lines must keep their order.
  auto sipround = [&] {
    v[0] += v[1]; v[2] += v[3];
    v[1] = rot(v[1], 13); v[3] = rot(v[3], 16);
    v[1] ^= v[0]; v[3] ^= v[2];
    v[0] = rot(v[0], 32);
    v[2] += v[1]; v[0] += v[3];
    v[1] = rot(v[1], 17); v[3] = rot(v[3], 21);
    v[1] ^= v[2]; v[3] ^= v[0];
    v[2] = rot(v[2], 32);
  };
  // Zeros fill up to seven bytes past a word boundary and the length byte completes the word. An
  // empty message becomes 8 bytes, 8 bytes become 16, and 15 bytes need no zeros at all.
  std::vector<uint8_t> padded = msg;
  while (padded.size() % 8 != 7) padded.push_back(0);
  padded.push_back(static_cast<uint8_t>(msg.size() & 0xFF));
  for (size_t w = 0; w < padded.size(); w += 8) {
    uint64_t m = 0;
    // Reads the word little-endian: the last byte is shifted in first, so padded[w] ends lowest.
    // Bytes 00 01 … 07 give 0x0706050403020100.
    for (int k = 7; k >= 0; --k) m = m << 8 | padded[w + k];
    v[3] ^= m;
    for (int r = 0; r < c; ++r) sipround();
    v[0] ^= m;
  }
  v[2] ^= 0xFF;
  for (int r = 0; r < d; ++r) sipround();
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// The bytes 0, 1, 2 …, which would wrap to 0 again after 255. As every position differs, a byte
// read from the wrong place changes the hash.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>(i);
  return m;
}

TEST(CacheId, ReferenceSipHashMatchesThePublishedSipHash24Vectors) {
  // Appendix A of the SipHash paper: key 00 01 … 0f, messages 00 01 … (n-1).
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // Lengths 0, 1 and 15 cover a word of padding alone, one that is nearly all padding, and a tail
  // that leaves room for the length byte only.
  EXPECT_EQ(reference_siphash(counting(0), k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(reference_siphash(counting(1), k0, k1, 2, 4), 0x74f839c593dc67fdULL);
  EXPECT_EQ(reference_siphash(counting(15), k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
}

TEST(CacheId, SipHash13AgreesWithTheReference) {
  // 0 to 64 meets every remainder modulo 8 several times, with and without whole words before the
  // tail. The call without keys must equal the one with two zero keys.
  for (size_t n = 0; n <= 64; ++n) {
    auto m = counting(n);
    std::string bytes(m.begin(), m.end());
    EXPECT_EQ(siphash13(bytes), reference_siphash(m, 0, 0, 1, 3)) << n;
    EXPECT_EQ(siphash13(bytes, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL),
              reference_siphash(m, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 1, 3))
        << n;
  }
}

TEST(CacheId, KnownIds) {
  // Values of SipHash-1-3 with zero keys as CPython (PYTHONHASHSEED=0, hash of
  // the bytes) and Rust's DefaultHasher both compute them.
  struct Case {
    const char* path;
    uint64_t size;
    std::optional<uint64_t> mtime;
    const char* id;
  } cases[] = {
      {"/videos/race 1.mp4", 123456, 1700000000, "6b7746b22c98065c"},
      {"/视频/第1轮.ts", 0, 0, "0d91c55b65ab9dd6"},
      {"C:\\Users\\pilot\\Videos\\dvr.mkv", 987654321, 1234567890, "b9bac32895dad63c"},
      {"/videos/race 1.mp4", 123456, std::nullopt, "62e30cc822061902"},  // the time word left out
  };
  // The first and last cases share path and size, so they show that an unknown time gives an id of
  // its own.
  for (const auto& c : cases) EXPECT_EQ(hash_cache_id(c.path, c.size, c.mtime), c.id) << c.path;
  EXPECT_EQ(siphash13(""), 0xd1fba762150c532cULL);
  // One zero byte pads to the same zeros as the empty text; only the length byte tells them apart.
  EXPECT_EQ(siphash13(std::string(1, '\0')), 0x68a914128e01e473ULL);
  auto m = counting(63);
  EXPECT_EQ(siphash13(std::string(m.begin(), m.end())), 0x385d3e39e5f37359ULL);
}

// Takes Unix seconds. The file clock may count from another origin, so the time is converted
// instead of being used as a raw count.
void set_mtime(const fs::path& file, long long seconds) {
  auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
}

TEST(CacheId, FileIdsFollowSizeAndTime) {
  TempFolder dir;
  fs::path file = dir.path / "clip.ts";
  // The unnamed stream closes at the end of the statement, so the 5 bytes are written before the
  // time is set; a later write would replace that time.
  std::ofstream(file) << "12345";
  set_mtime(file, 1700000000);
  auto id = video_cache_id(file);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), hash_cache_id(file.string(), 5, 1700000000));

  set_mtime(file, 1700000001);  // touched: another id
  EXPECT_NE(video_cache_id(file).value(), id.value());
  set_mtime(file, -100);  // before 1970 counts as 0
  EXPECT_EQ(video_cache_id(file).value(), hash_cache_id(file.string(), 5, 0));

  auto missing = video_cache_id(dir.path / "none.ts");
  ASSERT_FALSE(missing.ok());
  // rfind from position 0 tests for a prefix, which leaves the reason after the colon open.
  EXPECT_EQ(missing.error().rfind("读不到文件信息（" + (dir.path / "none.ts").string() + "）：", 0), 0u);
}

TEST(CacheId, DecodeSourcePrefersThePreparedCopy) {
  test::StubEnv s;
  fs::path file = s.root.path / "race.mkv";
  std::ofstream(file) << "video";
  // The id belongs to the original file, and the copy is looked up under it. The steps below add
  // and remove that copy to show that every call looks afresh.
  std::string id = video_cache_id(file).value();
  fs::path cache = s.local / "Kelmora" / "Quorvex" / "cache";
  EXPECT_EQ(cache_dirs(s.env), std::vector<fs::path>{cache});

  DecodeSource plain = decode_source(file, s.env);
  EXPECT_EQ(plain.path, file);
  EXPECT_EQ(plain.cache_id, id);
  EXPECT_FALSE(plain.cached);

  fs::create_directories(cache);
  std::ofstream(cache / (id + ".mp4")) << "prepared";
  DecodeSource hit = decode_source(file, s.env);
  EXPECT_EQ(hit.path, cache / (id + ".mp4"));
  EXPECT_TRUE(hit.cached);

  fs::remove(cache / (id + ".mp4"));
  DecodeSource gone = decode_source(file, s.env);
  EXPECT_EQ(gone.path, file);
  EXPECT_EQ(gone.cache_id, id);
  EXPECT_FALSE(gone.cached);

  // A file that cannot be read is no error here: the result simply has no id and no copy.
  DecodeSource none = decode_source(s.root.path / "none.mkv", s.env);
  EXPECT_EQ(none.cache_id, "");
  EXPECT_FALSE(none.cached);
}

// Two of the seven entries are listed. The hidden name, the other file type, the name without
// extension, the folder and the link are left out, although three of these end in ".mp4".
TEST(CacheId, ScanVideoFolder) {
  TempFolder dir, cache;
  std::ofstream(dir.path / "clip.MKV") << "mkv";
  std::ofstream(dir.path / ".mp4") << "hidden";
  std::ofstream(dir.path / "notes.txt") << "text";
  std::ofstream(dir.path / "a.mp4") << "mp4!";
  std::ofstream(dir.path / "noext") << "x";
  fs::create_directories(dir.path / "folder.mp4");
  fs::create_symlink(dir.path / "a.mp4", dir.path / "link.mp4");
  // A fixed time lets the id, and so the copy's name, be worked out before the scan runs.
  set_mtime(dir.path / "clip.MKV", 1600000000);

  std::string clip_id = hash_cache_id((dir.path / "clip.MKV").string(), 3, 1600000000);
  std::ofstream(cache.path / (clip_id + ".mp4")) << "prepared";

  auto list = scan_video_dir(dir.path, {cache.path});
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  // clip.MKV was created first, so the expected order is not that of creation.
  const VideoDirEntry& a = list.value()[0];
  const VideoDirEntry& clip = list.value()[1];
  EXPECT_EQ(a.name, "a.mp4");
  EXPECT_EQ(a.ext, "mp4");
  EXPECT_TRUE(a.playable);
  EXPECT_FALSE(a.cached);
  EXPECT_EQ(clip.name, "clip.MKV");
  EXPECT_EQ(clip.path, dir.path / "clip.MKV");
  EXPECT_EQ(clip.ext, "mkv");
  // playable speaks of the file itself: an mkv stays unplayable even though its mp4 copy was
  // found.
  EXPECT_FALSE(clip.playable);
  EXPECT_EQ(clip.cache_id, clip_id);
  EXPECT_TRUE(clip.cached);
  EXPECT_EQ(clip.cache_file, cache.path / (clip_id + ".mp4"));

  auto missing = scan_video_dir(dir.path / "none", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("读不了视频目录（" + (dir.path / "none").string() + "）：", 0), 0u);
}

// A name counts when it is exactly 16 hex digits plus ".mp4". Either case is accepted and the id
// comes back in lower case, the form hash_cache_id writes.
TEST(CacheId, CacheFileNames) {
  struct Case {
    const char* name;
    std::optional<std::string> id;
  } cases[] = {
      {"0123456789abcdef.mp4", "0123456789abcdef"},
      {"0123456789ABCDEF.MP4", "0123456789abcdef"},
      {"0123456789abcdeg.mp4", std::nullopt},
      {"0123456789abcde.mp4", std::nullopt},
      {"a.mp4", std::nullopt},
      {"0123456789abcdef.mkv", std::nullopt},
      {"0123456789abcdef", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cache_file_name(c.name), c.id) << c.name;
}

// Removing one variable at a time shows the order of choice: LOCALAPPDATA, then HOME, then a path
// relative to the current folder.
TEST(CacheId, DataFolders) {
  HostEnv env;
  env.vars.set("LOCALAPPDATA", "/la").set("HOME", "/home/u");
  EXPECT_EQ(data_dirs(env), std::vector<fs::path>{"/la/Kelmora/Quorvex"});
  env.vars.unset("LOCALAPPDATA");
  EXPECT_EQ(data_dirs(env), std::vector<fs::path>{"/home/u/.local/share/Kelmora/Quorvex"});
  env.vars.unset("HOME");
  EXPECT_EQ(data_dirs(env), std::vector<fs::path>{".local/share/Kelmora/Quorvex"});
}

}  // namespace
}  // namespace qx::host
