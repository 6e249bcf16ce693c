// Read-only views of a gate's sample pool that the commands share: the
// normalised pool, set counting and renumbering, even regrouping into a fixed
// number of sets, the dominant side gap, the split by phase, cross marks by set
// and the choice between a gate's templates and its pool. Every function takes
// its input by reference and returns a new value; nothing stored is changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/templates.h"
#include "track/track_file.h"

namespace qx {

// The stored pool of `gate_id` with sets renumbered 0..n-1, regrouped evenly
// into MAX_SAMPLE_SETS sets when it holds more.
std::vector<Sample> gate_sample_pool(const Track& track, std::string_view gate_id);

size_t count_sample_sets(const std::vector<Sample>& samples);
// Each setIndex replaced by its rank among the distinct values (0, 1, 2 ...).
std::vector<Sample> renumber_sample_sets(const std::vector<Sample>& samples);
// Per phase, the samples in pool order are cut into k even runs that become
// sets 0..k-1; the result lists before, then cross, then after samples.
// k is truncated and at least 1.
std::vector<Sample> regroup_samples(const std::vector<Sample>& samples, double k);
// The normalised side gap most samples were taken with (the larger on a tie);
// nothing when no sample has a finite gap.
std::optional<double> pool_gap_seconds(const std::vector<Sample>& samples);
// Signatures by phase in pool order; samples with an empty signature are skipped.
TemplateSet split_by_phase(const std::vector<Sample>& samples);

struct MarkGroup {
  double setIndex = 0;
  std::optional<std::string> videoName;  // the first mark's
  std::vector<CrossMark> marks;
};
// Groups in ascending set order; a mark without a whole, non-negative set
// counts as set 0.
std::vector<MarkGroup> group_marks_by_set(const std::vector<CrossMark>& marks);

inline constexpr std::string_view kSourceGateTemplates = "门模板";
inline constexpr std::string_view kSourceSamplePool = "采样池";

struct TemplateSource {
  TemplateSet templates;
  std::string_view word;  // kSourceGateTemplates or kSourceSamplePool
};
// The pool's split when it has cross signatures and at least as many
// signatures as the gate's templates; otherwise the gate's own templates.
TemplateSource choose_template_source(const Gate& gate, const std::vector<Sample>& pool);

// Selection steps used by sampling and regrouping.
std::vector<Sample> samples_of_phase(const std::vector<Sample>& samples, Phase phase);
std::vector<size_t> sample_indexes(const std::vector<Sample>& samples, double set_index, Phase phase);
// The samples whose flag in `removed` (parallel to samples) is clear.
std::vector<Sample> samples_kept(const std::vector<Sample>& samples, const std::vector<bool>& removed);

size_t template_count(const TemplateSet& set);

}  // namespace qx
