// Windows form of the system services the command-line tool uses: random
// bytes, the error stream, memory hints, thread stacks, process variables and
// the immediate exit. The desktop program's services (detached programs, the
// process replaced by a tool, adapters, volume serials) belong with the
// Windows desktop program, which is not built here.
#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>
#include <io.h>
#include <string>

#include "platform/system.h"
#include "platform/windows_text.h"

namespace qx::platform {

namespace {

DWORD WINAPI thread_entry(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

bool run_on_thread(size_t stack_bytes, const std::function<void()>& work) {
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, thread_entry, const_cast<std::function<void()>*>(&work),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return true;
}

void set_process_variable_default(std::string_view name, std::string_view value) {
  std::wstring wide_name = wide_from_utf8(name);
  if (::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0) > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND)
    return;
  std::wstring wide_value = wide_from_utf8(value);
  ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
  // The runtime keeps its own copy for getenv.
  ::_wputenv_s(wide_name.c_str(), wide_value.c_str());
}

void exit_now(int status) { ::_exit(status); }

void advise_huge_pages(void* /*data*/, size_t /*bytes*/) {}

bool random_bytes(void* data, size_t size) {
  return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, static_cast<PUCHAR>(data), static_cast<ULONG>(size),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace qx::platform
