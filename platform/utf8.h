// Turning bytes that should be UTF-8 (tool output, file names) into valid
// UTF-8: each maximal ill-formed subpart becomes one U+FFFD, the rule browsers
// and most standard libraries share, so a text shown here and in the page
// reads the same.
#pragma once

#include <string>
#include <string_view>

namespace qx::platform {

std::string utf8_lossy(std::string_view bytes);

}  // namespace qx::platform
