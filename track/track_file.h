// The track: the system's one persistent document (a course with its gates,
// their judge parameters, sample pools and cross marks), its tolerant reader,
// its writer and the safe save.
//
// Every record is a plain value owned by its container: a Track owns its
// gates, maps and lists, copies are deep and nothing is shared between tracks.
// The functions keep no state and are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/discriminator.h"
#include "core/params.h"
#include "core/signature.h"
#include "core/templates.h"
#include "json/json.h"

namespace qx {

// ---- Enumerations and their file words ----

enum class GateKind { start, finish, both, middle };
enum class Phase { before, cross, after };
enum class Aspect { ratio_16_9, ratio_4_3 };
enum class GateOrder { strict, free };
enum class EventPeak { lead, cross };

std::string_view gate_kind_word(GateKind kind);    // "start", "finish", "both", "middle"
std::string_view gate_kind_label(GateKind kind);   // 起点, 终点, 起点+终点, 障碍门
std::string_view phase_word(Phase phase);          // "before", "cross", "after"
std::string_view phase_label(Phase phase);         // 进门前, 穿门, 出门
std::string_view aspect_word(Aspect aspect);       // "16:9", "4:3"
std::string_view gate_order_word(GateOrder order); // "strict", "free"
std::string_view gate_order_label(GateOrder order);
std::string_view event_peak_word(EventPeak peak);  // "lead", "cross"
std::string_view event_peak_label(EventPeak peak);
// GateParams keeps the peak choice as a flag (on = cross peak).
inline EventPeak event_peak_of(const GateParams& p) { return p.eventPeak ? EventPeak::cross : EventPeak::lead; }

// Exact, case-sensitive word matches; nothing for any other text.
std::optional<GateKind> gate_kind_from_word(std::string_view word);
std::optional<Phase> phase_from_word(std::string_view word);
std::optional<Aspect> aspect_from_word(std::string_view word);

inline constexpr Phase kPhases[] = {Phase::before, Phase::cross, Phase::after};

// ---- Records ----

// The track's own parameters: the defaults of new gates (the 26 of the base)
// and the values shared by all gates. Default-constructed it holds the
// built-in defaults of the parameter table.
struct SimParams : GateParams {
  SimParams();
  uint32_t cols = 32;  // signature columns used for judging, 8..96
  double maxCrossMs = 1200;
  double cooldownMs = 800;
  double learnCrossSeconds = 0.1;
  double learnSideSeconds = 0.9;
  double learnSideMaxFrames = 40;  // whole number held as a float
};

// The 26 per-gate parameters at their built-in defaults.
GateParams default_gate_params();

struct Gate {
  std::string id;     // any text, empty allowed; not unique; key of samples and crossMarks
  std::string label;  // never empty after reading
  GateKind kind = GateKind::middle;
  bool enabled = true;
  TemplateSet signatures;
  GateParams sim = default_gate_params();
  std::optional<Discriminator> discriminator;
};

struct Sample {
  Phase phase = Phase::cross;
  double setIndex = 0;  // whole number 0..999: all frames of one crossing share it
  Signature signature;
  std::optional<std::string> thumb;      // data URL beginning with "data:image/"
  std::optional<std::string> videoId;    // display name of the source video
  std::optional<std::string> videoPath;
  std::optional<std::string> cacheId;    // VideoCacheId: 1..64 of [0-9A-Za-z_-]
  std::optional<double> mediaTime;       // seconds
  std::optional<double> gapSeconds;
};

// A marked true crossing: ground truth for tests, never used for judging.
struct CrossMark {
  double mediaTime = 0;  // seconds, >= 0
  Signature signature;
  std::optional<std::string> videoName;
  std::optional<std::string> videoPath;
  std::optional<std::string> cacheId;
  std::optional<double> setIndex;  // whole number >= 0; one set per source video after reading
  std::optional<std::string> thumb;
  std::optional<double> markedAt;  // ms since 1970
};

struct Track {
  std::string name;
  uint32_t version = 13;
  double savedAt = 0;  // whole ms since 1970 UTC, 0 = unknown
  std::vector<Gate> gates;
  SimParams sim;
  // Keys in byte-wise order of their UTF-8 text (std::string's ordering).
  std::map<std::string, std::vector<Sample>> samples;
  std::map<std::string, std::vector<CrossMark>> crossMarks;
  std::optional<Aspect> aspect;  // unset: not chosen, saved as "16:9"
  GateOrder gateOrder = GateOrder::strict;
  bool timingGatePriority = false;
  bool dualAspect = false;
  double learnGapSeconds = 0.3;
  std::optional<Roi> roi;  // hand-drawn region; unset = automatic framing
};

inline constexpr size_t MAX_SAMPLE_SETS = 15;
inline constexpr uint32_t TRACK_FILE_VERSION = 13;

// The 29 values a judging session uses for `gate`: the track's cols,
// maxCrossMs and cooldownMs with the gate's own 26.
JudgeParams judge_params(const SimParams& sim, const GateParams& gate);
inline JudgeParams judge_params(const Track& track, const Gate& gate) { return judge_params(track.sim, gate.sim); }

// Names the video a mark came from: "cache:<cacheId>", else "path:<videoPath
// lower-cased>", else "name:<videoName>", else "unknown". A present but empty
// text counts as present.
std::string mark_source_key(const CrossMark& mark);

// The first gate whose id is exactly `id`, or nullptr.
const Gate* find_gate(const Track& track, std::string_view id);

// ---- Reader ----

// The file's whole text; fails with the system's reason, or with
// "文件内容不是有效的 UTF-8 文本".
Result<std::string> read_track_text(const std::string& path);
// Reads the file as UTF-8 text and parses it. Fails with
// "读不到赛道文件 {path}：{system error}" or the failures of parse_track_text.
Result<Track> load_track(const std::string& path);
// Fails with "赛道文件不是合法 JSON：{}" or "赛道文件里解析不出任何门：文件可能已经损坏".
Result<Track> parse_track_text(std::string_view text);
// Nothing when the root is no object or no gate can be read; everything else
// is defaulted, clamped, dropped or repaired.
std::optional<Track> track_from_json(const json::Value& root);

// Field readers. A null pointer stands for a missing key.
std::optional<double> json_finite_number(const json::Value* v);
double json_number_or(const json::Value* v, double def, double min, double max);
double json_rounded_or(const json::Value* v, double def, double min, double max);
std::optional<Signature> signature_from_json(const json::Value* v);
std::vector<Signature> signatures_from_json(const json::Value* v);
Roi roi_from_json(const json::Value* v);
std::optional<std::string> thumb_from_json(const json::Value* v);
std::optional<std::string> opt_string_from_json(const json::Value* v);
std::optional<std::string> cache_id_from_json(const json::Value* v);
double normalize_gap_seconds(double g);
GateParams gate_params_from_json(const json::Value* v);

// ---- Writer and safe save ----

json::Value track_to_json(const Track& track);
json::Value gate_params_to_json(const GateParams& params);
json::Value roi_to_json(const Roi& roi);
json::Value track_sim_json(const Track& track);  // the 32-key "sim" object
json::Value signature_to_json(const Signature& s);

// Only the first gate may be of kind both; at least one gate is enabled.
void normalize_gates(std::vector<Gate>& gates);

struct SaveOptions {
  bool dry_run = false;  // build the document only: nothing is created, copied or written
  bool backup = false;   // copy an existing target to "<path>.<yyyymmdd-HHMMSS UTC>.bak" first
  // The clock for savedAt and the backup name; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
};

struct SaveResult {
  std::string text;  // the document as written (or as it would be)
  std::string path;  // the target
  std::optional<std::string> backup_path;
};

// Writes a normalised copy of `track` (trimmed name, normalised gates, version
// 13, savedAt now, normalised gap, aspect defaulting to 16:9) through the
// platform's atomic replace (platform::replace_file), so a failure at any step
// leaves the target as it was; a linked track file is written through and
// keeps its permission bits, and the backup is made the same way. Missing
// folders are created for this user only. A track without gates is refused
// ("生成赛道内容失败：赛道里没有门"): its file could not be read back.
Result<SaveResult> save_track(const Track& track, const std::string& path, const SaveOptions& options = {});

// "<path>.<yyyymmdd-HHMMSS>.bak" for the UTC time `at`.
std::string backup_path_for(const std::string& path, std::chrono::system_clock::time_point at);

}  // namespace qx
