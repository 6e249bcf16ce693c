// Linux form of the OS layer. Linux stands in for Windows during development:
// the layout below LOCALAPPDATA mirrors the Windows one so the same tests
// drive both.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/utf8.h"
#include "platform/os.h"

// Answers the platform layer's questions from the process's own environment block, the
// /proc/self/exe link and mkdtemp. The data folder is looked up in the Environment passed in, not
// in the live variables, so a caller can drive it with chosen values. Lookups that find nothing
// give nullopt and a failed folder creation gives the errno as a SysError, while temp_dir falls
// back to a fixed folder.
extern char** environ;

namespace qx::platform {

namespace fs = std::filesystem;

SysError sys_error(int code) { return SysError{code, std::system_category().message(code)}; }

Environment Environment::current() {
  Environment env;
  // environ itself can be null, for example after clearenv, so it is tested along with the entry.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    // Only the first '=' splits: "A=b=c" sets A to "b=c", while "=x" and "x" are skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    env.set(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path target = fs::read_symlink("/proc/self/exe", ec);
  if (ec || target.empty()) return std::nullopt;
  return target;
}

std::string executable_file_name(std::string_view tool) { return std::string(tool); }

std::optional<fs::path> local_app_data_dir(const Environment& env) {
  if (auto v = env.get("LOCALAPPDATA")) return fs::path(*v);
  // A relative value such as "data" is passed over and HOME is tried next.
  if (auto v = env.get("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) return fs::path(*v);
  if (auto v = env.get("HOME"); v && !v->empty()) return fs::path(*v) / ".local" / "share";
  return std::nullopt;
}

fs::path default_local_app_data_dir() { return fs::path(".local") / "share"; }

bool has_package_manager() { return false; }

SysResult<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp writes the chosen suffix over the six X's, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp creates the folder with mode 0700 and fails instead of reusing.
  if (::mkdtemp(buffer.data()) == nullptr) return sys_error(errno);
  return fs::path(buffer.data());
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : dir;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

fs::path path_from_text(std::string_view utf8) { return fs::path(std::string(utf8)); }

long process_id() { return static_cast<long>(::getpid()); }

std::vector<std::string> command_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void use_utf8_console() {}

}  // namespace qx::platform
