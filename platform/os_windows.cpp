// Windows form of the OS layer: the module's own path, LOCALAPPDATA (else the
// user profile's AppData\Local), ".exe" names and winget's places.
#include <windows.h>

#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <system_error>

#include "platform/command_line.h"
#include "platform/os.h"
#include "platform/system.h"
#include "platform/windows_text.h"

namespace qx::platform {

namespace fs = std::filesystem;

Environment Environment::current() {
  Environment env;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    std::string text = utf8_from_wide(entry);
    // Entries such as "=C:=C:\dir" (per-drive folders) carry no variable.
    size_t eq = text.find('=', 1);
    if (eq == std::string::npos || text[0] == '=') continue;
    env.set(std::string_view(text).substr(0, eq), std::string_view(text).substr(eq + 1));
  }
  ::FreeEnvironmentStringsW(block);
  return env;
}

std::optional<fs::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int tries = 0; tries < 8; ++tries) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::nullopt;
}

std::string executable_file_name(std::string_view tool) { return std::string(tool) + ".exe"; }

std::optional<fs::path> local_app_data_dir(const Environment& env) {
  if (auto v = env.get("LOCALAPPDATA")) return path_from_text(*v);
  for (const char* home : {"USERPROFILE", "HOME"}) {
    if (auto v = env.get(home)) return path_from_text(*v) / "AppData" / "Local";
  }
  return std::nullopt;
}

fs::path default_local_app_data_dir() { return fs::path("AppData") / "Local"; }

bool has_package_manager() { return true; }

SysResult<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // A folder below the user's own profile or temporary folder inherits an
  // access list that admits this user (and the system) only.
  DWORD error = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < 16 && error == ERROR_ALREADY_EXISTS; ++attempt) {
    unsigned char random[6];
    if (!random_bytes(random, sizeof random)) return win_error(ERROR_GEN_FAILURE);
    std::string name(prefix);
    for (unsigned char r : random) name += kDigits[r % 36];
    fs::path dir = parent / path_from_text(name);
    if (::CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    error = ::GetLastError();
  }
  return win_error(error);
}

fs::path temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  return ec ? fs::path(".") : dir;
}

std::string path_text(const fs::path& path) { return utf8_from_wide(path.native()); }

fs::path path_from_text(std::string_view utf8) { return fs::path(wide_from_utf8(utf8)); }

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

std::vector<std::string> command_arguments(int /*argc*/, char** /*argv*/) {
  // The runtime's own argv is in the ANSI code page; the wide command line
  // holds every character.
  std::vector<std::string> all = split_command_line(utf8_from_wide(::GetCommandLineW()));
  if (!all.empty()) all.erase(all.begin());
  return all;
}

void use_utf8_console() {
  ::SetConsoleOutputCP(CP_UTF8);
  // Bytes reach the streams as written, "\n" included, as on every system.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

}  // namespace qx::platform
