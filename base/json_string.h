// A string as JSON text, quoted and escaped: the one form every JSON text of
// the program takes, from the JSON writer's documents to the judge core's
// result texts (which the wasm module builds without the writer). Bytes that
// are not UTF-8 become U+FFFD, so the text stays readable as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qx {

void append_json_string(std::string& out, std::string_view s);

}  // namespace qx
