/*
 * Covers edits on a track in memory: filling sample pools from gate templates, setting a gate
 * parameter by name, and finding gates by label, id or part of a label. The helpers build gates
 * with a chosen number of templates per phase. Pools live in t.samples under the gate id, while
 * the backfill calls return the labels of the gates they filled, so the tests check both.
 */
#include "track/track_edit.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "track/track_view.h"

namespace qx {
namespace {

// One gray value does not fill the 4 x 3 cells; the tests here count and order templates and do
// not depend on their shape.
Signature sig(double v) {
  Signature s;
  s.cols = 4;
  s.rows = 3;
  s.gray = {v};
  return s;
}

// The phases get different gray values (1, 2, 3), so templates of different phases are not equal.
Gate gate(const std::string& id, const std::string& label, size_t before, size_t cross, size_t after) {
  Gate g;
  g.id = id;
  g.label = label;
  g.signatures.before.assign(before, sig(1));
  g.signatures.cross.assign(cross, sig(2));
  g.signatures.after.assign(after, sig(3));
  return g;
}

TEST(Backfill, SetsFollowTheCrossTemplateCount) {
  struct Case {
    size_t before, cross, after;
    // The expected number is cross / 5 rounded up and held between 1 and 15. The other phases add
    // samples but no sets: 4 + 12 + 4 templates give 20 samples in 3 sets.
    size_t sets;
  } cases[] = {
      {4, 12, 4, 3},   // ceil(12 / 5)
      {0, 80, 0, 15},  // 16, clamped
      {3, 0, 3, 1},    // no cross templates: one set
      {0, 5, 0, 1},
      {0, 6, 0, 2},
  };
  for (const auto& c : cases) {
    Track t;
    t.gates = {gate("g", "门", c.before, c.cross, c.after)};
    EXPECT_EQ(backfill_all_pools(t), std::vector<std::string>{"门"});
    const auto& pool = t.samples["g"];
    EXPECT_EQ(pool.size(), c.before + c.cross + c.after);
    EXPECT_EQ(count_sample_sets(pool), c.sets) << c.cross;
    for (const auto& s : pool) {
      // A template carries no picture or source time, so these stay unset instead of getting a
      // made-up value.
      EXPECT_FALSE(s.thumb);
      EXPECT_FALSE(s.mediaTime);
      EXPECT_FALSE(s.gapSeconds);
    }
  }
}

TEST(Backfill, SkipsFilledListedAndEmptyGates) {
  Track t;
  t.gates = {gate("a", "A", 1, 1, 1), gate("b", "B", 1, 1, 1), gate("c", "C", 0, 0, 0), gate("d", "D", 0, 2, 0),
             gate("a", "A2", 5, 5, 5)};
  Sample existing;
  existing.signature = sig(7);
  t.samples["b"] = {existing};
  t.samples["d"] = {};  // present but empty: filled
  // The listed id "a" rules out both gates that use it, B already has a sample and C has no
  // templates, which leaves D.
  EXPECT_EQ(backfill_sample_pools(t, {"a"}), std::vector<std::string>{"D"});
  // Uses count because operator[] would insert an empty pool and so change what the next backfill
  // sees.
  EXPECT_FALSE(t.samples.count("a"));
  EXPECT_EQ(t.samples["b"].size(), 1u);
  EXPECT_FALSE(t.samples.count("c"));  // no templates, no pool, not reported
  EXPECT_EQ(t.samples["d"].size(), 2u);

  // Gates sharing an id share the entry: the first one fills it.
  EXPECT_EQ(backfill_all_pools(t), std::vector<std::string>{"A"});
  // Three samples come from A's 1 + 1 + 1 templates; A2 would have given 15.
  EXPECT_EQ(t.samples["a"].size(), 3u);
  // Order within the pool: before, cross, after.
  EXPECT_EQ(t.samples["a"][0].phase, Phase::before);
  EXPECT_EQ(t.samples["a"][2].phase, Phase::after);
}

// The result tells whether the name is one of the 26, not whether the value suited it: an
// unsuitable value is converted and stored, and the call still returns true. The steps share p, so
// a check often relies on the value set just before it, as when useLearned goes from true back to
// false.
TEST(SetGateParam, ByKindWithoutRangeChecks) {
  GateParams p = default_gate_params();
  EXPECT_TRUE(set_gate_param(p, "crossThreshold", ParamValue::of_number(5)));
  EXPECT_EQ(p.crossThreshold, 5);  // stored as given
  EXPECT_TRUE(set_gate_param(p, "crossThreshold", ParamValue::of_text("0.8")));
  EXPECT_EQ(p.crossThreshold, 0);  // texts count as 0
  EXPECT_TRUE(set_gate_param(p, "leadMargin", ParamValue::of_flag(true)));
  EXPECT_EQ(p.leadMargin, 1);
  EXPECT_TRUE(set_gate_param(p, "confirmFrames", ParamValue::of_number(7)));
  EXPECT_EQ(p.confirmFrames, 7u);
  EXPECT_TRUE(set_gate_param(p, "seqCrossFrames", ParamValue::of_number(1e12)));
  EXPECT_EQ(p.seqCrossFrames, 4294967295u);  // counts saturate
  EXPECT_TRUE(set_gate_param(p, "seqCrossFrames", ParamValue::of_number(-3)));
  EXPECT_EQ(p.seqCrossFrames, 0u);

  EXPECT_TRUE(set_gate_param(p, "confirmContinuous", ParamValue::of_number(1)));
  EXPECT_FALSE(p.confirmContinuous);  // a number is off
  EXPECT_TRUE(set_gate_param(p, "useLearned", ParamValue::of_flag(true)));
  EXPECT_TRUE(p.useLearned);
  EXPECT_TRUE(set_gate_param(p, "useLearned", ParamValue::of_text("true")));
  EXPECT_FALSE(p.useLearned);

  EXPECT_TRUE(set_gate_param(p, "eventPeak", ParamValue::of_text("cross")));
  EXPECT_TRUE(p.eventPeak);
  EXPECT_TRUE(set_gate_param(p, "eventPeak", ParamValue::of_text("Cross")));
  EXPECT_FALSE(p.eventPeak);
  EXPECT_TRUE(set_gate_param(p, "eventPeak", ParamValue::of_flag(true)));
  EXPECT_FALSE(p.eventPeak);

  // The copy is compared through the JSON text, which covers the 26 parameters at once and shows
  // that a refused name changed nothing.
  GateParams before = p;
  for (const char* name : {"cols", "maxCrossMs", "learnGapSeconds", "aspect", "CrossThreshold", ""}) {
    EXPECT_FALSE(set_gate_param(p, name, ParamValue::of_number(40))) << name;
  }
  EXPECT_EQ(json::write_pretty(gate_params_to_json(p)), json::write_pretty(gate_params_to_json(before)));
}

TEST(FindGate, LabelIdAndContainment) {
  Track t;
  t.gates = {gate("g1", "起点", 0, 0, 0), gate("G2", "门2", 0, 0, 0), gate("g3", "终点", 0, 0, 0),
             gate("x", "İSTANBUL", 0, 0, 0), gate("y", "ΟΔΟΣ", 0, 0, 0)};
  EXPECT_EQ(find_gate_by_label(t, "门2"), 1u);
  // The third argument is the index to start from; 门2 sits at 1, before the start.
  EXPECT_EQ(find_gate_by_label(t, "门2", 2), std::nullopt);
  EXPECT_EQ(find_gate_by_id(t, "g2"), 1u);
  EXPECT_EQ(find_gate_by_id(t, "G2"), std::nullopt);  // the query comes lower-cased
  EXPECT_EQ(find_gate_by_label(t, unicode_lower("İstanbul")), 3u);
  // Lower-casing turns the last Σ of the word into ς, so a query ending in σ, as in the next
  // check, does not match.
  EXPECT_EQ(find_gate_by_label(t, unicode_lower("ΟΔΟΣ")), 4u);
  EXPECT_EQ(find_gate_by_label(t, "οδοσ"), std::nullopt);  // final sigma matters

  // Enumerating all hits: start again after each one.
  std::vector<size_t> hits;
  // The limit of 10 hits ends the loop even if the search kept returning the same index.
  for (std::optional<size_t> i = find_gate_by_label_part(t, "点"); i && hits.size() < 10;
       i = find_gate_by_label_part(t, "点", *i + 1)) {
    hits.push_back(*i);
  }
  EXPECT_EQ(hits, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(find_gate_by_label_part(t, "门"), 1u);
  // The empty text is part of every label, so the search returns its start index as long as a gate
  // exists there.
  EXPECT_EQ(find_gate_by_label_part(t, ""), 0u);
  EXPECT_EQ(find_gate_by_label_part(t, "", 3), 3u);
  EXPECT_EQ(find_gate_by_label_part(t, "", 99), std::nullopt);
}

}  // namespace
}  // namespace qx
