// Environment: a copy of a set of environment variables. Lookups that depend
// on the environment (data folder, tool search path) read one of these instead
// of the live process environment, and child processes are started with it, so
// a caller (or a test) can hand a whole prepared environment down.
// A plain value; copies are independent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::platform {

class Environment {
 public:
  Environment() = default;

  // A snapshot of this process's environment.
  static Environment current();

  // The value of a set variable (possibly empty), or nullopt when unset.
  std::optional<std::string> get(std::string_view name) const;
  Environment& set(std::string_view name, std::string_view value);
  Environment& unset(std::string_view name);

  // "NAME=value" entries in the order the variables were first set.
  std::vector<std::string> entries() const;

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

}  // namespace qx::platform
