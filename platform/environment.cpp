/*
 * Keeps variables as name and value pairs in a plain vector, searched from the front with one
 * platform-dependent name comparison. Reading, setting and removing share that comparison, so they
 * agree on which entry a name means.
 */
#include "platform/environment.h"

#include <algorithm>

#include "base/text.h"

namespace qx::platform {

namespace {

// Windows treats variable names without regard to case ("Path" is PATH).
bool same_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  return ascii_iequal(a, b);
#else
  return a == b;
#endif
}

}  // namespace

std::optional<std::string> Environment::get(std::string_view name) const {
  for (const auto& [key, value] : vars_) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

Environment& Environment::set(std::string_view name, std::string_view value) {
  for (auto& [key, old] : vars_) {
    if (same_name(key, name)) {
      // Only the value changes: the entry keeps its place and its first spelling, so on Windows
      // setting PATH over an existing Path still lists Path.
      old = std::string(value);
      return *this;
    }
  }
  vars_.emplace_back(std::string(name), std::string(value));
  return *this;
}

Environment& Environment::unset(std::string_view name) {
  vars_.erase(std::remove_if(vars_.begin(), vars_.end(),
                             [&](const auto& entry) { return same_name(entry.first, name); }),
              vars_.end());
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [key, value] : vars_) out.push_back(key + "=" + value);
  return out;
}

}  // namespace qx::platform
