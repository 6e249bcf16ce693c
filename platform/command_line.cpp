/*
 * Turns an argument list into one Windows command line and back. Building wraps the program name
 * in plain quotes and escapes each argument by itself; splitting reads the first word under looser
 * rules than the rest, then scans the others one at a time. Both sides count a run of backslashes
 * before deciding its meaning, since that depends on whether a quote follows.
 */
#include "platform/command_line.h"

namespace qx::platform {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string quote_argument(std::string_view arg) {
  // An empty argument still needs quotes, or it would vanish between two blanks when split.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before an inner quote becomes 1 * 2 + 1 = 3: two read back as the backslash,
      // the third escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // The closing quote must not be escaped by trailing backslashes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string build_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& arg : args) {
    line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: no escapes, quotes only group.
  {
    std::string name;
    bool quoted = false;
    for (; i < n; ++i) {
      char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && is_blank(c)) {
        break;
      } else {
        name += c;
      }
    }
    out.push_back(std::move(name));
  }
  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < n && line[i] == '\\') {
          ++count;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(count / 2, '\\');
          // Three backslashes and a quote give one backslash and a literal quote, consumed here.
          // With two, the quote stays for the next pass, which toggles grouping.
          if (count % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && is_blank(c)) break;
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace qx::platform
