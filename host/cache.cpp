/*
 * Finds the converted .mp4 copy of a video by an id computed from the video's path text, size and
 * modification time, so no index has to be kept. A changed file gets another id and its old copy
 * simply stops matching. Single lookups and folder listings both go through hash_cache_id and
 * find_cache_file, so they agree only while they feed in the same path text, size and whole
 * seconds. The file name parser at the end accepts the same name form that the lookup builds.
 */
#include "host/cache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "base/text.h"
#include "platform/os.h"

namespace qx::host {

namespace fs = std::filesystem;

namespace {

// b must stay within 1 to 63, since a shift by 64 is undefined; the rounds use 13 to 32.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Byte order is fixed by the shifts, not by the machine, so an id comes out the same everywhere:
// 258 becomes 02 01 and six zero bytes.
void put_u64_le(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Fractions are floored and times before 1970 become 0, so 1.9 s gives 1 and -0.5 s gives 0.
uint64_t seconds_since_1970(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  auto secs = std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// Earlier folders win. A folder that can't be read counts as a miss, because the error code is
// dropped.
std::optional<fs::path> find_cache_file(const std::string& id, const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    fs::path file = folder / (id + ".mp4");
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// The extension as the listing rules read it: after the last dot, none for a
// name without one or whose only dot starts it.
std::optional<std::string> extension_of(const std::string& name) {
  // "clip." yields an empty extension rather than none; it then matches neither list in
  // scan_video_dir.
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace

std::vector<fs::path> data_dirs(const HostEnv& env) { return {platform::data_dir(env.vars)}; }

std::vector<fs::path> cache_dirs(const HostEnv& env) {
  std::vector<fs::path> out;
  for (const auto& dir : data_dirs(env)) out.push_back(dir / "cache");
  return out;
}

uint64_t siphash13(std::string_view bytes, uint64_t k0, uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t n = bytes.size();
  // Without the unsigned char step a signed 0xFF would widen to all ones and swamp the other bytes
  // of its word.
  const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])); };
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= byte(i + k) << (8 * k);
    s.v3 ^= m;
    s.round();  // one compression round
    s.v0 ^= m;
  }
  // The closing word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below. With 11 bytes, one full word is mixed in the loop, then three bytes and the 11 go here.
  uint64_t last = static_cast<uint64_t>(n & 0xFF) << 56;
  for (int k = 0; i + k < n; ++k) last |= byte(i + k) << (8 * k);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string hash_cache_id(std::string_view path_text, uint64_t size, std::optional<uint64_t> mtime_seconds) {
  std::string bytes(path_text);
  // 0xFF never occurs in valid UTF-8, so it marks where the path ends and the numbers begin.
  bytes += static_cast<char>(0xFF);
  put_u64_le(bytes, size);
  if (mtime_seconds) put_u64_le(bytes, *mtime_seconds);
  char hex[17];
  // Zero padding keeps each id at 16 digits, the length parse_cache_file_name insists on.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(siphash13(bytes)));
  return hex;
}

Result<std::string> video_cache_id(const fs::path& video) {
  std::error_code ec;
  auto status = fs::status(video, ec);
  uint64_t size = 0;
  fs::file_time_type written;
  // Anything but a regular file is hashed with size 0. Each step runs only if the one before
  // succeeded, so the message reports the first failure.
  if (!ec && fs::is_regular_file(status)) size = fs::file_size(video, ec);
  if (!ec) written = fs::last_write_time(video, ec);
  if (ec) return Error{"读不到文件信息（" + platform::path_text(video) + "）：" + ec.message()};
  return hash_cache_id(platform::path_text(video), size, seconds_since_1970(written));
}

DecodeSource decode_source(const fs::path& video, const HostEnv& env) {
  auto id = video_cache_id(video);
  // A failed id is not an error here: the caller gets the original path with an empty id.
  if (!id) return DecodeSource{video, "", false};
  if (auto file = find_cache_file(id.value(), cache_dirs(env))) return DecodeSource{*file, id.value(), true};
  return DecodeSource{video, id.value(), false};
}

Result<std::vector<VideoDirEntry>> scan_video_dir(const fs::path& dir, const std::vector<fs::path>& cache_folders) {
  static const std::string_view kPlayable[] = {"mp4", "m4v", "webm", "ogg", "ogv", "mov"};
  static const std::string_view kPrepared[] = {"ts", "m2ts", "mts", "mkv", "avi", "flv", "wmv", "mpg"};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error{"读不了视频目录（" + platform::path_text(dir) + "）：" + ec.message()};

  std::vector<VideoDirEntry> out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // Kept apart from ec so that trouble with one entry skips that entry and the listing goes on.
    std::error_code e;
    if (entry.is_symlink(e) || e) continue;
    if (!entry.is_regular_file(e) || e) continue;
    VideoDirEntry v;
    v.name = platform::path_text(entry.path().filename());
    auto ext = extension_of(v.name);
    if (!ext) continue;
    bool playable = std::find(std::begin(kPlayable), std::end(kPlayable), *ext) != std::end(kPlayable);
    bool prepared = std::find(std::begin(kPrepared), std::end(kPrepared), *ext) != std::end(kPrepared);
    if (!playable && !prepared) continue;
    uint64_t size = entry.file_size(e);
    if (e) continue;
    auto written = entry.last_write_time(e);
    if (e) continue;
    v.path = dir / entry.path().filename();
    v.ext = *ext;
    v.playable = playable;
    // Hashes dir joined with the name, so decode_source reaches the same id only if given the path
    // in this spelling.
    v.cache_id = hash_cache_id(platform::path_text(v.path), size, seconds_since_1970(written));
    v.cache_file = find_cache_file(v.cache_id, cache_folders);
    v.cached = v.cache_file.has_value();
    out.push_back(std::move(v));
  }
  // Directory order is unspecified; this compares bytes, so "B.mp4" comes before "a.mp4".
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> parse_cache_file_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  constexpr std::string_view kExt = ".mp4";
  // The length test comes first because compare throws when its start lies beyond the end.
  if (lower.size() != 16 + kExt.size() || lower.compare(16, kExt.size(), kExt) != 0) return std::nullopt;
  std::string id = lower.substr(0, 16);
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

}  // namespace qx::host
