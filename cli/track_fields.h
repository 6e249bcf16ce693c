// The track-level rows of the parameter table as `params` shows them and `set`
// changes them: a field's current value and a words row's accepted words.
#pragma once

#include <string>
#include <string_view>

#include "track/params_table.h"
#include "track/track_file.h"

namespace qx {

// The accepted words of a words row, joined with " / ".
std::string joined_words(const ParamSpec& spec);
// The current value of a track field.
ParamValue track_field_value(const Track& t, std::string_view name);

}  // namespace qx
