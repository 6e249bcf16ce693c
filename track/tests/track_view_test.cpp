/*
 * Checks how samples, templates and crossing marks are turned into the lists a viewer works with.
 * Small builders make samples that differ in phase, set number and one gray value, and the tests
 * follow that value to see which sample ended up where. The pool tests start from a track's stored
 * samples and check set numbering, regrouping and the common gap. Later ones split a pool by
 * phase, weigh it against a gate's own templates, group marks by set and filter by removal flags.
 */
#include "track/track_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx {
namespace {

// The single gray value does not fill the 4 by 3 size; it serves as a tag that tests read back
// through gray[0]. It also keeps the signature non-empty, which matters because split_by_phase
// skips empty ones.
Signature sig(double v) {
  Signature s;
  s.cols = 4;
  s.rows = 3;
  s.gray = {v};
  return s;
}

Sample sample(Phase p, double set, double value = 1) {
  Sample s;
  s.phase = p;
  s.setIndex = set;
  s.signature = sig(value);
  return s;
}

std::vector<double> sets_of(const std::vector<Sample>& xs) {
  std::vector<double> out;
  for (const auto& s : xs) out.push_back(s.setIndex);
  return out;
}

TEST(SamplePool, RenumbersAViewNotTheStoredList) {
  Track t;
  t.samples["g"] = {sample(Phase::cross, 7), sample(Phase::cross, 0), sample(Phase::before, 3)};
  // Numbering is by rank across all phases: the distinct sets 0, 3 and 7 become 0, 1 and 2, so the
  // list order 7, 0, 3 reads 2, 0, 1.
  EXPECT_EQ(sets_of(gate_sample_pool(t, "g")), (std::vector<double>{2, 0, 1}));
  EXPECT_EQ(sets_of(t.samples["g"]), (std::vector<double>{7, 0, 3}));
  EXPECT_TRUE(gate_sample_pool(t, "missing").empty());
  t.samples["empty"] = {};
  EXPECT_TRUE(gate_sample_pool(t, "empty").empty());

  std::vector<Sample> dense = {sample(Phase::cross, 1), sample(Phase::cross, 0)};
  EXPECT_EQ(sets_of(renumber_sample_sets(dense)), (std::vector<double>{1, 0}));
  EXPECT_EQ(count_sample_sets(dense), 2u);
  EXPECT_EQ(count_sample_sets({}), 0u);
}

TEST(SamplePool, MoreThanFifteenSetsAreRegroupedPerPhase) {
  Track t;
  std::vector<Sample> pool;
  // Doubling leaves gaps in the numbering, giving 16 distinct sets from 0 to 30. One more than the
  // limit forces a regroup, which keeps all 16 samples and makes two of them share a set.
  for (int s = 0; s < 16; ++s) pool.push_back(sample(Phase::cross, s * 2));
  t.samples["g"] = pool;
  std::vector<Sample> view = gate_sample_pool(t, "g");
  EXPECT_EQ(count_sample_sets(view), 15u);
  EXPECT_EQ(view.size(), 16u);

  pool.pop_back();  // exactly 15: only renumbered
  t.samples["g"] = pool;
  view = gate_sample_pool(t, "g");
  EXPECT_EQ(count_sample_sets(view), 15u);
  for (size_t i = 0; i < view.size(); ++i) EXPECT_EQ(view[i].setIndex, static_cast<double>(i));
}

TEST(RegroupSamples, EvenChunksPerPhaseInPhaseOrder) {
  std::vector<Sample> pool;
  for (int i = 0; i < 10; ++i) pool.push_back(sample(Phase::cross, 0, i));
  // This puts the after sample among the cross ones, so the output order below can only come from
  // gathering by phase.
  pool.insert(pool.begin() + 3, sample(Phase::after, 9, 100));
  pool.insert(pool.begin(), sample(Phase::before, 4, 200));
  std::vector<Sample> out = regroup_samples(pool, 3);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[0].phase, Phase::before);
  // The expected sets fit chunks that run from floor(s*n/k) to floor((s+1)*n/k). With n = 1 and k
  // = 3 the bounds are 0, 0, 0, 1, so only set 2 gets a sample.
  EXPECT_EQ(out[0].setIndex, 2);  // one sample over three sets: the last chunk holds it
  // Ten cross samples in chunks of 3, 3 and 4, in pool order.
  EXPECT_EQ(sets_of(std::vector<Sample>(out.begin() + 1, out.begin() + 11)),
            (std::vector<double>{0, 0, 0, 1, 1, 1, 2, 2, 2, 2}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[1 + i].signature.gray[0], i);
  EXPECT_EQ(out[11].phase, Phase::after);
  EXPECT_EQ(out[11].setIndex, 2);

  // Fewer samples than sets leave sets empty; k is truncated and at least 1.
  std::vector<Sample> two = {sample(Phase::cross, 5), sample(Phase::cross, 5)};
  // Bounds 0, 0, 1, 1, 2 leave sets 0 and 2 empty.
  EXPECT_EQ(sets_of(regroup_samples(two, 4)), (std::vector<double>{1, 3}));
  EXPECT_EQ(sets_of(regroup_samples(two, 2.9)), (std::vector<double>{0, 1}));
  EXPECT_EQ(sets_of(regroup_samples(two, 0)), (std::vector<double>{0, 0}));
  EXPECT_EQ(sets_of(regroup_samples(two, -3)), (std::vector<double>{0, 0}));
}

TEST(PoolGap, MostCommonGapLargerOnATie) {
  auto with_gaps = [](std::vector<std::optional<double>> gaps) {
    std::vector<Sample> xs;
    for (auto g : gaps) {
      Sample s = sample(Phase::cross, 0);
      s.gapSeconds = g;
      xs.push_back(s);
    }
    return xs;
  };
  EXPECT_EQ(pool_gap_seconds(with_gaps({0.3, 0.3, 0.5, 0.5})), 0.5);
  EXPECT_EQ(pool_gap_seconds(with_gaps({0.26, 0.3})), 0.3);
  // A sample without a gap casts no vote, and the larger value wins only on a tie: here 0.3 leads
  // by two to one.
  EXPECT_EQ(pool_gap_seconds(with_gaps({0.3, 0.3, 0.5, std::nullopt})), 0.3);
  EXPECT_EQ(pool_gap_seconds(with_gaps({std::nullopt})), std::nullopt);
  EXPECT_EQ(pool_gap_seconds({}), std::nullopt);
}

TEST(SplitByPhase, SkipsEmptySignatures) {
  Sample empty = sample(Phase::cross, 0);
  empty.signature.gray.clear();
  std::vector<Sample> pool = {sample(Phase::after, 0, 3), empty, sample(Phase::before, 0, 1),
                              sample(Phase::after, 1, 4)};
  TemplateSet s = split_by_phase(pool);
  EXPECT_EQ(s.before.size(), 1u);
  EXPECT_TRUE(s.cross.empty());
  ASSERT_EQ(s.after.size(), 2u);
  EXPECT_EQ(s.after[1].gray[0], 4);

  Gate gate;
  gate.signatures.cross = {sig(9)};
  // The pool's three usable signatures outnumber the gate's one, yet the gate wins, so the count
  // alone does not decide.
  TemplateSource src = choose_template_source(gate, pool);  // the pool has no cross frame
  EXPECT_EQ(src.word, "门模板");
  EXPECT_EQ(src.templates.cross.size(), 1u);
}

TEST(ChooseTemplateSource, PoolOnlyWhenItHasAtLeastAsManySignatures) {
  Gate gate;
  gate.signatures.before.assign(5, sig(1));
  gate.signatures.cross.assign(10, sig(2));
  gate.signatures.after.assign(5, sig(3));  // 20 templates
  std::vector<Sample> pool;
  // Even i gives 10 before samples and odd i gives 9 cross ones, one short of the gate's 20. The
  // after sample added below makes it 20 to 20, and the tie goes to the pool.
  for (int i = 0; i < 19; ++i) pool.push_back(sample(i % 2 ? Phase::cross : Phase::before, 0));
  EXPECT_EQ(choose_template_source(gate, pool).word, "门模板");
  pool.push_back(sample(Phase::after, 0));
  TemplateSource src = choose_template_source(gate, pool);
  EXPECT_EQ(src.word, "采样池");
  EXPECT_EQ(src.templates.cross.size(), 9u);
  EXPECT_EQ(src.templates.before.size(), 10u);
}

TEST(GroupMarksBySet, AscendingSetsListOrderWithin) {
  auto mark = [](std::optional<double> set, double t, const char* name) {
    CrossMark m;
    m.setIndex = set;
    m.mediaTime = t;
    m.signature = sig(1);
    if (name) m.videoName = name;
    return m;
  };
  std::vector<CrossMark> marks = {mark(2, 5, "b.mp4"), mark(std::nullopt, 1, "a.mp4"), mark(2, 3, "c.mp4"),
                                  mark(1.5, 2, nullptr), mark(0, 4, "d.mp4")};
  auto groups = group_marks_by_set(marks);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].setIndex, 0);
  EXPECT_EQ(groups[0].videoName, "a.mp4");
  ASSERT_EQ(groups[0].marks.size(), 3u);  // no set, 1.5 and 0 all count as set 0
  EXPECT_EQ(groups[0].marks[2].mediaTime, 4);
  EXPECT_EQ(groups[1].setIndex, 2);
  EXPECT_EQ(groups[1].videoName, "b.mp4");
  // Times 5 then 3 show that marks within a set stay in list order and are not sorted by time.
  EXPECT_EQ(groups[1].marks[1].mediaTime, 3);
}

TEST(SelectionSteps, PhaseSetAndRemovalFlags) {
  std::vector<Sample> pool = {sample(Phase::cross, 1, 10), sample(Phase::before, 1, 11), sample(Phase::cross, 0, 12),
                              sample(Phase::cross, 1, 13)};
  EXPECT_EQ(samples_of_phase(pool, Phase::cross).size(), 3u);
  // The results are positions in the whole pool, not within the phase; index 2 is left out because
  // it belongs to set 0.
  EXPECT_EQ(sample_indexes(pool, 1, Phase::cross), (std::vector<size_t>{0, 3}));
  // Flags match the pool by position, and true means the sample is dropped.
  auto kept = samples_kept(pool, {true, false, true, false});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].signature.gray[0], 11);
  EXPECT_EQ(kept[1].signature.gray[0], 13);
}

}  // namespace
}  // namespace qx
