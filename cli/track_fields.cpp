/*
 * Reads track-level settings for display: the words a setting accepts, and its current value as
 * text, number or flag.
 */
#include "cli/track_fields.h"

namespace qx {

std::string joined_words(const ParamSpec& spec) {
  std::string out;
  for (size_t i = 0; i < spec.words.size(); ++i) out += (i ? " / " : "") + std::string(spec.words[i]);
  return out;
}

ParamValue track_field_value(const Track& t, std::string_view name) {
  // An unset aspect is the number 0, a set one its word.
  if (name == "aspect") return t.aspect ? ParamValue::of_text(std::string(aspect_word(*t.aspect))) : ParamValue::of_number(0);
  if (name == "gateOrder") return ParamValue::of_text(std::string(gate_order_word(t.gateOrder)));
  if (name == "timingGatePriority") return ParamValue::of_flag(t.timingGatePriority);
  if (name == "dualAspect") return ParamValue::of_flag(t.dualAspect);
  // Any name not matched above ends here, so a new field needs its own branch before this line.
  return ParamValue::of_number(t.learnGapSeconds);
}

}  // namespace qx
