// Where the time of a judging run goes before and during its scan, for the
// benchmark: when the environment variable QX_PHASE_TIMES names a file, the
// end of each phase is appended to it as "<phase> <seconds since qx-cli
// started>" (one line each). Without it nothing is written anywhere.
#pragma once

#include <string_view>

namespace qx {

void note_phase(std::string_view phase);

}  // namespace qx
