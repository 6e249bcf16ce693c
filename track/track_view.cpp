/*
 * Turns a track's stored samples and marks into ordered, grouped copies for the caller.
 * gate_sample_pool renumbers a gate's sets first and calls regroup_samples only when the count is
 * still over the limit. choose_template_source then splits such a pool by phase and weighs it
 * against the gate's own signatures. The functions share no state, and the filters keep the
 * relative order of their input, which matters because regroup_samples cuts by position and
 * ignores the old set numbers.
 */
#include "track/track_view.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qx {
namespace {

// Distinct set indexes in ascending order. NaN cannot come from the reader;
// should one appear it sorts last and is one value, so the order stays total.
std::vector<double> distinct_sets(const std::vector<Sample>& samples) {
  std::vector<double> sets;
  sets.reserve(samples.size());
  for (const auto& s : samples) sets.push_back(s.setIndex);
  auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  std::sort(sets.begin(), sets.end(), less);
  sets.erase(std::unique(sets.begin(), sets.end(), same), sets.end());
  return sets;
}

}  // namespace

size_t template_count(const TemplateSet& set) { return set.before.size() + set.cross.size() + set.after.size(); }

std::vector<Sample> gate_sample_pool(const Track& track, std::string_view gate_id) {
  auto it = track.samples.find(std::string(gate_id));
  if (it == track.samples.end() || it->second.empty()) return {};
  std::vector<Sample> pool = renumber_sample_sets(it->second);
  if (count_sample_sets(pool) > MAX_SAMPLE_SETS) pool = regroup_samples(pool, MAX_SAMPLE_SETS);
  return pool;
}

size_t count_sample_sets(const std::vector<Sample>& samples) { return distinct_sets(samples).size(); }

std::vector<Sample> renumber_sample_sets(const std::vector<Sample>& samples) {
  std::vector<double> sets = distinct_sets(samples);
  bool already = true;
  for (size_t i = 0; i < sets.size(); ++i) already = already && sets[i] == static_cast<double>(i);
  std::vector<Sample> out = samples;
  if (already) return out;
  for (auto& s : out) {
    double v = s.setIndex;
    // The search always succeeds, because sets was built from these same samples. With sets 2, 5
    // and 9, a sample in set 5 moves to set 1.
    auto pos = std::find_if(sets.begin(), sets.end(),
                            [v](double x) { return x == v || (std::isnan(x) && std::isnan(v)); });
    s.setIndex = static_cast<double>(pos - sets.begin());
  }
  return out;
}

std::vector<Sample> regroup_samples(const std::vector<Sample>& samples, double k_in) {
  size_t k = 1;
  // NaN and anything below 2 fail the first test and leave k at 1. The cap comes before the cast
  // because converting a double that size_t cannot hold is undefined behaviour.
  if (k_in >= 2) k = k_in >= 1e9 ? 1000000000 : static_cast<size_t>(k_in);
  std::vector<Sample> out;
  out.reserve(samples.size());
  for (Phase phase : kPhases) {
    std::vector<Sample> run = samples_of_phase(samples, phase);
    size_t m = run.size();
    // Each sample's set is the j with floor(m*j/k) <= i < floor(m*(j+1)/k);
    // walking the chunk bounds avoids looping over empty sets when m < k.
    for (size_t i = 0; i < m; ++i) {
      // Smallest j with floor(m*(j+1)/k) > i, i.e. m*(j+1) >= (i+1)*k.
      size_t j = ((i + 1) * k + m - 1) / m - 1;
      // With m = 5 and k = 2, samples 0 and 1 go to set 0 and samples 2 to 4 to set 1. With m = 2
      // and k = 5 the samples land in sets 2 and 4, so set numbers can have gaps.
      run[i].setIndex = static_cast<double>(j);
      out.push_back(std::move(run[i]));
    }
  }
  return out;
}

std::optional<double> pool_gap_seconds(const std::vector<Sample>& samples) {
  std::map<double, size_t> counts;
  for (const auto& s : samples) {
    // Gaps are counted after normalising, so raw values that normalise alike add to one count.
    if (s.gapSeconds && std::isfinite(*s.gapSeconds)) ++counts[normalize_gap_seconds(*s.gapSeconds)];
  }
  std::optional<double> best;
  size_t best_count = 0;
  for (const auto& [gap, n] : counts) {  // ascending, so >= lets the larger gap win a tie
    if (n >= best_count) {
      best = gap;
      best_count = n;
    }
  }
  return best;
}

TemplateSet split_by_phase(const std::vector<Sample>& samples) {
  TemplateSet set;
  for (const auto& s : samples) {
    if (s.signature.gray.empty()) continue;
    switch (s.phase) {
      case Phase::before: set.before.push_back(s.signature); break;
      case Phase::cross: set.cross.push_back(s.signature); break;
      case Phase::after: set.after.push_back(s.signature); break;
    }
  }
  return set;
}

std::vector<MarkGroup> group_marks_by_set(const std::vector<CrossMark>& marks) {
  std::map<double, MarkGroup> groups;
  for (const auto& m : marks) {
    double set = 0;
    if (m.setIndex && std::isfinite(*m.setIndex) && *m.setIndex >= 0 && *m.setIndex == std::floor(*m.setIndex)) {
      set = *m.setIndex + 0.0;  // -0 joins set 0
    }
    auto [it, fresh] = groups.try_emplace(set);
    if (fresh) {
      it->second.setIndex = set;
      // The name is taken from the first mark in input order even when that mark has none; later
      // marks do not fill it in.
      it->second.videoName = m.videoName;
    }
    it->second.marks.push_back(m);
  }
  std::vector<MarkGroup> out;
  out.reserve(groups.size());
  for (auto& [set, g] : groups) out.push_back(std::move(g));
  return out;
}

TemplateSource choose_template_source(const Gate& gate, const std::vector<Sample>& pool) {
  TemplateSet split = split_by_phase(pool);
  // A tie in size goes to the pool, but a pool without cross signatures loses however large it is.
  // Against 6 gate templates, a pool of 2 before, 3 cross and 1 after is chosen.
  if (split.cross.empty() || template_count(split) < template_count(gate.signatures)) {
    return {gate.signatures, kSourceGateTemplates};
  }
  return {std::move(split), kSourceSamplePool};
}

std::vector<Sample> samples_of_phase(const std::vector<Sample>& samples, Phase phase) {
  std::vector<Sample> out;
  for (const auto& s : samples) {
    if (s.phase == phase) out.push_back(s);
  }
  return out;
}

std::vector<size_t> sample_indexes(const std::vector<Sample>& samples, double set_index, Phase phase) {
  std::vector<size_t> out;
  for (size_t i = 0; i < samples.size(); ++i) {
    // The comparison is exact, so set_index must be a value as stored in this list; NaN matches
    // nothing.
    if (samples[i].setIndex == set_index && samples[i].phase == phase) out.push_back(i);
  }
  return out;
}

std::vector<Sample> samples_kept(const std::vector<Sample>& samples, const std::vector<bool>& removed) {
  std::vector<Sample> out;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i >= removed.size() || !removed[i]) out.push_back(samples[i]);
  }
  return out;
}

}  // namespace qx
