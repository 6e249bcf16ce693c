/*
 * Words a gate's near miss as one line of Chinese report text, its reason looked up in a fixed
 * table, and separately decides from a list of gates whether the track is split.
 */
#include "cli/judging_text.h"

#include <cmath>
#include <cstdio>

#include "cli/report.h"

namespace qx {

std::string miss_reason_label(const std::string& code) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"cross", "穿门分不够"},
      {"lead", "领先量不够"},
      {"cross+lead", "穿门分和领先量都不够"},
      {"ceiling:before", "进门前分超过上限"},
      {"ceiling:after", "出门分超过上限"},
      {"seq:before", "进门前分不够顺序阈值"},
      {"seq:cross", "穿门分不够顺序阈值"},
      {"seq:before+cross", "进门前与穿门分都不够顺序阈值"},
      {"seq:hits", "分数够、窗口内命中帧数不够"},
      {"model", "模型分低于阈值"},
  };
  for (const auto& [c, text] : kTexts)
    if (code == c) return text;
  // A code outside the table comes back unchanged, so it still shows in the report.
  return code;
}

std::string miss_reason_text(const NearMiss& miss) {
  char gap[64];
  std::snprintf(gap, sizeof gap, "%.3f", miss.gap);
  // A model-judged gate returns here, so its line carries no lead, before, after or sequence
  // counts.
  if (miss.threshold) {
    return "最接近达标：" + format_ms(miss.time) + " · 模型分 " + format_number(miss.cross) + " / 阈值 " +
           format_number(*miss.threshold) + " 差在 " + miss_reason_label(miss.reason) + " · gap " + gap;
  }
  std::string out = "最接近达标：" + format_ms(miss.time) + " · 穿门 " + percent_text(miss.cross, 1) + " · 领先 " +
                    percent_text(miss.lead, 1) + "（进门前 " + percent_text(miss.before, 1) + " / 出门 " +
                    percent_text(miss.after, 1) + "）差在 " + miss_reason_label(miss.reason) + " · gap " + gap;
  if (miss.sequence) {
    // Adding 0.5 before floor rounds to whole milliseconds: 1499.5 becomes 1500.
    out += " · 顺序口径：进门前命中 " + std::to_string(miss.beforeHits) + "/" + std::to_string(miss.seqBeforeFrames) +
           "、穿门 " + std::to_string(miss.crossHits) + "/" + std::to_string(miss.seqCrossFrames) + "（窗口 " +
           format_number(std::floor(miss.elapsedMs + 0.5)) + "/" +
           format_number(std::floor(miss.sequenceWindowMs + 0.5)) + "ms）";
  }
  return out;
}

bool is_split_track(const std::vector<GateBrief>& gates) {
  const GateBrief* first = nullptr;
  size_t timing = 0;
  for (const GateBrief& g : gates) {
    if (!g.enabled || g.kind == GateKind::middle) continue;
    if (!first) first = &g;
    ++timing;
  }
  // The count goes first: with no timing gate, first is null and must not be read. Enabled gates
  // both, middle, both count 2 yet give false, since the first is both.
  return timing >= 2 && first->kind != GateKind::both;
}

}  // namespace qx
