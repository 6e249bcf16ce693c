/*
 * Changes and searches a track held in memory. Filling pools turns a gate's template signatures
 * into samples, lets regroup_samples split them into sets and stores the result under the gate's
 * id. Setting a parameter walks the same field table the reader uses, so a name has one meaning in
 * both places. The three searches share a forward scan and differ only in the test applied to a
 * gate.
 */
#include "track/track_edit.h"

#include <algorithm>

#include "base/text.h"
#include "track/gate_param_fields.h"
#include "track/track_view.h"

namespace qx {

std::vector<std::string> backfill_sample_pools(Track& track, const std::vector<std::string>& skip_ids) {
  std::vector<std::string> filled;
  for (const auto& gate : track.gates) {
    if (std::find(skip_ids.begin(), skip_ids.end(), gate.id) != skip_ids.end()) continue;
    auto it = track.samples.find(gate.id);
    if (it != track.samples.end() && !it->second.empty()) continue;
    std::vector<Sample> pool;
    // Must stay in the order of kPhases, because one index picks both the list and the phase.
    const std::vector<Signature>* lists[] = {&gate.signatures.before, &gate.signatures.cross,
                                             &gate.signatures.after};
    for (size_t p = 0; p < 3; ++p) {
      for (const auto& sig : *lists[p]) {
        Sample s;
        s.phase = kPhases[p];
        s.setIndex = 0;
        s.signature = sig;
        pool.push_back(std::move(s));
      }
    }
    // A gate without templates gets no entry and is not reported as filled.
    if (pool.empty()) continue;
    size_t cross = gate.signatures.cross.size();
    // Rounds up in whole numbers: 11 cross templates give 15 / 5 = 3 sets. None at all gives 0,
    // raised to 1, and 80 gives 16, cut to 15.
    size_t k = std::clamp<size_t>((cross + 4) / 5, 1, MAX_SAMPLE_SETS);
    // Two gates sharing an id share the entry: the first fills it, the second
    // then finds it non-empty.
    track.samples[gate.id] = regroup_samples(pool, static_cast<double>(k));
    filled.push_back(gate.label);
  }
  return filled;
}

std::vector<std::string> backfill_all_pools(Track& track) { return backfill_sample_pools(track, {}); }

bool set_gate_param(GateParams& params, std::string_view name, const ParamValue& value) {
  for (const auto& f : detail::gate_param_fields()) {
    if (f.name != name) continue;
    // The kind tells which member pointer of the table row applies; flag and peak both use the
    // bool one.
    switch (f.kind) {
      case detail::FieldKind::real: params.*f.real = param_value_number(value); break;
      case detail::FieldKind::count: params.*f.count = detail::to_count(param_value_number(value)); break;
      case detail::FieldKind::flag:
        params.*f.flag = value.kind == ParamValue::Kind::flag && value.flag;
        break;
      case detail::FieldKind::peak:
        params.*f.flag = value.kind == ParamValue::Kind::text && value.text == "cross";
        break;
    }
    return true;
  }
  return false;
}

namespace {

template <class Match>
std::optional<size_t> find_from(const Track& track, size_t start, Match match) {
  // A start at or past the end finds nothing, so a caller may go on from the index after a hit on
  // the last gate.
  for (size_t i = start; i < track.gates.size(); ++i) {
    if (match(track.gates[i])) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<size_t> find_gate_by_label(const Track& track, std::string_view query, size_t start) {
  return find_from(track, start, [&](const Gate& g) { return unicode_lower(g.label) == query; });
}

std::optional<size_t> find_gate_by_id(const Track& track, std::string_view query, size_t start) {
  return find_from(track, start, [&](const Gate& g) { return unicode_lower(g.id) == query; });
}

// An empty query is contained in any label and so matches the gate at `start`.
std::optional<size_t> find_gate_by_label_part(const Track& track, std::string_view query, size_t start) {
  return find_from(track, start,
                   [&](const Gate& g) { return unicode_lower(g.label).find(query) != std::string::npos; });
}

}  // namespace qx
