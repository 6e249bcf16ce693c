/*
 * Splits the arguments into positionals and named options, then answers lookups on the result.
 * Names are lower-cased while parsing but not in the lookups, so callers must ask in lower case.
 * Unknown names are stored like known ones.
 */
#include "cli/options.h"

#include <algorithm>

#include "cli/option_parse.h"
#include "base/text.h"

namespace qx {
namespace {

bool is_flag_name(std::string_view name) {
  return std::find(std::begin(kFlagNames), std::end(kFlagNames), name) != std::end(kFlagNames);
}

// One dash is not enough, so "-5" can be a value or a positional.
bool starts_with_dashes(std::string_view s) { return s.size() >= 2 && s[0] == '-' && s[1] == '-'; }

}  // namespace

ParsedArgs parse_args(const std::vector<std::string>& args) {
  ParsedArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!starts_with_dashes(arg)) {
      out.positionals.push_back(arg);
      continue;
    }
    std::string_view rest = std::string_view(arg).substr(2);
    std::optional<std::string> value;
    std::string name;
    // Only the first "=" splits, so a value may contain more. "--gate=" stores an empty value, not
    // a bare entry.
    size_t eq = rest.find('=');
    if (eq != std::string_view::npos) {
      name = unicode_lower(rest.substr(0, eq));
      value = std::string(rest.substr(eq + 1));
    } else {
      name = unicode_lower(rest);
      // In "--json demo" the flag leaves demo as a positional; taking a value advances i past it.
      if (!is_flag_name(name) && i + 1 < args.size() && !starts_with_dashes(args[i + 1])) value = args[++i];
    }
    out.options[name].push_back(std::move(value));
  }
  return out;
}

bool has_flag(const OptionMap& opts, std::string_view name) {
  auto it = opts.find(std::string(name));
  return it != opts.end() && !it->second.empty();
}

std::optional<std::string> option_value(const OptionMap& opts, std::string_view name) {
  auto it = opts.find(std::string(name));
  if (it == opts.end()) return std::nullopt;
  // Searched from the back, so "--gate 2 --gate" gives "2".
  for (auto v = it->second.rbegin(); v != it->second.rend(); ++v)
    if (*v) return **v;
  return std::nullopt;
}

std::optional<double> option_number(const OptionMap& opts, std::string_view name) {
  std::optional<std::string> v = option_value(opts, name);
  if (!v) return std::nullopt;
  return parse_number(*v);
}

std::vector<std::string> option_values(const OptionMap& opts, std::string_view name) {
  std::vector<std::string> out;
  auto it = opts.find(std::string(name));
  if (it == opts.end()) return out;
  for (const auto& v : it->second)
    if (v) out.push_back(*v);
  return out;
}

}  // namespace qx
