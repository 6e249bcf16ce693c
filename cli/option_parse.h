// What option values read as: the decimal numbers, the times behind "--at",
// "--from", "--to" and "--trace", and the gate selector behind "--gate".
// Pure; the messages are the commands' own failure texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "base/result.h"
#include "track/track_file.h"

namespace qx {

// Trimmed text read as a decimal number (optional sign, fraction, exponent);
// nothing when it does not read or is not finite.
std::optional<double> parse_number(std::string_view text);

// Gate positions (0-based, track order) for a "--gate" text: everything for
// "", "*" or "all"; a number 1..n; else the first of label, id and label part
// that matches exactly one gate. Fails with "找不到门「{text}」。现有：…".
Result<std::vector<size_t>> select_gates(const Track& track, std::string_view text);
// All gates without a "--gate" value, else select_gates of the last one.
Result<std::vector<size_t>> gate_filter(const OptionMap& opts, const Track& track);

// Seconds from "12.5", "1:12.5" or "01:02:03.5"; pieces are not range-checked,
// but a total that is not finite (1e308:1) is refused like any other bad time.
Result<double> parse_time(std::string_view text);

}  // namespace qx
