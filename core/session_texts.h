// The two JSON texts the judge core module passes out: SessionInfo, written
// once from a session's configuration, and FrameResult, written after every
// frame. Both are UTF-8 with no white space and keys in fixed order; floats
// are the shortest round-trip decimal without exponent, NaN and infinities
// null. Pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>

#include "base/json_string.h"
#include "core/session.h"

namespace qx {

void append_json_number(std::string& out, double v);

// Written from the configuration before the session prunes templates.
std::string session_info_text(const JudgeConfig& config);
// This frame's gate frames and passes of the session.
std::string frame_result_text(const JudgeSession& session);

}  // namespace qx
