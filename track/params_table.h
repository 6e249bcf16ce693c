// The judge parameter table: every parameter a user can set on a track (the
// 26 per-gate ones, the six track-common ones of the track's sim and the five
// track-level fields) with its file key, Chinese label, kind, range or words,
// default, scope and whole-number flag. The reader's defaults and ranges, the
// writer's key set and the listing and editing commands all come from here.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "track/track_file.h"

namespace qx {

enum class ParamKind { number, on_off, words };
enum class ParamScope { gate, track_common, track_field };

// A value as it is shown and edited.
struct ParamValue {
  enum class Kind { number, flag, text };
  Kind kind = Kind::number;
  double number = 0;
  bool flag = false;
  std::string text;

  static ParamValue of_number(double x);
  static ParamValue of_flag(bool b);
  static ParamValue of_text(std::string s);
  bool operator==(const ParamValue&) const = default;
};

// One row of the parameter table.
struct ParamSpec {
  std::string_view name;   // the file key
  std::string_view label;  // Chinese label
  ParamKind kind;
  std::span<const std::string_view> words;  // allowed words of a words parameter
  double min = 0;  // numbers only
  double max = 0;
  ParamScope scope;
  bool whole = false;  // the value must be a whole number
  ParamValue def;      // built-in default (an empty text for the unset aspect)
  std::string_view help;
};

// The 37 rows in table order: 26 gate, 6 track-common, 5 track fields.
const std::vector<ParamSpec>& param_table();
// Exact, case-sensitive lookup by name; nullptr when unknown.
const ParamSpec* find_param(std::string_view name);

// Help text of a parameter; empty for an unknown name.
std::string_view param_help(std::string_view name);

// The value of a gate or track-common parameter in `sim` (the gate rows read
// through the writer's JSON form of the 26); the number 0 for any other name.
ParamValue sim_param_value(const SimParams& sim, std::string_view name);
inline ParamValue track_param_value(const Track& track, std::string_view name) {
  return sim_param_value(track.sim, name);
}

// JSON boolean → flag, number → number, text → text; null, arrays, objects → 0.
ParamValue param_value_from_json(const json::Value& v);
// A number its value, a flag 1 or 0, a text 0.
double param_value_number(const ParamValue& v);
// "开"/"关" for flags, texts unchanged, whole numbers below 1e15 in magnitude
// without decimals ("2", "-500"), any other number in its shortest decimal form.
std::string param_value_text(const ParamValue& v);
std::string_view on_off_text(bool on);  // "开" or "关"

// "0.1~0.98" for numbers (report number form), "开/关" for on/off, "—" for words.
std::string param_range_text(const ParamSpec& spec);
// One listing line with its line break: label, name, current, default, range, help.
std::string param_row_text(const ParamSpec& spec, const ParamValue& current, const ParamValue& def);
// Writes param_row_text to standard output.
void print_param_row(const ParamSpec& spec, const ParamValue& current, const ParamValue& def);

}  // namespace qx
