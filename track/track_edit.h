// In-memory edits of a loaded track shared by the editing commands: filling
// empty sample pools from a gate's templates, setting one per-gate parameter by
// name and finding gates by label or id. Callers validate their input first;
// nothing here checks ranges.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "track/params_table.h"
#include "track/track_file.h"

namespace qx {

// Gives every gate without a (non-empty) pool one made from its templates,
// regrouped into ceil(cross / 5) sets (1..15), except gates whose id is in
// `skip_ids`. Returns the labels of the gates it filled, in gate order.
std::vector<std::string> backfill_sample_pools(Track& track, const std::vector<std::string>& skip_ids);
std::vector<std::string> backfill_all_pools(Track& track);

// Sets the one of the 26 per-gate parameters named exactly `name` and returns
// true; false, changing nothing, for any other name. Numbers are stored as
// given (counts saturate into 0..4294967295, fractions dropped); eventPeak is
// cross only for the text "cross"; on/off parameters take a flag, and are off
// for a number or a text.
bool set_gate_param(GateParams& params, std::string_view name, const ParamValue& value);

// Index of the first gate from `start` on whose lower-cased label (or id)
// equals `query`, or whose lower-cased label contains it. The query is
// expected lower-cased already (unicode_lower). Calling again from the index
// after a hit enumerates all hits.
std::optional<size_t> find_gate_by_label(const Track& track, std::string_view query, size_t start = 0);
std::optional<size_t> find_gate_by_id(const Track& track, std::string_view query, size_t start = 0);
std::optional<size_t> find_gate_by_label_part(const Track& track, std::string_view query, size_t start = 0);

}  // namespace qx
