// The qx-cli command line as every command reads it: positionals, options by
// lower-cased name with their values in command-line order, and the outcome a
// command hands back to the dispatcher. Plain values; nothing here prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx {

// Option name (lower-cased) → its entries in command-line order. An entry
// without a value is a bare flag; an option given twice keeps both entries.
using OptionMap = std::map<std::string, std::vector<std::optional<std::string>>>;

struct ParsedArgs {
  std::vector<std::string> positionals;  // the command word first
  OptionMap options;
};

// The names that never take a value, in table order.
inline constexpr std::string_view kFlagNames[] = {
    "help",    "version", "json",         "raw",       "dry-run",        "samples", "no-thumb",
    "verbose", "backup",  "enabled-only", "templates", "yes",            "require-finish", "marks"};

ParsedArgs parse_args(const std::vector<std::string>& args);

// The name is present, with or without a value.
bool has_flag(const OptionMap& opts, std::string_view name);
// The last entry of the name that carries a value (bare entries are skipped).
std::optional<std::string> option_value(const OptionMap& opts, std::string_view name);
// option_value trimmed, when it reads as a finite number.
std::optional<double> option_number(const OptionMap& opts, std::string_view name);
// Every value of the name in command-line order (repeatable options: --at, --trace).
std::vector<std::string> option_values(const OptionMap& opts, std::string_view name);

// The failure of a command: the message printed after "错误：" (nothing is
// printed when it is empty) and the exit status (1, or 2 for usage failures).
struct CliError {
  std::string message;
  int code = 1;
};

// What every command returns: success, or a CliError.
class [[nodiscard]] CliResult {
 public:
  CliResult() = default;                                  // success
  CliResult(CliError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only meaningful for a failure.
  const CliError& error() const { return *error_; }

 private:
  std::optional<CliError> error_;
};

inline CliResult cli_ok() { return CliResult(); }
inline CliResult cli_fail(std::string message, int code = 1) { return CliError{std::move(message), code}; }

}  // namespace qx
