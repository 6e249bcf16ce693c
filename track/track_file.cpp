// The track records: words of the enumerations, defaults, judge parameters
// of a gate and the source key of a cross mark.
#include "track/track_file.h"

#include "base/text.h"

namespace qx {

// The switch has no default, so a compiler can warn when a new kind is not handled. The return
// after it covers values outside the enumeration with the word the reader also falls back to.
std::string_view gate_kind_word(GateKind kind) {
  switch (kind) {
    case GateKind::start: return "start";
    case GateKind::finish: return "finish";
    case GateKind::both: return "both";
    case GateKind::middle: return "middle";
  }
  return "middle";
}

std::string_view gate_kind_label(GateKind kind) {
  switch (kind) {
    case GateKind::start: return "起点";
    case GateKind::finish: return "终点";
    case GateKind::both: return "起点+终点";
    case GateKind::middle: return "障碍门";
  }
  return "障碍门";
}

std::string_view phase_word(Phase phase) {
  switch (phase) {
    case Phase::before: return "before";
    case Phase::cross: return "cross";
    case Phase::after: return "after";
  }
  return "cross";
}

std::string_view phase_label(Phase phase) {
  switch (phase) {
    case Phase::before: return "进门前";
    case Phase::cross: return "穿门";
    case Phase::after: return "出门";
  }
  return "穿门";
}

std::string_view aspect_word(Aspect aspect) { return aspect == Aspect::ratio_4_3 ? "4:3" : "16:9"; }

std::string_view gate_order_word(GateOrder order) { return order == GateOrder::free ? "free" : "strict"; }
std::string_view gate_order_label(GateOrder order) { return order == GateOrder::free ? "无序过门" : "顺序过门"; }

std::string_view event_peak_word(EventPeak peak) { return peak == EventPeak::cross ? "cross" : "lead"; }
std::string_view event_peak_label(EventPeak peak) {
  return peak == EventPeak::cross ? "穿门分最高" : "领先量最大";
}

// Goes through gate_kind_word, so the words read and written cannot drift apart. A new kind has to
// be added to this list as well.
std::optional<GateKind> gate_kind_from_word(std::string_view word) {
  for (GateKind k : {GateKind::start, GateKind::finish, GateKind::both, GateKind::middle}) {
    if (gate_kind_word(k) == word) return k;
  }
  return std::nullopt;
}

std::optional<Phase> phase_from_word(std::string_view word) {
  for (Phase p : kPhases) {
    if (phase_word(p) == word) return p;
  }
  return std::nullopt;
}

std::optional<Aspect> aspect_from_word(std::string_view word) {
  if (word == "16:9") return Aspect::ratio_16_9;
  if (word == "4:3") return Aspect::ratio_4_3;
  return std::nullopt;
}

// Only the base comes from the parameter table; the other members take the initialisers in the
// struct.
SimParams::SimParams() : GateParams(default_gate_params()) {}

JudgeParams judge_params(const SimParams& sim, const GateParams& gate) {
  JudgeParams p;
  // Replaces the base part with the gate's own values. The track's copies of these are not
  // consulted, even where they differ.
  static_cast<GateParams&>(p) = gate;
  p.cols = sim.cols;
  p.maxCrossMs = sim.maxCrossMs;
  p.cooldownMs = sim.cooldownMs;
  return p;
}

// The prefix keeps a cache id from matching a path or name with the same text. Marks without any
// source share "unknown" and so count as one video when sets are repaired.
std::string mark_source_key(const CrossMark& mark) {
  if (mark.cacheId) return "cache:" + *mark.cacheId;
  // Paths that differ only in case name the same video, so "/Videos/Heat1.mp4" and
  // "/videos/heat1.mp4" give one key.
  if (mark.videoPath) return "path:" + unicode_lower(*mark.videoPath);
  if (mark.videoName) return "name:" + *mark.videoName;
  return "unknown";
}

// The pointer leads into track.gates and is lost once that vector is resized or reassigned.
const Gate* find_gate(const Track& track, std::string_view id) {
  for (const auto& g : track.gates) {
    if (g.id == id) return &g;
  }
  return nullptr;
}

}  // namespace qx
